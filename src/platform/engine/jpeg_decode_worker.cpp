/*
 * Moves JPEGs from a submitter through a decode thread to a texture by swapping buffers between
 * single slots. One mutex guards the slots and is held only for the exchange, while decoding,
 * logging and texture work run outside it. The stop flag ends the thread's wait, the separate
 * cancel flag interrupts a decode already running, and atomic counters record what became of each
 * image.
 */
#include "platform/engine/jpeg_decode_worker.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace engine {
namespace {
// Shared by every worker in the process, and atomic because decode threads read it while a test
// may be setting it.
std::atomic<JpegDecodeWorker::BeforeDecodeHook> beforeDecodeHook{nullptr};
}  // namespace

JpegDecodeWorker::JpegDecodeWorker(std::string threadName, std::string label, TextureFormat format, JpegLimits limits)
    : threadName_(std::move(threadName)), label_(std::move(label)), format_(format), limits_(limits) {}

JpegDecodeWorker::~JpegDecodeWorker() { Stop(); }

bool JpegDecodeWorker::Start() {
    if (thread_.joinable()) return true;
    {
        std::lock_guard guard(lock_);
        // Both flags are reset before the thread exists: left set by an earlier Stop, this one
        // would make Run return at once and cancel_ would end the first decode.
        stopping_ = false;
    }
    cancel_.store(false);
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        Log::Error(label_ + ": no decode thread: " + e.what());
        return false;
    }
    // Linux keeps 15 bytes of a thread name.
    pthread_setname_np(thread_.native_handle(), threadName_.substr(0, 15).c_str());
    return true;
}

void JpegDecodeWorker::Stop() {
    if (thread_.joinable()) {
        {
            // Setting the flag under the lock keeps the worker from testing its wait condition,
            // missing the notify and sleeping on. The lock is released before the join because Run
            // needs it to finish.
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        cancel_.store(true);
        wake_.notify_all();
        thread_.join();
    }
    std::lock_guard guard(lock_);
    // Only the waiting JPEG counts as dropped here; an untaken result was already counted as
    // decoded.
    if (hasWaiting_) Bump(counters_.dropped);
    hasWaiting_ = false;
    hasReady_ = false;  // taken by nobody: a decoded image that was never shown
    refusalsHeld_ = 0;
}

void JpegDecodeWorker::Submit(std::vector<std::uint8_t>& jpeg) {
    {
        std::lock_guard guard(lock_);
        waiting_.swap(jpeg);
        if (hasWaiting_) Bump(counters_.replaced);
        hasWaiting_ = true;
    }
    Bump(counters_.submitted);
    jpeg.clear();
    wake_.notify_one();
}

void JpegDecodeWorker::SetBeforeDecodeHookForTests(BeforeDecodeHook hook) { beforeDecodeHook.store(hook); }

void JpegDecodeWorker::Run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return stopping_ || hasWaiting_; });
        // Tested before the waiting slot is emptied, so an image still there is left for Stop to
        // count.
        if (stopping_) return;
        input_.swap(waiting_);
        hasWaiting_ = false;
        // The decode uses buffers only this thread touches, so neither Submit nor the polling
        // thread waits for it.
        guard.unlock();

        if (BeforeDecodeHook hook = beforeDecodeHook.load()) hook(cancel_);
        int width = 0, height = 0;
        const JpegDecodeStatus status =
            ImageConversion::DecodeJpeg(input_, format_, limits_, output_, width, height, error_, &cancel_);

        guard.lock();
        if (stopping_) {
            // Cancelled or finished during a Stop: nobody takes it.
            Bump(counters_.dropped);
            return;
        }
        switch (status) {
            case JpegDecodeStatus::Decoded:
                // The result slot's buffer (a texture's old storage, or an older result) becomes the next
                // output buffer.
                ready_.swap(output_);
                readyWidth_ = width;
                readyHeight_ = height;
                if (hasReady_) Bump(counters_.superseded);
                hasReady_ = true;
                Bump(counters_.decoded);
                break;
            case JpegDecodeStatus::Refused:
                refusal_.swap(error_);
                ++refusalsHeld_;
                Bump(counters_.refused);
                break;
            case JpegDecodeStatus::Failed:
                Bump(counters_.failed);
                break;
        }
    }
}

bool JpegDecodeWorker::PollDecoded(const Object* logContext) {
    std::uint64_t refusals = 0;
    bool ready = false;
    {
        std::lock_guard guard(lock_);
        ready = hasReady_;
        // The order matters: Allow starts a new interval whenever it returns true, so calling it
        // with nothing held would delay the next real report.
        if (refusalsHeld_ > 0 && refusalLog_.Allow()) {
            refusals = refusalsHeld_;
            refusalsHeld_ = 0;
            refusalText_.swap(refusal_);
        }
    }
    if (refusals > 0) {
        std::string message = label_ + " refused: " + refusalText_;
        // After three held refusals the line gives the newest reason and says 2 more were refused.
        if (refusals > 1)
            message += " (" + std::to_string(refusals - 1) + " more refused since the last report)";
        Log::Warning(message, logContext);
    }
    return ready;
}

bool JpegDecodeWorker::TakeDecoded(Texture2D& texture) {
    int width = 0, height = 0;
    {
        std::lock_guard guard(lock_);
        if (!hasReady_) return false;
        hasReady_ = false;
        taking_.swap(ready_);
        width = readyWidth_;
        height = readyHeight_;
    }
    // The texture's old storage goes back to the result slot for the worker's next image.
    const bool applied = texture.format() == format_ && texture.SwapPixels(width, height, taking_);
    if (applied) {
        texture.Apply(true, false);
        Bump(counters_.taken);
    }
    std::lock_guard guard(lock_);
    // The worker may have published another image while the texture was being updated. Swapping
    // then would replace it with old storage, so the spare buffer stays in taking_ until a later
    // take.
    if (!hasReady_) ready_.swap(taking_);
    return applied;
}

JpegDecodeWorker::Stats JpegDecodeWorker::stats() const {
    // Counters are loaded one at a time, so totals read while the worker runs may not add up
    // exactly.
    Stats s;
    s.submitted = counters_.submitted.load();
    s.replaced = counters_.replaced.load();
    s.decoded = counters_.decoded.load();
    s.refused = counters_.refused.load();
    s.failed = counters_.failed.load();
    s.dropped = counters_.dropped.load();
    s.superseded = counters_.superseded.load();
    s.taken = counters_.taken.load();
    return s;
}

}  // namespace engine

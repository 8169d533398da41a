#pragma once
// JPEG decoding on one background thread, for images that arrive from outside (network previews): a slow
// image costs the worker's time, never the frame loop's.
//
// Newest wins, never a queue: Submit puts a complete JPEG into the single waiting slot, replacing one
// that is still waiting; the thread decodes the waiting image (ImageConversion::DecodeJpeg with the
// worker's limits) into its own pixel buffer, and a finished image waits for the main thread in a single
// result slot, replacing a finished one not yet taken. The main thread polls once a frame: PollDecoded
// reports refusals and says whether a decoded image waits; TakeDecoded swaps its pixels into the
// texture (no copy) and applies it.
//
// Refusals (an image over the limits) are logged as warnings by PollDecoded, at most once per
// kRefusalLogIntervalSeconds of the engine's monotonic time (Stopwatch, so a manual test clock drives
// it): "<label> refused: <reason>", with " (<n> more refused since the last report)" when refusals were
// held back. Other decode failures (corrupt or truncated data) are only counted.
//
// Lifecycle: Start makes the thread; Stop (and the destructor) cancels a decode in flight (DecodeJpeg
// polls the flag, so it ends within a row of blocks), joins the thread and drops the waiting JPEG, a
// result not yet taken and refusals not yet logged. Start after Stop starts afresh.
//
// Threads: Submit may be called from any thread; Start, Stop, PollDecoded and TakeDecoded from the owning
// (main) thread; stats() from any thread. Memory: buffers are swapped, not copied, between the
// submitter, the worker and the texture, so in steady state (images of a size seen before) nothing is
// allocated on either side except libjpeg's own working memory on the worker thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/image_conversion.hpp"
#include "platform/engine/input_check.hpp"
#include "platform/engine/texture.hpp"

namespace engine {

class Object;

class JpegDecodeWorker {
public:
    static constexpr double kRefusalLogIntervalSeconds = 10.0;

    // Counters since construction. Every submitted image counts once more in exactly one of replaced,
    // decoded, refused, failed or dropped (dropped: still waiting, or cancelled in flight, at a Stop).
    struct Stats {
        std::uint64_t submitted = 0;
        std::uint64_t replaced = 0;    // a waiting image replaced by a newer one before its decode began
        std::uint64_t decoded = 0;
        std::uint64_t refused = 0;     // over the limits
        std::uint64_t failed = 0;      // did not decode
        std::uint64_t dropped = 0;
        std::uint64_t superseded = 0;  // decoded images replaced by a newer one before being taken
        std::uint64_t taken = 0;       // decoded images swapped into a texture
    };

    // `threadName` is cut to the system's 15 bytes; `label` begins the refusal log line; `format` is the
    // pixel format decoded into (the texture's).
    JpegDecodeWorker(std::string threadName, std::string label, TextureFormat format, JpegLimits limits);
    ~JpegDecodeWorker();
    JpegDecodeWorker(const JpegDecodeWorker&) = delete;
    JpegDecodeWorker& operator=(const JpegDecodeWorker&) = delete;

    // Starts the thread; true when it runs (also when it already ran). False when no thread can be made.
    bool Start();
    // See the file comment (without a thread it only drops what waits).
    void Stop();
    bool running() const { return thread_.joinable(); }

    // Hands over a complete JPEG: `jpeg` is swapped with the waiting slot and gets back a spare buffer
    // (cleared, its capacity kept for reuse). An image submitted before Start waits for it.
    void Submit(std::vector<std::uint8_t>& jpeg);

    // Logs refusals as the file comment says (with `logContext`), then tells whether a decoded image
    // waits for TakeDecoded.
    bool PollDecoded(const Object* logContext = nullptr);
    // Swaps the waiting decoded image into `texture` (which takes its size) and applies it (mip chain
    // recomputed, updateCount advances). False when none waits, or when the texture cannot take it (its
    // format differs from the worker's, or it is destroyed or no longer readable; the image is dropped).
    bool TakeDecoded(Texture2D& texture);

    Stats stats() const;
    const JpegLimits& limits() const { return limits_; }

    // Tests: called on every worker thread just before each decode, with that worker's cancel flag (which
    // a Stop sets), so a test can hold a decode in flight without depending on its speed. Null: none.
    using BeforeDecodeHook = void (*)(const std::atomic<bool>& cancel);
    static void SetBeforeDecodeHookForTests(BeforeDecodeHook hook);

private:
    void Run();
    void Bump(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

    const std::string threadName_;
    const std::string label_;
    const TextureFormat format_;
    const JpegLimits limits_;

    std::thread thread_;
    std::atomic<bool> cancel_{false};

    // Guarded by lock_.
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::uint8_t> waiting_;
    bool hasWaiting_ = false;
    std::vector<std::uint8_t> ready_;
    int readyWidth_ = 0;
    int readyHeight_ = 0;
    bool hasReady_ = false;
    std::string refusal_;           // the newest refusal's reason
    std::uint64_t refusalsHeld_ = 0;  // refusals not yet logged

    // Worker thread only.
    std::vector<std::uint8_t> input_;
    std::vector<std::uint8_t> output_;
    std::string error_;

    // Owning thread only.
    std::vector<std::uint8_t> taking_;
    std::string refusalText_;
    RateLimitedLog refusalLog_{kRefusalLogIntervalSeconds};

    struct Counters {
        std::atomic<std::uint64_t> submitted{0}, replaced{0}, decoded{0}, refused{0}, failed{0}, dropped{0},
            superseded{0}, taken{0};
    } counters_;
};

}  // namespace engine

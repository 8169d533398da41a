/*
 * Reads render textures back through a fixed pool of slots. Request claims a free slot, starts a
 * copy into the slot's pixel buffer and sets a fence behind it. RunDueReadbacks and
 * WaitAllRequests both go through CompleteInOrder, which picks slots by sequence number and hands
 * them to Complete, where the pixels reach the caller's span. A failure after a slot is claimed
 * still travels this path and arrives as hasError.
 */
#include "platform/engine/render/gpu_readback.hpp"

#include <array>
#include <cstring>

#include "platform/engine/log.hpp"
#include "platform/engine/render/render_internal.hpp"
#include "platform/engine/world.hpp"

namespace engine {

namespace {

struct Slot {
    bool busy = false;
    bool error = false;
    std::uint64_t sequence = 0;  // request order
    long long dueAfterFrame = 0;  // completes in a frame with a greater index
    GLuint buffer = 0;
    GLsizeiptr bufferSize = 0;
    GLsync fence = nullptr;
    int width = 0, height = 0;
    std::span<std::uint8_t> destination;
    GpuReadback::Completion completion = nullptr;
    void* user = nullptr;
};

struct Pool {
    std::array<Slot, GpuReadback::kMaxRequests> slots;
    std::uint64_t sequence = 0;
    int delayFrames = 0;
    bool scriptedError = false;
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

long long CurrentFrame() {
    World* w = World::current();
    return w != nullptr ? w->frameIndex() : 0;
}

// Waits for the copy, copies the pixels and runs the completion.
void Complete(Slot& slot) {
    GpuReadbackResult result;
    result.width = slot.width;
    result.height = slot.height;
    result.data = slot.destination;
    result.hasError = slot.error;
    if (!slot.error) {
        // Each wait lasts up to 1 s (1000000000 ns) and is repeated until the fence signals or the
        // wait fails. Scripted and GL errors skip this part, since a scripted one has no fence at
        // all.
        GLenum state = GL_TIMEOUT_EXPIRED;
        while (state == GL_TIMEOUT_EXPIRED) state = glClientWaitSync(slot.fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
        const void* mapped = state == GL_WAIT_FAILED ? nullptr
                                                     : glMapNamedBufferRange(slot.buffer, 0, slot.bufferSize, GL_MAP_READ_BIT);
        if (mapped != nullptr) {
            // The destination's size equals the buffer's, because Request accepts only an exact
            // fit.
            std::memcpy(slot.destination.data(), mapped, slot.destination.size());
            glUnmapNamedBuffer(slot.buffer);
        } else {
            render_detail::LogOnce("a read-back failed: " + render_detail::TakeGlError());
            result.hasError = true;
        }
    }
    if (slot.fence != nullptr) glDeleteSync(slot.fence);
    slot.fence = nullptr;
    // The slot is released and its callback copied out before the call, so a completion that
    // requests again can take this very slot without its new fields being overwritten.
    slot.busy = false;
    const GpuReadback::Completion completion = slot.completion;
    void* user = slot.user;
    slot.completion = nullptr;
    slot.user = nullptr;
    slot.destination = {};
    completion(user, result);
}

// Busy slots made up to now, in request order, each completed when `due(slot)`. A completion may
// request again; that request waits for a later call.
template <class Due>
void CompleteInOrder(Pool& pool, Due&& due) {
    // Fixes the upper limit before any completion runs: with 5, 6 and 7 pending, a request made by
    // 5's completion gets 8 and is left alone.
    const std::uint64_t last = pool.sequence;
    std::uint64_t after = 0;
    for (;;) {
        Slot* next = nullptr;
        for (Slot& s : pool.slots) {
            if (s.busy && s.sequence > after && s.sequence <= last && (next == nullptr || s.sequence < next->sequence)) next = &s;
        }
        if (next == nullptr) return;
        // Moves past this slot even when it is not due; otherwise the next scan would find it
        // again and the loop would not end.
        after = next->sequence;
        if (due(*next)) Complete(*next);
    }
}

}  // namespace

bool GpuReadback::Request(RenderTexture& texture, int mipIndex, TextureFormat format, std::span<std::uint8_t> destination,
                          Completion completion, void* user) {
    render_detail::InstallRenderStep();
    // Widened before multiplying, so large sizes do not overflow int; 256 x 128 needs 131072
    // bytes.
    const std::size_t bytes = static_cast<std::size_t>(texture.width()) * texture.height() * 4;
    if (mipIndex != 0 || format != TextureFormat::RGBA32 || completion == nullptr || destination.size() != bytes) {
        Log::Error("[GpuReadback] request refused: level " + std::to_string(mipIndex) + ", " +
                   std::to_string(destination.size()) + " destination bytes for " + std::to_string(texture.width()) +
                   " x " + std::to_string(texture.height()) + " RGBA32 (" + std::to_string(bytes) + " needed)");
        return false;
    }
    if (!texture.Create()) return false;
    Pool& pool = ThePool();
    Slot* slot = nullptr;
    for (Slot& s : pool.slots) {
        if (!s.busy) {
            slot = &s;
            break;
        }
    }
    if (slot == nullptr) {
        Log::Error("[GpuReadback] request refused: all " + std::to_string(kMaxRequests) + " requests are in flight");
        return false;
    }
    slot->busy = true;
    // Incremented first, so numbers start at 1 and 0 can mean "before all" in CompleteInOrder and
    // "no request yet" in WaitAllRequests.
    slot->sequence = ++pool.sequence;
    // Requested in frame 10 with no delay, it is due in frame 11, as the test is a strict 11 > 10;
    // a delay of 2 makes that frame 13.
    slot->dueAfterFrame = CurrentFrame() + pool.delayFrames;
    slot->error = pool.scriptedError;
    // Used up by one accepted request; a refused one returns earlier and leaves it set.
    pool.scriptedError = false;
    slot->width = texture.width();
    slot->height = texture.height();
    slot->destination = destination;
    slot->completion = completion;
    slot->user = user;
    if (slot->error) return true;

    const GLsizeiptr size = static_cast<GLsizeiptr>(bytes);
    if (slot->buffer == 0) glCreateBuffers(1, &slot->buffer);
    if (slot->bufferSize != size) {
        glNamedBufferData(slot->buffer, size, nullptr, GL_STREAM_READ);
        slot->bufferSize = size;
    }
    GLint previousRead = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, texture.glFramebuffer());
    glBindBuffer(GL_PIXEL_PACK_BUFFER, slot->buffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound, the null pointer is an offset of 0 into it, and the call need not
    // wait for the pixels.
    glReadPixels(0, 0, texture.width(), texture.height(), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    slot->fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Sends the copy and fence to the GPU now, so they can progress before the completion waits.
    glFlush();
    const std::string error = render_detail::TakeGlError();
    if (!error.empty()) {
        render_detail::LogOnce("a read-back request raised " + error);
        slot->error = true;
    }
    return true;
}

void GpuReadback::WaitAllRequests() {
    Pool& pool = ThePool();
    if (pool.sequence == 0 || !render_detail::HasContext()) return;
    // Takes every slot pending at the call, test delays notwithstanding.
    CompleteInOrder(pool, [](const Slot&) { return true; });
}

int GpuReadback::pendingCount() {
    int n = 0;
    for (const Slot& s : ThePool().slots) n += s.busy ? 1 : 0;
    return n;
}

// A negative delay would make a request due in its own frame, so it becomes 0.
void GpuReadback::SetTestDelayFrames(int frames) { ThePool().delayFrames = frames > 0 ? frames : 0; }

void GpuReadback::ScriptErrorOnNextRequest() { ThePool().scriptedError = true; }

namespace render_detail {

void RunDueReadbacks(long long frameIndex) {
    Pool& pool = ThePool();
    CompleteInOrder(pool, [frameIndex](const Slot& s) { return frameIndex > s.dueAfterFrame; });
}

}  // namespace render_detail
}  // namespace engine

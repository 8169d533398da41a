/*
 * Passes debug lines to one process-wide sink and holds the development-build flag. Drawing and
 * sink replacement share one lock, while the flag is a separate atomic. A capture swaps its own
 * sink in and later puts back the one it found.
 */
#include "platform/engine/debug.hpp"

#include <atomic>
#include <mutex>

namespace engine {
namespace {

// Recursive so a sink that draws does not deadlock.
std::recursive_mutex& LineMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

Debug::LineSink& CurrentSink() {
    static Debug::LineSink sink;
    return sink;
}

std::atomic<bool> gDebugBuild{false};

}  // namespace

void Debug::DrawLine(Vector3 start, Vector3 end, Color color, float duration, bool depthTest) {
    std::lock_guard lock(LineMutex());
    const LineSink& sink = CurrentSink();
    // The lock is held through the call, so a sink cannot be replaced from another thread while it
    // runs.
    if (sink) sink(DebugLine{start, end, color, duration, depthTest});
}

void Debug::DrawRay(Vector3 start, Vector3 direction, Color color, float duration, bool depthTest) {
    DrawLine(start, start + direction, color, duration, depthTest);
}

Debug::LineSink Debug::SetLineSink(LineSink sink) {
    std::lock_guard lock(LineMutex());
    LineSink previous = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return previous;
}

bool Debug::isDebugBuild() { return gDebugBuild.load(std::memory_order_relaxed); }
void Debug::SetIsDebugBuild(bool value) { gDebugBuild.store(value, std::memory_order_relaxed); }

void Debug::ResetForTests() { SetIsDebugBuild(false); }

DebugLineCapture::DebugLineCapture() {
    previous_ = Debug::SetLineSink([this](const DebugLine& line) { lines_.push_back(line); });
}

// Nested captures must end in reverse order of creation, or an outer sink returns too early.
DebugLineCapture::~DebugLineCapture() { Debug::SetLineSink(std::move(previous_)); }

}  // namespace engine

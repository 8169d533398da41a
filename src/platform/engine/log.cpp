/*
 * Log calls from all threads pass through Write, which drops entries below the minimum level and
 * hands the rest to the current sink, or to stderr when none is set. The sink and its captured
 * entries share one lock, while the level is an atomic read before it. LogCapture works by
 * swapping in its own sink and putting the previous one back when destroyed.
 */
#include "platform/engine/log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace engine {
namespace {

// One lock serialises sink calls, so a sink (and LogCapture's vector) needs no locking of its own and
// lines from several threads never interleave. Recursive, so a sink that logs does not deadlock.
std::recursive_mutex& LogMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Callers hold LogMutex while they use the returned reference. It starts empty, which selects
// stderr.
Log::Sink& CurrentSink() {
    static Log::Sink sink;
    return sink;
}

std::atomic<int> gMinimumLevel{static_cast<int>(LogLevel::Info)};

const char* LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
        case LogLevel::Exception: return "exception";
    }
    return "log";
}

}  // namespace

void Log::Info(std::string_view message, const Object* context) { Write(LogLevel::Info, message, context); }
void Log::Warning(std::string_view message, const Object* context) { Write(LogLevel::Warning, message, context); }
void Log::Error(std::string_view message, const Object* context) { Write(LogLevel::Error, message, context); }
void Log::Exception(std::string_view what, const Object* context) { Write(LogLevel::Exception, what, context); }

void Log::Write(LogLevel level, std::string_view message, const Object* context) {
    // Tested before locking, so a dropped entry costs one atomic read. The enum order is the
    // severity order: with Warning (1) as minimum, Info (0) is dropped and Warning passes.
    if (static_cast<int>(level) < gMinimumLevel.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(LogMutex());
    Sink& sink = CurrentSink();
    if (sink) {
        sink(LogEntry{level, std::string(message), context});
        return;
    }
    // Default output: one "[level] text" line, written in one call so lines stay whole.
    std::fprintf(stderr, "[%s] %.*s\n", LevelName(level), static_cast<int>(message.size()), message.data());
}

// Taking the lock means a sink call running on another thread finishes before the swap.
Log::Sink Log::SetSink(Sink sink) {
    std::lock_guard lock(LogMutex());
    Sink previous = std::move(CurrentSink());
    CurrentSink() = std::move(sink);
    return previous;
}

void Log::SetMinimumLevel(LogLevel level) { gMinimumLevel.store(static_cast<int>(level), std::memory_order_relaxed); }

LogCapture::LogCapture() {
    // The sink holds this, so the capture must stay at one address; copying is deleted for that
    // reason.
    previous_ = Log::SetSink([this](const LogEntry& entry) { entries_.push_back(entry); });
}

// Once SetSink returns, other threads can no longer append to entries_, so its destruction cannot
// race with them.
LogCapture::~LogCapture() { Log::SetSink(std::move(previous_)); }

bool LogCapture::Contains(LogLevel level, std::string_view fragment) const {
    // The lock Write holds during push_back, so the vector cannot reallocate during the scan.
    std::lock_guard lock(LogMutex());
    for (const LogEntry& entry : entries_) {
        if (entry.level == level && entry.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

bool LogCapture::Contains(std::string_view fragment) const {
    std::lock_guard lock(LogMutex());
    for (const LogEntry& entry : entries_) {
        if (entry.message.find(fragment) != std::string::npos) return true;
    }
    return false;
}

std::size_t LogCapture::Count(LogLevel level) const {
    std::lock_guard lock(LogMutex());
    std::size_t count = 0;
    for (const LogEntry& entry : entries_) count += entry.level == level ? 1 : 0;
    return count;
}

}  // namespace engine

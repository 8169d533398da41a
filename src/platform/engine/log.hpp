#pragma once
// The engine log: levels, an optional context object, and a capturable sink.
// Texts go out exactly as given (UTF-8). By default entries are written to stderr as
// "[level] text" lines; a test installs a LogCapture to collect them instead.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class Object;

enum class LogLevel { Info, Warning, Error, Exception };

struct LogEntry {
    LogLevel level;
    std::string message;
    const Object* context;  // may be null; not owned, valid only during the sink call
};

class Log {
public:
    static void Info(std::string_view message, const Object* context = nullptr);
    static void Warning(std::string_view message, const Object* context = nullptr);
    static void Error(std::string_view message, const Object* context = nullptr);
    // An exception that escaped a callback or was caught and reported.
    static void Exception(std::string_view what, const Object* context = nullptr);
    static void Write(LogLevel level, std::string_view message, const Object* context = nullptr);

    using Sink = std::function<void(const LogEntry&)>;
    // Replaces the sink; returns the previous one. An empty sink restores stderr output.
    static Sink SetSink(Sink sink);
    // Entries below this level are dropped (stderr and sinks alike). Default: Info.
    static void SetMinimumLevel(LogLevel level);
};

// Collects every entry while alive (and silences stderr); restores the previous sink on destruction.
// Entries from any thread are collected; Contains and Count are safe while other threads log, entries()
// should be read once they are done. Captures nest when destroyed in reverse order of creation.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogEntry>& entries() const { return entries_; }
    // True when some entry of that level contains `fragment`.
    bool Contains(LogLevel level, std::string_view fragment) const;
    bool Contains(std::string_view fragment) const;
    std::size_t Count(LogLevel level) const;
    void Clear() { entries_.clear(); }

private:
    std::vector<LogEntry> entries_;
    Log::Sink previous_;
};

}  // namespace engine

#pragma once
// Files written by the diagnostic tools (recordings, traces, probes). They all go to one folder inside
// the application's data folder, <Application::persistentDataPath()>/Diagnostics, so nothing a
// diagnostic writes ends up outside it.
//
// A file is only ever created, never overwritten: when the name is taken the first free one of
// "stem_2.ext", "stem_3.ext" ... (the number before the last extension) is used. The folder is made
// when missing. A write that fails part-way removes what it created. Numbers are formatted without the
// process locale, always with '.' as the decimal separator. Main thread or any thread (no shared state).
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace Tolvane {

class DiagnosticsFiles {
public:
    static constexpr std::string_view FolderName = "Diagnostics";
    // Attempts at a free name ("_2" up to "_<MaxNameAttempts>") before giving up.
    static constexpr int MaxNameAttempts = 1000;

    // <data folder>/Diagnostics (not created here).
    static std::string Folder();

    // Writes `contents` as a new file named `fileName` (or its first free numbered variant) in Folder().
    // Returns the path written; empty on failure, with the reason in `error` when given. A file name that
    // is empty, ".", "..", or contains '/' or a NUL is refused.
    static std::string WriteNew(std::string_view fileName, std::string_view contents, std::string* error = nullptr);
    // The same into `folder` (made when missing).
    static std::string WriteNewIn(const std::string& folder, std::string_view fileName, std::string_view contents,
                                  std::string* error = nullptr);

    // Appends `contents` to `fileName` in Folder() (made when missing), creating the file when missing: for
    // a report that grows by one section per run. False with the reason in `error` on failure; a file
    // name refused as by WriteNew fails.
    static bool AppendTo(std::string_view fileName, std::string_view contents, std::string* error = nullptr);

    // Appends `value` in fixed notation with `decimals` digits after the point (0..17; out of range is
    // clamped), rounded from the exact binary value with halves away from zero; '.' whatever the locale
    // ("F4" and "F5" style).
    // Non-finite values append "NaN", "Infinity" or "-Infinity".
    static void AppendFixed(std::string& out, double value, int decimals);
    // A CSV cell: AppendFixed for a finite value, nothing (an empty cell) otherwise.
    static void AppendCell(std::string& out, double value, int decimals);

    // The local time of `when` as yyyyMMdd_HHmmss (for file names).
    static std::string LocalTimestamp(std::time_t when);
};

// A diagnostics file written as it goes (a trace): created like WriteNewIn (never over an existing
// file, first free numbered name, folder made when missing) and written through a buffer that reaches
// the file on Flush, on Close and whenever it would outgrow its capacity. Not copyable; closes itself.
class DiagnosticsStream {
public:
    static constexpr std::size_t BufferCapacity = 64 * 1024;

    DiagnosticsStream() = default;
    ~DiagnosticsStream() { Close(); }
    DiagnosticsStream(const DiagnosticsStream&) = delete;
    DiagnosticsStream& operator=(const DiagnosticsStream&) = delete;

    // Creates the file (an open stream is closed first). False with the reason in `error` on failure.
    bool Open(const std::string& folder, std::string_view fileName, std::string* error = nullptr);
    // Buffers `text`; false with the reason when writing out a full buffer failed.
    bool Write(std::string_view text, std::string* error = nullptr);
    // Writes the buffer out; false with the reason on failure.
    bool Flush(std::string* error = nullptr);
    // Flushes and closes, ignoring errors; nothing happens without an open file.
    void Close();

    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string buffer_;
};

}  // namespace Tolvane

/*
 * Formats numbers and times as text and puts text on disk, in one call or through a buffered
 * stream. WriteNewIn and DiagnosticsStream claim a fresh file through CreateExclusive, while
 * AppendTo extends a file that may already exist; all of them write through WriteAll. The static
 * functions open, write and close within one call. A stream holds its descriptor from Open to
 * Close, and text may wait in its buffer until a flush. Failures come back as a return value, with
 * the reason in an optional string.
 */
#include "diagnostics/diagnostics_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/engine/application.hpp"

namespace Tolvane {
namespace {

std::string ErrnoText(int code) { return std::generic_category().message(code); }

bool ValidFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A slash would let the name leave the folder, and a NUL would cut the path short once it is
    // passed as a C string.
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// "stem_<n>.ext" for n >= 2; the number goes before the last extension (none for a leading dot only).
std::string NumberedName(std::string_view name, int n) {
    std::size_t dot = name.rfind('.');
    // "run.csv" with 2 gives "run_2.csv" and "a.tar.gz" gives "a.tar_2.gz"; ".env" and "log" have
    // no extension to keep and become ".env_2" and "log_2".
    if (dot == 0 || dot == std::string_view::npos) dot = name.size();
    std::string out(name.substr(0, dot));
    out += '_';
    out += std::to_string(n);
    out += name.substr(dot);
    return out;
}

// Writes all of `contents` to the open descriptor; false with the reason on failure.
bool WriteAll(int fd, std::string_view contents, std::string& reason) {
    std::size_t done = 0;
    while (done < contents.size()) {
        const ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        // Interrupted by a signal before anything was written, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as an I/O error; otherwise the loop could spin without
        // progress. A short positive count is normal and the loop continues behind it.
        if (n <= 0) {
            reason = "cannot write it: " + ErrnoText(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Creates a new file in `folder` (made when missing) under `fileName` or its first free numbered variant;
// the open descriptor and its path, or -1 with the reason.
int CreateExclusive(const std::string& folder, std::string_view fileName, std::string& path, std::string& reason) {
    if (!ValidFileName(fileName)) {
        reason = "not a plain file name: \"" + std::string(fileName) + "\"";
        return -1;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        reason = "cannot create the folder " + folder + ": " + ec.message();
        return -1;
    }
    for (int attempt = 1; attempt <= DiagnosticsFiles::MaxNameAttempts; ++attempt) {
        const std::string name = attempt == 1 ? std::string(fileName) : NumberedName(fileName, attempt);
        path = (std::filesystem::path(folder) / name).string();
        // O_EXCL makes the existence test and the creation one step, so two writers cannot get the
        // same file and an existing one is not overwritten.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return fd;
        // Just a taken name leads to the next number: with "run.csv" and "run_2.csv" present, the
        // third attempt creates "run_3.csv". Any other error ends the search.
        if (errno == EEXIST) continue;
        reason = "cannot create " + path + ": " + ErrnoText(errno);
        return -1;
    }
    reason = "no free name for " + std::string(fileName) + " in " + folder;
    return -1;
}

}  // namespace

std::string DiagnosticsFiles::Folder() {
    return (std::filesystem::path(engine::Application::persistentDataPath()) / FolderName).string();
}

bool DiagnosticsFiles::AppendTo(std::string_view fileName, std::string_view contents, std::string* error) {
    std::string reason;
    auto fail = [&](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return false;
    };
    if (!ValidFileName(fileName)) return fail("not a plain file name: \"" + std::string(fileName) + "\"");
    const std::string folder = Folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("cannot create the folder " + folder + ": " + ec.message());
    const std::string path = (std::filesystem::path(folder) / fileName).string();
    // O_APPEND places each write at the current end of the file, even if another writer extended
    // it meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot open " + path + ": " + ErrnoText(errno));
    bool ok = WriteAll(fd, contents, reason);
    // close can report a write error that was delayed until now. It runs in either case, but its
    // error does not replace an earlier reason from WriteAll.
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = "cannot write it: " + ErrnoText(errno);
    }
    return ok ? true : fail(path + ": " + reason);
}

std::string DiagnosticsFiles::WriteNew(std::string_view fileName, std::string_view contents, std::string* error) {
    return WriteNewIn(Folder(), fileName, contents, error);
}

std::string DiagnosticsFiles::WriteNewIn(const std::string& folder, std::string_view fileName,
                                         std::string_view contents, std::string* error) {
    std::string reason, path;
    auto fail = [&](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return std::string();
    };
    const int fd = CreateExclusive(folder, fileName, path, reason);
    if (fd < 0) return fail(reason);
    bool ok = WriteAll(fd, contents, reason);
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = "cannot write it: " + ErrnoText(errno);
    }
    // A partly written file is removed, so a returned path stands for complete contents. AppendTo,
    // by contrast, leaves behind whatever it managed to write.
    if (!ok) {
        ::unlink(path.c_str());
        return fail(path + ": " + reason);
    }
    return path;
}

void DiagnosticsFiles::AppendCell(std::string& out, double value, int decimals) {
    // A value that is not finite leaves the cell blank, where AppendFixed would write a word such
    // as "NaN".
    if (std::isfinite(value)) AppendFixed(out, value, decimals);
}

// ---- DiagnosticsStream ----

bool DiagnosticsStream::Open(const std::string& folder, std::string_view fileName, std::string* error) {
    // Flushes and releases a file that is still open, so a stream can be reused. This happens even
    // if the new file then cannot be created.
    Close();
    std::string reason;
    fd_ = CreateExclusive(folder, fileName, path_, reason);
    if (fd_ < 0) {
        // CreateExclusive leaves the last name it tried in the path, which must not look like an
        // open file.
        path_.clear();
        if (error != nullptr) *error = reason;
        return false;
    }
    buffer_.clear();
    buffer_.reserve(BufferCapacity);
    return true;
}

bool DiagnosticsStream::Write(std::string_view text, std::string* error) {
    if (fd_ < 0) {
        if (error != nullptr) *error = "the file is not open";
        return false;
    }
    // Earlier text goes out first, which keeps the order right for the direct write below too.
    // Text that exactly fills the remaining room is still buffered. If the flush fails, the new
    // text is not taken.
    if (buffer_.size() + text.size() > BufferCapacity && !Flush(error)) return false;
    if (text.size() > BufferCapacity) {
        std::string reason;
        if (!WriteAll(fd_, text, reason)) {
            if (error != nullptr) *error = path_ + ": " + reason;
            return false;
        }
        return true;
    }
    buffer_.append(text);
    return true;
}

bool DiagnosticsStream::Flush(std::string* error) {
    if (fd_ < 0) {
        if (error != nullptr) *error = "the file is not open";
        return false;
    }
    std::string reason;
    const bool ok = WriteAll(fd_, buffer_, reason);
    // Cleared on failure as well: if 60 of 100 bytes were written before the error, the other 40
    // are lost, but the next flush does not repeat the first 60.
    buffer_.clear();
    if (!ok && error != nullptr) *error = path_ + ": " + reason;
    return ok;
}

void DiagnosticsStream::Close() {
    if (fd_ < 0) return;
    // Must come before the descriptor is closed. Its result is dropped here, so a caller who needs
    // to know about a failed last write calls Flush before Close.
    Flush();
    ::close(fd_);
    fd_ = -1;
}

void DiagnosticsFiles::AppendFixed(std::string& out, double value, int decimals) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0.0 ? "Infinity" : "-Infinity";
        return;
    }
    // This clamp keeps the result within the buffer below: 309 digits, sign, point and 17 decimals
    // make 328 characters, against 340.
    decimals = decimals < 0 ? 0 : (decimals > 17 ? 17 : decimals);
    // to_chars breaks exact ties to even; a half goes away from zero here. Scaling a float's value by
    // 10^decimals (decimals <= 6) is exact in double, so such ties are found exactly.
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i) scale *= 10.0;
    double whole = 0.0;
    const double scaled = value * scale;
    // 0.125 with 2 decimals scales to 12.5, a tie; moved one step away from zero it prints "0.13"
    // instead of "0.12", and -0.125 prints "-0.13". A value so large that scaling overflows has no
    // fraction to round.
    if (std::isfinite(scaled) && std::fabs(std::modf(scaled, &whole)) == 0.5)
        value = std::nextafter(value, value > 0.0 ? HUGE_VAL : -HUGE_VAL);
    // Fixed notation of a finite double needs at most 309 integer digits, a sign, a point and 17 decimals.
    char buffer[340];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    out.append(buffer, result.ptr);
}

std::string DiagnosticsFiles::LocalTimestamp(std::time_t when) {
    std::tm local{};
    // The fallback has the same 8 digits, underscore and 6 digits as a normal result.
    if (::localtime_r(&when, &local) == nullptr) return "00000000_000000";
    char buffer[32];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d_%H%M%S", &local);
    return std::string(buffer, n);
}

}  // namespace Tolvane

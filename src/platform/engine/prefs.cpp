/*
 * Keeps named int, float and string values in one process-wide map and mirrors them to a JSON
 * file. Reads, sets, deletes and saves go through Loaded(), which fixes the path and parses the
 * file on the first call; after that only Save() touches the disk. Save() rebuilds the JSON from
 * the map and swaps it in through a temporary file. The unreadable flag links the two ends:
 * loading sets it, and saving consults it to decide whether the old file must be moved aside
 * first.
 */
#include "platform/engine/prefs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"

namespace engine {
namespace {

using Value = std::variant<int, float, std::string>;

// Until loaded is true, file and values hold nothing meaningful, so code that needs them calls
// Loaded() rather than State().
struct PrefsState {
    bool loaded = false;
    bool unreadable = false;  // the file was there but could not be loaded: the next save moves it aside
    std::filesystem::path file;
    // std::less<> lets find() take a string_view directly, without building a std::string for each
    // lookup.
    std::map<std::string, Value, std::less<>> values;
};

PrefsState& State() {
    static PrefsState state;
    return state;
}

std::filesystem::path BadFile(const std::filesystem::path& file) {
    std::filesystem::path bad = file;
    bad += ".bad";
    return bad;
}

std::filesystem::path CurrentFile() { return std::filesystem::path(Application::persistentDataPath()) / "prefs.json"; }

// Fills s.values from s.file, which must be set already. Problems are logged rather than returned:
// a bad file leaves the map empty, while a bad entry loses only itself.
void LoadFrom(PrefsState& s) {
    std::error_code ec;
    if (!std::filesystem::exists(s.file, ec)) return;
    std::ifstream in(s.file, std::ios::binary);
    std::stringstream text;
    if (in.is_open()) text << in.rdbuf();
    const auto kept = [&s] {
        return " The file is kept until the next save moves it to " + BadFile(s.file).filename().string() + ".";
    };
    if (!in.is_open() || in.bad()) {
        s.unreadable = true;
        Log::Warning("PlayerPrefs: cannot read " + s.file.string() + "; starting empty." + kept());
        return;
    }
    // With exceptions off, malformed text gives a discarded value instead of throwing. An empty
    // file ends up in the branch below too.
    const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) {
        s.unreadable = true;
        Log::Warning("PlayerPrefs: " + s.file.string() + " is not a JSON object; starting empty." + kept());
        return;
    }
    for (const auto& [key, value] : doc.items()) {
        // The unsigned test has to come first, because is_number_integer() is also true for
        // unsigned values. The parser stores non-negative integers as unsigned, so 7 is handled
        // here and -7 in the next branch.
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            // Compared in 64 bits before narrowing: 3000000000 exceeds 2147483647, so it misses
            // the continue and falls through to the warning at the end of the loop.
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
                s.values[key] = static_cast<int>(v);
                continue;
            }
        } else if (value.is_number_integer()) {
            const auto v = value.get<std::int64_t>();
            if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
                s.values[key] = static_cast<int>(v);
                continue;
            }
        } else if (value.is_number_float()) {
            s.values[key] = static_cast<float>(value.get<double>());
            continue;
        } else if (value.is_string()) {
            s.values[key] = value.get<std::string>();
            continue;
        }
        Log::Warning("PlayerPrefs: skipping key '" + key + "' in " + s.file.string() + ": not an int, float or string.");
    }
}

PrefsState& Loaded() {
    PrefsState& s = State();
    if (!s.loaded) {
        // A failed load counts as loaded too, so the file is not parsed again, nor its warning
        // repeated, on every access.
        s.loaded = true;
        s.file = CurrentFile();
        LoadFrom(s);
    }
    return s;
}

template <class T>
T Get(std::string_view key, T defaultValue) {
    const PrefsState& s = Loaded();
    const auto it = s.values.find(key);
    if (it == s.values.end()) return defaultValue;
    // get_if gives null when the key holds another type, and nothing is converted: after
    // SetInt("a", 3), GetFloat("a", 1.5f) returns 1.5.
    const T* value = std::get_if<T>(&it->second);
    return value ? *value : defaultValue;
}

void Set(std::string_view key, Value value) {
    PrefsState& s = Loaded();
    const auto it = s.values.find(key);
    // Assigning through the iterator may change the stored type as well as the value; a
    // std::string key is built only for a new entry.
    if (it != s.values.end()) {
        it->second = std::move(value);
    } else {
        s.values.emplace(std::string(key), std::move(value));
    }
}

// Writes all of `bytes` to `path` and flushes it to disk. False (errno kept) on any failure.
bool WriteDurably(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal that interrupts the write before any byte is taken is no failure, so the same
        // range is tried again. A short write just advances done, and the loop sends the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // close() may overwrite errno, which Save() still needs for its message.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    // close() can report a late write error, so its result decides success too.
    return ::close(fd) == 0;
}

}  // namespace

int PlayerPrefs::GetInt(std::string_view key, int defaultValue) { return Get<int>(key, defaultValue); }
void PlayerPrefs::SetInt(std::string_view key, int value) { Set(key, value); }
float PlayerPrefs::GetFloat(std::string_view key, float defaultValue) { return Get<float>(key, defaultValue); }
void PlayerPrefs::SetFloat(std::string_view key, float value) { Set(key, value); }

// Does not use Get<T>, so the default is copied into a std::string only when it is actually
// returned.
std::string PlayerPrefs::GetString(std::string_view key, std::string_view defaultValue) {
    const PrefsState& s = Loaded();
    const auto it = s.values.find(key);
    if (it != s.values.end()) {
        if (const std::string* value = std::get_if<std::string>(&it->second)) return *value;
    }
    return std::string(defaultValue);
}

void PlayerPrefs::SetString(std::string_view key, std::string_view value) { Set(key, std::string(value)); }

// True for a value of any type, so a Get* of a different type can still return its default.
bool PlayerPrefs::HasKey(std::string_view key) {
    const PrefsState& s = Loaded();
    return s.values.find(key) != s.values.end();
}

void PlayerPrefs::DeleteKey(std::string_view key) {
    PrefsState& s = Loaded();
    const auto it = s.values.find(key);
    if (it != s.values.end()) s.values.erase(it);
}

// Goes through Loaded() so that the file counts as read; otherwise the next access would load the
// old keys again. The file keeps them until Save().
void PlayerPrefs::DeleteAll() { Loaded().values.clear(); }

bool PlayerPrefs::Save() {
    PrefsState& s = Loaded();
    // Starts as an object so that an empty map is written as {} and not as null, which LoadFrom
    // would reject.
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [key, value] : s.values) {
        if (const int* i = std::get_if<int>(&value)) {
            doc[key] = *i;
        } else if (const float* f = std::get_if<float>(&value)) {
            // Widening to double is exact, so the float comes back unchanged: 0.1f is written as
            // 0.10000000149011612 and narrows to 0.1f again on load.
            if (std::isfinite(*f)) doc[key] = static_cast<double>(*f);  // JSON has no NaN or infinity
        } else {
            doc[key] = std::get<std::string>(value);
        }
    }
    // Invalid UTF-8 in a key or value is written as U+FFFD rather than failing the whole save.
    const std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    std::error_code ec;
    const std::filesystem::path dir = s.file.parent_path();
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    if (ec) {
        Log::Error("PlayerPrefs: cannot create " + dir.string() + ": " + ec.message());
        return false;
    }
    // Same folder as the target, since rename() cannot replace a file across file systems.
    std::filesystem::path temp = s.file;
    temp += ".tmp";
    if (!WriteDurably(temp, text)) {
        Log::Error("PlayerPrefs: cannot write " + s.file.string() + ": " + std::strerror(errno));
        ::unlink(temp.c_str());
        return false;
    }
    // The file that could not be loaded is moved aside only once its replacement is on disk (replacing
    // an older one), so a failed save leaves both where they were.
    if (s.unreadable) {
        const std::filesystem::path bad = BadFile(s.file);
        if (::rename(s.file.c_str(), bad.c_str()) == 0) {
            Log::Warning("PlayerPrefs: moved the unreadable " + s.file.string() + " to " + bad.string() + ".");
        } else if (errno != ENOENT) {  // gone meanwhile: nothing to keep
            Log::Error("PlayerPrefs: cannot move the unreadable " + s.file.string() + " to " + bad.string() + ": " +
                       std::strerror(errno));
            ::unlink(temp.c_str());
            return false;
        }
        // Cleared so that the next save does not move the good file written below over the one
        // just set aside.
        s.unreadable = false;
    }
    if (::rename(temp.c_str(), s.file.c_str()) != 0) {
        Log::Error("PlayerPrefs: cannot write " + s.file.string() + ": " + std::strerror(errno));
        ::unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    if (!dir.empty()) {
        // Best effort: the new file is already in place, so failing to open or sync the folder
        // does not make the save fail.
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }
    return true;
}

std::string PlayerPrefs::filePath() {
    // Uses State() and not Loaded(), so asking for the path neither reads the file nor fixes the
    // path.
    const PrefsState& s = State();
    return (s.loaded ? s.file : CurrentFile()).string();
}

void PlayerPrefs::ResetForTests() { State() = PrefsState{}; }

}  // namespace engine

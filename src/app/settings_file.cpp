/*
 * Loads and saves the manager's settings as a JSON file. One static table ties each file key to a
 * record field: Serialize walks it to write, and ReadRecord walks it to fill a record from the
 * members that TopLevelReader collected. Load reads the file with size and type checks, falls back
 * to the defaults when the text cannot be used, and then repairs a few values. Save writes a
 * temporary file, syncs it and renames it into place. The two share the flag lastLoadUnreadable_,
 * which makes the next Save after a failed Load move the old file aside first.
 */
#include "app/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/utf8.hpp"

namespace {

using Record = TolvaneManagerIPSettings;

enum class Kind { Text, Int, Float };

struct Field {
    std::string_view name;
    Kind kind;
    std::string Record::*text = nullptr;
    std::int32_t Record::*integer = nullptr;
    float Record::*real = nullptr;
};

constexpr Field T(std::string_view name, std::string Record::*m) { return {name, Kind::Text, m, nullptr, nullptr}; }
constexpr Field I(std::string_view name, std::int32_t Record::*m) { return {name, Kind::Int, nullptr, m, nullptr}; }
constexpr Field F(std::string_view name, float Record::*m) { return {name, Kind::Float, nullptr, nullptr, m}; }

// Every field under its file key, in ordinal (byte) order of the keys: the order of the written file.
constexpr std::array kFields = {
    I("backendport", &Record::backendport),
    I("background", &Record::background),
    T("bvh", &Record::bvh),
    I("camID", &Record::camID),
    I("checkupdate", &Record::checkupdate),
    I("dominanteye", &Record::dominanteye),
    I("enhanced", &Record::enhanced),
    T("exportfolder", &Record::exportfolder),
    I("facecap", &Record::facecap),
    I("facesensitivity", &Record::facesensitivity),
    I("flipped", &Record::flipped),
    I("frontendport", &Record::frontendport),
    I("fullbody", &Record::fullbody),
    I("inZOI", &Record::inZOI),
    T("ip", &Record::ip),
    T("llfsubject", &Record::llfsubject),
    I("lowen", &Record::lowen),
    I("mode", &Record::mode),
    I("ndi", &Record::ndi),
    T("ndiName", &Record::ndiName),
    I("port", &Record::port),
    I("portBlender", &Record::portBlender),
    I("portLLPlugin", &Record::portLLPlugin),
    I("portLiveLink", &Record::portLiveLink),
    I("portOSCTracker", &Record::portOSCTracker),
    I("portSteamVR", &Record::portSteamVR),
    I("portUE", &Record::portUE),
    I("portVAM", &Record::portVAM),
    I("portiClone", &Record::portiClone),
    I("portvvvv", &Record::portvvvv),
    I("qeshFaceCap", &Record::qeshFaceCap),
    F("realHeight", &Record::realHeight),
    I("resoID", &Record::resoID),
    F("righteyedownmax", &Record::righteyedownmax),
    F("righteyeoutmax", &Record::righteyeoutmax),
    I("sensitivity", &Record::sensitivity),
    I("showfps", &Record::showfps),
    I("showskeleton", &Record::showskeleton),
    I("snap", &Record::snap),
    I("steamVRMode", &Record::steamVRMode),
    F("strength", &Record::strength),
    I("syncBlender", &Record::syncBlender),
    I("syncLLPlugin", &Record::syncLLPlugin),
    I("syncLiveLink", &Record::syncLiveLink),
    I("syncOSCTracker", &Record::syncOSCTracker),
    I("syncSteamVR", &Record::syncSteamVR),
    I("syncUE", &Record::syncUE),
    I("syncUnity", &Record::syncUnity),
    I("syncVAM", &Record::syncVAM),
    I("synciClone", &Record::synciClone),
    I("syncvvvv", &Record::syncvvvv),
    I("tolerance", &Record::tolerance),
    F("upperarmspan", &Record::upperarmspan),
};
// The row count must match the record's FieldCount, so a change to one without the other stops the
// build instead of silently leaving a field out of the file.
static_assert(kFields.size() == Record::FieldCount);
// Byte order puts capitals before small letters: "portVAM" comes before "portiClone" because 'V'
// is 0x56 and 'i' is 0x69. A new row must follow this order, not the alphabetical one.
static_assert(std::is_sorted(kFields.begin(), kFields.end(),
                             [](const Field& a, const Field& b) { return a.name < b.name; }));

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True for an empty text as well.
bool IsAsciiBlank(std::string_view s) { return std::all_of(s.begin(), s.end(), IsAsciiSpace); }

void AppendJsonString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            std::size_t prefix = 1;
            // A valid sequence is copied whole and unescaped. For an invalid one the length is 0,
            // and `prefix` tells how many input bytes the single replacement character stands for,
            // so the output stays valid UTF-8.
            const std::size_t len = engine::Utf8SequenceLength(s, i, &prefix);
            if (len == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
                i += prefix;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += kHex[u >> 4];
                    out += kHex[u & 0xF];
                } else {
                    out += c;
                }
        }
        ++i;
    }
    out += '"';
}

// JSON has no notation for infinity or NaN, so such a value is replaced by `fallback`, which must
// itself be finite. Both callers pass the field's default.
void AppendFloat(std::string& out, float value, float fallback) {
    if (!std::isfinite(value)) value = fallback;
    if (value == 0.0f && std::signbit(value)) {
        out += "-0.0";  // "-0" would read back as the integer 0 and lose the sign
        return;
    }
    char buffer[32];
    // The digits are the fewest that give the same float again, independent of the locale: 0.1f is
    // written as 0.1. A whole number such as 1.0f is written as 1, which ReadFloat accepts as an
    // integer member.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);  // shortest round trip
    out.append(buffer, result.ptr);
}

void AppendInt(std::string& out, std::int32_t value) {
    // The longest int32, -2147483648, has 11 characters.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Throws the exception type that Deserialize catches, so each refusal raised here first gets the
// retry with repaired line breaks and then reaches the caller.
[[noreturn]] void Unreadable(const std::string& reason) { throw std::runtime_error(reason); }

// One member value of the top-level object, as much of it as the record needs.
struct Member {
    enum class Type { Null, Bool, Integer, Unsigned, Float, String, Compound } type = Type::Null;
    // Only the value that `type` names means anything. A Float uses both `real` and `text`; Null,
    // Bool and Compound carry no value, as no field needs one.
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0.0;
    std::string text;  // a string's value, or a float's text as written
};

Member Of(Member::Type type) {
    Member m;
    m.type = type;
    return m;
}

// Collects the members of a top-level object (the last of duplicate keys wins); nested values are
// skipped. Float members keep their text, so a float field is read from the digits directly: going
// through a double first would round twice and miss the written float32 in rare cases.
class TopLevelReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    // None lasts until the first value at depth 0. ReadRecord goes on only with Object.
    enum class Top { None, Null, Object, Other };

    Top top = Top::None;
    std::map<std::string, Member, std::less<>> members;
    std::string error;

    bool null() override { return Value({}); }
    bool boolean(bool) override { return Value(Of(Member::Type::Bool)); }
    bool number_integer(number_integer_t v) override {
        Member m = Of(Member::Type::Integer);
        m.integer = v;
        return Value(std::move(m));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Member m = Of(Member::Type::Unsigned);
        m.unsignedInteger = v;
        return Value(std::move(m));
    }
    bool number_float(number_float_t v, const string_t& written) override {
        Member m = Of(Member::Type::Float);
        m.real = v;
        m.text = written;
        return Value(std::move(m));
    }
    bool string(string_t& v) override {
        Member m = Of(Member::Type::String);
        m.text = std::move(v);
        return Value(std::move(m));
    }
    bool binary(binary_t&) override { return Value(Of(Member::Type::Compound)); }
    bool start_object(std::size_t) override { return Open(true); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(false); }
    bool end_array() override { return Close(); }
    bool key(string_t& k) override {
        // Keys of nested objects are ignored, so key_ still names the top-level member being read.
        if (depth_ == 1) key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error = e.what();
        return false;
    }

private:
    // The depth decides what a plain value is: at 0 it is the whole text, at 1 a member of the
    // top-level object, and deeper it is part of a skipped value. Elements of a top-level array
    // also land here at depth 1 under the empty key, without effect, since ReadRecord refuses that
    // text.
    bool Value(Member m) {
        if (depth_ == 0) {
            top = m.type == Member::Type::Null ? Top::Null : Top::Other;
        } else if (depth_ == 1) {
            members.insert_or_assign(key_, std::move(m));
        }
        return true;
    }
    bool Open(bool object) {
        if (depth_ == 0) {
            top = object ? Top::Object : Top::Other;
        } else if (depth_ == 1) {
            // The nested value leaves a placeholder under its key, so "ip":{} is reported as not
            // being a string rather than as missing.
            members.insert_or_assign(key_, Of(Member::Type::Compound));
        }
        // Raised only after the placeholder is stored, so that it is filed at the parent's level.
        // For {"x":{"y":1}} the depth goes 0, 1, 2; x becomes Compound, y and 1 are skipped, and
        // the two Close calls bring it back to 0.
        ++depth_;
        return true;
    }
    bool Close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    std::string key_;
};

std::string Quoted(std::string_view name) { return "member \"" + std::string(name) + "\""; }

// The parser reports non-negative integers as Unsigned and negative ones as Integer, hence two
// range checks. 2147483648 is refused, as are 1.0, true and null. A refusal makes the whole text
// unreadable, unlike an out-of-range float, which costs only that field.
std::int32_t ReadInt(const Member& v, std::string_view name) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    if (v.type == Member::Type::Unsigned && v.unsignedInteger <= static_cast<std::uint64_t>(hi))
        return static_cast<std::int32_t>(v.unsignedInteger);
    if (v.type == Member::Type::Integer && v.integer >= lo && v.integer <= hi)
        return static_cast<std::int32_t>(v.integer);
    Unreadable(Quoted(name) + " is not an int32 integer");
}

// A number beyond the float range (infinity after conversion) is that field's invalid input: the field
// keeps `fallback`, and a note for the log is added.
float ReadFloat(const Member& v, std::string_view name, float fallback, std::vector<std::string>& notes) {
    float f = 0.0f;
    switch (v.type) {
        case Member::Type::Unsigned: f = static_cast<float>(v.unsignedInteger); break;
        case Member::Type::Integer: f = static_cast<float>(v.integer); break;
        case Member::Type::Float: {
            const char* end = v.text.data() + v.text.size();
            // On an out-of-range result from_chars leaves `f` alone, so the double decides: 1e39
            // becomes infinity and ends in the fallback below, while 1e-60 becomes 0, which is
            // finite and is kept.
            const auto result = std::from_chars(v.text.data(), end, f);
            // Beyond the float range: the double's conversion (infinity or zero).
            if (result.ec != std::errc{} || result.ptr != end) f = static_cast<float>(v.real);
            break;
        }
        default: Unreadable(Quoted(name) + " is not a number");
    }
    if (std::isfinite(f)) return f;
    std::string written = v.text;
    // Keeps the log line short, as a number in the file may have any count of digits. For an
    // integer member the text is empty, but those are always finite and return above.
    if (written.size() > 40) written = written.substr(0, 40) + "...";
    std::string note = Quoted(name) + " is not a finite float (" + written + "); using its default ";
    AppendFloat(note, fallback, fallback);
    notes.push_back(std::move(note));
    return fallback;
}

// Builds a record from JSON text, or throws when the text as a whole cannot be used. Members that
// the table does not know are ignored; members the text lacks keep their starting value, apart
// from the two required ones.
Record ReadRecord(std::string_view text, std::vector<std::string>& notes) {
    TopLevelReader reader;
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader))
        Unreadable("invalid JSON: " + (reader.error.empty() ? std::string("parse failed") : reader.error));
    if (reader.top == TopLevelReader::Top::Null) Unreadable("the text is the JSON null");
    if (reader.top != TopLevelReader::Top::Object) Unreadable("the text is not a JSON object");
    for (const char* required : {"ip", "port"})
        if (!reader.members.contains(required)) Unreadable("required " + Quoted(required) + " is missing");

    // The reader fills a record made without its constructor: `ndi`, `ndiName` and `qeshFaceCap` keep
    // the zero state (0, empty, 0), every other field gets its default from the hook.
    Record r;
    r.ndi = 0;
    r.ndiName.clear();
    r.qeshFaceCap = 0;
    r.OnDeserializingMethod();
    // Copied before any member is read, so that ReadFloat can fall back to the untouched default.
    const Record defaults = r;

    for (const Field& f : kFields) {
        const auto it = reader.members.find(f.name);
        if (it == reader.members.end()) continue;
        const Member& v = it->second;
        switch (f.kind) {
            case Kind::Text:
                // A null text counts as empty. For numbers null is an error, raised by ReadInt and
                // ReadFloat.
                if (v.type == Member::Type::String) {
                    r.*f.text = v.text;
                } else if (v.type == Member::Type::Null) {
                    (r.*f.text).clear();
                } else {
                    Unreadable(Quoted(f.name) + " is not a string");
                }
                break;
            case Kind::Int: r.*f.integer = ReadInt(v, f.name); break;
            case Kind::Float: r.*f.real = ReadFloat(v, f.name, defaults.*f.real, notes); break;
        }
    }
    return r;
}

// Whether the text is empty or only white space as Unicode defines it (the ASCII controls \t..\r, the
// space separators, U+0085, U+2028 and U+2029). Invalid UTF-8 counts as not blank.
bool IsUnicodeBlank(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u < 0x80) {
            if (!IsAsciiSpace(s[i])) return false;
            ++i;
            continue;
        }
        const std::size_t len = engine::Utf8SequenceLength(s, i);
        if (len == 0) return false;
        // Rebuilds the code point: the lead byte gives the top bits, each following byte six more.
        // E3 80 80 gives 3 << 12 = 0x3000, a space; C2 A0 gives 0x80 | 0x20 = 0xA0, also a space.
        char32_t cp = 0;
        if (len == 2) cp = (u & 0x1Fu) << 6;
        if (len == 3) cp = (u & 0x0Fu) << 12;
        if (len == 4) cp = (u & 0x07u) << 18;
        for (std::size_t k = 1; k < len; ++k)
            cp |= static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3Fu) << (6 * (len - 1 - k));
        const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
        if (!space) return false;
        i += len;
    }
    return true;
}

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

constexpr std::size_t kMaxFileBytes = 1 << 20;  // far above any real settings file (about 1.3 KB)

// Why a file of this mode cannot be settings text; empty for a regular file.
std::string NotARegularFile(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return "not a regular file but a folder";
    if (S_ISFIFO(mode)) return "not a regular file but a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file but a device";
    return "not a regular file";
}

constexpr const char* kTooLarge = "larger than 1 MiB";

// Reads the whole file. False with `reason` set on any failure; `missing` tells a file that is not there.
// Only a regular file of at most 1 MiB is read (a link to one is followed): anything else is refused
// before it is opened, so a FIFO cannot block and a device cannot fill memory. The open does not wait
// for a FIFO put in place meanwhile, and the open file is checked again.
bool ReadWholeFile(const std::filesystem::path& path, std::string& text, bool& missing, std::string& reason) {
    missing = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only ENOENT counts as missing, which Load treats as a normal first start. Other errors,
        // such as denied access, make the file unreadable.
        missing = errno == ENOENT;
        reason = ErrnoText(errno);
        return false;
    }
    reason = NotARegularFile(st.st_mode);
    if (reason.empty() && static_cast<std::uintmax_t>(st.st_size) > kMaxFileBytes) reason = kTooLarge;
    if (!reason.empty()) return false;

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // The file may have gone since the stat call, which is again the normal missing case.
        missing = errno == ENOENT;
        reason = ErrnoText(errno);
        return false;
    }
    if (::fstat(fd, &st) != 0) {
        reason = ErrnoText(errno);
    } else {
        // This later check is on the descriptor that is read, so a file swapped in after the first
        // check cannot slip through as something else.
        reason = NotARegularFile(st.st_mode);
    }
    if (!reason.empty()) {
        ::close(fd);
        return false;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = ErrnoText(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // A text of exactly 1 MiB passes; one byte more is refused. Since the check follows each
        // block, at most 8192 bytes beyond the limit are ever held.
        if (text.size() > kMaxFileBytes) {  // grown since the check
            reason = kTooLarge;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// On failure errno holds the reason, so the caller must save it before its next system call.
bool WriteAllAndSync(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A write of zero bytes sets no errno of its own, so one is supplied for the caller's
            // message.
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// Flushes a folder's entries (the rename) to disk; best effort, a failure changes nothing.
void SyncFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Returns false so that each failing step in Save can log and leave in one statement.
bool SaveFailed(const std::string& reason) {
    engine::Log::Error("Failed to save settings: " + reason);
    return false;
}

}  // namespace

namespace Json {

std::string Serializer::Serialize(const TolvaneManagerIPSettings& settings) {
    // Supplies the replacement for a float that is not finite, so a broken value in memory is
    // saved as that field's default and the file stays valid JSON.
    static const Record defaults{};
    std::string out;
    out.reserve(1400);
    out += '{';
    bool first = true;
    for (const Field& f : kFields) {
        if (!first) out += ',';
        first = false;
        out += '"';
        // The keys go out unescaped, which holds as long as the table's names are plain letters.
        out += f.name;
        out += "\":";
        switch (f.kind) {
            case Kind::Text: AppendJsonString(out, settings.*f.text); break;
            case Kind::Int: AppendInt(out, settings.*f.integer); break;
            case Kind::Float: AppendFloat(out, settings.*f.real, defaults.*f.real); break;
        }
    }
    out += '}';
    return out;
}

// Adds line breaks and four-space indents to compact JSON. The text is copied in segments: `start`
// marks the first character not yet copied, and a segment is flushed at each bracket and at some
// commas. {"a":1,"b":[2]} becomes seven lines, with "a" and "b" indented by 4 and the 2 by 8.
std::string Serializer::ToReadable(std::string_view text) {
    if (IsAsciiBlank(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 4 + 16);
    const auto breakLine = [&out](int depth) {
        out += '\n';
        // The clamp keeps surplus closing brackets from turning a negative depth into a huge size.
        out.append(static_cast<std::size_t>(std::max(depth, 0)) * 4, ' ');
    };
    std::size_t start = 0;
    bool inString = false;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skipping the character after a backslash keeps an escaped quote from ending the
                // string, and brackets or commas inside a string from breaking the line.
                ++i;  // the escaped character belongs to the string, whatever it is
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                if (i > 0 && text[i - 1] != '\\') inString = true;
                break;
            case '{':
            case '[':
                ++depth;
                out.append(text.substr(start, i + 1 - start));
                breakLine(depth);
                start = i + 1;
                break;
            case '}':
            case ']':
                --depth;
                out.append(text.substr(start, i - start));
                breakLine(depth);
                start = i;  // the bracket opens the next segment
                break;
            case ',':
                // Only a comma directly before a quote starts a new line, which covers the members
                // of a compact object; a list such as 1,2,3 stays on one line.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    out.append(text.substr(start, i + 1 - start));
                    breakLine(depth);
                    start = i + 1;
                }
                break;
            default:
                break;
        }
    }
    // Copies what follows the last flush, normally the closing bracket.
    if (start < text.size()) out.append(text.substr(start));
    return out;
}

TolvaneManagerIPSettings Serializer::Deserialize(std::string_view text, std::vector<std::string>* notes) {
    // A blank text turns into an empty object, so it is refused for its missing "ip" and not as a
    // syntax error.
    if (IsAsciiBlank(text)) text = "{}";
    // Collected locally, so the caller's list changes only on success and never receives notes
    // from a failed attempt.
    std::vector<std::string> found;
    try {
        Record r = ReadRecord(text, found);
        if (notes) *notes = std::move(found);
        return r;
    } catch (const std::runtime_error& first) {
        // One retry for a compact text whose strings hold raw line breaks. When it fails too, the first
        // reason is the one that tells: the retry's text is broken at every line break between members.
        std::string repaired;
        repaired.reserve(text.size() + 16);
        for (const char c : text) {
            if (c == '\r') continue;
            if (c == '\n') {
                // Appends the four characters of the escape, not a real line break. Because '\r'
                // is dropped above, both line ending styles yield the same "\r\n" in the decoded
                // string.
                repaired += "\\r\\n";
            } else {
                repaired += c;
            }
        }
        // The first attempt may have added notes before it failed; without this they would be
        // reported twice.
        found.clear();
        try {
            Record r = ReadRecord(repaired, found);
            if (notes) *notes = std::move(found);
            return r;
        } catch (const std::runtime_error&) {
            throw first;
        }
    }
}

}  // namespace Json

namespace Tolvane {

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

std::filesystem::path SettingsFile::DefaultPath() {
    return std::filesystem::path(engine::Application::persistentDataPath()) / "settings.json";
}

// Always returns usable settings and never tells the caller of a failure: a missing file gives the
// defaults silently, an unreadable one gives them with a warning and sets the flag for Save.
TolvaneManagerIPSettings SettingsFile::Load() {
    // The flag describes the latest load only, so a good load after a failed one cancels the move
    // to ".bad".
    lastLoadUnreadable_ = false;
    TolvaneManagerIPSettings settings;
    std::string text;
    bool missing = false;
    std::string reason;
    if (ReadWholeFile(path_, text, missing, reason)) {
        std::vector<std::string> notes;
        try {
            // Replaces the whole record, so a text without the NDI members brings their zero state
            // here and not the constructor's defaults.
            settings = Json::Serializer::Deserialize(text, &notes);
        } catch (const std::exception& e) {
            reason = e.what();
            lastLoadUnreadable_ = true;
        }
        for (const std::string& note : notes) engine::Log::Warning("Settings: " + path_.string() + ": " + note + ".");
    } else if (!missing) {
        lastLoadUnreadable_ = true;
    }
    if (lastLoadUnreadable_) {
        settings = TolvaneManagerIPSettings{};
        engine::Log::Warning("Settings: cannot read " + path_.string() + " (" + reason +
                             "); using the defaults. The file is kept until the next save moves it to " +
                             path_.filename().string() + ".bad.");
    }

    // These repairs run on every path, defaults included. The name needs one because a file
    // without it leaves it empty, and zero or negative ports cannot be used; the repaired values
    // reach the file only with the next save.
    if (IsUnicodeBlank(settings.ndiName)) settings.ndiName = "Pelm";
    if (settings.portSteamVR <= 0) settings.portSteamVR = 40439;
    if (settings.portOSCTracker <= 0) settings.portOSCTracker = 9000;
    return settings;
}

// Until the renames at the end only the temporary file is touched, so a full disk or a failed
// write leaves the current settings file intact.
bool SettingsFile::Save(const TolvaneManagerIPSettings& settings) {
    const std::filesystem::path folder = path_.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return SaveFailed("cannot create the folder " + folder.string() + ": " + ec.message());
    }

    const std::string text = Json::Serializer::ToReadable(Json::Serializer::Serialize(settings));
    std::filesystem::path temporary = path_;
    // The temporary file lies beside the target because rename works only within one file system.
    // A leftover from an interrupted save is truncated and used again.
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return SaveFailed("cannot create " + temporary.string() + ": " + ErrnoText(errno));
    if (!WriteAllAndSync(fd, text)) {
        // Saved first, since close and unlink may overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return SaveFailed("cannot write " + temporary.string() + ": " + ErrnoText(error));
    }
    // Some file systems report a write error only at close, so its result decides too whether the
    // new file may replace the old one.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return SaveFailed("cannot write " + temporary.string() + ": " + ErrnoText(error));
    }
    // The unreadable file is moved aside only once its replacement is safely on disk, so a failed
    // save leaves both where they were.
    if (lastLoadUnreadable_) {
        std::filesystem::path bad = path_;
        bad += ".bad";
        // ENOENT and ENOTDIR mean that there is nothing at the path to keep, so the save goes on.
        // An earlier ".bad" file is replaced by this rename.
        if (::rename(path_.c_str(), bad.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return SaveFailed("cannot move the unreadable " + path_.string() + " to " + bad.string() + ": " +
                              ErrnoText(error));
        }
        // Cleared once the old file is out of the way; otherwise the next save would move the good
        // file just written over the copy kept in ".bad".
        lastLoadUnreadable_ = false;
    }
    // The rename swaps the files in one step, so a reader sees either the old or the new text and
    // never a partial one.
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return SaveFailed("cannot replace " + path_.string() + ": " + ErrnoText(error));
    }
    SyncFolder(folder);
    return true;
}

}  // namespace Tolvane

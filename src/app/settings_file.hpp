#pragma once
// The settings file "settings.json" in the data folder, and the JSON text form of the settings record.
//
// Text form: one object of the record's 53 fields, keys in ordinal order of the names, integers in
// decimal, floats in the shortest text that reads back to the same 32-bit value ("1.7", "30", "0.376"),
// strings JSON-escaped, no blank after the colon; Json::Serializer::ToReadable then puts one member per
// line, indented by 4 spaces, with no line break after the closing brace. Reading accepts any member
// order, unknown members and any whitespace; `ip` and `port` are required, a missing optional member keeps
// its default (a missing `ndiName` reads as empty, which Load repairs to "Pelm").
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/ip_settings.hpp"

namespace Json {

class Serializer {
public:
    // Compact text of the record. Strings: `"`, `\` and `/` get a backslash; control characters are
    // written as \b \t \n \f \r or \u00xx; other characters are copied as UTF-8, and bytes that are not
    // valid UTF-8 are written as U+FFFD, so the text always parses. A float that is NaN or infinite
    // (JSON has no such numbers) is written as that field's default value; negative zero as "-0.0".
    static std::string Serialize(const TolvaneManagerIPSettings& settings);
    // The indented form; a blank text is returned unchanged. Brackets and commas inside strings never
    // break a line: inside a string a backslash and the character after it are skipped together, so an
    // escaped quote does not end the string and a string ending in an escaped backslash does. Outside
    // strings, a quote preceded by a backslash and a quote at position 0 do not start one. Unbalanced
    // closing brackets indent nothing rather than a negative amount.
    static std::string ToReadable(std::string_view text);
    // Reads a record; a blank text reads as "{}". A first failure is retried once on the text with its
    // carriage returns removed and its line feeds turned into the escape text "\r\n". Throws
    // std::runtime_error with the first failure's reason when the retry fails too. Fails on: invalid
    // JSON, a top-level value that is not an object (JSON null included), a missing `ip` or `port`, an
    // integer field holding anything but an integer in the int32 range, a float field holding a
    // non-number, a text field holding anything but a string or null (null reads as empty text).
    // A float field whose number is beyond the float range (1e39) keeps its default; each such field
    // adds one line to `notes` (naming the member, the number as written and the default used).
    static TolvaneManagerIPSettings Deserialize(std::string_view text, std::vector<std::string>* notes = nullptr);
};

}  // namespace Json

namespace Tolvane {

// Loads and saves one settings file. Main thread only.
class SettingsFile {
public:
    explicit SettingsFile(std::filesystem::path path);
    // The data folder's "settings.json".
    static std::filesystem::path DefaultPath();

    const std::filesystem::path& path() const { return path_; }

    // The stored record, or the defaults when the file is missing (silently) or cannot be read (one
    // warning naming the path and the reason), with the load repairs applied: a blank `ndiName` becomes
    // "Pelm", a `portSteamVR` <= 0 becomes 40439, a `portOSCTracker` <= 0 becomes 9000, a float beyond
    // the float range keeps its default (one warning per field). Nothing else is range-checked. Only a
    // regular file (or a link to one) of at most 1 MiB is read; a folder, FIFO, device or larger file
    // cannot be read and is not opened. Never writes or moves a file.
    TolvaneManagerIPSettings Load();
    // Writes the record's readable text (no final line break) through "settings.json.tmp" in the same
    // folder, flushed to disk and renamed over the old file, creating the folder when missing. A file the
    // last Load could not read is moved to "settings.json.bad" (replacing an older one) before the new
    // file takes its place. A failure
    // logs the error "Failed to save settings: " with the reason, removes the temporary file, leaves the
    // old file as it was and returns false.
    bool Save(const TolvaneManagerIPSettings& settings);
    // The last Load found a file it could not read (and no Save has moved it aside since).
    bool lastLoadUnreadable() const { return lastLoadUnreadable_; }

private:
    std::filesystem::path path_;
    bool lastLoadUnreadable_ = false;
};

}  // namespace Tolvane

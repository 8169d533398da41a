#pragma once
// The settings file "settings.json" in the data folder, and the JSON text form of the settings record.
//
// Text form: one object of the record's 53 fields, keys in ordinal order of the names, integers in
// decimal, floats in the shortest text that reads back to the same 32-bit value, no blank after the
// colon; Json::Serializer::ToReadable then puts one member per line, indented by 4 spaces, with no line
// break after the closing brace. Reading accepts any member order, unknown members and any whitespace;
// `ip` and `port` are required, a missing optional member keeps its default.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/ip_settings.hpp"

namespace Json {

class Serializer {
public:
    // Compact text of the record.
    static std::string Serialize(const TolvaneManagerIPSettings& settings);
    // The indented form; a blank text is returned unchanged.
    static std::string ToReadable(std::string_view text);
    // Reads a record; a blank text reads as "{}". A first failure is retried once on the text with its
    // carriage returns removed and its line feeds turned into the escape text "\r\n". Throws
    // std::runtime_error when the retry fails too.
    static TolvaneManagerIPSettings Deserialize(std::string_view text);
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

    // The stored record, or the defaults when the file is missing or cannot be read (logged), with the
    // load repairs applied (blank ndiName, non-positive SteamVR and VRChat ports). Writes nothing.
    TolvaneManagerIPSettings Load();
    // Writes the record's readable text through a temporary file renamed over the old one. A file the
    // last Load could not read is first moved to "settings.json.bad". A failure logs
    // "Failed to save settings: " with the reason and returns false.
    bool Save(const TolvaneManagerIPSettings& settings);
    // The last Load found a file it could not read.
    bool lastLoadUnreadable() const { return lastLoadUnreadable_; }

private:
    std::filesystem::path path_;
    bool lastLoadUnreadable_ = false;
};

}  // namespace Tolvane

#pragma once
// A plain key-value preferences store kept in "prefs.json" in the application data folder.
//
// Loaded on first use from Application::persistentDataPath() as it is then; written only by Save().
// A missing file starts empty; an unreadable or malformed file logs a warning and starts empty, and the
// next successful Save first moves it to "prefs.json.bad" (replacing an older one, with a warning), so
// what it held is never overwritten unseen. Save writes a temporary file next to it, flushes it to disk
// and renames it over the old one, so a crash leaves either the old file or the new one, never half of one.
//
// Each key holds one value of one type: Set* replaces whatever the key held. Get* of a missing key, or of
// a key holding another type, returns the default. Keys are any UTF-8 text, the empty key included.
// File format: one JSON object, keys sorted; ints as JSON integers, floats as JSON numbers with a
// fraction or exponent, strings as strings (invalid UTF-8 written as U+FFFD). A NaN or infinite float is
// kept in memory but not written, as JSON has no such numbers. Integers outside the int range and values
// of other JSON types are skipped with a warning when loading. Main thread only.
#include <string>
#include <string_view>

namespace engine {

class PlayerPrefs {
public:
    static int GetInt(std::string_view key, int defaultValue = 0);
    static void SetInt(std::string_view key, int value);
    static float GetFloat(std::string_view key, float defaultValue = 0.0f);
    static void SetFloat(std::string_view key, float value);
    static std::string GetString(std::string_view key, std::string_view defaultValue = {});
    static void SetString(std::string_view key, std::string_view value);

    static bool HasKey(std::string_view key);
    static void DeleteKey(std::string_view key);
    static void DeleteAll();

    // Writes every key (creating the folder if needed). Returns false, logging an error, when the file
    // could not be written; the old file is then untouched.
    static bool Save();

    // The file Save writes: the one loaded (its path fixed at first use), or before any use the one the
    // first use would read.
    static std::string filePath();

    // Forgets the loaded values without writing; the next use loads the file again.
    static void ResetForTests();
};

}  // namespace engine

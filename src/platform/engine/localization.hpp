#pragma once
// Localisation: string tables by name for the selected locale, loaded from the shipped assets
// ("localization/<table name>.json" under the asset folder). Main thread only.
// Stand-in: the engine's localisation package, reduced to string tables read from a shipped JSON file.
//
// File format: one JSON object whose members are locale codes ("en", "zh-Hans", ...), each an object of
// key -> text (both strings, any UTF-8, keys may end in "\r"). Entries keep the file's order. A file is
// read at its first use and kept until ResetForTests; a missing file means no table (quietly), a
// malformed one is logged once as a warning and also gives no table. A locale member that is not an
// object, and entries whose value is not a string, are skipped.
//
// Selected locale: the one set with SetSelectedLocale, else the code for Application::systemLanguage()
// (LocaleForLanguage), read at each call so it follows the system language until a locale is set.
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/application.hpp"
#include "platform/engine/event.hpp"

namespace engine {

struct StringTableEntry {
    std::string key;
    std::string localizedValue;
};

class StringTable {
public:
    std::string name;
    std::string localeCode;
    std::vector<StringTableEntry> entries;
    // The entry with exactly this key, or null.
    const StringTableEntry* GetEntry(std::string_view key) const;
};

class Localization {
public:
    // The table `name` of the selected locale, or null when there is none. The table stays valid (and
    // unchanged) until ResetForTests.
    static const StringTable* GetTable(std::string_view name);
    // Locale code such as "en" or "zh-Hans".
    static std::string SelectedLocale();
    // Selects a locale and raises SelectedLocaleChanged when it changed. The empty code goes back to
    // following the system language (raising the event when that changes the selection).
    static void SetSelectedLocale(std::string_view code);
    // Raised after the selected locale changed; handlers read SelectedLocale().
    static Event<>& SelectedLocaleChanged();
    // The locale code used for a system language: ChineseSimplified and Chinese "zh-Hans",
    // ChineseTraditional "zh-Hant", Japanese "ja", Korean "ko", every other language "en".
    static std::string LocaleForLanguage(SystemLanguage language);
    // Locale codes the table file `name` holds, in file order; empty when there is no such file.
    static std::vector<std::string> AvailableLocales(std::string_view name);
    // Forgets the loaded files and the set locale, and removes every SelectedLocaleChanged handler.
    static void ResetForTests();
};

}  // namespace engine

#pragma once
// Localisation: string tables by name for the selected locale, loaded from the shipped assets
// ("localization/<table name>.json" under the asset folder). Main thread only.
#include <string>
#include <string_view>
#include <vector>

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
    // The table `name` of the selected locale, or null when there is none.
    static const StringTable* GetTable(std::string_view name);
    // Locale code such as "en" or "zh-Hans".
    static std::string SelectedLocale();
    // Selects a locale and raises SelectedLocaleChanged when it changed.
    static void SetSelectedLocale(std::string_view code);
    static Event<>& SelectedLocaleChanged();
    static void ResetForTests();
};

}  // namespace engine

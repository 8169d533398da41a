#include "platform/engine/localization.hpp"

// Placeholder definitions until the localisation tables land.
namespace engine {
const StringTableEntry* StringTable::GetEntry(std::string_view key) const {
    for (const StringTableEntry& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}
const StringTable* Localization::GetTable(std::string_view) { return nullptr; }
std::string Localization::SelectedLocale() { return "en"; }
void Localization::SetSelectedLocale(std::string_view) {}
Event<>& Localization::SelectedLocaleChanged() {
    static Event<> event;
    return event;
}
void Localization::ResetForTests() {}
}  // namespace engine

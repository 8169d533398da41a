/*
 * Serves translated strings from JSON files in the localization folder under the streaming assets
 * path. Each file maps locale codes to objects of key and text, as in {"en": {"greeting":
 * "Hello"}}. A file is parsed on first request and cached by path, and GetTable then picks the
 * table whose code equals the current locale. That locale is the explicit selection or, without
 * one, a code derived from the system language. The cache and selection are shared statics without
 * a lock.
 */
#include "platform/engine/localization.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/engine/log.hpp"

namespace engine {
namespace {

// One parsed table file: its locales in file order.
struct TableFile {
    std::vector<StringTable> locales;
};

struct LocalizationState {
    std::map<std::string, std::unique_ptr<TableFile>> files;  // by full path; null: no usable file
    std::optional<std::string> selected;
};

LocalizationState& S() {
    static LocalizationState state;
    return state;
}

std::unique_ptr<TableFile> LoadFile(const std::filesystem::path& path, std::string_view name) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    // The ordered JSON type keeps locales and entries in file order. With exceptions off,
    // malformed text yields a discarded value that is not an object, so it takes the warning path
    // below.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object()) {
        Log::Warning("Localization: string table file is not a JSON object: " + path.string());
        return nullptr;
    }
    auto file = std::make_unique<TableFile>();
    for (const auto& [code, entries] : doc.items()) {
        // Values of the wrong type are skipped one by one, here and for entries, so one bad item
        // does not cost the rest of the file.
        if (!entries.is_object()) continue;
        StringTable table;
        table.name = std::string(name);
        table.localeCode = code;
        for (const auto& [key, text] : entries.items()) {
            if (!text.is_string()) continue;
            table.entries.push_back(StringTableEntry{key, text.get<std::string>()});
        }
        file->locales.push_back(std::move(table));
    }
    return file;
}

const TableFile* File(std::string_view name) {
    const std::filesystem::path path =
        std::filesystem::path(Application::streamingAssetsPath()) / "localization" / (std::string(name) + ".json");
    auto& files = S().files;
    auto it = files.find(path.string());
    // A null result is cached too, so a missing or malformed file is tried, and warned about,
    // once. A file added later is not seen until ResetForTests empties the cache.
    if (it == files.end()) it = files.emplace(path.string(), LoadFile(path, name)).first;
    return it->second.get();
}

}  // namespace

const StringTableEntry* StringTable::GetEntry(std::string_view key) const {
    for (const StringTableEntry& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

const StringTable* Localization::GetTable(std::string_view name) {
    const TableFile* file = File(name);
    if (file == nullptr) return nullptr;
    const std::string code = SelectedLocale();
    // The match is exact, with no fallback: with "ja" selected and a file holding only "en", the
    // result is null.
    for (const StringTable& table : file->locales)
        if (table.localeCode == code) return &table;
    return nullptr;
}

std::string Localization::SelectedLocale() {
    if (S().selected) return *S().selected;
    return LocaleForLanguage(Application::systemLanguage());
}

void Localization::SetSelectedLocale(std::string_view code) {
    // Compares the effective locale, not the stored choice: on a Japanese system, selecting "ja"
    // with nothing selected before stores it but raises no event. The new choice is stored before
    // the raise, so handlers read it.
    const std::string before = SelectedLocale();
    if (code.empty()) S().selected.reset();
    else S().selected = std::string(code);
    if (SelectedLocale() != before) SelectedLocaleChanged().Raise();
}

Event<>& Localization::SelectedLocaleChanged() {
    static Event<> event;
    return event;
}

std::string Localization::LocaleForLanguage(SystemLanguage language) {
    switch (language) {
        // Chinese without a stated script is treated as Simplified.
        case SystemLanguage::Chinese:
        case SystemLanguage::ChineseSimplified: return "zh-Hans";
        case SystemLanguage::ChineseTraditional: return "zh-Hant";
        case SystemLanguage::Japanese: return "ja";
        case SystemLanguage::Korean: return "ko";
        default: return "en";
    }
}

std::vector<std::string> Localization::AvailableLocales(std::string_view name) {
    std::vector<std::string> codes;
    if (const TableFile* file = File(name))
        for (const StringTable& table : file->locales) codes.push_back(table.localeCode);
    return codes;
}

void Localization::ResetForTests() {
    // Frees every cached table, so pointers obtained earlier from GetTable or GetEntry must not be
    // used afterwards.
    S() = LocalizationState{};
    SelectedLocaleChanged().Clear();
}

}  // namespace engine

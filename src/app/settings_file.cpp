#include "app/settings_file.hpp"

#include "platform/engine/application.hpp"

// Placeholder definitions until the settings file lands.
namespace Json {
std::string Serializer::Serialize(const TolvaneManagerIPSettings&) { return "{}"; }
std::string Serializer::ToReadable(std::string_view text) { return std::string(text); }
TolvaneManagerIPSettings Serializer::Deserialize(std::string_view) { return {}; }
}  // namespace Json

namespace Tolvane {
SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}
std::filesystem::path SettingsFile::DefaultPath() {
    return std::filesystem::path(engine::Application::persistentDataPath()) / "settings.json";
}
TolvaneManagerIPSettings SettingsFile::Load() { return {}; }
bool SettingsFile::Save(const TolvaneManagerIPSettings&) { return true; }
}  // namespace Tolvane

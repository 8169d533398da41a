#include "app/secure_player_prefs.hpp"

// Placeholder definitions until the encrypted store lands.
bool SecurePlayerPrefs::HasKey(std::string_view) { return false; }
std::string SecurePlayerPrefs::GetString(std::string_view, std::string_view defaultValue) {
    return std::string(defaultValue);
}
void SecurePlayerPrefs::SetString(std::string_view, std::string_view) {}
std::int32_t SecurePlayerPrefs::GetInt(std::string_view, std::int32_t defaultValue) { return defaultValue; }
void SecurePlayerPrefs::SetInt(std::string_view, std::int32_t) {}
void SecurePlayerPrefs::DeleteKey(std::string_view) {}
std::string SecurePlayerPrefs::HashKey(std::string_view key) { return std::string(key); }
std::string SecurePlayerPrefs::Encrypt(std::string_view text) { return std::string(text); }
std::string SecurePlayerPrefs::Decrypt(std::string_view stored) { return std::string(stored); }

#pragma once
// Encrypted key-value store over the plain preferences store: key names are replaced by a salted
// SHA-256 hash, values are AES-256-CBC encrypted and Base64-encoded. Callers save the plain store
// themselves. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>

class SecurePlayerPrefs {
public:
    static bool HasKey(std::string_view key);
    // The decrypted value; `defaultValue` when nothing (or an empty text) is stored under the key.
    static std::string GetString(std::string_view key, std::string_view defaultValue = "");
    static void SetString(std::string_view key, std::string_view value);
    static std::int32_t GetInt(std::string_view key, std::int32_t defaultValue = 0);
    static void SetInt(std::string_view key, std::int32_t value);
    static void DeleteKey(std::string_view key);

    static std::string HashKey(std::string_view key);
    static std::string Encrypt(std::string_view text);
    static std::string Decrypt(std::string_view stored);
};

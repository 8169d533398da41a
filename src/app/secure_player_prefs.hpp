#pragma once
// Encrypted key-value store over the plain preferences store (engine::PlayerPrefs): key names are
// replaced by a salted SHA-256 hash, values are AES-256-CBC encrypted and Base64-encoded. Callers save
// the plain store themselves. Main thread only.
//
// The secret (32 letters and digits) is per install: the file "secure_prefs.key" in the data folder,
// readable by its owner only (mode 0600). It is read at first use, again after ResetForTests and whenever
// the data folder changes; a missing or malformed file (anything but exactly 32 printable ASCII
// characters, optionally followed by one line break) is replaced by a new random secret, with one info
// log line. Values stored under an earlier secret then no longer decrypt. Only a regular file owned by
// the user is taken as the key file: a symbolic link (never followed), a folder, FIFO or device, or a file
// of another user at that path is left as it is, like a file that can be neither read nor created: an
// error is logged once and a secret for this run only is used. The secret and the values are never logged.
//
// Stored forms: key = Base64(SHA-256(UTF-8 key name + secret)), 44 characters; value =
// Base64(IV || AES-256-CBC-PKCS7(secret, IV, UTF-8 text)) with a fresh random 16-byte IV per value, so
// equal values are stored differently; the empty text stores 32 bytes (44 characters). Base64 is the
// standard alphabet with padding and no line breaks.
#include <cstdint>
#include <string>
#include <string_view>

class SecurePlayerPrefs {
public:
    static bool HasKey(std::string_view key);
    // The decrypted value; `defaultValue` when nothing (or an empty text) is stored under the key. A value
    // that does not decrypt logs "Decryption error: " and gives the empty text, not the default.
    static std::string GetString(std::string_view key, std::string_view defaultValue = "");
    static void SetString(std::string_view key, std::string_view value);
    // GetString with the default's decimal text, parsed as a whole int32 (surrounding ASCII blanks and a
    // leading '+' or '-' allowed); the default when it does not parse or overflows.
    static std::int32_t GetInt(std::string_view key, std::int32_t defaultValue = 0);
    static void SetInt(std::string_view key, std::int32_t value);
    static void DeleteKey(std::string_view key);

    static std::string HashKey(std::string_view key);
    // The stored value form; on failure logs "Encryption error: " with the reason and returns "".
    static std::string Encrypt(std::string_view text);
    // The text of a stored value; on failure (not Base64, shorter than an IV and one block, bad padding,
    // another secret) logs "Decryption error: " with the reason and returns "".
    static std::string Decrypt(std::string_view stored);

    // The secret's file for the current data folder.
    static std::string keyFilePath();
    // Forgets the secret in memory; the next use reads (or creates) the file again.
    static void ResetForTests();
};

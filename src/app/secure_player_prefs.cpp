/*
 * Keeps named values in the plain preferences store under hashed names and as encrypted text. A
 * caller's name goes through HashKey before the store is touched, and values pass through Encrypt
 * on the way in and Decrypt on the way out. All three take the install secret from Secret, which
 * reads the key file, or creates it, and holds the result in one static KeyState until the data
 * folder changes or the state is reset. The integer calls are a text layer over the string calls.
 * Failures are logged and come back as an empty text or the default.
 */
#include "app/secure_player_prefs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/prefs.hpp"

namespace {

constexpr std::size_t kKeySize = 32;    // AES-256 key bytes, and the secret's length in characters
constexpr std::size_t kIvSize = 16;     // AES block
constexpr const char* kKeyFileName = "secure_prefs.key";

// `loaded` is also true for a secret that could not be kept in a file, so a failing folder is
// tried once and the same run-only secret serves until the folder changes or the state is reset.
struct KeyState {
    bool loaded = false;
    std::string folder;  // the data folder the secret was read from
    std::string key;
};

KeyState& State() {
    static KeyState state;
    return state;
}

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::filesystem::path KeyFile(const std::string& folder) { return std::filesystem::path(folder) / kKeyFileName; }

// 32 characters drawn uniformly from letters and digits (random bytes >= 248 are redrawn, so every one
// of the 62 characters is equally likely).
std::string NewSecret() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 248 is the largest multiple of 62 that fits in a byte, so each character has exactly four
    // byte values: 0, 62, 124 and 186 all give 'A'. Taking 248 to 255 as well would favour the
    // first eight characters.
    static constexpr unsigned kLimit = 62 * 4;
    std::string key;
    key.reserve(kKeySize);
    std::random_device fallback;  // only when the OpenSSL generator fails
    while (key.size() < kKeySize) {
        // On average 62 of the 64 bytes are usable, so one round nearly always yields the 32
        // characters; the outer loop covers the rare rest.
        unsigned char bytes[64];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(fallback());
        }
        for (const unsigned char b : bytes) {
            if (b >= kLimit) continue;
            key += kAlphabet[b % 62];
            if (key.size() == kKeySize) break;
        }
    }
    return key;
}

// Exactly 32 printable ASCII characters, optionally followed by "\n" or "\r\n".
bool ParseSecret(std::string text, std::string& key) {
    // The size test strips a line break only when it is surplus: 34 characters ending in "\r\n"
    // shrink to 33, then 32. In a text of exactly 32 the break would count as a character and fail
    // the printable test below.
    if (text.size() > kKeySize && text.back() == '\n') text.pop_back();
    if (text.size() > kKeySize && text.back() == '\r') text.pop_back();
    if (text.size() != kKeySize) return false;
    for (const char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    // Reached only after every check, so a refused text leaves the caller's key as it was.
    key = std::move(text);
    return true;
}

enum class ReadResult { Valid, Missing, Malformed, Failed };

// Only a regular file owned by this user is the key file: a link is not followed and nothing else is
// read, replaced or tightened, so the store never touches a file outside the data folder. A FIFO does not
// block the open.
ReadResult ReadSecret(const std::filesystem::path& path, std::string& key, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Missing is the one open failure that lets Secret create a file; the others end in a
        // secret for this run only.
        if (errno == ENOENT) return ReadResult::Missing;
        reason = errno == ELOOP ? "it is a symbolic link" : "cannot open it: " + ErrnoText(errno);
        return ReadResult::Failed;
    }
    struct stat st {};
    std::string refused;
    // The checks query the open descriptor, not the path, so they describe the very file that is
    // read below even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        refused = "cannot read it: " + ErrnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        refused = "it is not a regular file";
    } else if (st.st_uid != ::getuid()) {
        refused = "it is not owned by this user";
    }
    if (!refused.empty()) {
        reason = std::move(refused);
        ::close(fd);
        return ReadResult::Failed;
    }
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = "cannot read it: " + ErrnoText(errno);
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Bounds memory for a huge file. Leaving the loop here is enough, since ParseSecret
        // refuses the length and the result is Malformed.
        if (text.size() > 4096) break;  // far too long to be a secret
    }
    const bool valid = ParseSecret(std::move(text), key);
    if (valid && (st.st_mode & 077) != 0) ::fchmod(fd, 0600);  // tighten a widened file
    ::close(fd);
    return valid ? ReadResult::Valid : ReadResult::Malformed;
}

// Creates the file with a new secret; only ever creates, never overwrites (O_EXCL), so two processes
// racing agree on whichever file came first.
bool CreateSecret(const std::filesystem::path& path, std::string& key, bool& exists, std::string& reason) {
    // Set only when the path is already taken; Secret then goes round again and reads that file
    // instead of falling back to a run-only secret.
    exists = false;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        reason = "cannot create the folder: " + ec.message();
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        exists = errno == EEXIST;
        reason = "cannot create it: " + ErrnoText(errno);
        return false;
    }
    const std::string secret = NewSecret();
    const std::string text = secret + "\n";
    std::size_t done = 0;
    bool ok = true;
    // A write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted
    // call is repeated without counting as a failure.
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            reason = "cannot write it: " + ErrnoText(n < 0 ? errno : EIO);
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // The secret must be on disk before any value is encrypted with it: losing the file later
    // would make those values unreadable.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        reason = "cannot write it: " + ErrnoText(errno);
    }
    ::close(fd);
    // A partly written file is removed, as the next start would find it malformed.
    if (!ok) {
        ::unlink(path.c_str());
        return false;
    }
    key = secret;
    return true;
}

// Returns a reference into the static state, so its content changes when a later call sees another
// data folder. Each attempt reads the file first and creates one only when there is none or a
// malformed one was removed.
const std::string& Secret() {
    KeyState& s = State();
    const std::string folder = engine::Application::persistentDataPath();
    if (s.loaded && s.folder == folder) return s.key;
    // Set before the attempts, so the fallback at the end is cached like a secret from the file,
    // and its error is logged once rather than at each access.
    s.loaded = true;
    s.folder = folder;
    s.key.clear();

    const std::filesystem::path path = KeyFile(folder);
    std::string reason;
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (ReadSecret(path, s.key, reason)) {
            case ReadResult::Valid:
                return s.key;
            case ReadResult::Failed:
                // `continue` applies to the for loop, not the switch: with the counter at 3 the
                // loop ends and the run-only secret below is used.
                attempt = 3;
                continue;
            case ReadResult::Malformed:
                // ENOENT means that the file has already gone, which serves just as well: the path
                // is free for CreateSecret.
                if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
                    reason = "cannot replace the malformed file: " + ErrnoText(errno);
                    attempt = 3;
                    continue;
                }
                break;
            case ReadResult::Missing:
                break;
        }
        bool exists = false;
        if (CreateSecret(path, s.key, exists, reason)) {
            engine::Log::Info("[SecurePlayerPrefs] created a new install key");
            return s.key;
        }
        if (!exists) break;  // another process created it meanwhile: read that one
    }
    // Encryption stays usable within this run, and the file at the path is left alone.
    s.key = NewSecret();
    engine::Log::Error("[SecurePlayerPrefs] cannot keep the install key in " + path.string() + " (" + reason +
                       "); values stored now can be read in this run only");
    return s.key;
}

// The secret's characters are the AES-256 key as they stand. The cipher takes no length and reads
// 32 bytes from this pointer, so the key must never be shorter; ParseSecret and NewSecret both
// guarantee 32.
const unsigned char* KeyBytes(const std::string& key) { return reinterpret_cast<const unsigned char*>(key.data()); }

std::string Base64(const unsigned char* data, std::size_t size) {
    // The extra byte is for the terminating NUL that EVP_EncodeBlock writes. A 32-byte digest
    // needs 4 * 11 + 1 = 45 bytes here and is cut to the 44 characters returned.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict decoding: standard alphabet, padded, length a multiple of 4, no blanks.
bool DecodeBase64(std::string_view text, std::string& bytes) {
    if (text.empty() || text.size() % 4 != 0 || text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    std::size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    // Checks everything before the padding, so a stray '=' is refused: in "ab=c" one '=' is
    // counted, but the loop still reaches it at index 2.
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!IsBase64Char(text[i])) return false;
    bytes.assign(3 * text.size() / 4, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes. 44 characters with one '=' decode to 33
    // bytes, of which 32 are data.
    bytes.resize(static_cast<std::size_t>(n) - padding);
    return true;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The cipher's own error queue is cleared: the reason given here is the whole report.
std::string EncryptionFailed(const std::string& reason) {
    ERR_clear_error();
    engine::Log::Error("Encryption error: " + reason);
    return {};
}

std::string DecryptionFailed(const std::string& reason) {
    ERR_clear_error();
    engine::Log::Error("Decryption error: " + reason);
    return {};
}

}  // namespace

// Only works out the path; the file is neither read nor created by this call.
std::string SecurePlayerPrefs::keyFilePath() { return KeyFile(engine::Application::persistentDataPath()).string(); }

// The key file stays on disk, so the next use normally finds the same secret again.
void SecurePlayerPrefs::ResetForTests() {
    KeyState& s = State();
    s.loaded = false;
    s.folder.clear();
    s.key.clear();
}

bool SecurePlayerPrefs::HasKey(std::string_view key) { return engine::PlayerPrefs::HasKey(HashKey(key)); }

std::string SecurePlayerPrefs::GetString(std::string_view key, std::string_view defaultValue) {
    const std::string stored = engine::PlayerPrefs::GetString(HashKey(key), "");
    // Only a missing or empty raw entry gives the default. An empty text saved through SetString
    // is stored as 44 characters, so it is decrypted and comes back empty.
    if (stored.empty()) return std::string(defaultValue);
    return Decrypt(stored);
}

void SecurePlayerPrefs::SetString(std::string_view key, std::string_view value) {
    engine::PlayerPrefs::SetString(HashKey(key), Encrypt(value));
}

std::int32_t SecurePlayerPrefs::GetInt(std::string_view key, std::int32_t defaultValue) {
    // The default travels as text through the same parser, so a missing entry yields it unchanged.
    // A value that fails to decrypt arrives as the empty text and gives the default at the end.
    const std::string text = GetString(key, std::to_string(defaultValue));
    std::size_t begin = 0, end = text.size();
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    // from_chars takes '-' but not '+', so a plus is skipped here: " +42 " gives 42. In "+-5" the
    // plus stays and makes the parse fail, and a lone "+" leaves an empty range; both give the
    // default.
    if (begin < end && text[begin] == '+' && (end - begin == 1 || text[begin + 1] != '-')) ++begin;
    std::int32_t value = 0;
    const auto result = std::from_chars(text.data() + begin, text.data() + end, value);
    // The end pointer must reach the end of the trimmed text, so "12x" gives the default and not
    // 12.
    if (begin == end || result.ec != std::errc{} || result.ptr != text.data() + end) return defaultValue;
    return value;
}

void SecurePlayerPrefs::SetInt(std::string_view key, std::int32_t value) { SetString(key, std::to_string(value)); }

void SecurePlayerPrefs::DeleteKey(std::string_view key) { engine::PlayerPrefs::DeleteKey(HashKey(key)); }

// The same name and secret always give the same hash, which is what makes lookups possible. Under
// a new secret the names differ too: older entries are no longer found, so GetString returns the
// default for them, and DeleteKey does not reach them.
std::string SecurePlayerPrefs::HashKey(std::string_view key) {
    std::string salted(key);
    salted += Secret();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(salted.data(), salted.size(), digest, &length, EVP_sha256(), nullptr);
    return Base64(digest, length);
}

std::string SecurePlayerPrefs::Encrypt(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX) - 2 * kIvSize) return EncryptionFailed("the text is too long");
    const std::string& key = Secret();
    // Room for the IV, the text and up to one block of padding. PKCS7 always adds 1 to 16 bytes: a
    // 5-byte text becomes 16 cipher bytes, a 16-byte text becomes 32.
    std::string bytes(kIvSize + text.size() + kIvSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    // The IV is drawn straight into the front of the output; the cipher call below reads it from
    // there and Decrypt finds it at the same place.
    if (RAND_bytes(out, static_cast<int>(kIvSize)) != 1) return EncryptionFailed("no random IV available");
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int written = 0, finished = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, KeyBytes(key), out) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out + kIvSize, &written, reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + kIvSize + written, &finished) != 1)
        return EncryptionFailed("the cipher failed");
    // The actual length is used, not the buffer's: for a 5-byte text 32 of the 37 bytes are
    // encoded.
    return Base64(out, kIvSize + static_cast<std::size_t>(written + finished));
}

std::string SecurePlayerPrefs::Decrypt(std::string_view stored) {
    std::string bytes;
    if (!DecodeBase64(stored, bytes)) return DecryptionFailed("the stored value is not Base64");
    // Even an empty text has one padding block, so 32 bytes is the least a stored value can have.
    if (bytes.size() < 2 * kIvSize || bytes.size() % kIvSize != 0)
        return DecryptionFailed("the stored value is not an IV followed by whole cipher blocks");
    const std::string& key = Secret();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    // One block larger than the cipher text, because the IV's 16 bytes are counted as well; the
    // decrypting call may need up to a block beyond its input.
    std::string text(bytes.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(text.data());
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int written = 0, finished = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, KeyBytes(key), in) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &written, in + kIvSize, static_cast<int>(bytes.size() - kIvSize)) != 1)
        return DecryptionFailed("the cipher failed");
    if (EVP_DecryptFinal_ex(ctx.get(), out + written, &finished) != 1)
        return DecryptionFailed("bad padding (damaged, or written under another install key)");
    // Drops the padding and the spare block, leaving exactly the bytes given to Encrypt.
    text.resize(static_cast<std::size_t>(written + finished));
    return text;
}

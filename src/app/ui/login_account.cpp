/*
 * Checks and measures login text, keeps the remembered login, and lets one account request run at
 * a time. The text helpers share Decode, which reads UTF-8 one code point at a time, so trimming,
 * counting and cutting agree on malformed input. RequestGuard marks itself pending and sends the
 * request with both callbacks wrapped; the wrapper that gets the reply clears the mark before
 * passing it on.
 */
#include "app/ui/login_account.hpp"

#include <cstdint>

#include "app/loading_manager.hpp"
#include "app/secure_player_prefs.hpp"
#include "platform/backend/mail_address.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/engine/utf8.hpp"

namespace Pelm::Account {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at text[i] and its byte length; a malformed byte is U+FFFD of length 1.
char32_t Decode(std::string_view text, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    length = engine::Utf8SequenceLength(text, i);
    if (length == 0) {
        // Length 1 keeps the callers' loops moving, since they advance by it.
        length = 1;
        return kReplacement;
    }
    // The mask drops the length marker bits of the lead byte. For the bytes C3 A9 the length is 2,
    // the mask 1F leaves 3, and (3 << 6) | 0x29 gives U+00E9.
    char32_t cp = b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return cp;
}

// Unicode White_Space (what the platform's string trimming removes).
bool IsWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string Trim(std::string_view text) {
    std::size_t begin = 0, end = 0, length = 0;
    bool seen = false;
    for (std::size_t i = 0; i < text.size(); i += length) {
        if (IsWhiteSpace(Decode(text, i, length))) continue;
        if (!seen) begin = i;
        seen = true;
        // end follows the last code point that is not white space, so inner spaces survive: " a b
        // " gives begin 1, end 4 and "a b".
        end = i + length;
    }
    return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0, length = 0;
    for (std::size_t i = 0; i < text.size(); i += length) units += Decode(text, i, length) >= 0x10000 ? 2 : 1;
    return units;
}

std::string Utf16Prefix(std::string_view text, std::size_t units) {
    std::string out;
    std::size_t used = 0, length = 0;
    for (std::size_t i = 0; i < text.size(); i += length) {
        const char32_t cp = Decode(text, i, length);
        const std::size_t need = cp >= 0x10000 ? 2 : 1;
        // A code point that does not fit whole ends the cut: with units 2, "a" followed by U+1F600
        // would need 3, so only "a" is kept.
        if (used + need > units) break;
        used += need;
        engine::AppendUtf8(out, cp);
    }
    return out;
}

// Units are not characters: three code points above U+FFFF count as 6 and pass.
bool IsPasswordLongEnough(std::string_view password) { return Utf16Length(password) > 5; }

bool IsEmailAcceptable(std::string_view email) {
    return Utf16Length(email) > 4 && backend::IsValidMailAddress(Trim(email));
}

void SaveAuthInfo(bool remember, std::string_view trimmedEmail, std::string_view password) {
    SecurePlayerPrefs::SetString(SavedUsernameKey, remember ? trimmedEmail : std::string_view());
    SecurePlayerPrefs::SetString(SavedPassKey, remember ? password : std::string_view());
    // Written in both cases, so after a save with remember off ReadRememberedLogin reports stored
    // but not remembered.
    SecurePlayerPrefs::SetInt(UserSavedKey, remember ? 1 : 0);
    engine::PlayerPrefs::Save();
}

RememberedLogin ReadRememberedLogin() {
    RememberedLogin r;
    r.stored = SecurePlayerPrefs::HasKey(UserSavedKey);
    if (!r.stored) return r;
    r.remembered = SecurePlayerPrefs::GetInt(UserSavedKey, 0) == 1;
    if (r.remembered) {
        r.email = SecurePlayerPrefs::GetString(SavedUsernameKey, "");
        r.password = SecurePlayerPrefs::GetString(SavedPassKey, "");
    }
    return r;
}

backend::SuccessCallback RequestGuard::Wrap(Done fn) {
    // The weak reference to pending_ tracks the guard's lifetime: once the guard and its flag are
    // gone the lock fails and fn is not called.
    return [weak = std::weak_ptr<bool>(pending_), fn = std::move(fn)] {
        std::shared_ptr<bool> pending = weak.lock();
        if (!pending) return;
        *pending = false;
        // With the flag already cleared, fn can start another request from inside the reply.
        if (fn) fn();
    };
}

backend::ErrorCallback RequestGuard::Wrap(Failed fn) {
    return [weak = std::weak_ptr<bool>(pending_), fn = std::move(fn)](const backend::BackendError& error) {
        std::shared_ptr<bool> pending = weak.lock();
        if (!pending) return;
        *pending = false;
        if (fn) fn(error);
    };
}

bool RequestGuard::Login(std::string_view email, std::string_view password, Done onSuccess, Failed onError) {
    if (*pending_) return false;
    *pending_ = true;
    // The flag is set before this call, so a reply delivered during the call can clear it without
    // being overwritten afterwards.
    backend::GameBackend::Current().LoginWithEmail(email, password, Wrap(std::move(onSuccess)), Wrap(std::move(onError)));
    return true;
}

bool RequestGuard::Register(std::string_view displayName, std::string_view email, std::string_view password,
                            Done onSuccess, Failed onError) {
    if (*pending_) return false;
    *pending_ = true;
    backend::GameBackend::Current().Register(displayName, email, password, Wrap(std::move(onSuccess)),
                                             Wrap(std::move(onError)));
    return true;
}

bool RequestGuard::Recover(std::string_view email, Done onSuccess, Failed onError) {
    if (*pending_) return false;
    *pending_ = true;
    backend::GameBackend& client = backend::GameBackend::Current();
    client.SendRecoveryEmail(email, client.titleId(), Wrap(std::move(onSuccess)), Wrap(std::move(onError)));
    return true;
}

bool RequestGuard::LoadMainSceneOnce() {
    if (mainSceneRequested_) return false;
    // Set before the loader is looked up, so a missing loader uses up the single attempt too.
    mainSceneRequested_ = true;
    LoadingManager* loader = LoadingManager::Instance();
    if (loader == nullptr) {
        engine::Log::Error("[Login] no LoadingManager to open the main scene");
        return false;
    }
    loader->LoadMainScene();
    return true;
}

}  // namespace Pelm::Account

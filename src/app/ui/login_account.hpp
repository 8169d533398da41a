#pragma once
// The account logic the login screens share: input checks, the display name sent at registration,
// the remembered login in the encrypted preferences, and the one-request-at-a-time guard with replies
// that outlive their screen.
//
// Texts are UTF-8; lengths and cuts count UTF-16 code units (a malformed byte counts as one unit and
// is sent as U+FFFD), and trimming removes Unicode white space at both ends. Main thread only.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/backend/game_backend.hpp"

namespace Pelm::Account {

inline constexpr const char* SavedUsernameKey = "savedUsername";
inline constexpr const char* SavedPassKey = "savedPass";
inline constexpr const char* UserSavedKey = "userSaved";
inline constexpr std::size_t DisplayNameUnits = 25;

std::string Trim(std::string_view text);
std::size_t Utf16Length(std::string_view text);
// The first `units` UTF-16 code units of the text (one fewer where the cut would split a surrogate
// pair), as well-formed UTF-8.
std::string Utf16Prefix(std::string_view text, std::size_t units);

// The password has at least 6 units, as typed.
bool IsPasswordLongEnough(std::string_view password);
// More than 4 units as typed, and the trimmed text is a mail address.
bool IsEmailAcceptable(std::string_view email);
// What registration sends as the display name of the trimmed e-mail.
inline std::string DisplayNameFor(std::string_view trimmedEmail) { return Utf16Prefix(trimmedEmail, DisplayNameUnits); }

// Remember on: the trimmed e-mail, the password and 1; off: two empty texts and 0. Then the
// preferences are saved.
void SaveAuthInfo(bool remember, std::string_view trimmedEmail, std::string_view password);

struct RememberedLogin {
    bool stored = false;  // "userSaved" exists
    bool remembered = false;  // it holds 1
    std::string email, password;  // filled when remembered
};
RememberedLogin ReadRememberedLogin();

// One account request at a time for one screen. A request made while another is pending is refused
// (nothing is sent). The reply callbacks run only while this guard lives, after it has marked the
// request settled. The main scene is loaded at most once per guard.
class RequestGuard {
public:
    using Done = std::function<void()>;
    using Failed = std::function<void(const backend::BackendError&)>;

    bool pending() const { return *pending_; }
    bool Login(std::string_view email, std::string_view password, Done onSuccess, Failed onError);
    bool Register(std::string_view displayName, std::string_view email, std::string_view password, Done onSuccess,
                  Failed onError);
    bool Recover(std::string_view email, Done onSuccess, Failed onError);
    // LoadingManager's LoadMainScene on the kept loader, the first time only; false afterwards (or
    // without a loader, logged).
    bool LoadMainSceneOnce();
    bool mainSceneRequested() const { return mainSceneRequested_; }

private:
    backend::SuccessCallback Wrap(Done fn);
    backend::ErrorCallback Wrap(Failed fn);

    std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
    bool mainSceneRequested_ = false;
};

}  // namespace Pelm::Account

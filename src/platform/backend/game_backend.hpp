#pragma once
// The hosted game-backend client: accounts (log in, register, recovery e-mail) and player events.
//
// Stand-in: an interface plus an in-memory implementation that can keep its accounts in a file of the
// data folder; no network, no service address.
//
// Every request answers exactly once, through its success or its error callback, on the main thread and
// never inside the call itself (replies come on a later frame). Callbacks may issue new requests.
// Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace backend {

// Error codes the application distinguishes; any other code is possible and means "unknown".
enum ErrorCode : int {
    InvalidParams = 1000,
    AccountNotFound = 1001,
    InvalidEmailAddress = 1005,
    EmailAddressNotAvailable = 1006,
    NameNotAvailable = 1058,
    InvalidEmailOrPassword = 1142,
    NotLoggedIn = 2001,  // a request that needs a session was made without one
};

struct BackendError {
    int code = 0;
    std::string message;
};

// A player-event value: int32, float64 or text.
using EventValue = std::variant<std::int32_t, double, std::string>;
struct EventField {
    std::string key;
    EventValue value;
    friend bool operator==(const EventField&, const EventField&) = default;
};
// Event body in insertion order; keys are unique when built with Put.
using EventBody = std::vector<EventField>;

// Sets `key` to `value`: an existing entry keeps its position and takes the new value, a new key is
// appended at the end.
void Put(EventBody& body, std::string_view key, EventValue value);
// The value stored under `key`, or null.
const EventValue* Find(const EventBody& body, std::string_view key);

using SuccessCallback = std::function<void()>;
using ErrorCallback = std::function<void(const BackendError&)>;

class GameBackend {
public:
    virtual ~GameBackend() = default;

    // True while a session exists (after a successful login or registration).
    virtual bool IsLoggedIn() const = 0;
    virtual void LoginWithEmail(std::string_view email, std::string_view password, SuccessCallback onSuccess,
                                ErrorCallback onError) = 0;
    // Creates an account by e-mail and password (no separate user name) and opens a session for it.
    virtual void Register(std::string_view displayName, std::string_view email, std::string_view password,
                          SuccessCallback onSuccess, ErrorCallback onError) = 0;
    // Asks the service to mail a password-recovery link for the account of `email` under `titleId`.
    virtual void SendRecoveryEmail(std::string_view email, std::string_view titleId, SuccessCallback onSuccess,
                                   ErrorCallback onError) = 0;
    // Records a named event with its body for the logged-in player.
    virtual void WritePlayerEvent(std::string_view eventName, const EventBody& body, SuccessCallback onSuccess,
                                  ErrorCallback onError) = 0;

    // The title (application) identifier the client is configured with; recovery requests name it.
    const std::string& titleId() const { return titleId_; }
    void SetTitleId(std::string titleId) { titleId_ = std::move(titleId); }
    static constexpr const char* DefaultTitleId = "tolvane";

    // The process-wide client. Default: the process's InMemoryGameBackend (DefaultInMemory()).
    static GameBackend& Current();
    // Replaces the client (not owned; must outlive its time as current); null restores the default.
    static void SetCurrent(GameBackend* backend);

private:
    std::string titleId_ = DefaultTitleId;
};

// Accounts and events kept in memory. Replies are queued and delivered on a later frame: each request
// is answered in the first main-thread queue drain whose frame count (engine::Time::frameCount()) is at
// least the request's frame + replyLatencyFrames(). Without a current main-thread queue, replies wait
// for DeliverDue() or DeliverAll().
//
// Outcomes (a scripted error for that kind of request wins over all of these and changes nothing):
// - log in: empty e-mail or password: InvalidParams; unknown e-mail: AccountNotFound; wrong password:
//   InvalidEmailOrPassword; else a session for the account.
// - register: an empty field, or a password under 6 characters: InvalidParams; an e-mail without a
//   character before and after one "@": InvalidEmailAddress; e-mail taken: EmailAddressNotAvailable;
//   display name taken: NameNotAvailable; else the account is created and its session opened.
// - recovery: empty e-mail or title id, or a title id other than the client's: InvalidParams; malformed
//   e-mail: InvalidEmailAddress; unknown e-mail: AccountNotFound; else the (e-mail, title id) pair is
//   recorded as sent.
// - player event: no session: NotLoggedIn; empty name: InvalidParams; else the event is recorded.
// E-mail addresses compare without regard to ASCII letter case. Sessions change when the reply is
// delivered, not when the request is made. Passwords are kept only as a salted hash (PBKDF2-HMAC-SHA256
// with a random 16-byte salt per account) and are never logged or recorded.
//
// Accounts file (UseAccountsFile; without one the accounts live in memory only): JSON
//   {"accounts": [{"email": ..., "displayName": ..., "salt": hex, "iterations": n, "hash": hex}, ...]}
// rewritten after every change to the accounts: written to "<file>.tmp" (mode 0600) and renamed over the
// file, so a crash leaves the old or the new list. A file that cannot be read or is not of that form is
// logged, moved aside to "<file>.bad" and the client starts with no accounts.
class InMemoryGameBackend final : public GameBackend {
public:
    enum class Request { Login, Register, Recovery, PlayerEvent };

    struct RecordedEvent {
        std::string name;
        EventBody body;
        std::string playerEmail;
    };
    struct RecoveryMail {
        std::string email;
        std::string titleId;
    };

    InMemoryGameBackend();
    ~InMemoryGameBackend() override;
    InMemoryGameBackend(const InMemoryGameBackend&) = delete;
    InMemoryGameBackend& operator=(const InMemoryGameBackend&) = delete;

    bool IsLoggedIn() const override;
    void LoginWithEmail(std::string_view email, std::string_view password, SuccessCallback onSuccess,
                        ErrorCallback onError) override;
    void Register(std::string_view displayName, std::string_view email, std::string_view password,
                  SuccessCallback onSuccess, ErrorCallback onError) override;
    void SendRecoveryEmail(std::string_view email, std::string_view titleId, SuccessCallback onSuccess,
                           ErrorCallback onError) override;
    void WritePlayerEvent(std::string_view eventName, const EventBody& body, SuccessCallback onSuccess,
                          ErrorCallback onError) override;

    // ---- set-up and inspection ----
    // Loads the accounts kept in `path` (replacing those in memory; a missing file gives none) and keeps
    // every later change there. Returns false when the file existed but could not be used (logged; moved
    // to "<path>.bad").
    bool UseAccountsFile(std::string path);
    // The accounts file in use; empty when the accounts live in memory only.
    const std::string& accountsFile() const;
    // Adds (or replaces) an account without a request; returns false for an empty e-mail.
    bool AddAccount(std::string_view displayName, std::string_view email, std::string_view password);
    bool HasAccount(std::string_view email) const;
    // True when `password` matches the stored hash of the account.
    bool CheckPassword(std::string_view email, std::string_view password) const;
    // The display name of the account; empty for an unknown e-mail.
    std::string DisplayName(std::string_view email) const;
    // The stored salted hash (hex) of the account; empty for an unknown e-mail.
    std::string PasswordHash(std::string_view email) const;
    // The next request of that kind fails with `error` (queued: several calls script several requests).
    void FailNext(Request request, BackendError error);
    // Ends the session at once.
    void Logout();
    // E-mail of the session's account; empty without a session.
    const std::string& sessionEmail() const;

    // Frames between a request and its reply; values below 1 are taken as 1. Default 1.
    void SetReplyLatencyFrames(int frames);
    int replyLatencyFrames() const;
    // Replies made but not yet delivered.
    std::size_t pendingReplies() const;
    // Delivers the replies that are due now (see the class comment); returns how many.
    std::size_t DeliverDue();
    // Delivers every queued reply, due or not, including replies queued by the callbacks it runs.
    std::size_t DeliverAll();
    // Drops every queued reply without calling back.
    void DiscardPending();

    const std::vector<RecordedEvent>& events() const;
    const std::vector<RecoveryMail>& recoveryMails() const;
    // Requests made of each kind (scripted failures included).
    int requestCount(Request request) const;

    // Forgets accounts, accounts file, session, scripted errors, records and queued replies; latency back
    // to 1 and the title id back to the default.
    void Reset();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Lower-case hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);
// Lower-case hex PBKDF2-HMAC-SHA256 (32 bytes) of the password with the salt bytes; empty on failure.
std::string PasswordHashHex(std::string_view password, std::string_view salt, int iterations);

// The accounts file's name in the data folder.
inline constexpr const char* AccountsFileName = "backend-accounts.json";

// The process's default client (what GameBackend::Current() is without SetCurrent).
InMemoryGameBackend& DefaultInMemory();
// Current back to the default, and the default Reset().
void ResetForTests();

}  // namespace backend

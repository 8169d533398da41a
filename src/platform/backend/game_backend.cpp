#include "platform/backend/game_backend.hpp"

#include <array>
#include <random>
#include <utility>

#include "platform/engine/task.hpp"
#include "platform/engine/time.hpp"

namespace backend {
namespace {

// ---- SHA-256 (FIPS 180-4), enough for hashing short salted passwords ----

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

std::string Sha256Hex(std::string_view data) {
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string msg(data);
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    msg.push_back(static_cast<char>(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bits >> (i * 8)) & 0xff));

    for (std::size_t block = 0; block < msg.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + block + i * 4);
            w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t v : h)
        for (int i = 28; i >= 0; i -= 4) out.push_back(kHex[(v >> i) & 0xf]);
    return out;
}

namespace {

std::string NewSalt() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device rd;
    std::string salt;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t v = rd();
        for (int s = 28; s >= 0; s -= 4) salt.push_back(kHex[(v >> s) & 0xf]);
    }
    return salt;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One "@" with at least one character on each side and no blank anywhere.
bool LooksLikeEmail(std::string_view email) {
    const std::size_t at = email.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= email.size()) return false;
    if (email.find('@', at + 1) != std::string_view::npos) return false;
    return email.find_first_of(" \t\r\n") == std::string_view::npos;
}

GameBackend*& CurrentSlot() {
    static GameBackend* current = nullptr;
    return current;
}

}  // namespace

void Put(EventBody& body, std::string_view key, EventValue value) {
    for (EventField& f : body) {
        if (f.key == key) {
            f.value = std::move(value);
            return;
        }
    }
    body.push_back(EventField{std::string(key), std::move(value)});
}

const EventValue* Find(const EventBody& body, std::string_view key) {
    for (const EventField& f : body)
        if (f.key == key) return &f.value;
    return nullptr;
}

GameBackend& GameBackend::Current() {
    GameBackend* b = CurrentSlot();
    return b != nullptr ? *b : DefaultInMemory();
}

void GameBackend::SetCurrent(GameBackend* backend) { CurrentSlot() = backend; }

InMemoryGameBackend& DefaultInMemory() {
    static InMemoryGameBackend instance;
    return instance;
}

void ResetForTests() {
    GameBackend::SetCurrent(nullptr);
    DefaultInMemory().Reset();
}

// ---- InMemoryGameBackend ----

struct InMemoryGameBackend::State {
    struct Account {
        std::string displayName;
        std::string email;  // as registered
        std::string salt;
        std::string hash;   // hex SHA-256 of salt + password
    };
    struct Reply {
        std::int64_t dueFrame;
        std::function<void()> deliver;
    };

    std::map<std::string, Account> accounts;  // by lower-case e-mail
    std::map<Request, std::deque<BackendError>> scripted;
    std::map<Request, int> counts;
    std::vector<RecordedEvent> events;
    std::vector<RecoveryMail> mails;
    std::string session;  // lower-case e-mail of the logged-in account; empty: none
    std::string sessionEmail;
    std::deque<Reply> replies;
    int latency = 1;
    // Pump bookkeeping: `pumpScheduled` while a pump is posted and has not started; `pumpTicket` dies
    // with the posted function, so a queue destroyed with our pump in it is noticed.
    bool pumpScheduled = false;
    std::weak_ptr<int> pumpTicket;

    const Account* Lookup(std::string_view email) const {
        auto it = accounts.find(LowerAscii(email));
        return it == accounts.end() ? nullptr : &it->second;
    }
    bool Matches(const Account& a, std::string_view password) const { return Sha256Hex(a.salt + std::string(password)) == a.hash; }
};

namespace {

void SchedulePump(const std::shared_ptr<InMemoryGameBackend::State>& state);

// Runs in a queue drain: delivers what is due and posts itself again while replies wait.
void Pump(const std::weak_ptr<InMemoryGameBackend::State>& weak) {
    std::shared_ptr<InMemoryGameBackend::State> state = weak.lock();
    if (!state) return;
    state->pumpScheduled = false;
    const std::int64_t frame = engine::Time::frameCount();
    // Deliver in request order; replies queued by callbacks go to the back and wait for their frame.
    std::size_t budget = state->replies.size();
    while (budget-- > 0 && !state->replies.empty() && state->replies.front().dueFrame <= frame) {
        std::function<void()> deliver = std::move(state->replies.front().deliver);
        state->replies.pop_front();
        deliver();
    }
    if (!state->replies.empty()) SchedulePump(state);
}

void SchedulePump(const std::shared_ptr<InMemoryGameBackend::State>& state) {
    engine::MainThreadQueue* queue = engine::MainThreadQueue::current();
    if (queue == nullptr) return;
    if (state->pumpScheduled && !state->pumpTicket.expired()) return;
    auto ticket = std::make_shared<int>(0);
    state->pumpTicket = ticket;
    state->pumpScheduled = true;
    std::weak_ptr<InMemoryGameBackend::State> weak = state;
    queue->Post([weak, ticket] { Pump(weak); });
}

void Enqueue(const std::shared_ptr<InMemoryGameBackend::State>& state, std::function<void()> deliver) {
    state->replies.push_back({static_cast<std::int64_t>(engine::Time::frameCount()) + state->latency, std::move(deliver)});
    SchedulePump(state);
}

// Queues the error reply when one is scripted for `request`; true when it did.
bool TakeScripted(const std::shared_ptr<InMemoryGameBackend::State>& state, InMemoryGameBackend::Request request,
                  ErrorCallback& onError) {
    auto& queue = state->scripted[request];
    if (queue.empty()) return false;
    BackendError error = std::move(queue.front());
    queue.pop_front();
    Enqueue(state, [onError = std::move(onError), error = std::move(error)] {
        if (onError) onError(error);
    });
    return true;
}

// The reply that logs the account in: the session starts when the reply arrives, not at the request.
void StartSession(const std::shared_ptr<InMemoryGameBackend::State>& state, std::string_view email,
                  SuccessCallback onSuccess) {
    std::weak_ptr<InMemoryGameBackend::State> weak = state;
    Enqueue(state, [weak, key = LowerAscii(email), onSuccess = std::move(onSuccess)] {
        if (auto s = weak.lock()) {
            s->session = key;
            s->sessionEmail = s->accounts[key].email;
        }
        if (onSuccess) onSuccess();
    });
}

void Fail(const std::shared_ptr<InMemoryGameBackend::State>& state, ErrorCallback onError, int code,
          std::string message) {
    Enqueue(state, [onError = std::move(onError), error = BackendError{code, std::move(message)}] {
        if (onError) onError(error);
    });
}

}  // namespace

InMemoryGameBackend::InMemoryGameBackend() : state_(std::make_shared<State>()) {}
InMemoryGameBackend::~InMemoryGameBackend() = default;

bool InMemoryGameBackend::IsLoggedIn() const { return !state_->session.empty(); }

void InMemoryGameBackend::LoginWithEmail(std::string_view email, std::string_view password, SuccessCallback onSuccess,
                                         ErrorCallback onError) {
    ++state_->counts[Request::Login];
    if (TakeScripted(state_, Request::Login, onError)) return;
    if (email.empty() || password.empty()) return Fail(state_, std::move(onError), InvalidParams, "Invalid input parameters");
    const State::Account* account = state_->Lookup(email);
    if (account == nullptr) return Fail(state_, std::move(onError), AccountNotFound, "User not found");
    if (!state_->Matches(*account, password))
        return Fail(state_, std::move(onError), InvalidEmailOrPassword, "Invalid email address or password");
    StartSession(state_, email, std::move(onSuccess));
}

void InMemoryGameBackend::Register(std::string_view displayName, std::string_view email, std::string_view password,
                                   SuccessCallback onSuccess, ErrorCallback onError) {
    ++state_->counts[Request::Register];
    if (TakeScripted(state_, Request::Register, onError)) return;
    if (displayName.empty() || email.empty() || password.size() < 6)
        return Fail(state_, std::move(onError), InvalidParams, "Invalid input parameters");
    if (!LooksLikeEmail(email)) return Fail(state_, std::move(onError), InvalidEmailAddress, "Invalid email address");
    if (state_->Lookup(email) != nullptr)
        return Fail(state_, std::move(onError), EmailAddressNotAvailable, "Email address not available");
    for (const auto& [key, account] : state_->accounts) {
        if (account.displayName == displayName)
            return Fail(state_, std::move(onError), NameNotAvailable, "Name not available");
    }
    AddAccount(displayName, email, password);
    StartSession(state_, email, std::move(onSuccess));
}

void InMemoryGameBackend::SendRecoveryEmail(std::string_view email, std::string_view titleId, SuccessCallback onSuccess,
                                            ErrorCallback onError) {
    ++state_->counts[Request::Recovery];
    if (TakeScripted(state_, Request::Recovery, onError)) return;
    if (email.empty() || titleId.empty()) return Fail(state_, std::move(onError), InvalidParams, "Invalid input parameters");
    if (!LooksLikeEmail(email)) return Fail(state_, std::move(onError), InvalidEmailAddress, "Invalid email address");
    if (state_->Lookup(email) == nullptr) return Fail(state_, std::move(onError), AccountNotFound, "User not found");
    state_->mails.push_back({std::string(email), std::string(titleId)});
    Enqueue(state_, [onSuccess = std::move(onSuccess)] {
        if (onSuccess) onSuccess();
    });
}

void InMemoryGameBackend::WritePlayerEvent(std::string_view eventName, const EventBody& body, SuccessCallback onSuccess,
                                           ErrorCallback onError) {
    ++state_->counts[Request::PlayerEvent];
    if (TakeScripted(state_, Request::PlayerEvent, onError)) return;
    if (state_->session.empty()) return Fail(state_, std::move(onError), NotLoggedIn, "Must be logged in to call this method");
    if (eventName.empty()) return Fail(state_, std::move(onError), InvalidParams, "Invalid input parameters");
    state_->events.push_back({std::string(eventName), body, state_->sessionEmail});
    Enqueue(state_, [onSuccess = std::move(onSuccess)] {
        if (onSuccess) onSuccess();
    });
}

bool InMemoryGameBackend::AddAccount(std::string_view displayName, std::string_view email, std::string_view password) {
    if (email.empty()) return false;
    State::Account account;
    account.displayName = std::string(displayName);
    account.email = std::string(email);
    account.salt = NewSalt();
    account.hash = Sha256Hex(account.salt + std::string(password));
    state_->accounts[LowerAscii(email)] = std::move(account);
    return true;
}

bool InMemoryGameBackend::HasAccount(std::string_view email) const { return state_->Lookup(email) != nullptr; }

bool InMemoryGameBackend::CheckPassword(std::string_view email, std::string_view password) const {
    const State::Account* a = state_->Lookup(email);
    return a != nullptr && state_->Matches(*a, password);
}

std::string InMemoryGameBackend::PasswordHash(std::string_view email) const {
    const State::Account* a = state_->Lookup(email);
    return a ? a->hash : std::string();
}

void InMemoryGameBackend::FailNext(Request request, BackendError error) {
    state_->scripted[request].push_back(std::move(error));
}

void InMemoryGameBackend::Logout() {
    state_->session.clear();
    state_->sessionEmail.clear();
}

const std::string& InMemoryGameBackend::sessionEmail() const { return state_->sessionEmail; }

void InMemoryGameBackend::SetReplyLatencyFrames(int frames) { state_->latency = frames < 1 ? 1 : frames; }
int InMemoryGameBackend::replyLatencyFrames() const { return state_->latency; }
std::size_t InMemoryGameBackend::pendingReplies() const { return state_->replies.size(); }

std::size_t InMemoryGameBackend::DeliverDue() {
    const std::size_t before = state_->replies.size();
    const std::int64_t frame = engine::Time::frameCount();
    std::size_t delivered = 0;
    std::size_t budget = before;
    while (budget-- > 0 && !state_->replies.empty() && state_->replies.front().dueFrame <= frame) {
        std::function<void()> deliver = std::move(state_->replies.front().deliver);
        state_->replies.pop_front();
        deliver();
        ++delivered;
    }
    return delivered;
}

std::size_t InMemoryGameBackend::DeliverAll() {
    std::size_t delivered = 0;
    while (!state_->replies.empty()) {
        std::function<void()> deliver = std::move(state_->replies.front().deliver);
        state_->replies.pop_front();
        deliver();
        ++delivered;
    }
    return delivered;
}

void InMemoryGameBackend::DiscardPending() { state_->replies.clear(); }

const std::vector<InMemoryGameBackend::RecordedEvent>& InMemoryGameBackend::events() const { return state_->events; }
const std::vector<InMemoryGameBackend::RecoveryMail>& InMemoryGameBackend::recoveryMails() const { return state_->mails; }

int InMemoryGameBackend::requestCount(Request request) const {
    auto it = state_->counts.find(request);
    return it == state_->counts.end() ? 0 : it->second;
}

void InMemoryGameBackend::Reset() {
    // A fresh state: pumps posted for the old one find it gone and do nothing.
    state_ = std::make_shared<State>();
}

}  // namespace backend

/*
 * Simulates an account and event service in memory, with an optional JSON file that keeps the
 * accounts between runs. Each request is counted, may be answered by a scripted error, is checked
 * at once, and queues its reply with a due frame. A pump posted to the main thread queue, or a
 * direct DeliverDue or DeliverAll call, later runs the replies; a login takes effect only in its
 * reply. Passwords are stored as salted PBKDF2 hashes. The data sits in one shared State, which
 * posted work refers to weakly so that Reset can drop it.
 */
#include "platform/backend/game_backend.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "platform/engine/log.hpp"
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

// n must stay within 1 to 31, since n = 0 would shift a 32-bit value by 32, which is undefined.
// The callers below use 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// Pads a copy of the input to whole 64-byte blocks, folds each block into eight running words and
// prints those as 64 hex digits. Empty input is valid and takes one block of padding alone.
std::string Sha256Hex(std::string_view data) {
    std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string msg(data);
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // Padding is a 0x80 byte, zeros up to 56 modulo 64, then the length in 8 bytes. Input of 3
    // bytes gives 3 + 1 + 52 + 8 = 64, one block; input of 56 bytes leaves no room for the length
    // and takes two.
    msg.push_back(static_cast<char>(0x80));
    while (msg.size() % 64 != 56) msg.push_back('\0');
    // The length counts bits, most significant byte first: 3 bytes are 24 bits, written as seven
    // zero bytes and 0x18.
    for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bits >> (i * 8)) & 0xff));

    for (std::size_t block = 0; block < msg.size(); block += 64) {
        std::array<std::uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i) {
            // Read as unsigned, because a plain char of 0x80 or more can be negative and would
            // spoil the upper bits of the word. Building the word by shifts makes the result
            // independent of the machine's byte order.
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + block + i * 4);
            w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        }
        // Each new word needs those 2, 7, 15 and 16 places back, so the loop must run upwards.
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // Move the words down one place, last first, so that each old value is copied before
            // it is overwritten.
            k = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Unsigned addition wraps modulo 2^32, as the algorithm requires. Adding to h, not
        // replacing it, chains this block to the ones before it.
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Eight digits a word, highest four bits first, so leading zeros are kept: 0x2a prints as
    // 0000002a.
    for (std::uint32_t v : h)
        for (int i = 28; i >= 0; i -= 4) out.push_back(kHex[(v >> i) & 0xf]);
    return out;
}

namespace {

// Applies to new accounts only. Each account stores its own count, so changing this leaves older
// hashes verifiable.
constexpr int kHashIterations = 100000;
constexpr std::size_t kSaltBytes = 16;

std::string Hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xf]);
    }
    return out;
}

// Bytes of lower- or upper-case hex; false for anything else.
bool FromHex(std::string_view hex, std::string& out) {
    // An odd number of digits cannot form whole bytes. Empty text passes and yields no bytes,
    // which is why ParseAccounts tests the salt for that separately.
    if (hex.size() % 2 != 0) return false;
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        // out may already hold the bytes before the bad digit, so callers must not use it after
        // false.
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// Random salt bytes as hex; empty when the system has no randomness to give.
std::string NewSalt() {
    unsigned char bytes[kSaltBytes];
    // AddAccount takes the empty result as a reason to refuse, so it stores no account without a
    // salt.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    return Hex(bytes, sizeof bytes);
}

// Changes A to Z only; other bytes, including those of UTF-8 letters, stay as they are. The result
// is the key of the accounts map, so Me@Home and me@home are one account.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// One "@" with at least one character on each side and no blank anywhere.
bool LooksLikeEmail(std::string_view email) {
    const std::size_t at = email.find('@');
    // The last test refuses a trailing "@": in "a@" at is 1 and the size 2. "a@b" passes, as no
    // dot is required.
    if (at == std::string_view::npos || at == 0 || at + 1 >= email.size()) return false;
    if (email.find('@', at + 1) != std::string_view::npos) return false;
    return email.find_first_of(" \t\r\n") == std::string_view::npos;
}

// Returns a reference to the pointer itself, so that Current reads and SetCurrent writes the same
// slot.
GameBackend*& CurrentSlot() {
    static GameBackend* current = nullptr;
    return current;
}

}  // namespace

// salt is the raw bytes, not the hex text kept in the account, so callers decode it with FromHex
// first. An empty result means failure and must not be stored or compared as a hash.
std::string PasswordHashHex(std::string_view password, std::string_view salt, int iterations) {
    unsigned char out[32];
    if (iterations < 1 ||
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                          EVP_sha256(), sizeof out, out) != 1)
        return {};
    return Hex(out, sizeof out);
}

// Keeps one field per key. Putting an existing key again changes its value but not its place in
// the order.
void Put(EventBody& body, std::string_view key, EventValue value) {
    for (EventField& f : body) {
        if (f.key == key) {
            f.value = std::move(value);
            return;
        }
    }
    body.push_back(EventField{std::string(key), std::move(value)});
}

// The result points into body, so do not keep it across a change to body.
const EventValue* Find(const EventBody& body, std::string_view key) {
    for (const EventField& f : body)
        if (f.key == key) return &f.value;
    return nullptr;
}

GameBackend& GameBackend::Current() {
    GameBackend* b = CurrentSlot();
    return b != nullptr ? *b : DefaultInMemory();
}

// Takes no ownership: before an installed backend is destroyed, set another one or null, which
// brings back the in-memory default.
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
        std::string salt;  // hex
        int iterations = kHashIterations;
        std::string hash;  // hex PBKDF2-HMAC-SHA256 of the password with the salt bytes
    };
    struct Reply {
        std::int64_t dueFrame;
        std::function<void()> deliver;
    };

    std::map<std::string, Account> accounts;  // by lower-case e-mail
    // Errors queued by FailNext, used up oldest first, one per request of that kind.
    std::map<Request, std::deque<BackendError>> scripted;
    std::map<Request, int> counts;
    std::vector<RecordedEvent> events;
    std::vector<RecoveryMail> mails;
    std::string session;  // lower-case e-mail of the logged-in account; empty: none
    // The same account's e-mail as registered; set and cleared together with session.
    std::string sessionEmail;
    std::deque<Reply> replies;
    int latency = 1;
    // Pump bookkeeping: `pumpScheduled` while a pump is posted and has not started; `pumpTicket` dies
    // with the posted function, so a queue destroyed with our pump in it is noticed.
    bool pumpScheduled = false;
    std::weak_ptr<int> pumpTicket;

    // The result points into accounts and is valid only until that entry is removed or the map is
    // replaced.
    const Account* Lookup(std::string_view email) const {
        auto it = accounts.find(LowerAscii(email));
        return it == accounts.end() ? nullptr : &it->second;
    }
    // Hashes the candidate with the account's own salt and count, then compares the hex texts.
    // CRYPTO_memcmp takes the same time wherever they differ, but needs equal lengths, hence the
    // size test before it. An empty hash is a failed computation and must not match.
    bool Matches(const Account& a, std::string_view password) const {
        std::string salt;
        if (!FromHex(a.salt, salt)) return false;
        const std::string hash = PasswordHashHex(password, salt, a.iterations);
        return !hash.empty() && hash.size() == a.hash.size() && CRYPTO_memcmp(hash.data(), a.hash.data(), hash.size()) == 0;
    }

    std::string file;  // accounts file; empty: memory only
    void SaveAccounts() const;
};

namespace {

std::string ErrnoText() { return std::strerror(errno); }

// The accounts of a file's text; false (with the reason) when it is not of the documented form.
bool ParseAccounts(const std::string& text, std::map<std::string, InMemoryGameBackend::State::Account>& out,
                   std::string& reason) {
    // Without exceptions, malformed text gives a discarded value, tested next. The comma in the
    // returns below sets the reason and then yields false.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return reason = "not JSON", false;
    if (!doc.is_object() || !doc.contains("accounts") || !doc["accounts"].is_array())
        return reason = "no \"accounts\" list", false;
    std::size_t index = 0;
    for (const nlohmann::json& entry : doc["accounts"]) {
        const std::string where = "account " + std::to_string(index++);
        if (!entry.is_object()) return reason = where + " is not an object", false;
        InMemoryGameBackend::State::Account a;
        for (const char* key : {"email", "displayName", "salt", "hash"})
            if (!entry.contains(key) || !entry[key].is_string()) return reason = where + " has no text \"" + key + "\"", false;
        if (!entry.contains("iterations") || !entry["iterations"].is_number_integer())
            return reason = where + " has no whole number \"iterations\"", false;
        a.email = entry["email"].get<std::string>();
        a.displayName = entry["displayName"].get<std::string>();
        a.salt = entry["salt"].get<std::string>();
        a.hash = entry["hash"].get<std::string>();
        const long long iterations = entry["iterations"].get<long long>();
        std::string bytes;
        if (a.email.empty()) return reason = where + " has an empty e-mail", false;
        if (!FromHex(a.salt, bytes) || bytes.empty()) return reason = where + " has a salt that is not hex", false;
        // 32 bytes is the length PasswordHashHex produces; a hash of another length could not
        // match a password.
        if (!FromHex(a.hash, bytes) || bytes.size() != 32) return reason = where + " has a hash that is not 32 hex bytes", false;
        // Test the range before narrowing to int, or a huge number could wrap into a valid one.
        // The upper limit also bounds the time one password check can take.
        if (iterations < 1 || iterations > 100000000) return reason = where + " has iterations out of range", false;
        a.iterations = static_cast<int>(iterations);
        // Entries whose e-mails differ only in letter case share a key, and the later one wins.
        out[LowerAscii(a.email)] = std::move(a);
    }
    return true;
}

}  // namespace

// Writes all accounts to a temporary file, syncs it and renames it over the old one, so a reader
// of the real path finds the old or the new content, not a part. A failure is only logged; the
// accounts stay in memory.
void InMemoryGameBackend::State::SaveAccounts() const {
    if (file.empty()) return;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [key, a] : accounts)
        list.push_back({{"email", a.email}, {"displayName", a.displayName}, {"salt", a.salt}, {"iterations", a.iterations},
                        {"hash", a.hash}});
    const std::string text = nlohmann::json{{"accounts", std::move(list)}}.dump(2) + "\n";
    const std::string tmp = file + ".tmp";
    // The mode given to open counts only when the file is created, so fchmod also narrows a
    // left-over temporary file to its owner before hashes go in. O_NOFOLLOW makes open fail if the
    // path is a symbolic link.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    // write may accept only a part: if it takes 300 of 1000 bytes, the next call offers the other
    // 700. An interrupted call is repeated.
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // Fetch the text now, because close can change errno. It stays empty if only the rename fails,
    // and the log line then reads errno itself.
    const std::string reason = ok ? std::string() : ErrnoText();
    if (fd >= 0) ::close(fd);
    if (ok && ::rename(tmp.c_str(), file.c_str()) != 0) ok = false;
    if (!ok) {
        engine::Log::Error("[backend] cannot write the accounts file " + file + ": " + (reason.empty() ? ErrnoText() : reason));
        ::unlink(tmp.c_str());
    }
}

namespace {

void SchedulePump(const std::shared_ptr<InMemoryGameBackend::State>& state);

// Runs in a queue drain: delivers what is due and posts itself again while replies wait.
void Pump(const std::weak_ptr<InMemoryGameBackend::State>& weak) {
    // Holding the state for the whole loop keeps it alive even if a callback calls Reset.
    std::shared_ptr<InMemoryGameBackend::State> state = weak.lock();
    if (!state) return;
    // Cleared before callbacks run, so that a request made inside one can post the next pump.
    state->pumpScheduled = false;
    const std::int64_t frame = engine::Time::frameCount();
    // Deliver in request order; replies queued by callbacks go to the back and wait for their frame.
    std::size_t budget = state->replies.size();
    // The budget is the queue length at the start: with two replies waiting, a third queued by a
    // callback is left for a later pump. Only the front is tested, so a reply due at frame 11
    // waits behind one due at 15 if latency was lowered between the requests.
    while (budget-- > 0 && !state->replies.empty() && state->replies.front().dueFrame <= frame) {
        // Take the reply out before running it, since its callback may change the queue.
        std::function<void()> deliver = std::move(state->replies.front().deliver);
        state->replies.pop_front();
        deliver();
    }
    if (!state->replies.empty()) SchedulePump(state);
}

// Keeps at most one live pump posted. Without a main thread queue nothing is posted, and replies
// wait for DeliverDue, DeliverAll or a later request made when a queue exists.
void SchedulePump(const std::shared_ptr<InMemoryGameBackend::State>& state) {
    engine::MainThreadQueue* queue = engine::MainThreadQueue::current();
    if (queue == nullptr) return;
    if (state->pumpScheduled && !state->pumpTicket.expired()) return;
    auto ticket = std::make_shared<int>(0);
    state->pumpTicket = ticket;
    state->pumpScheduled = true;
    std::weak_ptr<InMemoryGameBackend::State> weak = state;
    // The function holds the ticket but only a weak reference to the state, so a pump still in the
    // queue does not keep a replaced state alive.
    queue->Post([weak, ticket] { Pump(weak); });
}

// Success and failure replies both pass through here, so no callback runs inside the request call.
// With latency 1, a request at frame 10 is due at frame 11.
void Enqueue(const std::shared_ptr<InMemoryGameBackend::State>& state, std::function<void()> deliver) {
    state->replies.push_back({static_cast<std::int64_t>(engine::Time::frameCount()) + state->latency, std::move(deliver)});
    SchedulePump(state);
}

// Queues the error reply when one is scripted for `request`; true when it did.
bool TakeScripted(const std::shared_ptr<InMemoryGameBackend::State>& state, InMemoryGameBackend::Request request,
                  ErrorCallback& onError) {
    auto& queue = state->scripted[request];
    if (queue.empty()) return false;
    // onError is moved from only past this point; after a false result the caller can still use
    // it.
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
    // The e-mail is copied into the reply because the caller's view may be gone by then. The
    // session is set before onSuccess, so the callback can already send requests that need a
    // login.
    Enqueue(state, [weak, key = LowerAscii(email), onSuccess = std::move(onSuccess)] {
        if (auto s = weak.lock()) {
            s->session = key;
            s->sessionEmail = s->accounts[key].email;
        }
        if (onSuccess) onSuccess();
    });
}

// Returns nothing, which lets the request methods leave early with "return Fail(...)".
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

// The first check that fails decides the error code, and a scripted error comes before them all.
// Even a refused request is counted.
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
    // size() counts bytes, so a password of five characters passes if one of them takes two bytes
    // in UTF-8.
    if (displayName.empty() || email.empty() || password.size() < 6)
        return Fail(state_, std::move(onError), InvalidParams, "Invalid input parameters");
    if (!LooksLikeEmail(email)) return Fail(state_, std::move(onError), InvalidEmailAddress, "Invalid email address");
    // E-mails are compared without regard to case, but display names below must match exactly to
    // clash.
    if (state_->Lookup(email) != nullptr)
        return Fail(state_, std::move(onError), EmailAddressNotAvailable, "Email address not available");
    for (const auto& [key, account] : state_->accounts) {
        if (account.displayName == displayName)
            return Fail(state_, std::move(onError), NameNotAvailable, "Name not available");
    }
    // The account exists, and is saved, from here on, although the session starts only with the
    // reply. If that reply is discarded, the account remains and can log in.
    if (!AddAccount(displayName, email, password))
        return Fail(state_, std::move(onError), InvalidParams, "The account could not be created");
    StartSession(state_, email, std::move(onSuccess));
}

void InMemoryGameBackend::SendRecoveryEmail(std::string_view email, std::string_view titleId, SuccessCallback onSuccess,
                                            ErrorCallback onError) {
    ++state_->counts[Request::Recovery];
    if (TakeScripted(state_, Request::Recovery, onError)) return;
    if (email.empty() || titleId.empty()) return Fail(state_, std::move(onError), InvalidParams, "Invalid input parameters");
    // The parameter hides the member function of the same name, hence this->.
    if (titleId != this->titleId()) return Fail(state_, std::move(onError), InvalidParams, "Unknown title");
    if (!LooksLikeEmail(email)) return Fail(state_, std::move(onError), InvalidEmailAddress, "Invalid email address");
    if (state_->Lookup(email) == nullptr) return Fail(state_, std::move(onError), AccountNotFound, "User not found");
    // The mail is recorded at the request, so recoveryMails shows it before onSuccess runs.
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
    // The e-mail is copied now, so a logout before the reply does not alter the record.
    state_->events.push_back({std::string(eventName), body, state_->sessionEmail});
    Enqueue(state_, [onSuccess = std::move(onSuccess)] {
        if (onSuccess) onSuccess();
    });
}

// Stores the account at once, without Register's checks: an existing account with this e-mail is
// overwritten and a short password is accepted. True means stored in memory, even if the file
// could not be written.
bool InMemoryGameBackend::AddAccount(std::string_view displayName, std::string_view email, std::string_view password) {
    if (email.empty()) return false;
    State::Account account;
    account.displayName = std::string(displayName);
    account.email = std::string(email);
    account.salt = NewSalt();
    std::string salt;
    if (account.salt.empty() || !FromHex(account.salt, salt)) return false;
    account.hash = PasswordHashHex(password, salt, account.iterations);
    if (account.hash.empty()) return false;
    state_->accounts[LowerAscii(email)] = std::move(account);
    state_->SaveAccounts();
    return true;
}

// Drops the accounts in memory and loads those at path. A missing file is a normal first start and
// returns true; AddAccount creates it later. An empty path means memory only.
bool InMemoryGameBackend::UseAccountsFile(std::string path) {
    state_->file = std::move(path);
    state_->accounts.clear();
    std::error_code ec;
    if (!std::filesystem::exists(state_->file, ec)) return true;
    std::string reason;
    std::ifstream in(state_->file, std::ios::binary);
    std::ostringstream text;
    if (!in) reason = "cannot open it (" + ErrnoText() + ")";
    else if (text << in.rdbuf(); in.bad()) reason = "cannot read it";
    // Parse into a separate map, so a file that fails at its third entry does not leave two
    // accounts loaded.
    std::map<std::string, State::Account> loaded;
    if (reason.empty() && ParseAccounts(text.str(), loaded, reason)) {
        state_->accounts = std::move(loaded);
        return true;
    }
    const std::string bad = state_->file + ".bad";
    // Moving the file aside keeps its content, which the next SaveAccounts would otherwise
    // replace. The path stays in use for new accounts.
    std::filesystem::rename(state_->file, bad, ec);
    engine::Log::Error("[backend] the accounts file " + state_->file + " is unusable (" + reason + "); " +
                       (ec ? "it could not be moved aside (" + ec.message() + ")" : "moved to " + bad) +
                       ", starting with no accounts");
    return false;
}

const std::string& InMemoryGameBackend::accountsFile() const { return state_->file; }

bool InMemoryGameBackend::HasAccount(std::string_view email) const { return state_->Lookup(email) != nullptr; }

bool InMemoryGameBackend::CheckPassword(std::string_view email, std::string_view password) const {
    const State::Account* a = state_->Lookup(email);
    return a != nullptr && state_->Matches(*a, password);
}

std::string InMemoryGameBackend::DisplayName(std::string_view email) const {
    const State::Account* a = state_->Lookup(email);
    return a ? a->displayName : std::string();
}

std::string InMemoryGameBackend::PasswordHash(std::string_view email) const {
    const State::Account* a = state_->Lookup(email);
    return a ? a->hash : std::string();
}

// Calls add up: two for Login fail the next two logins in that order, and the third is handled
// normally.
void InMemoryGameBackend::FailNext(Request request, BackendError error) {
    state_->scripted[request].push_back(std::move(error));
}

// Works at once, without a reply. A login reply still queued is not withdrawn and starts its
// session when delivered.
void InMemoryGameBackend::Logout() {
    state_->session.clear();
    state_->sessionEmail.clear();
}

const std::string& InMemoryGameBackend::sessionEmail() const { return state_->sessionEmail; }

// At least one frame, so a reply is not yet due in the frame of its request. Replies already
// queued keep their due frame.
void InMemoryGameBackend::SetReplyLatencyFrames(int frames) { state_->latency = frames < 1 ? 1 : frames; }
int InMemoryGameBackend::replyLatencyFrames() const { return state_->latency; }
std::size_t InMemoryGameBackend::pendingReplies() const { return state_->replies.size(); }

// Follows the same order and budget as Pump, for callers that drive delivery themselves. Returns
// how many replies ran.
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

// Ignores due frames and also runs replies added by the callbacks, so a callback that makes a new
// request each time would keep this loop from ending.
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

// The callbacks are dropped without being called. What the requests already recorded, such as
// events, mails and new accounts, stays.
void InMemoryGameBackend::DiscardPending() { state_->replies.clear(); }

const std::vector<InMemoryGameBackend::RecordedEvent>& InMemoryGameBackend::events() const { return state_->events; }
const std::vector<InMemoryGameBackend::RecoveryMail>& InMemoryGameBackend::recoveryMails() const { return state_->mails; }

// find adds no entry for a kind that was not requested yet, so this can stay const.
int InMemoryGameBackend::requestCount(Request request) const {
    auto it = state_->counts.find(request);
    return it == state_->counts.end() ? 0 : it->second;
}

// Also forgets the accounts file path, so later accounts are kept in memory only; the file itself
// is not touched.
void InMemoryGameBackend::Reset() {
    // A fresh state: pumps posted for the old one find it gone and do nothing.
    state_ = std::make_shared<State>();
    SetTitleId(DefaultTitleId);
}

}  // namespace backend

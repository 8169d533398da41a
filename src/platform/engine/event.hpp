#pragma once
// Multicast event with removal by token.
//
// - Add(fn) returns a token; handlers run synchronously in add order on Raise. An empty function is
//   not added (the token is invalid).
// - Removing during a raise is safe: a handler removed (by itself or by another handler) is not called
//   afterwards in that raise or any other. Its storage is dropped when the outermost raise ends, so a
//   handler may remove itself while it runs.
// - A handler added during a raise is not called in that raise, nor in nested raises started while it
//   runs; it joins when the outermost raise ends.
// - Raise allocates nothing: the handler list only changes outside raises. Args are passed to each
//   handler as lvalues, so a handler taking by value gets its own copy.
// - An exception from a handler propagates out of Raise (the remaining handlers of that raise are
//   skipped); the event stays consistent.
// - Tokens are unique across all events, so a token from another event removes nothing.
// Main thread only. Not copyable; moving is allowed outside a raise.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

class EventToken {
public:
    constexpr EventToken() = default;
    constexpr bool valid() const { return id_ != 0; }
    constexpr uint64_t id() const { return id_; }
    friend constexpr bool operator==(EventToken a, EventToken b) { return a.id_ == b.id_; }

private:
    template <class...>
    friend class Event;
    constexpr explicit EventToken(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;
};

namespace detail {
inline uint64_t NextEventTokenId() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

class ScopedConnection;

template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;

    Event() = default;
    ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    Event(Event&& other) noexcept { MoveFrom(other); }
    Event& operator=(Event&& other) noexcept {
        if (this != &other) MoveFrom(other);
        return *this;
    }

    EventToken Add(Handler fn) {
        if (!fn) return EventToken();
        EventToken token(detail::NextEventTokenId());
        (raiseDepth_ > 0 ? pending_ : slots_).push_back(Slot{token.id_, std::move(fn)});
        ++live_;
        return token;
    }

    // Removes the handler of `token`; unknown or already removed tokens are ignored.
    void Remove(EventToken token) {
        if (!token.valid()) return;
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->id == token.id_) {
                pending_.erase(it);
                --live_;
                return;
            }
        }
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (it->id != token.id_) continue;
            if (raiseDepth_ > 0) {
                it->id = 0;  // tombstone: the function may be running right now
                tombstones_ = true;
            } else {
                slots_.erase(it);
            }
            --live_;
            return;
        }
    }

    bool Contains(EventToken token) const {
        if (!token.valid()) return false;
        for (const Slot& s : slots_)
            if (s.id == token.id_) return true;
        for (const Slot& s : pending_)
            if (s.id == token.id_) return true;
        return false;
    }

    void Raise(Args... args) {
        RaiseScope scope(*this);
        const std::size_t n = slots_.size();  // handlers added now go to pending_, not here
        for (std::size_t i = 0; i < n; ++i) {
            Slot& s = slots_[i];
            if (s.id != 0) s.fn(args...);
        }
    }

    // Number of handlers that are added and not removed (including ones added during a raise).
    std::size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }

    void Clear() {
        pending_.clear();
        if (raiseDepth_ > 0) {
            for (Slot& s : slots_) s.id = 0;
            tombstones_ = true;
        } else {
            slots_.clear();
        }
        live_ = 0;
    }

    // Adds a handler and returns a connection that removes it when destroyed.
    ScopedConnection Connect(Handler fn);

private:
    friend class ScopedConnection;

    struct Slot {
        uint64_t id;  // 0 = removed during a raise
        Handler fn;
    };

    struct RaiseScope {
        explicit RaiseScope(Event& e) : event(e) { ++event.raiseDepth_; }
        ~RaiseScope() {
            if (--event.raiseDepth_ == 0) event.Settle();
        }
        Event& event;
    };

    void Settle() {
        if (tombstones_) {
            slots_.erase(std::remove_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.id == 0; }),
                         slots_.end());
            tombstones_ = false;
        }
        if (!pending_.empty()) {
            for (Slot& s : pending_) slots_.push_back(std::move(s));
            pending_.clear();
        }
    }

    void MoveFrom(Event& other) {
        slots_ = std::move(other.slots_);
        pending_ = std::move(other.pending_);
        live_ = other.live_;
        tombstones_ = other.tombstones_;
        raiseDepth_ = 0;
        other.slots_.clear();
        other.pending_.clear();
        other.live_ = 0;
        other.tombstones_ = false;
        // Connections follow the event to its new address.
        anchor_ = std::move(other.anchor_);
        if (anchor_) *anchor_ = this;
    }

    static void RemoveThunk(void* event, EventToken token) { static_cast<Event*>(event)->Remove(token); }

    std::shared_ptr<void*> Anchor() {
        if (!anchor_) anchor_ = std::make_shared<void*>(this);
        return anchor_;
    }

    std::vector<Slot> slots_;
    std::vector<Slot> pending_;  // added during a raise
    std::size_t live_ = 0;
    int raiseDepth_ = 0;
    bool tombstones_ = false;
    std::shared_ptr<void*> anchor_;  // lets connections notice the event is gone
};

// Removes one handler from its event on destruction (or on Disconnect). Outliving the event is safe:
// the connection then does nothing. Move-only; main thread only.
class ScopedConnection {
public:
    ScopedConnection() = default;
    template <class... Args>
    ScopedConnection(Event<Args...>& event, EventToken token)
        : anchor_(event.Anchor()), remove_(&Event<Args...>::RemoveThunk), token_(token) {}
    ~ScopedConnection() { Disconnect(); }

    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;
    ScopedConnection(ScopedConnection&& o) noexcept
        : anchor_(std::move(o.anchor_)), remove_(o.remove_), token_(std::exchange(o.token_, EventToken())) {}
    ScopedConnection& operator=(ScopedConnection&& o) noexcept {
        if (this != &o) {
            Disconnect();
            anchor_ = std::move(o.anchor_);
            remove_ = o.remove_;
            token_ = std::exchange(o.token_, EventToken());
        }
        return *this;
    }

    void Disconnect() {
        if (auto event = anchor_.lock(); event && token_.valid()) remove_(*event, token_);
        anchor_.reset();
        token_ = EventToken();
    }
    // Forgets the handler without removing it.
    EventToken Release() {
        anchor_.reset();
        return std::exchange(token_, EventToken());
    }
    EventToken token() const { return token_; }
    bool connected() const { return token_.valid() && !anchor_.expired(); }

private:
    std::weak_ptr<void*> anchor_;
    void (*remove_)(void*, EventToken) = nullptr;
    EventToken token_;
};

template <class... Args>
ScopedConnection Event<Args...>::Connect(Handler fn) {
    EventToken token = Add(std::move(fn));
    if (!token.valid()) return ScopedConnection();
    return ScopedConnection(*this, token);
}

}  // namespace engine

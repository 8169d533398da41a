#include "platform/engine/event.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// Counts heap allocations made by one thread between StartCountingAllocations and
// StopCountingAllocations. Shared by the timing tests (coroutine_test.cpp and task_test.cpp declare
// the two functions); the replacement operator new below is the only one in this test executable.
namespace timing_test {
namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::thread::id g_countingThread;
}  // namespace
void StartCountingAllocations() {
    g_allocations = 0;
    g_countingThread = std::this_thread::get_id();
    g_counting = true;
}
long StopCountingAllocations() {
    g_counting = false;
    return g_allocations.load();
}
}  // namespace timing_test

// Every non-aligned form is replaced, so each allocation and its release go through the same pair
// (the aligned forms keep the library's own pair). GCC pairs the inlined new-expression with free()
// and warns; the pairing is intended.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
void* CountedAlloc(std::size_t size) noexcept {
    if (timing_test::g_counting.load() && std::this_thread::get_id() == timing_test::g_countingThread)
        ++timing_test::g_allocations;
    return std::malloc(size ? size : 1);
}
}  // namespace
void* operator new(std::size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = CountedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using engine::Event;
using engine::EventToken;
using engine::ScopedConnection;

// A record of who was called, in order.
struct Calls {
    std::vector<std::string> names;
    std::function<void(int)> Handler(std::string name) {
        return [this, name](int) { names.push_back(name); };
    }
};

TEST(Event, RaisesInAddOrderWithArgumentsAndRemovesByToken) {
    Event<int, const std::string&> e;
    std::vector<std::string> seen;
    EventToken a = e.Add([&](int v, const std::string& s) { seen.push_back("a" + std::to_string(v) + s); });
    EventToken b = e.Add([&](int v, const std::string& s) { seen.push_back("b" + std::to_string(v) + s); });
    EventToken c = e.Add([&](int v, const std::string& s) { seen.push_back("c" + std::to_string(v) + s); });
    EXPECT_TRUE(a.valid() && b.valid() && c.valid());
    EXPECT_EQ(e.size(), 3u);

    e.Raise(1, "x");
    e.Remove(b);
    e.Remove(b);              // twice: no effect
    e.Remove(EventToken());   // invalid: no effect
    e.Raise(2, "y");
    EXPECT_EQ(seen, (std::vector<std::string>{"a1x", "b1x", "c1x", "a2y", "c2y"}));
    EXPECT_EQ(e.size(), 2u);
    EXPECT_FALSE(e.Contains(b));
    EXPECT_TRUE(e.Contains(c));

    EXPECT_FALSE(e.Add(nullptr).valid());
    EXPECT_EQ(e.size(), 2u);
    e.Clear();
    EXPECT_TRUE(e.empty());
    e.Raise(3, "z");
    EXPECT_EQ(seen.size(), 5u);
}

TEST(Event, TokenOfAnotherEventRemovesNothing) {
    Event<int> first, second;
    int calls = 0;
    EventToken t1 = first.Add([&](int) { ++calls; });
    second.Add([&](int) { ++calls; });
    second.Remove(t1);
    second.Raise(0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(first.size(), 1u);
}

// Changes made by handler "b" while the event is raising, and who is called in that raise and the next.
TEST(Event, ChangesDuringRaise) {
    enum class Op { RemoveSelf, RemoveLater, RemoveEarlier, AddNew, Clear };
    struct Case {
        Op op;
        std::vector<std::string> firstRaise, secondRaise;
        std::size_t sizeAfter;
    };
    const Case cases[] = {
        {Op::RemoveSelf, {"a", "b", "c"}, {"a", "c"}, 2},
        {Op::RemoveLater, {"a", "b"}, {"a", "b"}, 2},
        {Op::RemoveEarlier, {"a", "b", "c"}, {"b", "c"}, 2},
        {Op::AddNew, {"a", "b", "c"}, {"a", "b", "c", "new"}, 4},
        {Op::Clear, {"a", "b"}, {}, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(static_cast<int>(tc.op));
        Event<int> e;
        Calls calls;
        EventToken a = e.Add(calls.Handler("a"));
        EventToken b, c;
        bool once = true;
        b = e.Add([&](int) {
            calls.names.push_back("b");
            if (!once) return;
            once = false;
            switch (tc.op) {
                case Op::RemoveSelf: e.Remove(b); break;
                case Op::RemoveLater: e.Remove(c); break;
                case Op::RemoveEarlier: e.Remove(a); break;
                case Op::AddNew: e.Add(calls.Handler("new")); break;
                case Op::Clear: e.Clear(); break;
            }
        });
        c = e.Add(calls.Handler("c"));

        e.Raise(0);
        EXPECT_EQ(calls.names, tc.firstRaise);
        EXPECT_EQ(e.size(), tc.sizeAfter);
        calls.names.clear();
        e.Raise(0);
        EXPECT_EQ(calls.names, tc.secondRaise);
    }
}

TEST(Event, NestedRaiseSeesRemovalsButNotAdditions) {
    Event<int> e;
    Calls calls;
    EventToken last;
    e.Add([&](int depth) {
        calls.names.push_back("outer" + std::to_string(depth));
        if (depth == 0) {
            e.Add(calls.Handler("added"));
            e.Raise(1);  // nested: "last" removed below, "added" not yet live
        }
    });
    e.Add([&](int depth) {
        calls.names.push_back("remover" + std::to_string(depth));
        if (depth == 1) e.Remove(last);
    });
    last = e.Add(calls.Handler("last"));

    e.Raise(0);
    // The outer raise does not reach "last": it was removed in the nested raise.
    EXPECT_EQ(calls.names, (std::vector<std::string>{"outer0", "outer1", "remover1", "remover0"}));
    calls.names.clear();
    e.Raise(2);
    EXPECT_EQ(calls.names, (std::vector<std::string>{"outer2", "remover2", "added"}));
}

TEST(Event, HandlerExceptionPropagatesAndLeavesEventConsistent) {
    Event<> e;
    int later = 0;
    EventToken self;
    self = e.Add([&] {
        e.Remove(self);
        throw std::runtime_error("boom");
    });
    e.Add([&] { ++later; });
    EXPECT_THROW(e.Raise(), std::runtime_error);
    EXPECT_EQ(later, 0);  // the throw skips the rest of that raise
    EXPECT_EQ(e.size(), 1u);
    e.Raise();  // the removal was settled despite the throw
    EXPECT_EQ(later, 1);
}

TEST(ScopedConnection, RemovesOnDestructionAndSurvivesItsEvent) {
    int calls = 0;
    Event<> e;
    {
        ScopedConnection c = e.Connect([&] { ++calls; });
        EXPECT_TRUE(c.connected());
        e.Raise();
    }
    e.Raise();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(e.empty());

    ScopedConnection outliving;
    {
        Event<> shortLived;
        outliving = shortLived.Connect([&] { ++calls; });
    }
    EXPECT_FALSE(outliving.connected());
    outliving.Disconnect();  // must not touch the destroyed event

    // Connections follow a moved event; Release keeps the handler.
    Event<> source;
    ScopedConnection moved = source.Connect([&] { ++calls; });
    ScopedConnection kept = source.Connect([&] { calls += 10; });
    Event<> target = std::move(source);
    EventToken keptToken = kept.Release();
    moved.Disconnect();
    kept = ScopedConnection();
    target.Raise();
    EXPECT_EQ(calls, 11);
    EXPECT_TRUE(target.Contains(keptToken));
}

TEST(Event, RaiseAllocatesNothingInSteadyState) {
    Event<int, std::string_view> e;
    long sum = 0;
    std::vector<EventToken> tokens;
    for (int i = 0; i < 8; ++i) tokens.push_back(e.Add([&sum](int v, std::string_view s) { sum += v + (long)s.size(); }));
    EventToken self;
    // A handler that removes and re-adds itself each raise exercises the tombstone and pending paths.
    auto rejoin = [&](int, std::string_view) {};
    self = e.Add(rejoin);
    e.Add([&](int, std::string_view) {
        e.Remove(self);
        self = e.Add(rejoin);
    });
    e.Raise(1, "warm");  // first raise sizes the pending list

    timing_test::StartCountingAllocations();
    for (int i = 0; i < 100; ++i) e.Raise(i, "abc");
    // The re-add constructs a std::function from a small lambda (stored inline) and reuses capacity.
    EXPECT_EQ(timing_test::StopCountingAllocations(), 0);
    EXPECT_EQ(e.size(), 10u);
}

}  // namespace

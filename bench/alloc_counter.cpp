/*
 * Counts heap allocations by replacing the global new and delete operators with malloc and free.
 * The new forms go through one helper that bumps a global counter while at least one scope is
 * open. That counter is never reset: a scope stores its value on opening and reports the
 * difference, so nested scopes work independently.
 */
#include "alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> g_scopes{0};
std::atomic<long> g_allocations{0};

void* CountedAlloc(std::size_t size) {
    if (g_scopes.load(std::memory_order_relaxed) > 0) g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing operators would take for a failed allocation.
    return std::malloc(size ? size : 1);
}
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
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

namespace bench {

AllocationScope::AllocationScope(benchmark::State& state) : state_(state), start_(g_allocations.load()) {
    g_scopes.fetch_add(1);
}

AllocationScope::~AllocationScope() {
    g_scopes.fetch_sub(1);
    const long n = g_allocations.load() - start_;
    // n is already fixed here, so an allocation by this map insert is not in it; 640 allocations
    // in 64 iterations report as 10.
    state_.counters["allocs"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
}

long AllocationScope::count() const { return g_allocations.load() - start_; }

}  // namespace bench

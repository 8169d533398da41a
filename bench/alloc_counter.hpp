#pragma once
// Heap allocation counting for benchmarks: alloc_counter.cpp replaces the global operator new of the
// benchmark executable (the only replacement there), counting calls while a scope is active.
#include <benchmark/benchmark.h>

namespace bench {

// Counts operator new calls from construction to destruction (all threads) and reports the count per
// iteration as the benchmark counter "allocs" (0 means the measured path did not touch the heap).
class AllocationScope {
public:
    explicit AllocationScope(benchmark::State& state);
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    long count() const;

private:
    benchmark::State& state_;
    long start_;
};

}  // namespace bench

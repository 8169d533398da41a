// Cost of one generated performer frame (pose, forward kinematics, projection of every block, face
// transform) and a check that steady-state frames do not touch the heap.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/android/synthetic_performer.hpp"

namespace {
// Counts operator new calls while enabled. The replacement below is the only one in this executable.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* CountedAlloc(std::size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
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

namespace {

// One frame per iteration at the tracker's 30 Hz, mirrored, in the orientation given as the argument.
void BM_PerformerFrame(benchmark::State& state) {
    android::SyntheticPerformer performer;
    if (!performer.ok()) {
        state.SkipWithError("default avatar not found");
        return;
    }
    std::vector<std::byte> image(android::FrameImage::Size);
    android::PreviewImage preview;
    android::FeedRequest request;
    request.orientation = static_cast<int>(state.range(0));
    performer.FillFrame(request, image, preview);  // warm-up

    long frames = 0;
    g_allocations = 0;
    g_counting = true;
    for (auto _ : state) {
        request.captureTimeSeconds = static_cast<double>(frames++) / 30.0;
        std::fill(image.begin(), image.end(), std::byte{0});
        performer.FillFrame(request, image, preview);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    g_counting = false;
    const long allocations = g_allocations.load();
    state.counters["allocs"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("a steady-state frame allocated");
}
BENCHMARK(BM_PerformerFrame)->Arg(1)->Arg(3);

}  // namespace

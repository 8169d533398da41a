// Throughput of the maths used per bone per frame. Inputs cycle through a small precomputed table so
// the compiler cannot fold them.
#include <benchmark/benchmark.h>

#include <array>

#include "platform/engine/matrix.hpp"

namespace {

using engine::Matrix4x4;
using engine::Quaternion;
using engine::Vector3;

// Times one quaternion, vector or matrix operation per benchmark iteration, reading operands from
// a table of 64 entries that all the benchmarks share. Each benchmark fetches the table before its
// timed loop, walks it with a wrapping index and hands the result to DoNotOptimize so the work is
// kept. The index step is part of each measured time.
constexpr int kN = 64;

struct Inputs {
    std::array<Quaternion, kN> q;
    std::array<Vector3, kN> v;
    std::array<Vector3, kN> e;
    Inputs() {
        unsigned s = 12345u;
        auto next = [&s](float lo, float hi) {
            // Unsigned overflow wraps, so the fixed seed gives the same inputs every run. The top
            // 24 bits fit a float exactly and scale to 0 up to just under 1: 8388608 gives 0.5,
            // which maps -180..180 to 0.
            s = s * 1664525u + 1013904223u;
            return lo + (hi - lo) * (float)((s >> 8) * (1.0 / 16777216.0));
        };
        for (int i = 0; i < kN; ++i) {
            e[i] = {next(-180, 180), next(-180, 180), next(-180, 180)};
            // Needs e[i] filled first.
            q[i] = Quaternion::Euler(e[i]);
            v[i] = {next(-1, 1), next(-1, 1), next(-1, 1)};
        }
    }
};

const Inputs& In() {
    // Built on the first call, which comes before any timed loop.
    static const Inputs inputs;
    return inputs;
}

void BM_QuaternionProduct(benchmark::State& state) {
    const Inputs& in = In();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.q[i] * in.q[(i + 1) % kN]);
        i = (i + 1) % kN;
    }
}
BENCHMARK(BM_QuaternionProduct);

void BM_RotateVector(benchmark::State& state) {
    const Inputs& in = In();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.q[i] * in.v[i]);
        i = (i + 1) % kN;
    }
}
BENCHMARK(BM_RotateVector);

void BM_Euler(benchmark::State& state) {
    const Inputs& in = In();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Quaternion::Euler(in.e[i]));
        i = (i + 1) % kN;
    }
}
BENCHMARK(BM_Euler);

void BM_EulerAngles(benchmark::State& state) {
    const Inputs& in = In();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(in.q[i].eulerAngles());
        i = (i + 1) % kN;
    }
}
BENCHMARK(BM_EulerAngles);

void BM_LookRotation(benchmark::State& state) {
    const Inputs& in = In();
    int i = 0;
    for (auto _ : state) {
        // Offset 7 pairs different entries; i = 60 takes v[3].
        benchmark::DoNotOptimize(Quaternion::LookRotation(in.v[i], in.v[(i + 7) % kN]));
        i = (i + 1) % kN;
    }
}
BENCHMARK(BM_LookRotation);

void BM_Slerp(benchmark::State& state) {
    const Inputs& in = In();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Quaternion::Slerp(in.q[i], in.q[(i + 1) % kN], 0.3f));
        i = (i + 1) % kN;
    }
}
BENCHMARK(BM_Slerp);

void BM_MatrixTRS(benchmark::State& state) {
    const Inputs& in = In();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Matrix4x4::TRS(in.v[i], in.q[i], in.v[(i + 3) % kN]));
        i = (i + 1) % kN;
    }
}
BENCHMARK(BM_MatrixTRS);

void BM_MatrixInverse(benchmark::State& state) {
    const Inputs& in = In();
    std::array<Matrix4x4, kN> m;
    // Built outside the timed loop, so only the inversion is measured. The fixed scale has no zero
    // component, which keeps every matrix invertible.
    for (int k = 0; k < kN; ++k) m[k] = Matrix4x4::TRS(in.v[k], in.q[k], {1.5f, 0.5f, 2.0f});
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m[i].inverse());
        i = (i + 1) % kN;
    }
}
BENCHMARK(BM_MatrixInverse);

}  // namespace

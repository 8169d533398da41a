// Cost of decoding the developer full-body datagrams on the receive thread: a full frame (every block:
// 555 joints in 3D and 2D, two hands, a 468-vertex face, 53 weights, keypoints and pose landmarks) and
// a face topology of 2,700 triangles. Both decode into kept storage, as the receiver does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tracking/orv_datagram.hpp"

namespace {

using namespace Orvat::AModeNative;

void Put(std::vector<std::uint8_t>& d, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutFloats(std::vector<std::uint8_t>& d, int n) {
    for (int i = 0; i < n; ++i) {
        const float f = 0.001f * static_cast<float>(i);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put(d, bits, 4);
    }
}

std::vector<std::uint8_t> FullFrame() {
    std::vector<std::uint8_t> d = {'O', 'R', 'V', '1'};
    Put(d, 4, 2);
    Put(d, 1 | 2 | 4 | 8 | 16 | 32 | 64, 2);
    Put(d, 1, 4);
    Put(d, 1000, 8);
    PutFloats(d, 10);
    Put(d, 640, 4);
    Put(d, 480, 4);
    PutFloats(d, 1665 + 1110);
    Put(d, 2, 1);
    PutFloats(d, 256);
    Put(d, 468, 2);
    PutFloats(d, 936);
    Put(d, 53, 2);
    PutFloats(d, 53 + 51 + 165);
    return d;
}

void BM_OrvDecodeFullFrame(benchmark::State& state) {
    const std::vector<std::uint8_t> datagram = FullFrame();
    auto frame = std::make_unique<PythonUdp::DecodedFrame>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PythonUdp::DecodeFrame(datagram, *frame));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(datagram.size()));
}
BENCHMARK(BM_OrvDecodeFullFrame);

void BM_OrvDecodeTopology(benchmark::State& state) {
    std::vector<std::uint8_t> d = {'O', 'R', 'V', 'F'};
    Put(d, 4, 2);
    Put(d, 1, 2);
    Put(d, 8100, 4);
    for (int i = 0; i < 8100; ++i) Put(d, static_cast<std::uint64_t>(i % 468), 2);
    PythonUdp::FaceTopology topology;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PythonUdp::DecodeFaceTopology(d, topology));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_OrvDecodeTopology);

}  // namespace

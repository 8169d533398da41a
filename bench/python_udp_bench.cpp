// Receive-thread cost of the developer UDP source: decoding the largest frame datagram and reassembling
// one chunked preview.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tracking/preview_chunk_reassembler.hpp"
#include "tracking/python_media_pipe_frame.hpp"

namespace {

// Appends the low byte first, then the high byte, so 0x1FF goes in as FF 01 whatever the host's
// byte order.
void PutU16(std::vector<std::uint8_t>& d, std::uint16_t v) {
    d.push_back(static_cast<std::uint8_t>(v));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A version-2 frame with every block (7476 bytes), every float 0.5.
void BM_DecodeFullFrameDatagram(benchmark::State& state) {
    std::vector<std::uint8_t> d = {'P', 'M', 'P', '1'};
    PutU16(d, 2);
    PutU16(d, 0x1FF);
    // The magic, version and flags take 8 bytes; this zero-fills the other 12 of the 20-byte
    // header. The floats start at byte 20, and (7476 - 20) / 4 = 1864 of them bring the datagram
    // to full length.
    d.resize(20, 0);
    const float half = 0.5f;
    std::uint8_t bits[4];
    std::memcpy(bits, &half, 4);
    while (d.size() < Tolvane::PythonMediaPipeFrameLength(2, 0x1FF)) d.insert(d.end(), bits, bits + 4);
    Tolvane::PythonMediaPipeFrame frame;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Tolvane::DecodePythonMediaPipeFrame(d, frame));
        benchmark::DoNotOptimize(frame.pose[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(d.size()));
}
BENCHMARK(BM_DecodeFullFrameDatagram);

// One 64 KB preview in 8 chunks of 8000 bytes, arriving in reverse order, then handed over.
void BM_ReassembleEightChunkPreview(benchmark::State& state) {
    std::vector<std::vector<std::uint8_t>> chunks;
    for (int i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> d = {'O', 'R', 'V', 'P'};
        PutU16(d, 4);
        d.resize(20, 0);
        // Bytes 8 to 11 stay zero until the timed loop writes the sequence there. The index and
        // the count of 8 each fit in one byte.
        d[12] = static_cast<std::uint8_t>(i);
        d[14] = 8;
        // Growing the vector keeps the 20 header bytes and fills only the new 8000, each with the
        // chunk's index.
        d.resize(20 + 8000, static_cast<std::uint8_t>(i));
        chunks.push_back(std::move(d));
    }
    Tolvane::PreviewChunkReassembler reassembler;
    std::vector<std::uint8_t> taken;
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        // A new sequence number on every iteration makes the same eight buffers pass for a new
        // preview. Without it, every round after the first would resend an old one.
        ++sequence;
        for (int i = 7; i >= 0; --i) {
            std::vector<std::uint8_t>& d = chunks[static_cast<std::size_t>(i)];
            std::memcpy(d.data() + 8, &sequence, 4);
            const Tolvane::PreviewChunkDecodeResult chunk = Tolvane::DecodePreviewChunk(d);
            reassembler.Add(chunk.chunk, 0);
        }
        reassembler.SwapCompleted(taken);
        benchmark::DoNotOptimize(taken.data());
    }
    // Counts payload only: 64000 bytes per iteration, without the eight 20-byte headers.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 8 * 8000);
}
BENCHMARK(BM_ReassembleEightChunkPreview);

}  // namespace

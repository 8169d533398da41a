// Fuzz target: a stream of preview chunk datagrams ("ORVP") into the chunk decoder and the reassembler,
// as a receive thread sees them. The input is a list of records:
//   u8 time step (the clock advances by step x 10 ms before the datagram)
//   u16 little-endian datagram length (cut to what is left)
//   the datagram bytes
// After every datagram the memory bounds must hold (at most 4 partial images, 4 x 8 MiB of partial
// payload, a completed image no larger than 8 MiB), and a completed image must be handed over whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tracking/preview_chunk_reassembler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Tolvane::PreviewChunkReassembler;
    PreviewChunkReassembler reassembler;
    std::vector<std::uint8_t> jpeg;
    std::int64_t now = 0;
    std::size_t pos = 0;
    while (pos + 3 <= size) {
        now += static_cast<std::int64_t>(data[pos]) * 10'000'000;
        std::size_t length = static_cast<std::size_t>(data[pos + 1]) | (static_cast<std::size_t>(data[pos + 2]) << 8);
        pos += 3;
        if (length > size - pos) length = size - pos;
        const std::span<const std::uint8_t> datagram(data + pos, length);
        pos += length;

        (void)Tolvane::IsPreviewChunkDatagram(datagram);
        const Tolvane::PreviewChunkDecodeResult decoded = Tolvane::DecodePreviewChunk(datagram);
        if (!decoded.ok()) continue;
        const Tolvane::PreviewChunk& c = decoded.chunk;
        if (c.count == 0 || c.index >= c.count || c.count > PreviewChunkReassembler::kMaxChunks) std::abort();
        if (c.payload.data() != datagram.data() + Tolvane::kPreviewHeaderSize) std::abort();

        const auto outcome = reassembler.Add(c, now);
        if (reassembler.pendingCount() > PreviewChunkReassembler::kMaxPending) std::abort();
        if (reassembler.pendingBytes() > PreviewChunkReassembler::kMaxPending * PreviewChunkReassembler::kMaxImageBytes)
            std::abort();
        if (outcome == Tolvane::PreviewChunkOutcome::Completed) {
            const std::size_t bytes = reassembler.completed().bytes.size();
            if (bytes > PreviewChunkReassembler::kMaxImageBytes) std::abort();
            if (!reassembler.SwapCompleted(jpeg) || jpeg.size() != bytes) std::abort();
        }
    }
    reassembler.ExpireOlderThan(now + PreviewChunkReassembler::kMaxPartialAgeNanoseconds + 1);
    if (reassembler.pendingCount() != 0 || reassembler.pendingBytes() != 0) std::abort();
    return 0;
}

// Chunked JPEG previews: the chunk header rules, reassembly in index order whatever the arrival order,
// and the bounds (count change restarts, duplicates, four pending images, age, bytes per image).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pmp_datagram_builder.hpp"
#include "tracking/preview_chunk_reassembler.hpp"

namespace Tolvane {
namespace {

using pmptest::Chunk;
using Outcome = PreviewChunkOutcome;
using Reassembler = PreviewChunkReassembler;

constexpr std::int64_t kSecond = 1'000'000'000;

std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

PreviewChunk Make(std::uint32_t sequence, std::uint16_t index, std::uint16_t count,
                  const std::vector<std::uint8_t>& payload, std::uint16_t width = 0, std::uint16_t height = 0) {
    PreviewChunk c;
    c.sequence = sequence;
    c.index = index;
    c.count = count;
    c.width = width;
    c.height = height;
    c.payload = payload;
    return c;
}

std::vector<std::uint8_t> Head(std::vector<std::uint8_t> d, std::size_t n) {
    d.resize(n);
    return d;
}

std::string Completed(const Reassembler& r) {
    const auto bytes = r.completed().bytes;
    return {bytes.begin(), bytes.end()};
}

TEST(PreviewChunkDecode, HeaderRules) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> datagram;
        PreviewChunkDrop expected;
    };
    const std::vector<std::uint8_t> jpeg = Text("jpeg");
    const Case cases[] = {
        {"valid", Chunk(9, 1, 3, jpeg), PreviewChunkDrop::None},
        {"empty payload (20 bytes)", Chunk(9, 0, 1, {}), PreviewChunkDrop::None},
        {"19 bytes", Head(Chunk(9, 0, 1, {}), 19), PreviewChunkDrop::TooShort},
        {"magic", Chunk(9, 0, 1, jpeg, 4, 0, 0, "ORV1"), PreviewChunkDrop::BadMagic},
        {"version 3", Chunk(9, 0, 1, jpeg, 3), PreviewChunkDrop::BadVersion},
        {"version 5", Chunk(9, 0, 1, jpeg, 5), PreviewChunkDrop::BadVersion},
        {"count 0", Chunk(9, 0, 0, jpeg), PreviewChunkDrop::ZeroCount},
        {"index == count", Chunk(9, 3, 3, jpeg), PreviewChunkDrop::IndexOutOfRange},
        {"index above count", Chunk(9, 65535, 2, jpeg), PreviewChunkDrop::IndexOutOfRange},
        {"1024 chunks", Chunk(9, 1023, 1024, jpeg), PreviewChunkDrop::None},
        {"1025 chunks", Chunk(9, 0, 1025, jpeg), PreviewChunkDrop::TooManyChunks},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodePreviewChunk(c.datagram).drop, c.expected) << c.name;
    }

    const auto d = Chunk(0x01020304u, 2, 5, jpeg, 4, 640, 480);
    const PreviewChunkDecodeResult r = DecodePreviewChunk(d);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.chunk.sequence, 0x01020304u);
    EXPECT_EQ(r.chunk.index, 2);
    EXPECT_EQ(r.chunk.count, 5);
    EXPECT_EQ(r.chunk.width, 640);
    EXPECT_EQ(r.chunk.height, 480);
    EXPECT_EQ(std::string(r.chunk.payload.begin(), r.chunk.payload.end()), "jpeg");
}

TEST(PreviewChunkReassembler, JoinsInIndexOrderWhateverTheArrivalOrder) {
    Reassembler r;
    const auto a = Text("AAA"), b = Text("BB"), c = Text("C");
    EXPECT_EQ(r.Add(Make(4, 2, 3, c, 64, 48), 0), Outcome::Stored);
    EXPECT_EQ(r.Add(Make(4, 0, 3, a, 99, 99), 0), Outcome::Stored);
    EXPECT_EQ(r.Add(Make(4, 0, 3, Text("XXXX")), 0), Outcome::Duplicate);  // the first payload stays
    EXPECT_EQ(r.pendingCount(), 1);
    EXPECT_EQ(r.pendingBytes(), 4u);
    EXPECT_EQ(r.Add(Make(4, 1, 3, b), 0), Outcome::Completed);
    EXPECT_EQ(Completed(r), "AAABBC");
    EXPECT_EQ(r.completed().sequence, 4u);
    EXPECT_EQ(r.completed().width, 64);  // the size of the chunk that began the image
    EXPECT_EQ(r.completed().height, 48);
    EXPECT_EQ(r.pendingCount(), 0);

    // A late repeat of a finished image begins a new one rather than completing anything.
    EXPECT_EQ(r.Add(Make(4, 1, 3, b), 0), Outcome::Stored);

    std::vector<std::uint8_t> taken = Text("old buffer");
    EXPECT_TRUE(r.SwapCompleted(taken));
    EXPECT_EQ(std::string(taken.begin(), taken.end()), "AAABBC");
    EXPECT_TRUE(r.completed().bytes.empty());
    EXPECT_FALSE(r.SwapCompleted(taken));  // nothing waiting: the caller's bytes stay
    EXPECT_EQ(std::string(taken.begin(), taken.end()), "AAABBC");

    const PreviewChunkStats s = r.stats();
    EXPECT_EQ(s.stored, 3u);
    EXPECT_EQ(s.duplicates, 1u);
    EXPECT_EQ(s.completed, 1u);
}

TEST(PreviewChunkReassembler, ACountChangeRestartsTheImage) {
    Reassembler r;
    EXPECT_EQ(r.Add(Make(5, 0, 2, Text("x")), 0), Outcome::Stored);
    // Same sequence, three chunks now, with an index the two-chunk image has no slot for.
    EXPECT_EQ(r.Add(Make(5, 2, 3, Text("c")), 0), Outcome::Stored);
    EXPECT_EQ(r.stats().restarted, 1u);
    EXPECT_EQ(r.pendingCount(), 1);
    EXPECT_EQ(r.Add(Make(5, 0, 3, Text("a")), 0), Outcome::Stored);  // not a duplicate of the dropped "x"
    EXPECT_EQ(r.Add(Make(5, 1, 3, Text("b")), 0), Outcome::Completed);
    EXPECT_EQ(Completed(r), "abc");
}

TEST(PreviewChunkReassembler, AFifthPendingImagePushesOutTheOldest) {
    Reassembler r;
    for (std::uint32_t seq = 1; seq <= 5; ++seq) EXPECT_EQ(r.Add(Make(seq, 0, 2, Text("0")), 0), Outcome::Stored);
    EXPECT_EQ(r.pendingCount(), 4);
    EXPECT_EQ(r.stats().evicted, 1u);
    // Image 1 was dropped: its second chunk begins a new partial image, which pushes out image 2, whose
    // second chunk in turn pushes out image 3. Images 4 and 5 are still whole.
    EXPECT_EQ(r.Add(Make(1, 1, 2, Text("1")), 0), Outcome::Stored);
    EXPECT_EQ(r.Add(Make(2, 1, 2, Text("1")), 0), Outcome::Stored);
    EXPECT_EQ(r.Add(Make(4, 1, 2, Text("1")), 0), Outcome::Completed);
    EXPECT_EQ(r.Add(Make(5, 1, 2, Text("1")), 0), Outcome::Completed);
    EXPECT_EQ(r.Add(Make(3, 1, 2, Text("1")), 0), Outcome::Stored);
    EXPECT_EQ(r.stats().evicted, 3u);
}

TEST(PreviewChunkReassembler, PartialImagesOlderThanOneSecondAreDropped) {
    Reassembler r;
    ASSERT_EQ(r.Add(Make(1, 0, 2, Text("a")), 10 * kSecond), Outcome::Stored);
    // Exactly one second later the image is still there.
    EXPECT_EQ(r.Add(Make(1, 1, 2, Text("b")), 11 * kSecond), Outcome::Completed);

    ASSERT_EQ(r.Add(Make(2, 0, 2, Text("a")), 20 * kSecond), Outcome::Stored);
    EXPECT_EQ(r.Add(Make(2, 1, 2, Text("b")), 21 * kSecond + 1), Outcome::Stored);  // a new partial image
    EXPECT_EQ(r.stats().expired, 1u);

    // Expiry without a new chunk (the receive loop calls this on a timeout).
    r.ExpireOlderThan(23 * kSecond);
    EXPECT_EQ(r.pendingCount(), 0);
    EXPECT_EQ(r.pendingBytes(), 0u);
    EXPECT_EQ(r.stats().expired, 2u);
}

TEST(PreviewChunkReassembler, BytesPerImageAreCapped) {
    Reassembler r;
    // 8 MiB = 8,388,608 bytes hold 129 chunks of 65,000 bytes (8,385,000); the 130th would pass the cap.
    const std::vector<std::uint8_t> big(65000, 0x5A);
    for (int i = 0; i < 129; ++i) ASSERT_EQ(r.Add(Make(1, static_cast<std::uint16_t>(i), 200, big), 0), Outcome::Stored);
    EXPECT_EQ(r.pendingBytes(), 129u * 65000u);
    EXPECT_EQ(r.Add(Make(1, 129, 200, big), 0), Outcome::Oversized);
    EXPECT_EQ(r.pendingCount(), 0);  // the whole partial image went
    EXPECT_EQ(r.pendingBytes(), 0u);

    // An image of exactly the cap completes.
    const std::vector<std::uint8_t> half(Reassembler::kMaxImageBytes / 2, 1);
    EXPECT_EQ(r.Add(Make(2, 0, 2, half), 0), Outcome::Stored);
    EXPECT_EQ(r.Add(Make(2, 1, 2, half), 0), Outcome::Completed);
    EXPECT_EQ(r.completed().bytes.size(), Reassembler::kMaxImageBytes);
    // A single chunk above the cap never begins an image.
    const std::vector<std::uint8_t> tooBig(Reassembler::kMaxImageBytes + 1, 1);
    EXPECT_EQ(r.Add(Make(3, 0, 1, tooBig), 0), Outcome::Oversized);
    EXPECT_EQ(r.pendingCount(), 0);
}

TEST(PreviewChunkReassembler, InvalidChunksGivenDirectlyAreRefused) {
    Reassembler r;
    EXPECT_EQ(r.Add(Make(1, 0, 0, Text("a")), 0), Outcome::Invalid);
    EXPECT_EQ(r.Add(Make(1, 2, 2, Text("a")), 0), Outcome::Invalid);
    EXPECT_EQ(r.Add(Make(1, 0, 1025, Text("a")), 0), Outcome::Invalid);
    EXPECT_EQ(r.pendingCount(), 0);
    EXPECT_EQ(r.stats().invalid, 3u);
}

TEST(PreviewChunkReassembler, AFloodOfRandomChunksStaysBounded) {
    Reassembler r;
    std::mt19937 rng(1234);
    std::vector<std::uint8_t> payload(60000, 0x11);
    std::uint64_t adds = 0;
    std::int64_t now = 0;
    for (int i = 0; i < 20000; ++i) {
        const auto count = static_cast<std::uint16_t>(1 + rng() % 1100);  // some above the 1024 cap
        const auto index = static_cast<std::uint16_t>(rng() % (count + 2u));  // some out of range
        const auto seq = static_cast<std::uint32_t>(rng() % 8);
        const std::size_t size = rng() % payload.size();
        r.Add(Make(seq, index, count, {payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size)}), now);
        ++adds;
        now += 1'000'000;  // 1 ms per chunk
        ASSERT_LE(r.pendingCount(), Reassembler::kMaxPending);
        ASSERT_LE(r.pendingBytes(), static_cast<std::size_t>(Reassembler::kMaxPending) * Reassembler::kMaxImageBytes);
    }
    const PreviewChunkStats s = r.stats();
    EXPECT_EQ(s.stored + s.completed + s.duplicates + s.invalid + s.oversized, adds);
    EXPECT_GT(s.invalid, 0u);
    EXPECT_GT(s.restarted, 0u);
    EXPECT_GT(s.expired + s.evicted, 0u);

    r.Clear();
    EXPECT_EQ(r.pendingCount(), 0);
    EXPECT_EQ(r.pendingBytes(), 0u);
}

}  // namespace
}  // namespace Tolvane

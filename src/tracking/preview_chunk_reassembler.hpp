#pragma once
// Reassembly of chunked JPEG previews sent by the developer UDP senders (ports 5052 and 5054).
//
// Chunk datagram (little endian), the same on both ports:
//   0  4  magic "ORVP"
//   4  u16 version, must be 4
//   6  2 bytes, not read
//   8  u32 sequence of the JPEG image
//   12 u16 chunk index
//   14 u16 chunk count
//   16 u16 image width, 18 u16 image height (only the 5054 receiver uses them; 0 allowed)
//   20 the chunk payload: a slice of one JPEG image, in index order
//
// DecodePreviewChunk checks the layout and the count/index rule; it reads 20 bytes or more (a 20-byte
// chunk has an empty payload; the 5052 receiver only treats datagrams longer than 20 bytes as chunks and
// must check that itself, see IsPreviewChunkDatagram).
//
// PreviewChunkReassembler collects the chunks of up to kMaxPending images and hands out each image once
// all its chunks are in. Outside input, so every rule below bounds memory or rejects garbage:
//   - a chunk count of 0, an index not below the count, or a count above kMaxChunks is dropped;
//   - a chunk whose count differs from the pending image of the same sequence restarts that image (the
//     partial image is dropped and a new one begins with this chunk);
//   - a repeated chunk index is ignored (the first payload stays);
//   - an image whose stored payload bytes would exceed kMaxImageBytes is dropped whole;
//   - a partial image whose first chunk arrived more than kMaxPartialAge ago is dropped (checked on every
//     Add and on ExpireOlderThan);
//   - creating a fifth pending image drops the oldest one (by first arrival).
// Width and height are those of the chunk that began the image.
//
// Memory: storage is reused; after warm-up Add allocates nothing. At most kMaxPending x kMaxImageBytes
// of partial payload plus one completed image of kMaxImageBytes is held, whatever arrives.
//
// Threads: not synchronised; one thread (the receive thread, or whoever holds the owner's lock) calls
// Add/ExpireOlderThan/Clear/SwapCompleted. stats() may be read from any thread.
// Times are monotonic nanoseconds on any epoch (engine::Stopwatch::GetTimestamp() ticks).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Tolvane {

// Header fields and payload of one chunk datagram; the payload views the datagram.
struct PreviewChunk {
    std::uint32_t sequence = 0;
    std::uint16_t index = 0;
    std::uint16_t count = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::span<const std::uint8_t> payload;
};

enum class PreviewChunkDrop : std::uint8_t {
    None = 0,
    TooShort,         // fewer than 20 bytes
    BadMagic,         // not "ORVP"
    BadVersion,       // version other than 4
    ZeroCount,        // chunk count 0
    IndexOutOfRange,  // index >= count
    TooManyChunks,    // count > PreviewChunkReassembler::kMaxChunks
    Count_,           // number of values, for counter tables
};

struct PreviewChunkDecodeResult {
    PreviewChunkDrop drop = PreviewChunkDrop::None;  // None: `chunk` is valid
    PreviewChunk chunk;
    bool ok() const { return drop == PreviewChunkDrop::None; }
};

inline constexpr std::size_t kPreviewHeaderSize = 20;
inline constexpr std::uint16_t kPreviewProtocolVersion = 4;

// "ORVP" at the start and longer than the header: the 5052 receiver's test for a chunk datagram (every
// other datagram there is tried as a frame).
bool IsPreviewChunkDatagram(std::span<const std::uint8_t> datagram);

// Decodes a chunk datagram of at least 20 bytes (see the file comment). Never reads past the span.
PreviewChunkDecodeResult DecodePreviewChunk(std::span<const std::uint8_t> datagram);

// What Add did with a chunk.
enum class PreviewChunkOutcome : std::uint8_t {
    Stored,     // kept; the image is still incomplete
    Completed,  // kept and the image is complete: see completed() / SwapCompleted
    Duplicate,  // that index was already stored; ignored
    Invalid,    // count 0, index >= count or count > kMaxChunks; ignored
    Oversized,  // the image would exceed kMaxImageBytes; the whole partial image was dropped
};

// Counters since construction (or ResetStats). Each Add counts once in exactly one of stored, completed,
// duplicates, invalid, oversized; restarted, evicted and expired count images dropped on the way.
struct PreviewChunkStats {
    std::uint64_t stored = 0;
    std::uint64_t completed = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t invalid = 0;
    std::uint64_t oversized = 0;
    std::uint64_t restarted = 0;  // partial images dropped because a chunk announced another count
    std::uint64_t evicted = 0;    // partial images pushed out by a fifth pending image
    std::uint64_t expired = 0;    // partial images older than kMaxPartialAge
};

class PreviewChunkReassembler {
public:
    static constexpr int kMaxPending = 4;
    static constexpr int kMaxChunks = 1024;
    static constexpr std::size_t kMaxImageBytes = 8u * 1024u * 1024u;
    static constexpr std::int64_t kMaxPartialAgeNanoseconds = 1'000'000'000;

    // The image completed by the last Add that returned Completed.
    struct CompletedImage {
        std::uint32_t sequence = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        std::span<const std::uint8_t> bytes;  // the joined payloads
    };

    PreviewChunkReassembler();

    // Expires old partial images (relative to `nowNanoseconds`), then stores the chunk as the file
    // comment describes. The payload is copied.
    PreviewChunkOutcome Add(const PreviewChunk& chunk, std::int64_t nowNanoseconds);

    // Drops partial images whose first chunk arrived more than kMaxPartialAge before `nowNanoseconds`.
    void ExpireOlderThan(std::int64_t nowNanoseconds);

    // The newest completed image not yet swapped out (empty bytes when none). It stays until the next
    // completion replaces it, SwapCompleted or Clear; the byte view is valid until then.
    const CompletedImage& completed() const { return completed_; }
    // Exchanges the completed image's buffer with `other` (the caller's buffer becomes the next output
    // buffer, so capacity circulates without allocating). Returns false, leaving `other` untouched, when
    // no completed image is waiting. Afterwards completed() is empty.
    bool SwapCompleted(std::vector<std::uint8_t>& other);

    // Drops every partial image and the completed one (storage is kept).
    void Clear();

    int pendingCount() const;
    // Payload bytes held by partial images.
    std::size_t pendingBytes() const;
    PreviewChunkStats stats() const;
    void ResetStats();

private:
    struct Pending {
        bool used = false;
        std::uint32_t sequence = 0;
        std::uint16_t count = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        int received = 0;
        std::int64_t firstArrival = 0;
        std::uint64_t order = 0;           // creation order, for evicting the oldest
        std::vector<std::uint8_t> bytes;   // payloads in arrival order
        std::vector<std::uint32_t> offset; // per index: start in `bytes`, kEmpty when not received
        std::vector<std::uint32_t> length; // per index
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    Pending* Find(std::uint32_t sequence);
    Pending& Begin(const PreviewChunk& chunk, std::int64_t now);
    void Release(Pending& slot);
    void Complete(Pending& slot);

    struct Counters {
        std::atomic<std::uint64_t> stored{0}, completed{0}, duplicates{0}, invalid{0}, oversized{0},
            restarted{0}, evicted{0}, expired{0};
    };

    std::array<Pending, kMaxPending> slots_;
    std::uint64_t nextOrder_ = 0;
    std::vector<std::uint8_t> completedBytes_;
    bool hasCompleted_ = false;
    CompletedImage completed_;
    Counters counters_;
};

}  // namespace Tolvane

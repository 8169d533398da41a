/*
 * Rebuilds preview images from numbered datagram pieces that may arrive in any order, repeated or
 * not at all. DecodePreviewChunk checks the header and yields a chunk whose payload is still a
 * view into the datagram, so the datagram must live until Add has copied it. Add gathers the
 * payloads of one sequence in a slot in arrival order, and Complete joins them by index once all
 * are there. The finished image waits in a single buffer until SwapCompleted takes it, Clear drops
 * it or the next finished image overwrites it.
 */
#include "tracking/preview_chunk_reassembler.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Tolvane {

namespace {

constexpr std::uint8_t kMagic[4] = {'O', 'R', 'V', 'P'};

// Little-endian whatever the host's byte order: bytes 0x34, 0x12 read as 0x1234.
std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened to unsigned before shifting; a plain int shifted by 24 could run into the
// sign bit.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool HasMagic(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= 4 && std::memcmp(datagram.data(), kMagic, 4) == 0;
}

// Relaxed order is enough because no other data depends on a counter. A stats() snapshot may
// therefore mix moments when read during an Add.
void Bump(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

// Needs at least one payload byte, whereas DecodePreviewChunk also accepts a bare header and gives
// an empty payload.
bool IsPreviewChunkDatagram(std::span<const std::uint8_t> datagram) {
    return datagram.size() > kPreviewHeaderSize && HasMagic(datagram);
}

PreviewChunkDecodeResult DecodePreviewChunk(std::span<const std::uint8_t> datagram) {
    PreviewChunkDecodeResult result;
    if (datagram.size() < kPreviewHeaderSize) {
        result.drop = PreviewChunkDrop::TooShort;
        return result;
    }
    if (!HasMagic(datagram)) {
        result.drop = PreviewChunkDrop::BadMagic;
        return result;
    }
    const std::uint8_t* p = datagram.data();
    if (ReadU16(p + 4) != kPreviewProtocolVersion) {
        result.drop = PreviewChunkDrop::BadVersion;
        return result;
    }
    PreviewChunk& chunk = result.chunk;
    chunk.sequence = ReadU32(p + 8);
    chunk.index = ReadU16(p + 12);
    chunk.count = ReadU16(p + 14);
    chunk.width = ReadU16(p + 16);
    chunk.height = ReadU16(p + 18);
    chunk.payload = datagram.subspan(kPreviewHeaderSize);
    // The chunk is already filled in when one of these drops is set, so callers must look at drop
    // before using it.
    if (chunk.count == 0) {
        result.drop = PreviewChunkDrop::ZeroCount;
    } else if (chunk.index >= chunk.count) {
        result.drop = PreviewChunkDrop::IndexOutOfRange;
    } else if (chunk.count > PreviewChunkReassembler::kMaxChunks) {
        result.drop = PreviewChunkDrop::TooManyChunks;
    }
    return result;
}

PreviewChunkReassembler::PreviewChunkReassembler() {
    for (Pending& slot : slots_) {
        // Sized once for the largest allowed count, so any index that passes the checks in Add
        // fits.
        slot.offset.assign(kMaxChunks, kEmpty);
        slot.length.assign(kMaxChunks, 0);
    }
}

PreviewChunkReassembler::Pending* PreviewChunkReassembler::Find(std::uint32_t sequence) {
    for (Pending& slot : slots_)
        if (slot.used && slot.sequence == sequence) return &slot;
    return nullptr;
}

void PreviewChunkReassembler::Release(Pending& slot) {
    slot.used = false;
    slot.received = 0;
    slot.bytes.clear();  // keeps the capacity for the next image
}

// A free slot, else the oldest image's slot (evicted).
PreviewChunkReassembler::Pending& PreviewChunkReassembler::Begin(const PreviewChunk& chunk, std::int64_t now) {
    Pending* target = nullptr;
    for (Pending& slot : slots_) {
        if (!slot.used) {
            target = &slot;
            break;
        }
    }
    if (target == nullptr) {
        // The order counter is unique per image, so the oldest is clear even when arrival times
        // are equal.
        target = &*std::min_element(slots_.begin(), slots_.end(),
                                    [](const Pending& a, const Pending& b) { return a.order < b.order; });
        Release(*target);
        Bump(counters_.evicted);
    }
    Pending& slot = *target;
    slot.used = true;
    slot.sequence = chunk.sequence;
    slot.count = chunk.count;
    slot.width = chunk.width;
    slot.height = chunk.height;
    slot.received = 0;
    slot.firstArrival = now;
    slot.order = nextOrder_++;
    // Only the entries this image uses need resetting. Old lengths may stay, as each is rewritten
    // together with its offset.
    std::fill_n(slot.offset.begin(), chunk.count, kEmpty);
    return slot;
}

// Age runs from the first chunk, so later chunks do not prolong an image's life.
void PreviewChunkReassembler::ExpireOlderThan(std::int64_t nowNanoseconds) {
    for (Pending& slot : slots_) {
        if (slot.used && nowNanoseconds - slot.firstArrival > kMaxPartialAgeNanoseconds) {
            Release(slot);
            Bump(counters_.expired);
        }
    }
}

// The order of checks matters: expiry comes before the lookup so a late chunk cannot join an
// outdated image, and Begin comes after every rejection so a refused chunk never evicts another
// image. A finished image's slot is free again, so a repeated chunk then opens a new partial
// image; with a count of 1 it completes again.
PreviewChunkOutcome PreviewChunkReassembler::Add(const PreviewChunk& chunk, std::int64_t nowNanoseconds) {
    if (chunk.count == 0 || chunk.index >= chunk.count || chunk.count > kMaxChunks) {
        Bump(counters_.invalid);
        return PreviewChunkOutcome::Invalid;
    }
    ExpireOlderThan(nowNanoseconds);

    Pending* slot = Find(chunk.sequence);
    // The same sequence with another count is treated as a different image: the old pieces are
    // discarded and this chunk starts afresh.
    if (slot != nullptr && slot->count != chunk.count) {
        Release(*slot);
        Bump(counters_.restarted);
        slot = nullptr;
    }
    if (slot != nullptr && slot->offset[chunk.index] != kEmpty) {
        Bump(counters_.duplicates);
        return PreviewChunkOutcome::Duplicate;
    }
    const std::size_t held = slot != nullptr ? slot->bytes.size() : 0;
    // held never exceeds the cap because this test guards each append, so the subtraction cannot
    // wrap. One chunk too many discards the whole partial image.
    if (chunk.payload.size() > kMaxImageBytes - held) {
        if (slot != nullptr) Release(*slot);
        Bump(counters_.oversized);
        return PreviewChunkOutcome::Oversized;
    }
    if (slot == nullptr) slot = &Begin(chunk, nowNanoseconds);

    std::vector<std::uint8_t>& bytes = slot->bytes;
    const std::size_t needed = bytes.size() + chunk.payload.size();
    if (needed > bytes.capacity()) {
        // Grow geometrically but never past the per-image cap, so a slot holds at most kMaxImageBytes.
        bytes.reserve(std::min(kMaxImageBytes, std::max(needed, bytes.capacity() * 2)));
    }
    // The current size is where this payload will start, so it must be recorded before the insert.
    // An empty payload also gets an offset and so counts as received.
    slot->offset[chunk.index] = static_cast<std::uint32_t>(bytes.size());
    slot->length[chunk.index] = static_cast<std::uint32_t>(chunk.payload.size());
    bytes.insert(bytes.end(), chunk.payload.begin(), chunk.payload.end());
    ++slot->received;

    if (slot->received < slot->count) {
        Bump(counters_.stored);
        return PreviewChunkOutcome::Stored;
    }
    Complete(*slot);
    Bump(counters_.completed);
    return PreviewChunkOutcome::Completed;
}

// Joins the payloads in index order into the completed buffer and frees the slot.
void PreviewChunkReassembler::Complete(Pending& slot) {
    // If chunk 1 (5 bytes) came before chunk 0 (3 bytes), their offsets are 0 and 5; the loop
    // copies 3 bytes from offset 5, then 5 bytes from offset 0.
    completedBytes_.resize(slot.bytes.size());
    std::size_t at = 0;
    for (int i = 0; i < slot.count; ++i) {
        const std::uint32_t length = slot.length[i];
        // Skipping empty pieces avoids calling memcpy with a null pointer when the vectors hold
        // nothing.
        if (length != 0) std::memcpy(completedBytes_.data() + at, slot.bytes.data() + slot.offset[i], length);
        at += length;
    }
    hasCompleted_ = true;
    completed_.sequence = slot.sequence;
    completed_.width = slot.width;
    completed_.height = slot.height;
    // Taken after the resize, which may have moved the storage.
    completed_.bytes = std::span<const std::uint8_t>(completedBytes_.data(), completedBytes_.size());
    Release(slot);
}

// Exchanges buffers instead of copying: the caller's old storage is emptied and reused for the
// next image. completed_ is reset because its span now points into the caller's vector. With no
// image waiting, other is left untouched.
bool PreviewChunkReassembler::SwapCompleted(std::vector<std::uint8_t>& other) {
    if (!hasCompleted_) return false;
    std::swap(completedBytes_, other);
    completedBytes_.clear();
    hasCompleted_ = false;
    completed_ = CompletedImage{};
    return true;
}

// Drops partial and finished images but keeps the statistics.
void PreviewChunkReassembler::Clear() {
    for (Pending& slot : slots_)
        if (slot.used) Release(slot);
    completedBytes_.clear();
    hasCompleted_ = false;
    completed_ = CompletedImage{};
}

int PreviewChunkReassembler::pendingCount() const {
    return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const Pending& s) { return s.used; }));
}

std::size_t PreviewChunkReassembler::pendingBytes() const {
    std::size_t total = 0;
    for (const Pending& slot : slots_)
        if (slot.used) total += slot.bytes.size();
    return total;
}

PreviewChunkStats PreviewChunkReassembler::stats() const {
    PreviewChunkStats s;
    s.stored = counters_.stored.load(std::memory_order_relaxed);
    s.completed = counters_.completed.load(std::memory_order_relaxed);
    s.duplicates = counters_.duplicates.load(std::memory_order_relaxed);
    s.invalid = counters_.invalid.load(std::memory_order_relaxed);
    s.oversized = counters_.oversized.load(std::memory_order_relaxed);
    s.restarted = counters_.restarted.load(std::memory_order_relaxed);
    s.evicted = counters_.evicted.load(std::memory_order_relaxed);
    s.expired = counters_.expired.load(std::memory_order_relaxed);
    return s;
}

void PreviewChunkReassembler::ResetStats() {
    for (auto* c : {&counters_.stored, &counters_.completed, &counters_.duplicates, &counters_.invalid,
                    &counters_.oversized, &counters_.restarted, &counters_.evicted, &counters_.expired})
        c->store(0, std::memory_order_relaxed);
}

}  // namespace Tolvane

#pragma once
// OSC 1.0 messages and bundles, built by the senders and encoded by the OSC client (osc_client.hpp).
//
// Wire rules (all numbers big-endian):
//   - string: its UTF-8 bytes, then 1 to 4 NUL bytes so the length is a multiple of 4 (always at
//     least one NUL);
//   - message: address string, type-tag string ("," then one tag per argument), the arguments;
//     arguments: 'f' float32 (bits as given, so -0 stays -0 and NaN keeps its payload), 'i' int32,
//     's' string;
//   - bundle: the string "#bundle", a 64-bit time tag, then per element a 32-bit size and a message.
//     Time tag 1 means "immediately".
// Nothing here checks addresses or strings: a NUL inside a string ends it for a receiver. Builders
// reuse their storage, so a message or bundle refilled every frame with the same shape allocates
// nothing after the first frame. Senders of float-only bundles write them straight in wire form with
// BundleWriter and a table of FloatMessageHead (the same bytes, without the intermediate messages).
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace osc {

// OSC time tag meaning "immediately".
inline constexpr std::uint64_t kImmediately = 1;
// Size of "#bundle" plus the time tag.
inline constexpr std::size_t kBundleHeaderBytes = 16;

// Length of a string of `length` bytes once padded: (length with its low two bits cleared) + 4.
constexpr std::size_t PaddedLength(std::size_t length) { return (length & ~std::size_t{3}) + 4; }

// Low-level writers into a buffer the caller has sized; each returns the position after what it wrote.
inline std::size_t WriteU32(std::uint8_t* out, std::size_t pos, std::uint32_t v) {
    // One swapped 32-bit store (the compiler turns four byte stores into poor code).
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(out + pos, &v, sizeof v);
    return pos + 4;
}
inline std::size_t WriteFloat(std::uint8_t* out, std::size_t pos, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return WriteU32(out, pos, bits);
}
// The bytes of `s` and its NUL padding (PaddedLength(s.size()) bytes).
inline std::size_t WriteString(std::uint8_t* out, std::size_t pos, std::string_view s) {
    const std::size_t end = pos + PaddedLength(s.size());
    // The padding (1 to 4 bytes) lies within the last 4 bytes: zero those, then copy the string over.
    std::memset(out + end - 4, 0, 4);
    std::memcpy(out + pos, s.data(), s.size());
    return end;
}
// "#bundle" and the time tag.
std::size_t WriteBundleHeader(std::uint8_t* out, std::size_t pos, std::uint64_t timeTag = kImmediately);

class Message {
public:
    Message() = default;
    explicit Message(std::string_view address) { Reset(address); }

    // Sets the address and drops the arguments (storage kept).
    void Reset(std::string_view address);

    Message& AddFloat(float value) {
        tags_.push_back('f');
        WriteFloat(Grow(4), 0, value);
        return *this;
    }
    Message& AddInt(std::int32_t value);
    Message& AddString(std::string_view value);

    const std::string& address() const { return address_; }
    // "," followed by one tag per argument.
    const std::string& typeTags() const { return tags_; }
    int argumentCount() const { return static_cast<int>(tags_.size()) - 1; }

    // Bytes of the encoded message.
    std::size_t EncodedSize() const {
        return PaddedLength(address_.size()) + PaddedLength(tags_.size()) + argsSize_;
    }
    // Writes the message at out[pos..]; the caller guarantees EncodedSize() bytes of room. Returns the
    // position after it.
    std::size_t EncodeTo(std::uint8_t* out, std::size_t pos) const;

private:
    std::string address_;
    std::string tags_ = ",";
    // `n` more argument bytes at the end; returns where they start. The storage only grows, so a
    // message refilled with the same shape does no resizing.
    std::uint8_t* Grow(std::size_t n) {
        if (args_.size() - argsSize_ < n) args_.resize(argsSize_ + n > 2 * args_.size() ? argsSize_ + n : 2 * args_.size());
        std::uint8_t* at = args_.data() + argsSize_;
        argsSize_ += n;
        return at;
    }

    std::vector<std::uint8_t> args_;  // storage of the arguments, already in wire form
    std::size_t argsSize_ = 0;        // bytes of args_ in use
};

class Bundle {
public:
    // Drops the messages (their storage is kept for reuse) and sets the time tag.
    void Clear(std::uint64_t timeTag = kImmediately);
    // Appends a message with this address and no arguments, reusing a slot of an earlier frame.
    Message& AddMessage(std::string_view address);

    std::uint64_t timeTag() const { return timeTag_; }
    int messageCount() const { return count_; }
    const Message& message(int index) const { return messages_[static_cast<std::size_t>(index)]; }

    // 16 + the sum of (4 + message size).
    std::size_t EncodedSize() const;
    // Encodes into `out`, resized to EncodedSize() (capacity kept between calls).
    void EncodeTo(std::vector<std::uint8_t>& out) const;

private:
    std::vector<Message> messages_;
    int count_ = 0;
    std::uint64_t timeTag_ = kImmediately;
};

// The constant start of a bundle element with `Floats` (at least one) float32 arguments: the element's 32-bit size,
// the padded address and the padded type tags ("," and one 'f' per float). Made at compile time only
// (an address and tags longer than MaxBytes allow do not compile), so a sender keeps a table of them
// and every frame copies bytes instead of encoding addresses and tags again.
template <int Floats>
class FloatMessageHead {
public:
    static constexpr std::size_t MaxBytes = 128;  // a multiple of 16: BundleWriter copies 16 at a time
    static_assert(Floats > 0);

    consteval explicit FloatMessageHead(std::string_view address) {
        const std::size_t addressEnd = 4 + PaddedLength(address.size());
        constexpr std::size_t tagCount = 1 + static_cast<std::size_t>(Floats);
        size_ = addressEnd + PaddedLength(tagCount);
        const std::size_t element = size_ - 4 + 4 * static_cast<std::size_t>(Floats);
        for (int shift = 24, i = 0; i < 4; ++i, shift -= 8) bytes_[i] = static_cast<std::uint8_t>(element >> shift);
        for (std::size_t i = 0; i < address.size(); ++i) bytes_[4 + i] = static_cast<std::uint8_t>(address[i]);
        bytes_[addressEnd] = ',';
        for (std::size_t i = 1; i < tagCount; ++i) bytes_[addressEnd + i] = 'f';
    }

    // Bytes of the head (size, address, tags); the element adds 4 per float.
    constexpr std::size_t size() const { return size_; }
    // MaxBytes bytes: the head, then zeros.
    constexpr const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::array<std::uint8_t, MaxBytes> bytes_{};  // zero past the text: the padding NULs
    std::size_t size_ = 0;
};

// A bundle of float messages written straight in wire form into one reused buffer (the bytes Bundle
// plus EncodeTo produce, without the intermediate messages). The buffer only grows, so a bundle
// refilled every frame with the same shape allocates nothing after the first frame.
class BundleWriter {
public:
    // Starts a new bundle: "#bundle" and the time tag.
    void Begin(std::uint64_t timeTag = kImmediately) {
        size_ = 0;
        count_ = 0;
        WriteBundleHeader(Grow(kBundleHeaderBytes), 0, timeTag);
    }
    // Appends a message with the head's address and `values` (bits as given).
    template <int N>
    void Add(const FloatMessageHead<N>& head, const float (&values)[N]) {
        const std::size_t headBytes = head.size();
        std::uint8_t* at = Grow(headBytes + 4 * static_cast<std::size_t>(N));
        // Whole 16-byte blocks of the head: what lands past it is overwritten by the floats, or lies
        // in the slack Grow keeps beyond the end.
        for (std::size_t k = 0; k < headBytes; k += 16) std::memcpy(at + k, head.data() + k, 16);
        at += headBytes;
        for (std::size_t i = 0; i < static_cast<std::size_t>(N); ++i) WriteFloat(at, 4 * i, values[i]);
        ++count_;
    }

    int messageCount() const { return count_; }
    // The encoded bundle.
    std::span<const std::uint8_t> bytes() const { return {buffer_.data(), size_}; }

private:
    static constexpr std::size_t kSlack = 16;
    // `n` more bytes at the end (with kSlack writable bytes after them); returns where they start.
    std::uint8_t* Grow(std::size_t n) {
        if (buffer_.size() - size_ < n + kSlack) {
            const std::size_t need = size_ + n + kSlack;
            buffer_.resize(need > 2 * buffer_.size() ? need : 2 * buffer_.size());
        }
        std::uint8_t* at = buffer_.data() + size_;
        size_ += n;
        return at;
    }

    std::vector<std::uint8_t> buffer_;
    std::size_t size_ = 0;
    int count_ = 0;
};

}  // namespace osc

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
// nothing after the first frame.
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
    out[pos] = static_cast<std::uint8_t>(v >> 24);
    out[pos + 1] = static_cast<std::uint8_t>(v >> 16);
    out[pos + 2] = static_cast<std::uint8_t>(v >> 8);
    out[pos + 3] = static_cast<std::uint8_t>(v);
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

}  // namespace osc

/*
 * Encodes messages and bundles by one pattern: the size is computed first, the buffer is sized
 * once, and each writer returns the position where the next one starts. Arguments are turned into
 * wire form as they are added, so encoding a message is two padded strings and one block copy.
 */
#include "output/osc_message.hpp"

namespace osc {

std::size_t WriteBundleHeader(std::uint8_t* out, std::size_t pos, std::uint64_t timeTag) {
    pos = WriteString(out, pos, "#bundle");
    // High word first gives the 64-bit tag in big-endian order: kImmediately goes out as 0, then
    // 1.
    pos = WriteU32(out, pos, static_cast<std::uint32_t>(timeTag >> 32));
    return WriteU32(out, pos, static_cast<std::uint32_t>(timeTag));
}

void Message::Reset(std::string_view address) {
    // Builders refill the same addresses every frame: skip the copy when it is unchanged.
    if (std::string_view(address_) != address) address_.assign(address);
    if (tags_.empty()) {
        tags_.push_back(',');
    } else {
        tags_.resize(1);  // tags_ always starts with ','
    }
    argsSize_ = 0;
}

Message& Message::AddInt(std::int32_t value) {
    tags_.push_back('i');
    WriteU32(Grow(4), 0, static_cast<std::uint32_t>(value));
    return *this;
}

Message& Message::AddString(std::string_view value) {
    tags_.push_back('s');
    WriteString(Grow(PaddedLength(value.size())), 0, value);
    return *this;
}

std::size_t Message::EncodeTo(std::uint8_t* out, std::size_t pos) const {
    pos = WriteString(out, pos, address_);
    pos = WriteString(out, pos, tags_);
    // args_ can be longer than argsSize_, and with no arguments its data() may be null, which
    // memcpy does not accept even for zero bytes.
    if (argsSize_ > 0) std::memcpy(out + pos, args_.data(), argsSize_);
    return pos + argsSize_;
}

void Bundle::Clear(std::uint64_t timeTag) {
    count_ = 0;
    timeTag_ = timeTag;
}

// The returned reference holds only until the next AddMessage, since growing messages_ can move
// its elements.
Message& Bundle::AddMessage(std::string_view address) {
    if (static_cast<std::size_t>(count_) == messages_.size()) messages_.emplace_back();
    Message& m = messages_[static_cast<std::size_t>(count_++)];
    m.Reset(address);
    return m;
}

std::size_t Bundle::EncodedSize() const {
    std::size_t size = kBundleHeaderBytes;
    for (int i = 0; i < count_; ++i) size += 4 + messages_[static_cast<std::size_t>(i)].EncodedSize();
    return size;
}

void Bundle::EncodeTo(std::vector<std::uint8_t>& out) const {
    out.resize(EncodedSize());
    std::uint8_t* data = out.data();
    std::size_t pos = WriteBundleHeader(data, 0, timeTag_);
    for (int i = 0; i < count_; ++i) {
        const Message& m = messages_[static_cast<std::size_t>(i)];
        pos = WriteU32(data, pos, static_cast<std::uint32_t>(m.EncodedSize()));
        pos = m.EncodeTo(data, pos);
    }
}

}  // namespace osc

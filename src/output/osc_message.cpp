#include "output/osc_message.hpp"

namespace osc {

std::size_t WriteBundleHeader(std::uint8_t* out, std::size_t pos, std::uint64_t timeTag) {
    pos = WriteString(out, pos, "#bundle");
    pos = WriteU32(out, pos, static_cast<std::uint32_t>(timeTag >> 32));
    return WriteU32(out, pos, static_cast<std::uint32_t>(timeTag));
}

void Message::Reset(std::string_view address) {
    address_.assign(address);
    tags_.assign(1, ',');
    args_.clear();
}

Message& Message::AddFloat(float value) {
    tags_.push_back('f');
    const std::size_t pos = args_.size();
    args_.resize(pos + 4);
    WriteFloat(args_.data(), pos, value);
    return *this;
}

Message& Message::AddInt(std::int32_t value) {
    tags_.push_back('i');
    const std::size_t pos = args_.size();
    args_.resize(pos + 4);
    WriteU32(args_.data(), pos, static_cast<std::uint32_t>(value));
    return *this;
}

Message& Message::AddString(std::string_view value) {
    tags_.push_back('s');
    const std::size_t pos = args_.size();
    args_.resize(pos + PaddedLength(value.size()));
    WriteString(args_.data(), pos, value);
    return *this;
}

std::size_t Message::EncodeTo(std::uint8_t* out, std::size_t pos) const {
    pos = WriteString(out, pos, address_);
    pos = WriteString(out, pos, tags_);
    if (!args_.empty()) std::memcpy(out + pos, args_.data(), args_.size());
    return pos + args_.size();
}

void Bundle::Clear(std::uint64_t timeTag) {
    count_ = 0;
    timeTag_ = timeTag;
}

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

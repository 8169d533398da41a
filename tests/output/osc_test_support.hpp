#pragma once
// Test helpers for the OSC outputs: a strict OSC 1.0 decoder written from the protocol text (it shares
// nothing with the encoders under test), a loopback receiver, and a scene with the default avatar as the
// main scene holds it ("robot" under "model").
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"
#include "platform/net/udp_socket.hpp"

namespace osctest {

inline std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

struct Arg {
    char tag = 0;
    std::uint32_t bits = 0;  // 'f' and 'i'
    std::string text;        // 's'
    float f() const {
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
};

struct Msg {
    std::string address;
    std::string tags;  // without the leading ','
    std::vector<Arg> args;
    // The float arguments, in order.
    std::vector<float> floats() const {
        std::vector<float> out;
        for (const Arg& a : args)
            if (a.tag == 'f') out.push_back(a.f());
        return out;
    }
};

struct Packet {
    bool bundle = false;
    std::uint64_t timeTag = 0;
    std::vector<Msg> messages;
};

// Strict reader: every string NUL-terminated and zero-padded to 4, every size a multiple of 4 that
// ends exactly at the element's end, no bytes left over. Empty on any violation.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    std::optional<std::uint32_t> U32() {
        if (n_ - pos_ < 4) return std::nullopt;
        const std::uint32_t v = (std::uint32_t{p_[pos_]} << 24) | (std::uint32_t{p_[pos_ + 1]} << 16) |
                                (std::uint32_t{p_[pos_ + 2]} << 8) | std::uint32_t{p_[pos_ + 3]};
        pos_ += 4;
        return v;
    }
    std::optional<std::string> String() {
        std::size_t end = pos_;
        while (end < n_ && p_[end] != 0) ++end;
        if (end == n_) return std::nullopt;
        std::string s(reinterpret_cast<const char*>(p_ + pos_), end - pos_);
        std::size_t next = end + 1;
        while (next % 4 != 0) {
            if (next >= n_ || p_[next] != 0) return std::nullopt;
            ++next;
        }
        pos_ = next;
        return s;
    }
    std::size_t pos() const { return pos_; }
    std::size_t size() const { return n_; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

inline std::optional<Msg> DecodeMessage(const std::uint8_t* data, std::size_t size) {
    if (size % 4 != 0) return std::nullopt;
    Reader r(data, size);
    Msg m;
    auto address = r.String();
    auto tags = r.String();
    if (!address || !tags || address->empty() || (*address)[0] != '/' || tags->empty() || (*tags)[0] != ',')
        return std::nullopt;
    m.address = *address;
    m.tags = tags->substr(1);
    for (char tag : m.tags) {
        Arg a;
        a.tag = tag;
        if (tag == 'f' || tag == 'i') {
            auto v = r.U32();
            if (!v) return std::nullopt;
            a.bits = *v;
        } else if (tag == 's') {
            auto s = r.String();
            if (!s) return std::nullopt;
            a.text = *s;
        } else {
            return std::nullopt;
        }
        m.args.push_back(a);
    }
    if (r.pos() != size) return std::nullopt;
    return m;
}

inline std::optional<Packet> Decode(const std::vector<std::uint8_t>& bytes) {
    Packet packet;
    static const std::uint8_t kBundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), kBundle, 8) == 0) {
        packet.bundle = true;
        Reader r(bytes.data() + 8, bytes.size() - 8);
        auto hi = r.U32();
        auto lo = r.U32();
        if (!hi || !lo) return std::nullopt;
        packet.timeTag = (std::uint64_t{*hi} << 32) | *lo;
        std::size_t pos = 16;
        while (pos < bytes.size()) {
            Reader sizeReader(bytes.data() + pos, bytes.size() - pos);
            auto elementSize = sizeReader.U32();
            if (!elementSize || *elementSize % 4 != 0 || *elementSize > bytes.size() - pos - 4) return std::nullopt;
            auto m = DecodeMessage(bytes.data() + pos + 4, *elementSize);
            if (!m) return std::nullopt;
            packet.messages.push_back(*m);
            pos += 4 + *elementSize;
        }
        return packet;
    }
    auto m = DecodeMessage(bytes.data(), bytes.size());
    if (!m) return std::nullopt;
    packet.messages.push_back(*m);
    return packet;
}

// Golden frames: tests/output/golden/<name>, one datagram per line as lower-case hex. A mismatch
// writes the actual frame to /tmp/<name>.actual for inspection.
inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline void ExpectGolden(const std::string& name, const std::vector<std::vector<std::uint8_t>>& datagrams) {
    const std::string file = __FILE__;
    std::ifstream in(file.substr(0, file.find_last_of('/')) + "/golden/" + name);
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string actual;
    for (const auto& d : datagrams) actual += Hex(d) + "\n";
    if (actual != golden) std::ofstream("/tmp/" + name + ".actual") << actual;
    EXPECT_TRUE(actual == golden) << name << " differs from the golden frame; actual in /tmp/" << name << ".actual";
}

// A UDP socket bound to a loopback address on a system-chosen port.
class Receiver {
public:
    explicit Receiver(const char* address = "127.0.0.1") {
        const auto endpoint = net::Endpoint::Parse(address, 0);
        EXPECT_TRUE(endpoint.has_value());
        EXPECT_TRUE(socket_.Open(endpoint->address.family())) << socket_.lastError();
        EXPECT_TRUE(socket_.Bind(*endpoint)) << socket_.lastError();
        EXPECT_TRUE(socket_.SetReceiveTimeout(3000));
        local_ = *socket_.localEndpoint();
    }
    int port() const { return local_.port; }

    // The next datagram, or empty when none came within the (generous) receive timeout.
    std::optional<std::vector<std::uint8_t>> Next() {
        std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);
        const net::ReceiveResult r = socket_.ReceiveFrom(buffer);
        if (r.status != net::ReceiveStatus::Received) return std::nullopt;
        buffer.resize(r.bytes);
        return buffer;
    }
    // Every datagram that arrived before a marker sent now from another socket (loopback keeps the
    // order), so "nothing was sent" needs no waiting.
    std::vector<std::vector<std::uint8_t>> Drain() {
        net::UdpSocket marker;
        EXPECT_TRUE(marker.Open(local_.address.family()));
        const std::vector<std::uint8_t> mark = {'m', 'a', 'r', 'k'};
        EXPECT_EQ(marker.SendTo(local_, mark), net::SendStatus::Sent);
        std::vector<std::vector<std::uint8_t>> got;
        for (;;) {
            auto d = Next();
            if (!d) {
                ADD_FAILURE() << "the marker datagram never arrived";
                break;
            }
            if (*d == mark) break;
            got.push_back(std::move(*d));
        }
        return got;
    }

private:
    net::UdpSocket socket_;
    net::Endpoint local_;
};

// A World with the default avatar instanced as "robot" under the root "model", at the origin.
class AvatarScene : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr) << engine::DefaultAvatarAssetPath();
        model = engine::GameObject::Create("model");
        robot = prefab->Instantiate("robot", model->transform());
        ASSERT_NE(robot, nullptr);
        rig = robot->GetComponent<engine::Animator>();
        ASSERT_NE(rig, nullptr);
    }
    engine::Transform* Bone(engine::HumanBodyBones b) const { return rig->GetBoneTransform(b); }
    // One frame of 1/60 s.
    void Frame() { world.Step(1.0 / 60.0); }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::GameObject* model = nullptr;
    engine::GameObject* robot = nullptr;
    engine::Animator* rig = nullptr;
};

}  // namespace osctest

#pragma once
// Shared pieces of the Live Link Face, JSON skeleton and SteamVR sender tests: a loopback receiver, the
// independent Python decoder, golden files, and a scene with the default avatar in a fixed pose.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tolvane_manager.hpp"
#include "face/face_cap_result.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"
#include "platform/net/udp_socket.hpp"

namespace udpjson_test {

inline std::string TestDir() {
    std::string file = __FILE__;
    return file.substr(0, file.find_last_of('/'));
}

// A UDP socket bound to an ephemeral loopback port.
class LoopbackReceiver {
public:
    explicit LoopbackReceiver(net::AddressFamily family = net::AddressFamily::IPv4) {
        const net::IpAddress any = family == net::AddressFamily::IPv4 ? net::IpAddress::LoopbackV4()
                                                                      : net::IpAddress::LoopbackV6();
        ok_ = socket_.Open(family) && socket_.Bind({any, 0});
        if (ok_) port_ = socket_.localEndpoint()->port;
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }

    // The next datagram, or nothing within `timeoutMs`.
    std::optional<std::vector<std::uint8_t>> Receive(int timeoutMs = 2000) {
        socket_.SetReceiveTimeout(timeoutMs);
        std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);
        const net::ReceiveResult r = socket_.ReceiveFrom(buffer);
        if (r.status != net::ReceiveStatus::Received) return std::nullopt;
        buffer.resize(r.bytes);
        return buffer;
    }
    // Counts what is waiting now (each wait short, since the sends happened before).
    int Drain() {
        int n = 0;
        while (Receive(50)) ++n;
        return n;
    }

private:
    net::UdpSocket socket_;
    bool ok_ = false;
    int port_ = 0;
};

// Runs tests/output/decoders/udp_decode.py on a datagram. Empty when python3 cannot run at all.
struct Decoded {
    int status = -1;
    nlohmann::json doc;
};

inline bool PythonAvailable() {
    static const bool available = std::system("python3 -c pass >/dev/null 2>&1") == 0;
    return available;
}

inline Decoded Decode(const char* kind, const std::vector<std::uint8_t>& datagram) {
    Decoded out;
    char path[] = "/tmp/udpjson_datagram_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return out;
    const ssize_t written = ::write(fd, datagram.data(), datagram.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(datagram.size())) return out;
    const std::string command = "python3 '" + TestDir() + "/decoders/udp_decode.py' " + kind + " " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    if (pipe != nullptr) {
        char chunk[4096];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
        const int rc = ::pclose(pipe);
        out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    ::unlink(path);
    if (out.status == 0) out.doc = nlohmann::json::parse(text, nullptr, false);
    return out;
}

inline std::string ReadGolden(const std::string& name) {
    std::ifstream in(TestDir() + "/golden/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Hex text (two lower-case digits per byte, any white space ignored) to bytes.
inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

inline std::string ToHex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        s.push_back(digits[bytes[i] >> 4]);
        s.push_back(digits[bytes[i] & 15]);
        if (i % 32 == 31) s.push_back('\n');
    }
    return s;
}

// The main scene's output side: "TolvaneManager" with the manager, and "robot" (the default avatar) under
// "model" carrying the face store. The pose is the bind pose until Pose() is called.
class AvatarScene {
public:
    AvatarScene() {
        manager = engine::GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        manager->applySettingsAtStart = false;  // a holder of shared state only
        model = engine::GameObject::Create("model");
        auto prefab = engine::AvatarPrefab::Default();
        if (prefab != nullptr) robot = prefab->Instantiate("robot", model->transform());
        if (robot != nullptr) {
            animator = robot->GetComponent<engine::Animator>();
            face = robot->AddComponent<Tolvane::FaceCapResult>();
        }
        manager->model = model;
        manager->robot = robot;
    }
    bool ok() const { return animator != nullptr; }

    engine::Transform* Bone(engine::HumanBodyBones b) const { return animator->GetBoneTransform(b); }

    // The fixed pose of the golden frames: a few bones turned by hand (degrees, engine Euler order).
    void Pose() const {
        using B = engine::HumanBodyBones;
        const struct {
            B bone;
            engine::Vector3 euler;
        } turns[] = {
            {B::Hips, {0.0f, 10.0f, 0.0f}},
            {B::Spine, {8.0f, 0.0f, 0.0f}},
            {B::Head, {-10.0f, 20.0f, 5.0f}},
            {B::LeftUpperArm, {0.0f, 0.0f, 60.0f}},
            {B::RightUpperArm, {0.0f, 0.0f, -60.0f}},
            {B::LeftLowerArm, {0.0f, 30.0f, 0.0f}},
            {B::LeftIndexIntermediate, {0.0f, 0.0f, 45.0f}},
            {B::RightMiddleProximal, {0.0f, -25.0f, 0.0f}},
            {B::LeftThumbIntermediate, {0.0f, 20.0f, 0.0f}},
            {B::LeftUpperLeg, {-20.0f, 0.0f, 0.0f}},
            {B::RightLowerLeg, {35.0f, 0.0f, 0.0f}},
        };
        for (const auto& t : turns) Bone(t.bone)->SetLocalRotation(engine::Quaternion::Euler(t.euler));
    }

    // The fixed face: a few channels set, the rest absent (read as 0).
    void Face() const {
        face->values["EyeBlinkLeft"] = 1.0f;
        face->values["JawOpen"] = 0.25f;
        face->values["MouthSmileRight"] = 0.123456789f;
        face->values["BrowInnerUp"] = 0.5f;
        face->values["TongueOut"] = 0.75f;
        face->values["HeadYaw"] = 12.0f;  // a rotation channel: never sent by Live Link Face
    }

    engine::World world;
    TolvaneManager* manager = nullptr;
    engine::GameObject* model = nullptr;
    engine::GameObject* robot = nullptr;
    engine::Animator* animator = nullptr;
    Tolvane::FaceCapResult* face = nullptr;
};

}  // namespace udpjson_test

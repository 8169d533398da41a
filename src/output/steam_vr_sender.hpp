#pragma once
// SteamVR driver output ("SteamVR"): eleven virtual devices (headset, two controllers, eight trackers)
// and the curl and splay of all ten fingers, packed into one 576-byte little-endian datagram per late
// frame (execution order 31200, after the full-body blender has written the output avatar).
//
// The devices follow anchor objects the sender places under bones of `model` (the default output
// avatar): found by name under their bone, or made with the default offsets of the device table. The
// headset anchor sits under a holder object that cancels the head bone's local scale. Poses are sent
// relative to the avatar's facing (yaw), in a right-handed frame; with the manager's mirroring on, left
// and right devices and hands trade places. In hybrid mode (settings `steamVRMode` 1) positions scale by
// `realHeight` / 1.8 and the head is raw; otherwise the head goes through a One Euro filter.
//
// Targets: SetTarget with a text that is not an IP literal means the IPv4 loopback address; a port
// outside 1..65535 sends nothing (logged once until another target is set) and leaves the enabled state
// alone. The socket (of the endpoint's family, IPv6 dual stack) is made on the first send and closed on
// disable, on resume from a pause and on destruction; a send error loses that packet (the first of a
// streak is logged, as is a socket that cannot be made), a closed socket is dropped and made again on
// the next frame.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "filters/generic_one_euro_filter.hpp"
#include "output/target_refusal.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/net/udp_socket.hpp"

class TolvaneManager;

// Curl and splay of one hand's fingers from the world positions of its 21 joints (laid out as the 21
// hand landmarks: 0 the hand, then per finger thumb to little the proximal, intermediate and distal
// joints and the distal joint again). Curl: 0 open to 1 closed, from the bend at the middle of each
// finger (thumb: in radians against ThumbRange; others: in degrees against FingerRange). Splay: the
// finger's sideways angle in the palm plane minus a sample pose, in units of 15 degrees, faded out as
// the finger curls; the thumb's is 0, and all are 0 when the palm is degenerate.
struct SteamVRHandMetrics {
    static constexpr int JointCount = 21;
    static constexpr int FingerCount = 5;
    // (low, high) of the bend that maps to curl 0 and 1.
    static constexpr float ThumbRange[2] = {0.185f, 0.808f};             // radians
    static constexpr float FingerRange[4][2] = {{1.4f, 111.0f}, {2.5f, 90.2f}, {9.4f, 93.1f}, {2.8f, 98.0f}};  // degrees
    static constexpr float SampleSplayDegrees[4] = {16.0f, 0.0f, -16.0f, -29.0f};
    static constexpr int SplayRoots[4] = {5, 9, 13, 17};
    static constexpr float SplayDegreesPerUnit = 15.0f;

    static void Measure(std::span<const engine::Vector3, JointCount> joints, std::span<float, FingerCount> curl,
                        std::span<float, FingerCount> splay);
};

// One device record as the driver reads it.
struct SteamVRDevicePose {
    int slot = 0;  // record index 0..10 the pose goes to
    engine::Vector3 position;
    engine::Quaternion rotation;
};

// The 576-byte datagram: "TMVR", int32 version 7, uint32 sequence, 11 device records of 44 bytes at
// 12 + 44 d (int32 1, position xyz, rotation xyzw, 12 zero bytes), then at 496 the finger block: left
// curl, left splay, right curl, right splay, 5 float32 each. Little-endian throughout.
class SteamVRPacket {
public:
    static constexpr std::size_t PacketSize = 576;
    static constexpr std::size_t DeviceSize = 44;
    static constexpr int DeviceCount = 11;
    static constexpr std::size_t FingersOffset = 496;
    static constexpr std::int32_t Version = 7;

    SteamVRPacket();  // header written, everything else zero
    void SetSequence(std::uint32_t sequence);
    void SetDevice(const SteamVRDevicePose& pose);
    // hand 0 is written at 496/516, hand 1 at 536/556.
    void SetFingers(int block, std::span<const float, 5> curl, std::span<const float, 5> splay);
    std::span<const std::uint8_t, PacketSize> bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, PacketSize> bytes_{};
};

class SteamVRSender : public engine::Component {
public:
    static constexpr std::size_t PacketSize = SteamVRPacket::PacketSize;
    static constexpr std::size_t DeviceSize = SteamVRPacket::DeviceSize;
    static constexpr int DeviceCount = SteamVRPacket::DeviceCount;
    static constexpr std::size_t FingersOffset = SteamVRPacket::FingersOffset;
    static constexpr float SplayDegreesPerUnit = SteamVRHandMetrics::SplayDegreesPerUnit;
    static constexpr std::string_view AnchorHeadHolderName = "SteamVR 头显(抵消头骨缩放)";
    // Head smoothing (virtual mode).
    static constexpr float EuroFrequency = 120.0f;
    static constexpr float HeadMinCutoff = 1.0f;
    static constexpr float HeadBeta = 1.0f;
    static constexpr float EuroDcutoff = 10.0f;
    static constexpr std::int32_t DefaultPort = 40439;

    // Device table, by device: anchor name, anchor offset from its bone (metres, bone frame) and
    // rotation, and the device a mirrored pose goes to.
    static const std::array<std::string_view, DeviceCount> AnchorNames;
    static const std::array<engine::Vector3, DeviceCount> DefaultPosition;
    static const std::array<engine::Quaternion, DeviceCount> DefaultRotation;
    static const std::array<int, DeviceCount> Swapped;
    // Controller grips: a pose at the grip of the first controller model is moved to the grip of the
    // second (slots 1 and 2; slot 0 holds neutral entries).
    static const engine::Vector3 ViveGripOrigin;
    static const engine::Quaternion ViveGripRotation;
    static const std::array<engine::Vector3, 3> IndexGripOrigin;
    static const std::array<engine::Quaternion, 3> IndexGripRotation;

    // The record of device d for an anchor at world pose (P, R): relative to the facing `toOrigin`,
    // right-handed, positions times `scale`, mirrored to the swapped slot when asked, and moved to the
    // second controller model's grip for the controller slots.
    static SteamVRDevicePose ToDriverPose(int device, engine::Vector3 P, engine::Quaternion R, engine::Quaternion toOrigin,
                                          float scale, bool mirror);

    SteamVRSender();
    ~SteamVRSender() override;
    int executionOrder() const override { return 31200; }

    // The avatar to send (the default output avatar).
    engine::Ref<engine::GameObject> model;
    // The device anchors, devices 0 to 10.
    engine::Ref<engine::Transform> headAnchor, leftHandAnchor, rightHandAnchor, leftFootAnchor, rightFootAnchor,
        hipsAnchor, chestAnchor, leftElbowAnchor, rightElbowAnchor, leftKneeAnchor, rightKneeAnchor;
    engine::Ref<engine::Transform>& anchor(int device);

    // See the file comment. The same address and port as now: nothing happens. Otherwise the endpoint is
    // replaced and the socket closed (made again on the next send).
    void SetTarget(std::string_view address, std::int32_t port);
    // Finds the device bones on `object` and, when all are there, makes the missing anchors (stored in
    // the anchor fields); returns the objects made.
    std::vector<engine::GameObject*> EnsureAnchorsFor(engine::GameObject* object);
    void CloseSocket();

    const std::optional<net::Endpoint>& endPoint() const { return endPoint_; }
    bool socketOpen() const { return udp_.isOpen(); }
    bool bonesValid() const { return bonesValid_; }
    std::uint32_t sequence() const { return sequence_; }
    // The last datagram built (sent or not).
    std::span<const std::uint8_t, PacketSize> packet() const { return packet_.bytes(); }

    void LateUpdate() override;
    void OnDisable() override;
    void OnApplicationPause(bool paused) override;
    void OnDestroy() override;

private:
    struct Rig {
        engine::Ref<engine::Animator> animator;
        std::array<engine::Ref<engine::Transform>, DeviceCount> bones;
        std::array<std::array<engine::Ref<engine::Transform>, SteamVRHandMetrics::JointCount>, 2> hands;
        std::array<bool, 2> handValid{};
        bool valid = false;
    };
    static Rig FindRig(engine::GameObject* object);
    void Bind();
    void MakeAnchors(const Rig& rig, std::vector<engine::GameObject*>* made);
    bool AnchorsMissing();
    void KeepHolderScale();
    bool EnsureSocket();
    void MeasureHand(int hand);

    engine::Ref<TolvaneManager> _manager;
    engine::Ref<engine::GameObject> _bound;
    bool bound_ = false;  // Bind ran at least once (a null model is bound too)
    Rig rig_;
    bool bonesValid_ = false;
    engine::Ref<engine::Transform> headHolder_;
    std::optional<OneEuroFilter<engine::Vector3>> _headPositionFilter;
    std::optional<OneEuroFilter<engine::Quaternion>> _headRotationFilter;
    engine::Quaternion _toOrigin;
    bool _mirror = false;
    float _heightScale = 1.0f;
    std::array<engine::Vector3, SteamVRHandMetrics::JointCount> _jointPositions{};
    std::array<float, 10> _curl{};
    std::array<float, 10> _splay{};
    SteamVRPacket packet_;
    std::uint32_t sequence_ = 0;
    net::UdpSocket udp_;
    std::optional<net::Endpoint> endPoint_;
    output::TargetRefusal refusal_;
    output::SendFailureLog sendFailures_;
};

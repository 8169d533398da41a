#pragma once
// VMC output ("Unity" in the switchboard): streams the displayed avatar as OSC bundles over UDP.
//
// Every late frame (default order 0), while enabled:
//   1. With a face store (`fcr`): the eye rotations from its eye channels (0 for a missing channel),
//        left  = Euler((EyeLookDownLeft  - EyeLookUpLeft)  * RightEyeDownMax, -(EyeLookOutLeft  - EyeLookInLeft)  * RightEyeOutMax, 0)
//        right = Euler((EyeLookDownRight - EyeLookUpRight) * RightEyeDownMax,  (EyeLookOutRight - EyeLookInRight) * RightEyeOutMax, 0)
//      in degrees; stored in leftEyeRotation / rightEyeRotation and written into the eye bones' local
//      rotation when those are set.
//   2. With a model and its rig and a usable socket, one bundle series: "/VMC/Ext/Root/Pos" (name
//      "root", 13 floats of the top-level ancestor of `t`: world position, world rotation, local scale,
//      world position again), "/VMC/Ext/Bone/Pos" per present bone of targetBones (name, local position,
//      local rotation), "LeftEye"/"RightEye" (with a face store), "/VMC/Ext/visibility" (with `vm`);
//      then, when `facecap`, a second series: "/VMC/Ext/Blend/Val" for each of the 52 blendshape names
//      the face store holds, "_LeftHandVisibility"/"_RightHandVisibility" (with `mcab4`), and
//      "/VMC/Ext/Blend/Apply".
//      Each group has a period in frames (0: off); a group goes out when its counter exceeds the
//      period, and the counters start at 1, so the very first call sends no group.
// Encoding: OSC 1.0 into one reused 1500-byte buffer. Every float is rounded to 4 decimals, halves
// to even, in double precision, and -0 becomes +0. A bundle is sent and a new one begun before a
// message that would take it past 1400 bytes (unless it is the bundle's first message); a message that
// could not fit the buffer at all is dropped.
// Target: the address and port of the OSC client component beside this one (which stays disabled: it
// only holds the target), or 127.0.0.1:3333 without one. The address must be an IP literal; anything
// else sends nothing, silently, until the target changes. A port outside 1..65535 sends nothing and
// is logged once until the target changes. The socket (IPv6: dual stack) is made on the first send for
// a target, kept while the target stays, closed on disable, destroy and resume from a pause. Send
// errors lose the datagram; a socket reported closed is dropped and made again next frame. The first
// failed send (or socket) of a streak is logged, so a target the system cannot reach says why once.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "face/face_cap_result.hpp"
#include "filters/visibility_manager.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "output/osc_client.hpp"
#include "output/target_refusal.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/net/ip_address.hpp"
#include "platform/net/udp_socket.hpp"

class ExternalSender : public engine::Component {
public:
    static constexpr int MaxBundleBytes = 1400;
    static constexpr int BundleHeaderBytes = 16;
    static constexpr int BufferBytes = 1500;
    static constexpr int TargetBoneCount = 51;
    // Used when there is no OSC client component.
    static constexpr std::string_view FallbackAddress = "127.0.0.1";
    static constexpr int FallbackPort = 3333;

    // The streamed bones, in wire order.
    static constexpr std::array<engine::HumanBodyBones, TargetBoneCount> DefaultTargetBones = [] {
        using B = engine::HumanBodyBones;
        std::array<B, TargetBoneCount> bones{
            B::Hips,         B::Spine,         B::Chest,         B::LeftShoulder,  B::RightShoulder,
            B::LeftUpperArm, B::RightUpperArm, B::LeftLowerArm,  B::RightLowerArm, B::LeftHand,
            B::RightHand,    B::Neck,          B::Head,          B::LeftUpperLeg,  B::RightUpperLeg,
            B::LeftLowerLeg, B::RightLowerLeg, B::LeftFoot,      B::RightFoot,     B::LeftToes,
            B::RightToes,
        };
        // Then the 30 finger bones in humanoid order.
        for (int i = 0; i < 30; ++i) bones[21 + i] = engine::HumanBoneFromIndex(engine::ToIndex(B::LeftThumbProximal) + i);
        return bones;
    }();

    engine::Ref<osc::OscClient> uClient;           // target holder, kept disabled
    engine::Ref<engine::GameObject> CurrentModel;  // the streamed model
    engine::Ref<engine::Animator> animator;        // its rig, taken at start and by SetAnimator
    engine::Ref<Tolvane::VisibilityManager> vm;
    engine::Ref<MoCapAnimBlender4> mcab4;
    engine::Ref<Tolvane::FaceCapResult> fcr;
    engine::Ref<engine::Transform> t;              // its top-level ancestor is the root of the root message

    std::int32_t periodRoot = 1, periodBone = 1, periodBlendShape = 1;
    std::int32_t frameOfRoot = 1, frameOfBone = 1, frameOfBlendShape = 1;
    bool facecap = true;

    engine::Ref<engine::Transform> leftEyeBone, rightEyeBone;
    float RightEyeOutMax = 30.0f;   // degrees per full weight, both eyes
    float RightEyeDownMax = 30.0f;  // degrees per full weight, both eyes
    engine::Quaternion leftEyeRotation = engine::Quaternion::identity();
    engine::Quaternion rightEyeRotation = engine::Quaternion::identity();

    std::array<engine::HumanBodyBones, TargetBoneCount> targetBones = DefaultTargetBones;
    std::array<std::string_view, TargetBoneCount> targetBoneNames{};  // built at wake

    void Awake() override;
    void Start() override;
    void LateUpdate() override;
    void OnDisable() override;
    void OnDestroy() override;
    void OnApplicationPause(bool paused) override;

    // animator := the rig of CurrentModel when there is a model; otherwise the rig stays.
    void SetAnimator();
    // Writes the target into the OSC client component (fetched on first use; without one, nothing
    // changes). The socket follows on the next send.
    void ChangeOSCAddress(std::string_view address, int port);
    void CloseSocket();
    // Sends the bundle being built when it holds a message.
    void BundleEnd();

    // A padded OSC string length: the length with its low two bits cleared, plus 4.
    static constexpr int OscPad(int length) { return (length & ~3) + 4; }
    // The value as written: rounded to 4 decimals (halves to even, in double), -0 as +0. Values of
    // magnitude 1e16 or more, infinities and NaN pass unrounded.
    static float WireFloat(float value);

    // The constant part of a message, made once instead of encoded for every message: its size word,
    // address, type tags and (when named) the name, all padded; zero beyond. size 0 when it would not
    // fit MaxBytes (such a message is encoded the long way).
    struct MessageHead {
        static constexpr int MaxBytes = 64;  // copied whole
        std::array<std::uint8_t, MaxBytes> bytes{};
        int size = 0;         // bytes of the head, the size word included
        int messageSize = 0;  // the message's size: what the size word holds
        int floats = 0;       // float arguments after the head
    };
    static constexpr MessageHead MakeHead(std::string_view address, bool named, std::string_view name, int floats) {
        MessageHead h;
        const int tagLength = 1 + (named ? 1 : 0) + floats;
        const int nameBytes = named ? OscPad(static_cast<int>(name.size())) : 0;
        const int headBytes = 4 + OscPad(static_cast<int>(address.size())) + OscPad(tagLength) + nameBytes;
        if (headBytes > MessageHead::MaxBytes) return h;
        h.size = headBytes;
        h.messageSize = headBytes - 4 + 4 * floats;
        h.floats = floats;
        for (int i = 0; i < 4; ++i)
            h.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h.messageSize >> (24 - 8 * i));
        std::size_t at = 4;
        for (char c : address) h.bytes[at++] = static_cast<std::uint8_t>(c);
        at = 4 + static_cast<std::size_t>(OscPad(static_cast<int>(address.size())));
        const std::size_t tagStart = at;
        h.bytes[at++] = ',';
        if (named) h.bytes[at++] = 's';
        for (int i = 0; i < floats; ++i) h.bytes[at++] = 'f';
        at = tagStart + static_cast<std::size_t>(OscPad(tagLength));
        if (named)
            for (char c : name) h.bytes[at++] = static_cast<std::uint8_t>(c);
        return h;
    }

    // Datagrams sent so far (those the system accepted), and the socket held (-1 without one); for
    // diagnostics and tests.
    std::int64_t datagramsSent() const { return datagramsSent_; }
    bool socketOpen() const { return _udp.isOpen(); }
    int socketFd() const { return _udp.fd(); }

private:
    void UpdateEyes();
    void Send();
    bool EnsureSocket();
    void BeginBundle();
    // Splits before a message of `size` bytes if needed; false when it cannot fit at all.
    bool Reserve(int size);
    void WriteMessage(std::string_view address, std::string_view name, bool named, const float* values, int count);
    // The same from a head made in advance; `values` holds head.floats floats.
    void WriteMessage(const MessageHead& head, const float* values);
    void WriteMessage(const MessageHead& head, float value);  // a head of one float
    // Bone message of targetBones[slot]: local position and rotation (x, y, z, w).
    void WriteBone(int slot, const float (&values)[7]);
    void CopyHead(const MessageHead& head);
    // Sends the bundle and begins the next (kept out of the per-message path).
    [[gnu::noinline]] void Split();
    void SendDatagram();

    // Per streamed bone: its message head for the name it was made from, and the wire floats of the
    // last position and rotation (keyed on their exact bits; WireFloat depends on nothing else).
    struct BoneSlot {
        MessageHead head;
        std::size_t nameLength = 0;
        bool headValid = false;
        bool wireValid = false;
        std::uint64_t position[2] = {0, 0};  // bits of x, y, z (and 4 zero bytes)
        std::uint64_t rotation[2] = {0, 0};  // bits of x, y, z, w
        std::array<std::uint8_t, 28> wire{};
    };
    // Makes the slot's head for `name`; false when the name is too long for a kept head.
    [[gnu::noinline]] static bool RefreshBoneHead(BoneSlot& slot, std::string_view name);
    std::array<BoneSlot, TargetBoneCount> bones_{};
    // Slack past BufferBytes for the fixed-size copies of heads.
    std::array<std::uint8_t, BufferBytes + MessageHead::MaxBytes> _buf{};
    int _pos = 0;
    net::UdpSocket _udp;
    net::Endpoint _endPoint;
    std::string _udpAddress;
    int _udpPort = -1;
    // The last target refused, so it is not parsed (or logged) again every frame.
    std::string rejectedAddress_;
    int rejectedPort_ = -1;
    bool hasRejected_ = false;
    output::SendFailureLog sendFailures_;
    std::int64_t datagramsSent_ = 0;
};

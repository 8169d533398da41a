#pragma once
// JSON skeleton output ("LL"): the default output avatar's skeleton as one UTF-8 JSON text per UDP
// datagram, at most `sendRate` times a second and at most once a frame, for a PC-side Live Link plug-in.
//
// The switchboard enables the component and calls Configure with the target and the subject; nothing is
// sent before that call. Each datagram holds 52 bones (BoneMapping order): the local rotation relative
// to the fixed bind pose the receiver expects, and the local position, both in the receiver's axes and
// units (see SkeletonJson).
//
// Decisions beyond the plain layout:
// - The subject is escaped as a JSON string (a quote in the user's subject would otherwise break every
//   datagram); ill-formed UTF-8 in it becomes U+FFFD.
// - A Configure whose address is not an IP literal, or whose port is outside 1..65535, stops the output
//   (no endpoint) instead of streaming on to the previous address; the failure is logged once until
//   another target is configured.
// - The socket exists only while the component is enabled (made at start, on enable and by Configure,
//   closed on disable and destruction), of the target's family (IPv6: dual stack).
// A send error loses that datagram and the next due frame sends again; the first error of a streak of
// failed sends is logged (output::SendFailureLog).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/target_refusal.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/net/udp_socket.hpp"

// The datagram text: {"name":<subject>,"present":<0|1>,"bones":[<52 bones>]} without white space, each
// bone {"rotation":{"x":..,"y":..,"z":..,"w":..},"position":{"x":..,"y":..,"z":..}}. Rotations with
// exactly 6 decimals, positions with exactly 4, decimal point "."; a negative value that rounds to zero
// keeps its sign ("-0.000000"); a value that is not finite is written as 0. A bone the rig lacks is
// written as {"rotation":{"x":0,"y":0,"z":0,"w":1},"position":{"x":0,"y":0,"z":0}}.
struct SkeletonJson {
    static constexpr int BoneCount = 52;

    // One bone as read from the rig: its local rotation and local position (metres).
    struct Bone {
        bool present = false;
        engine::Quaternion localRotation;
        engine::Vector3 localPosition;
    };

    // Appends `text` to `out` as the contents of a JSON string (no quotes): '"', '\\' and control
    // characters escaped, other characters as UTF-8; an ill-formed UTF-8 sequence becomes U+FFFD.
    static void AppendEscaped(std::string& out, std::string_view text);
    // Clears `out` and writes the datagram text. `escapedName` is already escaped (AppendEscaped);
    // `nameSuffix` (for instance "_1") is appended to it verbatim. Allocates only when `out` grows.
    static void Write(std::string& out, std::string_view escapedName, std::string_view nameSuffix, int present,
                      std::span<const Bone, BoneCount> bones, std::span<const engine::Quaternion, BoneCount> bindPose);
    // The written rotation and position of one bone (before formatting).
    static engine::Quaternion WireRotation(engine::Quaternion bind, engine::Quaternion local);
    static engine::Vector3 WirePosition(engine::Vector3 local);

    // Longest text of one number, and of one bone.
    static constexpr std::size_t MaxNumberChars = 48;
    static constexpr std::size_t MaxBoneChars = 24 * 8 + 7 * MaxNumberChars;

    // Write with a memory: each bone's text is kept with the exact bits of the local rotation, bind
    // rotation and local position it came from, and an unchanged rotation or position is copied instead
    // of being converted and formatted again. The text is always the same as Write's.
    class Writer {
    public:
        void Write(std::string& out, std::string_view escapedName, std::string_view nameSuffix, int present,
                   std::span<const Bone, BoneCount> bones, std::span<const engine::Quaternion, BoneCount> bindPose);

    private:
        struct BoneText {
            bool valid = false;
            std::uint64_t rotationKey[4];   // bits of the bind and the local rotation
            std::uint64_t positionKey[2];   // bits of the local position (x and y; z and 4 zero bytes)
            std::size_t rotationEnd = 0;    // the rotation's numbers end here in `text`
            std::size_t positionStart = 0;  // the position's numbers start here
            std::size_t length = 0;
            char text[MaxBoneChars];
        };
        std::array<BoneText, BoneCount> bones_;
    };
};

class TolvaneMoCapSender : public engine::Component {
public:
    static constexpr int BoneCount = SkeletonJson::BoneCount;
    // The humanoid bones sent, in datagram order, and the receiver's bind pose of each (x, y, z, w).
    static const std::array<engine::HumanBodyBones, BoneCount> BoneMapping;
    static const std::array<engine::Quaternion, BoneCount> FixedBindPoseRotations;

    TolvaneMoCapSender();
    ~TolvaneMoCapSender() override;

    std::string targetIP = "127.0.0.1";
    std::int32_t targetPort = 12351;
    // Subject of the main avatar (set by Configure; the switchboard passes the base subject + "_Body").
    std::string subjectName = "TolvaneMoCap";
    // Sends per second, 1 to 120.
    std::int32_t sendRate = 60;
    // The main avatar; when unset at start, the rig on this object.
    engine::Ref<engine::Animator> sourceAnimator;
    // Further avatars, sent with present 0 while `_flushLeft` is positive (nothing sets it).
    std::optional<std::vector<engine::Ref<engine::Animator>>> extraAvatars;
    std::int32_t singleFlushFrames = 30;  // not read
    std::int32_t _flushLeft = 0;
    bool showDebugLog = false;  // not read
    // Minimum scene time between two sends, and the scene time of the last one (seconds, float32).
    float sendInterval = 1.0f / 60.0f;
    float lastSendTime = 0.0f;

    // Sets the target and (unless `subject` is empty) the subject, marks the sender configured, makes
    // the endpoint and (while enabled) a socket of its family when there is none of that family;
    // sendInterval := 1 / max(sendRate, 1).
    // A refused target logs "[TolvaneMoCapSender] Configure failed: ..." (once per target) and leaves no
    // endpoint, so nothing is sent until a later Configure succeeds.
    void Configure(std::string_view address, std::int32_t port, std::string_view subject);
    // The receiver's axes: (-x, -y, z, w) and (-100 x, -100 y, 100 z) (metres to centimetres).
    static engine::Quaternion ConvertToUnrealQuat(engine::Quaternion q) { return {-q.x, -q.y, q.z, q.w}; }
    static engine::Vector3 ConvertToUnrealPos(engine::Vector3 p) { return {-100.0f * p.x, -100.0f * p.y, 100.0f * p.z}; }
    // The editor's validation step: sendInterval := 1 / max(sendRate, 1).
    void OnValidate();

    bool configured() const { return _configured; }
    const std::optional<net::Endpoint>& endPoint() const { return endPoint_; }
    bool socketOpen() const { return udpClient_.isOpen(); }
    // The text of the last datagram written (sent or not).
    std::string_view lastDatagram() const { return text_; }

    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void LateUpdate() override;
    void OnDestroy() override;

private:
    // Parses the target into the endpoint; false (endpoint cleared) with the reason in `why`.
    bool MakeEndpoint(std::string& why);
    // Makes the socket for the endpoint's family (IPv4 without one), keeping one of that family.
    bool OpenSocket();
    void SendRig(const engine::Animator& rig, std::string_view suffix, int present);
    void RefreshEscapedName();

    bool _configured = false;
    bool started_ = false;
    net::UdpSocket udpClient_;
    std::optional<net::Endpoint> endPoint_;
    std::array<SkeletonJson::Bone, BoneCount> bones_{};
    SkeletonJson::Writer writer_;
    std::string text_;
    bool escapedValid_ = false;
    std::string escapedFor_;  // the subject `escapedName_` was made from
    std::string escapedName_;
    output::TargetRefusal refusal_;
    output::SendFailureLog sendFailures_;
};

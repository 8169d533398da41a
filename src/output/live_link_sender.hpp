#pragma once
// Live Link Face output ("LLF"): the 52 face weights as one Live Link Face datagram (packet version 6)
// per late frame, for a PC-side Live Link Face receiver. The nine head and eye rotation slots of the
// packet are always zero; the frame number and sub-frame stay 0 and the rate is always 60/1.
//
// The switchboard sets `subjectname`, calls InitConnection with the target and sets `isSending`.
// Sending: a socket of the target's family (IPv6: dual stack) to the endpoint of the last InitConnection. A send that fails (or finds the
// socket closed) drops the socket, logs once, and a new socket is tried at most once a second (unscaled
// time) until a send succeeds again; the output is never silenced for good while it is switched on. A
// resume from a pause makes a new socket at once and sets `isSending`.
// Targets: an address that is not an IP literal, or a port outside 1..65535, leaves the sender without
// an endpoint (nothing is sent) and is logged once until another target is given.
// The socket exists only while the component is enabled: InitConnection opens it when enabled,
// OnEnable opens it for a known endpoint, OnDisable and destruction close it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/target_refusal.hpp"
#include "platform/engine/object.hpp"
#include "platform/net/udp_socket.hpp"

namespace Tolvane {
class FaceCapResult;
}

// The datagram, big-endian:
//   u8 6 | u32 idLength | id | u32 n | subject (n bytes) | u32 0 (frame) | u32 0 (sub-frame) | u32 60 | u32 1 |
//   u8 61 | 52 x f32 weights | 9 x f32 0
// Texts go out as ASCII without terminator: each non-ASCII character (one UTF-8 sequence, or one stray
// byte that is not valid UTF-8) becomes one '?'. With a 36-character id the size is 306 + n bytes.
struct LiveLinkFacePacket {
    static constexpr std::uint8_t Version = 6;
    static constexpr int WeightCount = 52;
    static constexpr int RotationCount = 9;
    static constexpr std::uint8_t ValueCount = WeightCount + RotationCount;
    static constexpr std::uint32_t FrameRateNumerator = 60;
    static constexpr std::uint32_t FrameRateDenominator = 1;

    // Clears `out` and appends the datagram; allocates only when `out` has to grow.
    static void Write(std::vector<std::uint8_t>& out, std::string_view deviceId, std::string_view subject,
                      std::span<const float, WeightCount> weights);
    // The number of bytes `text` takes once written as ASCII (see above).
    static std::size_t AsciiLength(std::string_view text);
};

// A new random (version 4) GUID in its 36-character hyphenated lower-case form.
std::string NewGuidText();

class LiveLinkSender : public engine::Component {
public:
    LiveLinkSender();
    ~LiveLinkSender() override;

    // Device identifier of every packet; a new GUID at every start.
    std::string uuid;
    // Live Link subject: the settings' base subject followed by "_Face" (set by the switchboard).
    std::string subjectname;
    // Values of the current packet (the first 52 channel names of the face store, in order).
    std::array<float, LiveLinkFacePacket::WeightCount> blendShapeList{};
    // Sending allowed. Cleared by the switchboard when it switches the output off.
    bool isSending = true;
    // The face channel store read by name; when unset, the first one in the scene is taken. Without a
    // store nothing is sent.
    engine::Ref<Tolvane::FaceCapResult> fcr;
    // The last target given to InitConnection.
    std::string currentIP = "127.0.0.1";
    std::int32_t currentPort = 11111;

    // Closes the old socket, parses the target into the endpoint, opens a new socket (when enabled)
    // and remembers the target. A refused target leaves no endpoint (see the file comment).
    void InitConnection(std::string_view address, std::int32_t port);
    // Stores the target and calls InitConnection.
    void UpdateIPAndPort(std::string_view address, std::int32_t port);

    // The endpoint of the last accepted target; empty before InitConnection or after a refused target.
    const std::optional<net::Endpoint>& serverEndPoint() const { return serverEndPoint_; }
    bool socketOpen() const { return udpClient_.isOpen(); }
    // The bytes of the last datagram written (sent or not).
    std::span<const std::uint8_t> lastPacket() const { return packet_; }

    void Start() override;
    void OnEnable() override;
    void OnDisable() override;
    void LateUpdate() override;
    void OnApplicationPause(bool paused) override;
    void OnDestroy() override;

    // Seconds between two socket attempts after a failed send.
    static constexpr double RetrySeconds = 1.0;

private:
    bool OpenSocket();
    void SendFailed(const char* what);

    net::UdpSocket udpClient_;
    std::optional<net::Endpoint> serverEndPoint_;
    bool connectionMade_ = false;  // InitConnection has run (the value buffer exists)
    std::vector<std::uint8_t> packet_;
    // Failure streak: the first failure logs; the socket is tried again RetrySeconds after the last one.
    bool failing_ = false;
    bool failureLogged_ = false;
    double lastFailure_ = 0.0;
    output::TargetRefusal refusal_;
};

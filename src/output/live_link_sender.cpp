/*
 * Packs the face weights of a frame into one UDP datagram and keeps a socket ready to carry it.
 * InitConnection settles the endpoint and opens the socket; LateUpdate then reads the channels
 * from the face store, has LiveLinkFacePacket::Write fill packet_, and sends it. SendFailed closes
 * the socket and notes the time, and LateUpdate reads that state to decide when to open the next
 * one. An empty serverEndPoint_ keeps LateUpdate from sending, whatever the other flags say.
 */
#include "output/live_link_sender.hpp"

#include <bit>
#include <cstring>
#include <random>

#include "face/face_cap_result.hpp"
#include "face/live_link_tracking_data.hpp"
#include "platform/engine/utf8.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace {

// Calls emit(byte) for each byte of the ASCII form of `text`.
template <class Emit>
void ForEachAsciiByte(std::string_view text, Emit&& emit) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            emit(b);
            ++i;
            continue;
        }
        // A two-byte "é" gives one '?' and moves i by 2; a length of 0 moves it by 1, so the loop
        // still ends on bytes that form no sequence.
        const std::size_t length = engine::Utf8SequenceLength(text, i);
        emit(static_cast<unsigned char>('?'));
        i += length > 0 ? length : 1;
    }
}

// Writers at `at`, which the caller has sized; each returns the position after what it wrote.
std::uint8_t* PutU32(std::uint8_t* at, std::uint32_t v) {
    // Shifts give big-endian order on any host: 60 goes out as 00 00 00 3C.
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
    return at + 4;
}

std::uint8_t* PutF32(std::uint8_t* at, float f) { return PutU32(at, std::bit_cast<std::uint32_t>(f)); }

// The length (already measured) and the ASCII form of `text`.
std::uint8_t* PutAscii(std::uint8_t* at, std::string_view text, std::size_t asciiLength) {
    // asciiLength must be what AsciiLength gives for the same text: the loop below writes without
    // a bounds check into a buffer sized from it.
    at = PutU32(at, static_cast<std::uint32_t>(asciiLength));
    ForEachAsciiByte(text, [&](unsigned char b) { *at++ = b; });
    return at;
}

}  // namespace

std::size_t LiveLinkFacePacket::AsciiLength(std::string_view text) {
    std::size_t n = 0;
    // Shares the walk with PutAscii, so the counted and the written bytes agree.
    ForEachAsciiByte(text, [&](unsigned char) { ++n; });
    return n;
}

void LiveLinkFacePacket::Write(std::vector<std::uint8_t>& out, std::string_view deviceId, std::string_view subject,
                               std::span<const float, WeightCount> weights) {
    // Sized first and then filled: the packet's size repeats between frames, so nothing is resized.
    const std::size_t deviceLength = AsciiLength(deviceId);
    const std::size_t subjectLength = AsciiLength(subject);
    // The 16 is four u32 values: frame, sub-frame and the two rate parts. With a 36-character id
    // and a 5-character subject: 1 + 4 + 36 + 4 + 5 + 16 + 1 + 4 * 61 = 311.
    const std::size_t size = 1 + 4 + deviceLength + 4 + subjectLength + 16 + 1 + 4 * (weights.size() + RotationCount);
    out.resize(size);
    std::uint8_t* at = out.data();
    *at++ = Version;
    at = PutAscii(at, deviceId, deviceLength);
    at = PutAscii(at, subject, subjectLength);
    at = PutU32(at, 0);  // frame number
    at = PutU32(at, 0);  // sub-frame
    at = PutU32(at, FrameRateNumerator);
    at = PutU32(at, FrameRateDenominator);
    *at++ = ValueCount;
    for (float w : weights) at = PutF32(at, w);
    for (int i = 0; i < RotationCount; ++i) at = PutF32(at, 0.0f);
}

std::string NewGuidText() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t r = device();
        std::memcpy(bytes.data() + i, &r, 4);
    }
    // Keeps the low four bits and forces the high ones to 4: AB becomes 4B.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

LiveLinkSender::LiveLinkSender() = default;
LiveLinkSender::~LiveLinkSender() = default;

void LiveLinkSender::Start() { uuid = NewGuidText(); }

bool LiveLinkSender::OpenSocket() {
    // The target's family (IPv6 sockets are dual stack), IPv4 before any target.
    return udpClient_.Open(serverEndPoint_ ? serverEndPoint_->address.family() : net::AddressFamily::IPv4);
}

void LiveLinkSender::InitConnection(std::string_view address, std::int32_t port) {
    udpClient_.Close();
    serverEndPoint_.reset();
    currentIP.assign(address);
    currentPort = port;
    // Set for a refused target too; the empty endpoint is what stops LateUpdate then.
    connectionMade_ = true;
    blendShapeList.fill(0.0f);
    // A new target starts with no retry wait and may log its own first failure.
    failing_ = false;
    failureLogged_ = false;

    if (!output::IsSendablePort(port)) {
        refusal_.Refuse(address, port,
                        "[LiveLinkSender] Port " + std::to_string(port) +
                            " is outside 1 to 65535; nothing is sent until the target changes.",
                        this);
        return;
    }
    std::optional<net::Endpoint> endpoint = net::Endpoint::Parse(address, port);
    if (!endpoint) {
        // A host name or a typo: no endpoint, so nothing goes out, and the switchboard carries on.
        refusal_.Refuse(address, port,
                        "[LiveLinkSender] \"" + std::string(address) +
                            "\" is not an IP address; nothing is sent until the target changes.",
                        this);
        return;
    }
    refusal_.Accept();
    serverEndPoint_ = *endpoint;
    // While disabled the endpoint is just kept, and OnEnable opens the socket.
    if (isActiveAndEnabled() && !OpenSocket()) SendFailed("opening the socket");
}

void LiveLinkSender::UpdateIPAndPort(std::string_view address, std::int32_t port) {
    // InitConnection stores the target itself; copy first, `address` may view currentIP.
    const std::string target(address);
    InitConnection(target, port);
}

void LiveLinkSender::OnEnable() {
    if (serverEndPoint_ && !udpClient_.isOpen() && !OpenSocket()) SendFailed("opening the socket");
}

void LiveLinkSender::OnDisable() { udpClient_.Close(); }

void LiveLinkSender::OnDestroy() { udpClient_.Close(); }

void LiveLinkSender::OnApplicationPause(bool paused) {
    if (paused || !serverEndPoint_) return;
    failing_ = false;
    failureLogged_ = false;
    if (!OpenSocket()) SendFailed("opening the socket");
    isSending = true;
}

void LiveLinkSender::SendFailed(const char* what) {
    // A closed socket sends the next LateUpdate through its reopening branch.
    udpClient_.Close();
    failing_ = true;
    // Noted before the early return, so quiet repeats push the next attempt back as well.
    lastFailure_ = engine::Time::unscaledTimeAsDouble();
    if (failureLogged_) return;
    failureLogged_ = true;
    const std::string target = serverEndPoint_ ? serverEndPoint_->ToString() : currentIP;
    engine::Log::Error("[LiveLinkSender] " + std::string(what) + " for " + target + " failed (" +
                           udpClient_.lastError() + "); trying again every second.",
                       this);
}

void LiveLinkSender::LateUpdate() {
    if (!isSending || !connectionMade_ || !serverEndPoint_) return;
    if (!udpClient_.isOpen()) {
        // After a failure at 10.0 s, frames before 11.0 s return here. A socket closed without a
        // failure is reopened at once.
        if (failing_ && engine::Time::unscaledTimeAsDouble() - lastFailure_ < RetrySeconds) return;
        if (!OpenSocket()) {
            SendFailed("opening the socket");
            return;
        }
    }

    // The store found is kept in fcr; while there is none, the search runs again each frame.
    if (!fcr) fcr = engine::Object::FindObjectOfType<Tolvane::FaceCapResult>();
    const Tolvane::FaceCapResult* store = fcr.get();
    if (store == nullptr) return;
    for (std::size_t i = 0; i < blendShapeList.size(); ++i) {
        // A name the store has not published yet reads as 0 (a neutral face).
        store->TryGetChannel(static_cast<int>(i), blendShapeList[i]);
    }
    LiveLinkFacePacket::Write(packet_, uuid, subjectname, blendShapeList);

    if (udpClient_.SendTo(*serverEndPoint_, packet_) == net::SendStatus::Sent) {
        // The streak ends with a completed send, not with a reopened socket, so a target that
        // opens but cannot be sent to logs once.
        failing_ = false;
        failureLogged_ = false;
        return;
    }
    SendFailed("sending");
}

#include "output/live_link_sender.hpp"

#include <bit>
#include <cstring>
#include <random>

#include "face/face_cap_result.hpp"
#include "face/live_link_tracking_data.hpp"
#include "output/utf8.hpp"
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
        const std::size_t length = output::Utf8SequenceLength(text, i);
        emit(static_cast<unsigned char>('?'));
        i += length > 0 ? length : 1;
    }
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void PutF32(std::vector<std::uint8_t>& out, float f) { PutU32(out, std::bit_cast<std::uint32_t>(f)); }

void PutAscii(std::vector<std::uint8_t>& out, std::string_view text) {
    PutU32(out, static_cast<std::uint32_t>(LiveLinkFacePacket::AsciiLength(text)));
    ForEachAsciiByte(text, [&](unsigned char b) { out.push_back(b); });
}

}  // namespace

std::size_t LiveLinkFacePacket::AsciiLength(std::string_view text) {
    std::size_t n = 0;
    ForEachAsciiByte(text, [&](unsigned char) { ++n; });
    return n;
}

void LiveLinkFacePacket::Write(std::vector<std::uint8_t>& out, std::string_view deviceId, std::string_view subject,
                               std::span<const float, WeightCount> weights) {
    out.clear();
    out.push_back(Version);
    PutAscii(out, deviceId);
    PutAscii(out, subject);
    PutU32(out, 0);  // frame number
    PutU32(out, 0);  // sub-frame
    PutU32(out, FrameRateNumerator);
    PutU32(out, FrameRateDenominator);
    out.push_back(ValueCount);
    for (float w : weights) PutF32(out, w);
    for (int i = 0; i < RotationCount; ++i) PutF32(out, 0.0f);
}

std::string NewGuidText() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t r = device();
        std::memcpy(bytes.data() + i, &r, 4);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

LiveLinkSender::LiveLinkSender() = default;
LiveLinkSender::~LiveLinkSender() = default;

void LiveLinkSender::Start() { uuid = NewGuidText(); }

bool LiveLinkSender::OpenSocket() { return udpClient_.Open(net::AddressFamily::IPv4); }

void LiveLinkSender::InitConnection(std::string_view address, std::int32_t port) {
    udpClient_.Close();
    serverEndPoint_.reset();
    currentIP.assign(address);
    currentPort = port;
    connectionMade_ = true;
    blendShapeList.fill(0.0f);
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
    udpClient_.Close();
    failing_ = true;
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
        if (failing_ && engine::Time::unscaledTimeAsDouble() - lastFailure_ < RetrySeconds) return;
        if (!OpenSocket()) {
            SendFailed("opening the socket");
            return;
        }
    }

    if (!fcr) fcr = engine::Object::FindObjectOfType<Tolvane::FaceCapResult>();
    const Tolvane::FaceCapResult* store = fcr.get();
    if (store == nullptr) return;
    for (std::size_t i = 0; i < blendShapeList.size(); ++i) {
        // A name the store has not published yet reads as 0 (a neutral face).
        store->TryGetValue(Tolvane::LiveLinkTrackingData::Names[i], blendShapeList[i]);
    }
    LiveLinkFacePacket::Write(packet_, uuid, subjectname, blendShapeList);

    if (udpClient_.SendTo(*serverEndPoint_, packet_) == net::SendStatus::Sent) {
        failing_ = false;
        failureLogged_ = false;
        return;
    }
    SendFailed("sending");
}

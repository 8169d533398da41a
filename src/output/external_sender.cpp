#include "output/external_sender.hpp"

#include <cmath>
#include <optional>

#include "face/live_link_tracking_data.hpp"
#include "output/target_refusal.hpp"
#include "platform/engine/log.hpp"

namespace {

constexpr std::string_view kRootAddress = "/VMC/Ext/Root/Pos";
constexpr std::string_view kBoneAddress = "/VMC/Ext/Bone/Pos";
constexpr std::string_view kVisibilityAddress = "/VMC/Ext/visibility";
constexpr std::string_view kBlendAddress = "/VMC/Ext/Blend/Val";
constexpr std::string_view kApplyAddress = "/VMC/Ext/Blend/Apply";

// The eye channels, by index (the store reads them without a name lookup once it has published).
constexpr int ChannelIndex(std::string_view name) { return Tolvane::LiveLinkTrackingData::IndexOf(name); }
constexpr int kLookDownLeft = ChannelIndex("EyeLookDownLeft");
constexpr int kLookUpLeft = ChannelIndex("EyeLookUpLeft");
constexpr int kLookOutLeft = ChannelIndex("EyeLookOutLeft");
constexpr int kLookInLeft = ChannelIndex("EyeLookInLeft");
constexpr int kLookDownRight = ChannelIndex("EyeLookDownRight");
constexpr int kLookUpRight = ChannelIndex("EyeLookUpRight");
constexpr int kLookOutRight = ChannelIndex("EyeLookOutRight");
constexpr int kLookInRight = ChannelIndex("EyeLookInRight");
static_assert(kLookDownLeft >= 0 && kLookUpLeft >= 0 && kLookOutLeft >= 0 && kLookInLeft >= 0 &&
              kLookDownRight >= 0 && kLookUpRight >= 0 && kLookOutRight >= 0 && kLookInRight >= 0);

// The channel's value, 0 when the store lacks it.
float Channel(const Tolvane::FaceCapResult& store, int channel) {
    float v = 0.0f;
    store.TryGetChannel(channel, v);
    return v;
}

// Counters advance every call; saturate so a group switched off for years cannot overflow.
void Advance(std::int32_t& counter) {
    if (counter < INT32_MAX) ++counter;
}

// Whether a group goes out this call (its counter is then restarted).
bool Due(std::int32_t period, std::int32_t& counter) {
    if (period == 0 || counter <= period) return false;
    counter = 1;
    return true;
}

}  // namespace

float ExternalSender::WireFloat(float value) {
    double v = value;
    // Scaling by 1e4 keeps every double below 1e16 exact enough to round; larger ones are integral.
    if (std::fabs(v) < 1e16) {
        // Round to an integer, halves to even: below 2^52, adding and taking away 2^52 leaves exactly the
        // nearest integer (the same as nearbyint in the default rounding mode, without the library
        // call); from 2^52 on every double is an integer already. The sign is put back afterwards, so
        // -0.3 still gives -0.
        const double scaled = v * 1e4;
        double whole = std::fabs(scaled);
        if (whole < 4503599627370496.0) whole = (whole + 4503599627370496.0) - 4503599627370496.0;
        v = std::copysign(whole, scaled) / 1e4;
    }
    return static_cast<float>(v) + 0.0f;
}

void ExternalSender::Awake() {
    uClient = GetComponent<osc::OscClient>();
    if (osc::OscClient* client = uClient.get()) client->SetEnabled(false);
    for (int i = 0; i < TargetBoneCount; ++i) targetBoneNames[i] = engine::HumanBodyBonesName(targetBones[i]);
}

void ExternalSender::Start() {
    uClient = GetComponent<osc::OscClient>();
    if (engine::GameObject* model = CurrentModel.get()) animator = model->GetComponent<engine::Animator>();
}

void ExternalSender::SetAnimator() {
    if (engine::GameObject* model = CurrentModel.get()) animator = model->GetComponent<engine::Animator>();
}

void ExternalSender::ChangeOSCAddress(std::string_view address, int port) {
    if (!uClient) uClient = GetComponent<osc::OscClient>();
    osc::OscClient* client = uClient.get();
    if (client == nullptr) return;
    client->address.assign(address);
    client->port = port;
}

void ExternalSender::LateUpdate() {
    UpdateEyes();
    Send();
}

void ExternalSender::OnDisable() { CloseSocket(); }

void ExternalSender::OnDestroy() { CloseSocket(); }

void ExternalSender::OnApplicationPause(bool paused) {
    if (!paused) CloseSocket();
}

void ExternalSender::CloseSocket() {
    _udp.Close();
    _udpAddress.clear();
    _udpPort = -1;
}

void ExternalSender::UpdateEyes() {
    const Tolvane::FaceCapResult* store = fcr.get();
    if (store == nullptr) return;
    const float leftPitch = (Channel(*store, kLookDownLeft) - Channel(*store, kLookUpLeft)) * RightEyeDownMax;
    const float leftYaw = -(Channel(*store, kLookOutLeft) - Channel(*store, kLookInLeft)) * RightEyeOutMax;
    const float rightPitch = (Channel(*store, kLookDownRight) - Channel(*store, kLookUpRight)) * RightEyeDownMax;
    const float rightYaw = (Channel(*store, kLookOutRight) - Channel(*store, kLookInRight)) * RightEyeOutMax;
    leftEyeRotation = engine::Quaternion::Euler(leftPitch, leftYaw, 0.0f);
    rightEyeRotation = engine::Quaternion::Euler(rightPitch, rightYaw, 0.0f);
    if (engine::Transform* eye = leftEyeBone.get()) eye->SetLocalRotation(leftEyeRotation);
    if (engine::Transform* eye = rightEyeBone.get()) eye->SetLocalRotation(rightEyeRotation);
}

bool ExternalSender::EnsureSocket() {
    const osc::OscClient* client = uClient.get();
    const std::string_view address = client != nullptr ? std::string_view(client->address) : FallbackAddress;
    const int port = client != nullptr ? client->port : FallbackPort;
    if (_udp.isOpen() && port == _udpPort && address == _udpAddress) return true;
    CloseSocket();
    if (hasRejected_ && port == rejectedPort_ && address == rejectedAddress_) return false;

    auto reject = [&] {
        hasRejected_ = true;
        rejectedAddress_.assign(address);
        rejectedPort_ = port;
        return false;
    };
    if (!output::IsSendablePort(port)) {
        engine::Log::Error("[ExternalSender] port " + std::to_string(port) +
                                 " is outside 1..65535; nothing is sent until the target changes",
                             this);
        return reject();
    }
    const std::optional<net::IpAddress> ip = net::IpAddress::Parse(address);
    if (!ip) return reject();  // not an IP literal: silent, as for any unusable address
    hasRejected_ = false;
    if (!_udp.Open(net::UdpSocket::FamilyFor(*ip))) {
        _udp.Close();  // tried again next frame
        return false;
    }
    _endPoint = *net::Endpoint::Create(*ip, port);
    _udpAddress.assign(address);
    _udpPort = port;
    return true;
}

void ExternalSender::BeginBundle() {
    _pos = static_cast<int>(osc::WriteBundleHeader(_buf.data(), 0, osc::kImmediately));
}

void ExternalSender::SendDatagram() {
    if (!_udp.isOpen()) return;  // dropped earlier this frame
    switch (_udp.SendTo(_endPoint, std::span<const std::uint8_t>(_buf.data(), static_cast<std::size_t>(_pos)))) {
        case net::SendStatus::Sent:
            ++datagramsSent_;
            break;
        case net::SendStatus::Failed:
            break;  // this datagram is lost; the socket stays
        case net::SendStatus::Closed:
            CloseSocket();  // made again on the next frame
            break;
    }
}

void ExternalSender::BundleEnd() {
    if (_pos > BundleHeaderBytes) SendDatagram();
}

bool ExternalSender::Reserve(int size) {
    if (_pos > BundleHeaderBytes && _pos + 4 + size > MaxBundleBytes) {
        BundleEnd();
        BeginBundle();
    }
    return _pos + 4 + size <= BufferBytes;
}

void ExternalSender::WriteMessage(std::string_view address, std::string_view name, bool named, const float* values,
                                  int count) {
    const int tagLength = 1 + (named ? 1 : 0) + count;
    const int size = OscPad(static_cast<int>(address.size())) + OscPad(tagLength) +
                     (named ? OscPad(static_cast<int>(name.size())) : 0) + 4 * count;
    if (!Reserve(size)) return;
    std::uint8_t* out = _buf.data();
    std::size_t pos = osc::WriteU32(out, static_cast<std::size_t>(_pos), static_cast<std::uint32_t>(size));
    pos = osc::WriteString(out, pos, address);
    const std::size_t tagEnd = pos + static_cast<std::size_t>(OscPad(tagLength));
    out[pos++] = ',';
    if (named) out[pos++] = 's';
    for (int i = 0; i < count; ++i) out[pos++] = 'f';
    while (pos < tagEnd) out[pos++] = 0;
    if (named) pos = osc::WriteString(out, pos, name);
    for (int i = 0; i < count; ++i) pos = osc::WriteFloat(out, pos, WireFloat(values[i]));
    _pos = static_cast<int>(pos);
}

void ExternalSender::Send() {
    if (!CurrentModel || !animator) return;
    const engine::Animator& rig = *animator.get();
    if (!EnsureSocket()) return;

    BeginBundle();
    if (Due(periodRoot, frameOfRoot)) {
        if (const engine::Transform* target = t.get()) {
            const engine::Transform* root = target->root();
            const engine::Vector3 p = root->position();
            const engine::Quaternion q = root->rotation();
            const engine::Vector3 s = root->localScale();
            const float v[13] = {p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z, p.x, p.y, p.z};
            WriteMessage(kRootAddress, "root", true, v, 13);
        }
    }
    Advance(frameOfRoot);

    if (Due(periodBone, frameOfBone)) {
        for (int i = 0; i < TargetBoneCount; ++i) {
            const engine::Transform* bone = rig.GetBoneTransform(targetBones[i]);
            if (bone == nullptr) continue;
            const engine::Vector3 p = bone->localPosition();
            const engine::Quaternion q = bone->localRotation();
            const float v[7] = {p.x, p.y, p.z, q.x, q.y, q.z, q.w};
            WriteMessage(kBoneAddress, targetBoneNames[i], true, v, 7);
        }
        if (fcr) {
            auto eye = [&](const engine::Ref<engine::Transform>& own, engine::HumanBodyBones rigBone,
                           engine::Quaternion q, std::string_view name) {
                engine::Vector3 p{};
                if (const engine::Transform* bone = own.get()) {
                    p = bone->localPosition();
                } else if (const engine::Transform* fallback = rig.GetBoneTransform(rigBone)) {
                    p = fallback->localPosition();
                }
                const float v[7] = {p.x, p.y, p.z, q.x, q.y, q.z, q.w};
                WriteMessage(kBoneAddress, name, true, v, 7);
            };
            eye(leftEyeBone, engine::HumanBodyBones::LeftEye, leftEyeRotation, "LeftEye");
            eye(rightEyeBone, engine::HumanBodyBones::RightEye, rightEyeRotation, "RightEye");
        }
    }
    Advance(frameOfBone);

    if (const Tolvane::VisibilityManager* visibility = vm.get()) {
        const float v[6] = {visibility->VisibilityNose, visibility->VisibilityLeftHand,
                            visibility->VisiblityRightHand, visibility->VisibilityHip,
                            visibility->VisibilityLeftLeg, visibility->VisibilityRightLeg};
        WriteMessage(kVisibilityAddress, "Visibility", true, v, 6);
    }
    BundleEnd();

    if (!facecap) return;
    if (Due(periodBlendShape, frameOfBlendShape)) {
        if (const Tolvane::FaceCapResult* store = fcr.get()) {
            BeginBundle();
            for (int i = 0; i < Tolvane::FaceBlendShapeSchema::Count; ++i) {
                const std::string_view name = Tolvane::LiveLinkTrackingData::Names[i];
                float value = 0.0f;
                if (store->TryGetChannel(i, value)) WriteMessage(kBlendAddress, name, true, &value, 1);
            }
            if (MoCapAnimBlender4* blender = mcab4.get()) {
                if (!blender->isActiveAndEnabled()) blender->RefreshVisibilityWeights();
                WriteMessage(kBlendAddress, "_LeftHandVisibility", true, &blender->LeftHandWeight, 1);
                WriteMessage(kBlendAddress, "_RightHandVisibility", true, &blender->RightHandWeight, 1);
            }
            WriteMessage(kApplyAddress, {}, false, nullptr, 0);
            BundleEnd();
        }
    }
    Advance(frameOfBlendShape);
}

/*
 * Encodes the avatar's pose, gaze, visibility weights and blendshapes as OSC bundles and sends
 * them over UDP. LateUpdate computes the eye rotations, then Send makes sure a socket fits the
 * current target, begins a bundle and appends messages. The writers share _buf and the write
 * offset _pos, so BeginBundle has to come before a write and Reserve before the bytes go in.
 * Reserve may send what is there and start another bundle in the middle of a group. To keep the
 * per-frame work small, the constant part of most messages is built at compile time, and bone
 * messages keep their last encoded floats.
 */
#include "output/external_sender.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "face/live_link_tracking_data.hpp"
#include "output/target_refusal.hpp"
#include "platform/engine/log.hpp"

namespace {

constexpr std::string_view kRootAddress = "/VMC/Ext/Root/Pos";
constexpr std::string_view kBoneAddress = "/VMC/Ext/Bone/Pos";
constexpr std::string_view kVisibilityAddress = "/VMC/Ext/visibility";
constexpr std::string_view kBlendAddress = "/VMC/Ext/Blend/Val";
constexpr std::string_view kApplyAddress = "/VMC/Ext/Blend/Apply";

using Head = ExternalSender::MessageHead;

// The last argument is the float count, and the array later passed with the head must hold that
// many. Here the head takes 4 + 20 + 16 + 8 = 48 bytes ("root" pads to 8, as a terminator is
// needed), and the size word holds 48 - 4 + 13 * 4 = 96.
constexpr Head kRootHead = ExternalSender::MakeHead(kRootAddress, true, "root", 13);
constexpr Head kLeftEyeHead = ExternalSender::MakeHead(kBoneAddress, true, "LeftEye", 7);
constexpr Head kRightEyeHead = ExternalSender::MakeHead(kBoneAddress, true, "RightEye", 7);
constexpr Head kVisibilityHead = ExternalSender::MakeHead(kVisibilityAddress, true, "Visibility", 6);
constexpr Head kLeftHandHead = ExternalSender::MakeHead(kBlendAddress, true, "_LeftHandVisibility", 1);
constexpr Head kRightHandHead = ExternalSender::MakeHead(kBlendAddress, true, "_RightHandVisibility", 1);
constexpr Head kApplyHead = ExternalSender::MakeHead(kApplyAddress, false, {}, 0);
// Entry i is named after Names[i], and Send pairs it with store channel i, so the two orders have
// to agree.
constexpr std::array<Head, Tolvane::FaceBlendShapeSchema::Count> kBlendHeads = [] {
    std::array<Head, Tolvane::FaceBlendShapeSchema::Count> heads{};
    for (int i = 0; i < Tolvane::FaceBlendShapeSchema::Count; ++i)
        heads[static_cast<std::size_t>(i)] =
            ExternalSender::MakeHead(kBlendAddress, true, Tolvane::LiveLinkTrackingData::Names[i], 1);
    return heads;
}();
// MakeHead marks a head that is too long with size 0, and the WriteMessage overloads taking a head
// do not test for that. Checking at compile time turns an overlong constant name into a build
// error instead of a malformed message.
constexpr bool AllFit() {
    for (const Head& h : kBlendHeads)
        if (h.size == 0) return false;
    return kRootHead.size > 0 && kLeftEyeHead.size > 0 && kRightEyeHead.size > 0 && kVisibilityHead.size > 0 &&
           kLeftHandHead.size > 0 && kRightHandHead.size > 0 && kApplyHead.size > 0;
}
static_assert(AllFit(), "every constant message head fits MessageHead");

// Bytes of a bone message's head before its name: size word, bone address, ",sfffffff".
constexpr int kBoneNameOffset =
    4 + ExternalSender::OscPad(static_cast<int>(kBoneAddress.size())) + ExternalSender::OscPad(9);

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
// A name whose lookup gives a negative index stops the build here, before it can be used as a
// channel number.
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
    // Send calls Advance after this, so a restarted counter is already 2 at the next call. With
    // period 1 the first call sends nothing and each later one does; with period 2 the counter
    // reads 1, 2, 3, so the third call sends, then the fifth. While the period is 0 the counter
    // keeps rising, so a group switched back on usually goes out at once.
    if (period == 0 || counter <= period) return false;
    counter = 1;
    return true;
}

}  // namespace

float ExternalSender::WireFloat(float value) {
    double v = value;
#if defined(__x86_64__) || defined(_M_X64)
    // Fast path: the processor's conversion rounds to the nearest integer, halves to even (default
    // rounding mode), which is what the general path below computes for every |scaled| < 2^63. The
    // sign of a zero result does not matter: + 0.0f makes it +0 either way.
    {
        // Exact ties show the rounding: 0.03125 scales to 312.5 and becomes 312, giving 0.0312,
        // while 0.09375 scales to 937.5 and becomes 938, giving 0.0938.
        const double scaled = v * 1e4;
        // The limit lies just under 2^63 (about 9.223e18), so the 64-bit conversion cannot
        // overflow. NaN and infinities fail the comparison and fall through to the general path,
        // which leaves them unrounded.
        if (std::fabs(scaled) < 9.2e18)
            return static_cast<float>(static_cast<double>(_mm_cvtsd_si64(_mm_set_sd(scaled))) / 1e4) + 0.0f;
    }
#endif
    // Scaling by 1e4 keeps every double below 1e16 exact enough to round; larger ones are integral.
    if (std::fabs(v) < 1e16) {
        // Round to an integer, halves to even: below 2^52, adding and taking away 2^52 leaves exactly the
        // nearest integer (the same as nearbyint in the default rounding mode, without the library
        // call); from 2^52 on every double is an integer already. The sign is put back afterwards, so
        // -0.3 still gives -0.
        const double scaled = v * 1e4;
        double whole = std::fabs(scaled);
        // Doubles from 2^52 to 2^53 are exactly 1 apart, so the addition itself does the rounding.
        // Compiler options that let floating-point sums be regrouped would cancel the pair and
        // lose it.
        if (whole < 4503599627370496.0) whole = (whole + 4503599627370496.0) - 4503599627370496.0;
        v = std::copysign(whole, scaled) / 1e4;
    }
    return static_cast<float>(v) + 0.0f;
}

// The client is disabled because only its address and port are used. The bone names are stored as
// views, so their text has to outlive this component. They are taken once: code that changes
// targetBones later must update targetBoneNames as well, since Send takes the transform from one
// and the name from the other.
void ExternalSender::Awake() {
    uClient = GetComponent<osc::OscClient>();
    if (osc::OscClient* client = uClient.get()) client->SetEnabled(false);
    for (int i = 0; i < TargetBoneCount; ++i) targetBoneNames[i] = engine::HumanBodyBonesName(targetBones[i]);
}

void ExternalSender::Start() {
    uClient = GetComponent<osc::OscClient>();
    if (engine::GameObject* model = CurrentModel.get()) animator = model->GetComponent<engine::Animator>();
}

// Send looks bones up through animator, not through CurrentModel, so assigning another model does
// not by itself change the rig being streamed.
void ExternalSender::SetAnimator() {
    if (engine::GameObject* model = CurrentModel.get()) animator = model->GetComponent<engine::Animator>();
}

void ExternalSender::ChangeOSCAddress(std::string_view address, int port) {
    // Lets the target be set before Awake has fetched the client.
    if (!uClient) uClient = GetComponent<osc::OscClient>();
    osc::OscClient* client = uClient.get();
    if (client == nullptr) return;
    client->address.assign(address);
    client->port = port;
}

// The eyes come first because Send puts the stored eye rotations on the wire; the other way round,
// the gaze would lag one frame behind.
void ExternalSender::LateUpdate() {
    UpdateEyes();
    Send();
}

void ExternalSender::OnDisable() { CloseSocket(); }

void ExternalSender::OnDestroy() { CloseSocket(); }

void ExternalSender::OnApplicationPause(bool paused) {
    if (!paused) CloseSocket();
}

// Clearing the address and port along with the socket means no target matches until EnsureSocket
// has opened one again. The remembered refusal is left alone, so disabling and enabling does not
// log the same bad port again.
void ExternalSender::CloseSocket() {
    _udp.Close();
    _udpAddress.clear();
    _udpPort = -1;
}

// Without a face store the last rotations stay as they are.
void ExternalSender::UpdateEyes() {
    const Tolvane::FaceCapResult* store = fcr.get();
    if (store == nullptr) return;
    // Opposite channels cancel: look-down 0.75 and look-up 0.25 give 0.5 * 30 = 15 degrees at the
    // default limit.
    const float leftPitch = (Channel(*store, kLookDownLeft) - Channel(*store, kLookUpLeft)) * RightEyeDownMax;
    // Negated because outward is the opposite direction for the two eyes: a full outward look
    // gives -30 degrees for the left eye and +30 for the right.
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
    // The usual case: one comparison per frame, with no parsing and no system call to open
    // anything.
    if (_udp.isOpen() && port == _udpPort && address == _udpAddress) return true;
    CloseSocket();
    if (hasRejected_ && port == rejectedPort_ && address == rejectedAddress_) return false;

    // Copies the target, since address is only a view into the client's string, which may change
    // later.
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
    // Forgets the earlier refusal, so if that target comes back it is checked, and a bad port
    // logged, afresh.
    hasRejected_ = false;
    // The result is dereferenced without a test, relying on the port check above.
    _endPoint = *net::Endpoint::Create(*ip, port);
    if (!_udp.Open(net::UdpSocket::FamilyFor(*ip))) {
        sendFailures_.Report(net::SendStatus::Failed, "[ExternalSender]", _endPoint, _udp.lastError(), this);
        _udp.Close();  // tried again next frame
        return false;
    }
    // Recorded only once the socket is open. After a failed open the stored target stays empty, so
    // the next frame tries again instead of treating the target as refused.
    _udpAddress.assign(address);
    _udpPort = port;
    return true;
}

// Rewinds to the start of the buffer, dropping whatever it held. The header is 16 bytes (the
// "#bundle" string and a time tag), which is why _pos > BundleHeaderBytes elsewhere means the
// bundle holds a message.
void ExternalSender::BeginBundle() {
    _pos = static_cast<int>(osc::WriteBundleHeader(_buf.data(), 0, osc::kImmediately));
}

void ExternalSender::SendDatagram() {
    if (!_udp.isOpen()) return;  // dropped earlier this frame
    const net::SendStatus status =
        _udp.SendTo(_endPoint, std::span<const std::uint8_t>(_buf.data(), static_cast<std::size_t>(_pos)));
    // Successful sends are reported too, so that the log can tell where a streak of failures ends.
    sendFailures_.Report(status, "[ExternalSender]", _endPoint, _udp.lastError(), this);
    switch (status) {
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

// _pos is not rewound, so BeginBundle must run before anything more is written; a second call in a
// row would send the same bytes again.
void ExternalSender::BundleEnd() {
    if (_pos > BundleHeaderBytes) SendDatagram();
}

void ExternalSender::Split() {
    BundleEnd();
    BeginBundle();
}

// size leaves out the 4-byte size word, hence the + 4. With _pos at 1340, a "Hips" message of 68
// gives 1412, past 1400, so the bundle is sent and the message starts the next one at offset 16.
bool ExternalSender::Reserve(int size) {
    if (_pos > BundleHeaderBytes && _pos + 4 + size > MaxBundleBytes) Split();
    // The limit here is the buffer, not the 1400-byte target: a first message of 1420 ends at 1440
    // and goes out in a larger bundle of its own.
    return _pos + 4 + size <= BufferBytes;
}

void ExternalSender::WriteMessage(std::string_view address, std::string_view name, bool named, const float* values,
                                  int count) {
    const int tagLength = 1 + (named ? 1 : 0) + count;
    // Must equal the bytes written below after the size word, or a receiver would look for the
    // next message at the wrong place.
    const int size = OscPad(static_cast<int>(address.size())) + OscPad(tagLength) +
                     (named ? OscPad(static_cast<int>(name.size())) : 0) + 4 * count;
    if (!Reserve(size)) return;
    std::uint8_t* out = _buf.data();
    std::size_t pos = osc::WriteU32(out, static_cast<std::size_t>(_pos), static_cast<std::uint32_t>(size));
    pos = osc::WriteString(out, pos, address);
    // Fixed before the tags are written so the fill can run up to it. The buffer is reused, so the
    // padding has to be zeroed explicitly: with a name and 7 floats, 9 tag characters are followed
    // by 3 zeros.
    const std::size_t tagEnd = pos + static_cast<std::size_t>(OscPad(tagLength));
    out[pos++] = ',';
    if (named) out[pos++] = 's';
    for (int i = 0; i < count; ++i) out[pos++] = 'f';
    while (pos < tagEnd) out[pos++] = 0;
    if (named) pos = osc::WriteString(out, pos, name);
    for (int i = 0; i < count; ++i) pos = osc::WriteFloat(out, pos, WireFloat(values[i]));
    _pos = static_cast<int>(pos);
}

void ExternalSender::CopyHead(const MessageHead& head) {
    // All MaxBytes bytes, a fixed-size copy: what lands past the head is overwritten by the arguments
    // or lies in the buffer's slack (Reserve has checked that the message fits BufferBytes).
    std::memcpy(_buf.data() + _pos, head.bytes.data(), MessageHead::MaxBytes);
    // Moves past the real head only, so the first argument lands right after it. Since _pos was
    // below 1500 before the copy, its 64 bytes end inside the 1564-byte array.
    _pos += head.size;
}

void ExternalSender::WriteMessage(const MessageHead& head, const float* values) {
    if (!Reserve(head.messageSize)) return;
    CopyHead(head);
    std::size_t pos = static_cast<std::size_t>(_pos);
    for (int i = 0; i < head.floats; ++i) pos = osc::WriteFloat(_buf.data(), pos, WireFloat(values[i]));
    _pos = static_cast<int>(pos);
}

// Writes exactly one float whatever head.floats says; with another kind of head the size word
// would not match the content.
void ExternalSender::WriteMessage(const MessageHead& head, float value) {
    if (!Reserve(head.messageSize)) return;
    CopyHead(head);
    _pos = static_cast<int>(osc::WriteFloat(_buf.data(), static_cast<std::size_t>(_pos), WireFloat(value)));
}

// The name starts at byte 36 of 64 and needs a terminator, so up to 27 characters fit. A longer
// name leaves headValid false, and WriteBone then takes the long path for it on each call.
bool ExternalSender::RefreshBoneHead(BoneSlot& slot, std::string_view name) {
    slot.head = MakeHead(kBoneAddress, true, name, 7);
    slot.nameLength = name.size();
    slot.headValid = slot.head.size > 0;
    return slot.headValid;
}

void ExternalSender::WriteBone(int slot, const float (&v)[7]) {
    BoneSlot& b = bones_[static_cast<std::size_t>(slot)];
    const std::string_view name = targetBoneNames[static_cast<std::size_t>(slot)];
    // Compares the text rather than the view's pointer, so a new name in the slot is noticed
    // wherever it is stored. The length test comes first, because memcmp alone would accept a
    // shorter name that is a prefix of the old one.
    if (!b.headValid || b.nameLength != name.size() ||
        std::memcmp(b.head.bytes.data() + kBoneNameOffset, name.data(), name.size()) != 0) {
        if (!RefreshBoneHead(b, name)) {
            WriteMessage(kBoneAddress, name, true, v, 7);  // a name too long for a kept head
            return;
        }
    }
    // The wire floats of the position and of the rotation, made again only when their input bits change.
    std::uint64_t position[2] = {0, 0};
    std::uint64_t rotation[2];
    // Three floats fill only 12 of the 16 bytes; the zero initialisation keeps the other 4
    // constant so they cannot cause a false difference. The rotation fills its 16 bytes
    // completely.
    std::memcpy(position, v, 12);
    std::memcpy(rotation, v + 3, 16);
    // Comparing bits rather than floats lets an unchanged NaN count as unchanged; 0 and -0 differ
    // and merely cost one more encoding.
    if (!b.wireValid || ((position[0] ^ b.position[0]) | (position[1] ^ b.position[1])) != 0) {
        b.position[0] = position[0];
        b.position[1] = position[1];
        for (std::size_t i = 0; i < 3; ++i) osc::WriteFloat(b.wire.data(), 4 * i, WireFloat(v[i]));
    }
    if (!b.wireValid || ((rotation[0] ^ b.rotation[0]) | (rotation[1] ^ b.rotation[1])) != 0) {
        b.rotation[0] = rotation[0];
        b.rotation[1] = rotation[1];
        // The rotation occupies bytes 12 to 27, after the three position floats, so either part
        // can be renewed without touching the other.
        for (std::size_t i = 0; i < 4; ++i) osc::WriteFloat(b.wire.data(), 12 + 4 * i, WireFloat(v[3 + i]));
    }
    b.wireValid = true;
    if (!Reserve(b.head.messageSize)) return;
    CopyHead(b.head);
    // These bytes are already in wire order, so no float is converted again.
    std::memcpy(_buf.data() + _pos, b.wire.data(), b.wire.size());
    _pos += static_cast<int>(b.wire.size());
}

void ExternalSender::Send() {
    // Leaving here, or for want of a socket, skips the Advance calls, so the frame counters stand
    // still meanwhile.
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
            // The length must match the float count in kRootHead, as WriteMessage receives only a
            // pointer and reads head.floats values from it.
            const float v[13] = {p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z, p.x, p.y, p.z};
            WriteMessage(kRootHead, v);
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
            WriteBone(i, v);
        }
        if (fcr) {
            // The position comes from the assigned eye bone, else from the rig's eye bone, else it
            // is zero. The rotation is the one UpdateEyes stored, so gaze is sent even when no eye
            // bone is set.
            auto eye = [&](const engine::Ref<engine::Transform>& own, engine::HumanBodyBones rigBone,
                           engine::Quaternion q, const MessageHead& head) {
                engine::Vector3 p{};
                if (const engine::Transform* bone = own.get()) {
                    p = bone->localPosition();
                } else if (const engine::Transform* fallback = rig.GetBoneTransform(rigBone)) {
                    p = fallback->localPosition();
                }
                const float v[7] = {p.x, p.y, p.z, q.x, q.y, q.z, q.w};
                WriteMessage(head, v);
            };
            eye(leftEyeBone, engine::HumanBodyBones::LeftEye, leftEyeRotation, kLeftEyeHead);
            eye(rightEyeBone, engine::HumanBodyBones::RightEye, rightEyeRotation, kRightEyeHead);
        }
    }
    Advance(frameOfBone);

    // No counter gates this message, so with vm set it is sent even in frames where neither the
    // root nor the bones are due.
    if (const Tolvane::VisibilityManager* visibility = vm.get()) {
        const float v[6] = {visibility->VisibilityNose, visibility->VisibilityLeftHand,
                            visibility->VisiblityRightHand, visibility->VisibilityHip,
                            visibility->VisibilityLeftLeg, visibility->VisibilityRightLeg};
        WriteMessage(kVisibilityHead, v);
    }
    BundleEnd();

    // Returns before the Advance below, so the blendshape counter rests while facecap is off.
    if (!facecap) return;
    if (Due(periodBlendShape, frameOfBlendShape)) {
        if (const Tolvane::FaceCapResult* store = fcr.get()) {
            BeginBundle();
            for (int i = 0; i < Tolvane::FaceBlendShapeSchema::Count; ++i) {
                float value = 0.0f;
                // A channel the store lacks is left out here, whereas UpdateEyes counts it as 0.
                if (store->TryGetChannel(i, value)) WriteMessage(kBlendHeads[static_cast<std::size_t>(i)], value);
            }
            if (MoCapAnimBlender4* blender = mcab4.get()) {
                if (!blender->isActiveAndEnabled()) blender->RefreshVisibilityWeights();
                WriteMessage(kLeftHandHead, blender->LeftHandWeight);
                WriteMessage(kRightHandHead, blender->RightHandWeight);
            }
            // Written last so that it follows the values even when they were split over several
            // bundles. The head has no floats, so the null pointer is never read.
            WriteMessage(kApplyHead, nullptr);
            BundleEnd();
        }
    }
    Advance(frameOfBlendShape);
}

/*
 * Sends the poses of eleven avatar anchors and the curl and splay of ten fingers as one UDP packet
 * per late frame. Bind looks up the model's bones once into rig_, MakeAnchors hangs an anchor on
 * each, and LateUpdate converts the anchors with ToDriverPose and fills packet_. One device index,
 * 0 to 10, is shared by the tables, the rig's bones and the anchors, so their orders must match. A
 * missing bone, anchor or socket skips the whole frame, while missing finger joints only zero that
 * hand's values.
 */
#include "output/steam_vr_sender.hpp"

#include <bit>
#include <cstring>

#include "app/tolvane_manager.hpp"
#include "platform/engine/mathf.hpp"

using engine::HumanBodyBones;
using engine::Mathf;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

const std::array<std::string_view, SteamVRSender::DeviceCount> SteamVRSender::AnchorNames = {
    "SteamVR 头显",
    "SteamVR 控制器原点(人物左手)",
    "SteamVR 控制器原点(人物右手)",
    "SteamVR 追踪器(人物左脚)",
    "SteamVR 追踪器(人物右脚)",
    "SteamVR 追踪器(腰)",
    "SteamVR 追踪器(胸)",
    "SteamVR 追踪器(人物左肘)",
    "SteamVR 追踪器(人物右肘)",
    "SteamVR 追踪器(人物左膝)",
    "SteamVR 追踪器(人物右膝)",
};

// Offsets in the bone's own axes, turned by its rotation but not multiplied by its scale; they
// apply only when MakeAnchors creates an anchor.
const std::array<Vector3, SteamVRSender::DeviceCount> SteamVRSender::DefaultPosition = {{
    {0.0f, 0.077f, 0.1f},
    {-0.12f, -0.035f, 0.1f},
    {0.12f, -0.035f, 0.1f},
    {0.0f, -0.04f, 0.13f},
    {0.0f, -0.04f, 0.13f},
    {0.0f, 0.15f, 0.1f},
    {0.0f, 0.0f, 0.13f},
    {0.1f, 0.06f, 0.0f},
    {-0.1f, 0.06f, 0.0f},
    {0.0f, 0.06f, 0.1f},
    {0.0f, 0.06f, 0.1f},
}};

const std::array<Quaternion, SteamVRSender::DeviceCount> SteamVRSender::DefaultRotation = {{
    Quaternion::identity(),
    {0.122788f, -0.122788f, -0.696364f, 0.696364f},
    {0.122788f, 0.122788f, 0.696364f, 0.696364f},
    {-0.5f, 0.0f, 0.0f, 0.866025f},
    {-0.5f, 0.0f, 0.0f, 0.866025f},
    Quaternion::identity(),
    Quaternion::identity(),
    Quaternion::identity(),
    Quaternion::identity(),
    Quaternion::identity(),
    Quaternion::identity(),
}};

// The table is its own inverse and names each slot once, so a mirrored frame still fills all
// eleven packet slots: 1 and 2 trade places, as do 3 and 4, 7 and 8, 9 and 10.
const std::array<int, SteamVRSender::DeviceCount> SteamVRSender::Swapped = {0, 2, 1, 4, 3, 5, 6, 8, 7, 10, 9};

const Vector3 SteamVRSender::ViveGripOrigin{0.0f, 0.003f, 0.097f};
const Quaternion SteamVRSender::ViveGripRotation = Quaternion::AngleAxis(5.037f, Vector3::right());
const std::array<Vector3, 3> SteamVRSender::IndexGripOrigin = {{
    {0.0f, 0.0f, 0.0f},
    {-0.003851f, 0.003715f, 0.075948f},
    {0.003851f, 0.003715f, 0.075948f},
}};
const std::array<Quaternion, 3> SteamVRSender::IndexGripRotation = {{
    Quaternion::identity(),
    Quaternion::AngleAxis(15.392f, Vector3::right()) * Quaternion::AngleAxis(-2.071f, Vector3::up()) *
        Quaternion::AngleAxis(0.303f, Vector3::forward()),
    Quaternion::AngleAxis(15.392f, Vector3::right()) * Quaternion::AngleAxis(2.071f, Vector3::up()) *
        Quaternion::AngleAxis(-0.303f, Vector3::forward()),
}};

namespace {

// Clamps v into [lo, hi] and maps that range onto [0, 1].
float Unit(float v, float lo, float hi) { return (Mathf::Clamp(v, lo, hi) - lo) / (hi - lo); }

void PutU32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
    at[2] = static_cast<std::uint8_t>(v >> 16);
    at[3] = static_cast<std::uint8_t>(v >> 24);
}
void PutF32(std::uint8_t* at, float f) { PutU32(at, std::bit_cast<std::uint32_t>(f)); }

// Humanoid bone of finger f (0 thumb .. 4 little), phalanx p (0 proximal .. 2 distal), of one hand.
HumanBodyBones FingerBone(int hand, int f, int p) {
    // Relies on a hand's finger bones following one another in the enum, three per finger: finger
    // 1, phalanx 2 is first + 5.
    const int first = hand == 0 ? engine::ToIndex(HumanBodyBones::LeftThumbProximal)
                                : engine::ToIndex(HumanBodyBones::RightThumbProximal);
    return engine::HumanBoneFromIndex(first + 3 * f + p);
}

}  // namespace

// Joint 0 is the hand, followed by four joints per finger from the thumb on, so 5, 9 and 17 are
// the first joints of the index, middle and little finger. Curl is computed before splay, because
// splay is weighted by it.
void SteamVRHandMetrics::Measure(std::span<const Vector3, JointCount> j, std::span<float, FingerCount> curl,
                                 std::span<float, FingerCount> splay) {
    // Thumb: the bend between the metacarpal direction (hand to intermediate) and the last segment.
    const Vector3 last = (j[3] - j[2]).normalized();
    const Vector3 base = (j[2] - j[0]).normalized();
    // Rounding can push the dot product just past 1, where Acos would give NaN. The bend stays in
    // radians, so ThumbRange is in radians too.
    const float thumbBend = Mathf::Acos(Mathf::Clamp(Vector3::Dot(last, base), -1.0f, 1.0f));
    curl[0] = Unit(thumbBend, ThumbRange[0], ThumbRange[1]);
    for (int k = 1; k < FingerCount; ++k) {
        const int r = SplayRoots[k - 1];
        const float bend = Vector3::Angle(j[r + 2] - j[r + 1], j[r + 1] - j[r]);
        curl[k] = Unit(bend, FingerRange[k - 1][0], FingerRange[k - 1][1]);
    }

    // Zeroed up front because the thumb gets no splay and a degenerate palm returns early;
    // otherwise the caller's old values would remain.
    for (float& s : splay) s = 0.0f;
    const Vector3 forward = (j[9] - j[0]).normalized();
    const Vector3 across = j[5] - j[17];
    const Vector3 normal = Vector3::Cross(forward, across);
    if (normal.sqrMagnitude() < 1e-12f) return;  // a degenerate palm has no plane to measure in
    Vector3 side = Vector3::Cross(normal.normalized(), forward);
    if (Vector3::Dot(side, across) < 0.0f) side = -side;  // positive toward the index finger
    for (int k = 1; k < FingerCount; ++k) {
        const int r = SplayRoots[k - 1];
        const Vector3 t = j[r + 1] - j[r];
        const float angle = Mathf::Atan2(Vector3::Dot(side, t), Vector3::Dot(forward, t)) * Mathf::Rad2Deg;
        // Splay counts from the sample angle and fades as the finger curls: at curl 0.5 it has
        // half its weight, at curl 1 it is 0.
        splay[k] = (angle - SampleSplayDegrees[k - 1]) / SplayDegreesPerUnit * (1.0f - curl[k]);
    }
}

SteamVRPacket::SteamVRPacket() {
    std::memcpy(bytes_.data(), "TMVR", 4);
    PutU32(bytes_.data() + 4, static_cast<std::uint32_t>(Version));
}

void SteamVRPacket::SetSequence(std::uint32_t sequence) { PutU32(bytes_.data() + 8, sequence); }

void SteamVRPacket::SetDevice(const SteamVRDevicePose& pose) {
    if (pose.slot < 0 || pose.slot >= DeviceCount) return;
    // Twelve header bytes (tag, version, sequence) come before the device records. Each call
    // writes 44 bytes of a record: one word, seven floats and twelve zero bytes.
    std::uint8_t* at = bytes_.data() + 12 + DeviceSize * static_cast<std::size_t>(pose.slot);
    PutU32(at, 1);
    PutF32(at + 4, pose.position.x);
    PutF32(at + 8, pose.position.y);
    PutF32(at + 12, pose.position.z);
    PutF32(at + 16, pose.rotation.x);
    PutF32(at + 20, pose.rotation.y);
    PutF32(at + 24, pose.rotation.z);
    PutF32(at + 28, pose.rotation.w);
    std::memset(at + 32, 0, 12);
}

void SteamVRPacket::SetFingers(int block, std::span<const float, 5> curl, std::span<const float, 5> splay) {
    // A block is five curls followed by five splays, 10 * 4 = 40 bytes, which is where the second
    // block starts.
    std::uint8_t* at = bytes_.data() + FingersOffset + (block == 0 ? 0 : 40);
    for (std::size_t i = 0; i < 5; ++i) PutF32(at + 4 * i, curl[i]);
    for (std::size_t i = 0; i < 5; ++i) PutF32(at + 20 + 4 * i, splay[i]);
}

// Turns the pose about the world origin by toOrigin, changes handedness, mirrors if asked, and for
// the two hand slots moves it from one grip frame to another. Mirroring swaps the slot as well as
// the side: the left hand (1) is reported in slot 2.
SteamVRDevicePose SteamVRSender::ToDriverPose(int device, Vector3 P, Quaternion R, Quaternion toOrigin, float scale,
                                              bool mirror) {
    const Vector3 v = toOrigin * P;
    const Quaternion Q = toOrigin * R;
    SteamVRDevicePose pose;
    pose.slot = device;
    // Left-handed engine frame to the driver's right-handed one: z flips.
    pose.position = {v.x * scale, v.y * scale, -v.z * scale};
    pose.rotation = {-Q.x, -Q.y, Q.z, Q.w};
    if (mirror) {
        pose.slot = Swapped[static_cast<std::size_t>(device)];
        pose.position.x = -pose.position.x;
        pose.rotation = {-Q.x, Q.y, -Q.z, Q.w};
    }
    // Tested after the swap, so a mirrored hand uses the grip constants of the slot it is sent in.
    if (pose.slot == 1 || pose.slot == 2) {
        const std::size_t s = static_cast<std::size_t>(pose.slot);
        const Quaternion rot = pose.rotation;
        // moved is chosen so that moved * IndexGripRotation equals rot * ViveGripRotation, and the
        // next line shifts the position so that both grip origins land on the same point: the grip
        // stays put in space while the reported origin changes.
        const Quaternion moved = rot * ViveGripRotation * Quaternion::Inverse(IndexGripRotation[s]);
        pose.position = pose.position + rot * ViveGripOrigin - moved * IndexGripOrigin[s];
        pose.rotation = moved;
    }
    return pose;
}

SteamVRSender::SteamVRSender() : endPoint_(net::Endpoint{net::IpAddress::LoopbackV4(), DefaultPort}) {}

SteamVRSender::~SteamVRSender() = default;

engine::Ref<Transform>& SteamVRSender::anchor(int device) {
    static constexpr engine::Ref<Transform> SteamVRSender::*kAnchors[DeviceCount] = {
        &SteamVRSender::headAnchor,      &SteamVRSender::leftHandAnchor,  &SteamVRSender::rightHandAnchor,
        &SteamVRSender::leftFootAnchor,  &SteamVRSender::rightFootAnchor, &SteamVRSender::hipsAnchor,
        &SteamVRSender::chestAnchor,     &SteamVRSender::leftElbowAnchor, &SteamVRSender::rightElbowAnchor,
        &SteamVRSender::leftKneeAnchor,  &SteamVRSender::rightKneeAnchor,
    };
    return this->*kAnchors[device];
}

// An address that does not parse falls back to IPv4 loopback, while a port out of range empties
// endPoint_, which makes EnsureSocket return false until a sendable port is set.
void SteamVRSender::SetTarget(std::string_view address, std::int32_t port) {
    const net::IpAddress ip = net::IpAddress::Parse(address).value_or(net::IpAddress::LoopbackV4());
    if (!output::IsSendablePort(port)) {
        endPoint_.reset();
        udp_.Close();
        refusal_.Refuse(address, port,
                        "[SteamVRSender] Port " + std::to_string(port) +
                            " is outside 1 to 65535; nothing is sent until the target changes.",
                        this);
        return;
    }
    refusal_.Accept();
    const net::Endpoint target{ip, static_cast<std::uint16_t>(port)};
    if (endPoint_ && *endPoint_ == target) return;
    endPoint_ = target;
    udp_.Close();
}

void SteamVRSender::CloseSocket() { udp_.Close(); }

void SteamVRSender::OnDisable() { CloseSocket(); }

void SteamVRSender::OnDestroy() { CloseSocket(); }

void SteamVRSender::OnApplicationPause(bool paused) {
    if (!paused) CloseSocket();
}

// Returns a default Rig for a null object or one without a humanoid animator. valid needs all the
// device bones, but the hands are judged apart in handValid, so a model without finger bones can
// still be followed.
SteamVRSender::Rig SteamVRSender::FindRig(engine::GameObject* object) {
    Rig rig;
    if (object == nullptr) return rig;
    engine::Animator* animator = object->GetComponent<engine::Animator>();
    if (animator == nullptr || !animator->isHuman()) return rig;
    rig.animator = animator;
    auto bone = [animator](HumanBodyBones b) { return animator->GetBoneTransform(b); };
    Transform* chest = bone(HumanBodyBones::UpperChest);
    if (chest == nullptr) chest = bone(HumanBodyBones::Chest);
    if (chest == nullptr) chest = bone(HumanBodyBones::Spine);
    Transform* const devices[DeviceCount] = {
        bone(HumanBodyBones::Head),         bone(HumanBodyBones::LeftHand),      bone(HumanBodyBones::RightHand),
        bone(HumanBodyBones::LeftFoot),     bone(HumanBodyBones::RightFoot),     bone(HumanBodyBones::Hips),
        chest,                              bone(HumanBodyBones::LeftLowerArm),  bone(HumanBodyBones::RightLowerArm),
        bone(HumanBodyBones::LeftLowerLeg), bone(HumanBodyBones::RightLowerLeg),
    };
    rig.valid = true;
    for (int d = 0; d < DeviceCount; ++d) {
        rig.bones[static_cast<std::size_t>(d)] = devices[d];
        rig.valid = rig.valid && devices[d] != nullptr;
    }
    for (int hand = 0; hand < 2; ++hand) {
        auto& joints = rig.hands[static_cast<std::size_t>(hand)];
        Transform* root = bone(hand == 0 ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand);
        bool complete = root != nullptr;
        joints[0] = root;
        for (int f = 0; f < 5 && complete; ++f) {
            for (int p = 0; p < 3; ++p) {
                Transform* t = bone(FingerBone(hand, f, p));
                complete = complete && t != nullptr;
                // Finger f starts at 4 * f + 1: the index finger (f = 1) fills 5 to 7, and its tip
                // entry 8 repeats joint 7.
                joints[static_cast<std::size_t>(4 * f + 1 + p)] = t;
            }
            // No tip bone: the distal joint stands in for the tip.
            joints[static_cast<std::size_t>(4 * f + 4)] = joints[static_cast<std::size_t>(4 * f + 3)];
        }
        rig.handValid[static_cast<std::size_t>(hand)] = complete;
    }
    return rig;
}

// Finds or creates the anchor of each device, so calling it again keeps existing ones and their
// placement. It returns at the first missing bone or failed creation, leaving later anchors as
// they were; LateUpdate checks for that with AnchorsMissing.
void SteamVRSender::MakeAnchors(const Rig& rig, std::vector<engine::GameObject*>* made) {
    for (int d = 0; d < DeviceCount; ++d) {
        Transform* bone = rig.bones[static_cast<std::size_t>(d)].get();
        if (bone == nullptr) return;
        Transform* parent = bone;
        if (d == 0) {
            Transform* holder = bone->Find(AnchorHeadHolderName);
            if (holder == nullptr) {
                engine::GameObject* go = engine::GameObject::Create(std::string(AnchorHeadHolderName), bone);
                if (go == nullptr) return;
                holder = go->transform();
                if (made != nullptr) made->push_back(go);
            }
            const Vector3 s = bone->localScale();
            // The holder cancels the head bone's scale for what hangs under it: a head scaled by 2
            // gets a holder of 0.5.
            holder->SetLocalScale({1.0f / s.x, 1.0f / s.y, 1.0f / s.z});
            headHolder_ = holder;
            parent = holder;
        }
        const std::string_view name = AnchorNames[static_cast<std::size_t>(d)];
        Transform* child = parent->Find(name);
        if (child == nullptr) {
            engine::GameObject* go = engine::GameObject::Create(std::string(name), parent);
            if (go == nullptr) return;
            child = go->transform();
            child->SetPosition(bone->position() + bone->rotation() * DefaultPosition[static_cast<std::size_t>(d)]);
            child->SetRotation(bone->rotation() * DefaultRotation[static_cast<std::size_t>(d)]);
            if (made != nullptr) made->push_back(go);
        }
        anchor(d) = child;
    }
}

// Works on a local rig, so rig_ and _bound do not change, but this sender's anchor fields and
// headHolder_ are pointed at the given object.
std::vector<engine::GameObject*> SteamVRSender::EnsureAnchorsFor(engine::GameObject* object) {
    std::vector<engine::GameObject*> made;
    const Rig rig = FindRig(object);
    if (rig.valid) MakeAnchors(rig, &made);
    return made;
}

// An invalid rig is remembered too, so LateUpdate does nothing until model changes instead of
// searching every frame. The filters are made anew, so the previous model's head motion does not
// carry over.
void SteamVRSender::Bind() {
    _bound = model;
    bound_ = true;
    _headPositionFilter.emplace(EuroFrequency, HeadMinCutoff, HeadBeta, EuroDcutoff);
    _headRotationFilter.emplace(EuroFrequency, HeadMinCutoff, HeadBeta, EuroDcutoff);
    rig_ = FindRig(model.get());
    bonesValid_ = rig_.valid;
    if (bonesValid_) MakeAnchors(rig_, nullptr);
}

bool SteamVRSender::AnchorsMissing() {
    for (int d = 0; d < DeviceCount; ++d)
        if (!anchor(d)) return true;
    return false;
}

// The head bone's scale can change while running, so the holder is matched again each frame before
// the anchors are read; it is written only when it differs.
void SteamVRSender::KeepHolderScale() {
    Transform* holder = headHolder_.get();
    Transform* head = rig_.bones[0].get();
    if (holder == nullptr || head == nullptr) return;
    const Vector3 s = head->localScale();
    const Vector3 inverse{1.0f / s.x, 1.0f / s.y, 1.0f / s.z};
    if (holder->localScale() != inverse) holder->SetLocalScale(inverse);
}

bool SteamVRSender::EnsureSocket() {
    if (!endPoint_) return false;
    if (udp_.isOpen()) return true;
    if (udp_.Open(endPoint_->address.family())) return true;
    // A failed open goes through the same log as failed sends, and LateUpdate tries again on the
    // next frame.
    sendFailures_.Report(net::SendStatus::Failed, "[SteamVRSender]", *endPoint_, udp_.lastError(), this);
    return false;
}

// Hand 0 uses elements 0 to 4 of _curl and _splay, hand 1 elements 5 to 9. _jointPositions is
// scratch space that the next call overwrites, and one missing joint zeroes the whole hand.
void SteamVRSender::MeasureHand(int hand) {
    const std::size_t h = static_cast<std::size_t>(hand);
    std::span<float, 5> curl(_curl.data() + 5 * h, 5);
    std::span<float, 5> splay(_splay.data() + 5 * h, 5);
    bool complete = rig_.handValid[h];
    for (std::size_t i = 0; complete && i < _jointPositions.size(); ++i) {
        const Transform* t = rig_.hands[h][i].get();
        complete = t != nullptr;
        if (complete) _jointPositions[i] = t->position();
    }
    if (!complete) {
        for (float& c : curl) c = 0.0f;
        for (float& s : splay) s = 0.0f;
        return;
    }
    SteamVRHandMetrics::Measure(_jointPositions, curl, splay);
}

void SteamVRSender::LateUpdate() {
    // The comparison alone is not enough: on the first frame a null model can equal a null _bound
    // although nothing has been set up yet.
    if (!bound_ || model.get() != _bound.get()) Bind();
    if (!bonesValid_) return;
    for (const auto& bone : rig_.bones)
        if (!bone) return;  // a device bone was destroyed: nothing to follow until the model changes
    const engine::Animator* animator = rig_.animator.get();
    if (animator == nullptr || !EnsureSocket()) return;

    if (AnchorsMissing()) MakeAnchors(rig_, nullptr);
    if (AnchorsMissing()) return;
    KeepHolderScale();

    if (!_manager) _manager = engine::Object::FindObjectOfType<TolvaneManager>();
    const TolvaneManager* manager = _manager.get();
    _mirror = manager != nullptr && manager->isHorizontallyFlipped;
    const bool hybrid = manager != nullptr && manager->ipSettings && manager->ipSettings->steamVRMode == 1;
    _heightScale = 1.0f;
    if (hybrid) {
        const float height = manager->ipSettings->realHeight;
        // Only hybrid mode scales: a realHeight of 1.62 gives 0.9, and zero or less gives 1.
        _heightScale = height > 0.0f ? height / 1.8f : 1.0f;
    }

    const Vector3 forward = animator->transform()->forward();
    // Only the heading is removed: with y dropped, a leaning model keeps its lean. A forward that
    // points straight up or down has no heading, so identity is used.
    const Vector3 flat{forward.x, 0.0f, forward.z};
    _toOrigin = flat.sqrMagnitude() > 1e-8f ? Quaternion::Inverse(Quaternion::LookRotation(flat, Vector3::up()))
                                            : Quaternion::identity();

    // Counts packets built, not packets delivered, so a failed send leaves a gap in the numbers.
    ++sequence_;
    packet_.SetSequence(sequence_);

    for (int d = 0; d < DeviceCount; ++d) {
        const Transform* t = anchor(d).get();
        Vector3 P = t->position();
        Quaternion R = t->rotation();
        if (d == 0) {
            // The filters run every frame so that switching modes finds them warm.
            const Vector3 filteredP = _headPositionFilter->Filter(P, -1.0f);
            const Quaternion filteredR = Quaternion::Normalize(_headRotationFilter->Filter(R, -1.0f));
            if (!hybrid) {
                P = filteredP;
                R = filteredR;
            }
        }
        packet_.SetDevice(ToDriverPose(d, P, R, _toOrigin, _heightScale, _mirror));
    }

    MeasureHand(0);
    MeasureHand(1);
    // Blocks go by the reported side: when mirrored, the left hand's values go to block 1,
    // matching the slot swap in ToDriverPose.
    const int leftBlock = _mirror ? 1 : 0;
    packet_.SetFingers(leftBlock, std::span<const float, 5>(_curl.data(), 5), std::span<const float, 5>(_splay.data(), 5));
    packet_.SetFingers(1 - leftBlock, std::span<const float, 5>(_curl.data() + 5, 5),
                       std::span<const float, 5>(_splay.data() + 5, 5));

    const net::SendStatus status = udp_.SendTo(*endPoint_, packet_.bytes());
    sendFailures_.Report(status, "[SteamVRSender]", *endPoint_, udp_.lastError(), this);
    // Closing here makes EnsureSocket open a new socket next frame; after a plain failure the
    // socket is kept. It comes after the report, which still reads the socket's last error.
    if (status == net::SendStatus::Closed) udp_.Close();
}

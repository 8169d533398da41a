// SteamVR driver packet: finger measures on synthetic hands, the device pose conversion, one frame of the
// default avatar (golden bytes, independent decoder, hand-derived values), mirroring, facing, height
// scale, anchors and targets.
#include "output/steam_vr_sender.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/engine/log.hpp"
#include "udpjson_support.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;
using udpjson_test::AvatarScene;
using udpjson_test::LoopbackReceiver;

constexpr double kFrame = 1.0 / 30.0;

void ExpectNear(Vector3 a, Vector3 b, float tol, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}
void ExpectNear(Quaternion a, Quaternion b, float tol, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
    EXPECT_NEAR(a.w, b.w, tol) << what;
}

// ---- finger measures ----

// A hand in the x-z plane: wrist at the origin, fingers towards +z, the index on the +x side. Each
// finger k (1 index .. 4 little) leaves its root at `spread[k]` degrees towards +x and bends by
// `bend[k]` degrees downwards at its middle joint; the thumb bends by `thumbBend` radians at its last
// joint, downwards as well.
struct SyntheticHand {
    float spread[5] = {0, 16.0f, 0.0f, -16.0f, -29.0f};
    float bend[5] = {};
    float thumbBend = 0.0f;

    std::array<Vector3, 21> Joints() const {
        std::array<Vector3, 21> j{};
        const Vector3 roots[5] = {{0.0f, 0.0f, 0.03f}, {0.02f, 0.0f, 0.09f}, {0.0f, 0.0f, 0.1f}, {-0.02f, 0.0f, 0.09f},
                                  {-0.04f, 0.0f, 0.08f}};
        // Thumb: straight along +z from the wrist, then its last segment bent down.
        j[1] = roots[0];
        j[2] = j[1] + Vector3(0.0f, 0.0f, 0.03f);
        j[3] = j[2] + 0.02f * Vector3(0.0f, -std::sin(thumbBend), std::cos(thumbBend));
        j[4] = j[3];
        for (int k = 1; k < 5; ++k) {
            const float s = spread[k] * engine::Mathf::Deg2Rad;
            const float b = bend[k] * engine::Mathf::Deg2Rad;
            const Vector3 along(std::sin(s), 0.0f, std::cos(s));
            const int r = 4 * k + 1;
            j[r] = roots[k];
            j[r + 1] = j[r] + 0.04f * along;
            j[r + 2] = j[r + 1] + 0.03f * (std::cos(b) * along + std::sin(b) * Vector3(0.0f, -1.0f, 0.0f));
            j[r + 3] = j[r + 2];
        }
        // The wrist sits behind the middle finger's root.
        j[0] = Vector3(0.0f, 0.0f, 0.0f);
        return j;
    }
};

TEST(SteamVRHandMetrics, CurlAndSplayOfSyntheticHands) {
    const struct {
        const char* name;
        SyntheticHand hand;
        std::array<float, 5> curl;
        std::array<float, 5> splay;
    } cases[] = {
        // The sample spread with straight fingers is the zero of splay; bends below the range floor are open.
        {"sample pose", {}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        // 111 degrees at the index's middle joint is fully closed, and a closed finger has no splay.
        {"index closed", {{0, 46, 0, -16, -29}, {0, 111, 0, 0, 0}, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 0, 0}},
        // Halfway through each range: (1.4 + 111) / 2 = 56.2, (2.5 + 90.2) / 2 = 46.35 ...
        {"half closed", {{0, 16, 0, -16, -29}, {0, 56.2f, 46.35f, 51.25f, 50.4f}, 0.4965f},
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 0, 0}},
        // Spread 15 degrees past the sample: one unit of splay, halved when the finger is half closed.
        {"spread", {{0, 31, 15, -1, -14}, {0, 0, 46.35f, 0, 0}, 0}, {0, 0, 0.5f, 0, 0}, {0, 1, 0.5f, 1, 1}},
        // Past the top of a range stays closed; the thumb's range is in radians.
        {"over closed", {{0, 16, 0, -16, -29}, {0, 150, 120, 100, 99}, 1.2f}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto joints = c.hand.Joints();
        std::array<float, 5> curl{}, splay{};
        SteamVRHandMetrics::Measure(joints, curl, splay);
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(curl[i], c.curl[i], 1e-4f) << c.name << " curl " << i;
            EXPECT_NEAR(splay[i], c.splay[i], 1e-4f) << c.name << " splay " << i;
        }
    }
}

TEST(SteamVRHandMetrics, ADegeneratePalmHasNoSplay) {
    SyntheticHand hand;
    hand.spread[1] = 40.0f;
    auto joints = hand.Joints();
    // Index root, middle root and little root on one line through the wrist: no palm plane.
    joints[5] = {0.0f, 0.0f, 0.09f};
    joints[9] = {0.0f, 0.0f, 0.1f};
    joints[17] = {0.0f, 0.0f, 0.08f};
    std::array<float, 5> curl{}, splay{};
    SteamVRHandMetrics::Measure(joints, curl, splay);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(splay[i], 0.0f) << i;
}

// ---- device poses ----

TEST(SteamVRDevicePose, RelativeToTheFacingRightHandedScaledAndMirrored) {
    // The avatar faces +x; an anchor 1 m in front of it at height 2 is, relative to it, at (0, 2, 1), and in
    // the driver's right-handed frame at (0, 2, -1). A yaw of 90 degrees (the avatar's own turn) is none.
    const Quaternion facing = Quaternion::Euler(0.0f, 90.0f, 0.0f);
    const Quaternion toOrigin = Quaternion::Inverse(facing);
    const SteamVRDevicePose hips = SteamVRSender::ToDriverPose(5, {1.0f, 2.0f, 0.0f}, facing, toOrigin, 1.0f, false);
    EXPECT_EQ(hips.slot, 5);
    ExpectNear(hips.position, {0.0f, 2.0f, -1.0f}, 1e-6f, "hips position");
    ExpectNear(hips.rotation, Quaternion::identity(), 1e-6f, "hips rotation");

    // A turn of 30 degrees about the engine's up axis is a turn of -30 degrees about up in the driver's frame.
    const Quaternion yaw = Quaternion::Euler(0.0f, 30.0f, 0.0f);
    const SteamVRDevicePose turned = SteamVRSender::ToDriverPose(3, {0.2f, 0.1f, 0.3f}, yaw, Quaternion::identity(), 0.5f, false);
    ExpectNear(turned.rotation, Quaternion(0.0f, -std::sin(15.0f * engine::Mathf::Deg2Rad), 0.0f, std::cos(15.0f * engine::Mathf::Deg2Rad)),
               1e-6f, "yaw");
    ExpectNear(turned.position, {0.1f, 0.05f, -0.15f}, 1e-6f, "scaled position");

    // Mirrored: the right foot's pose goes to the left foot's slot, reflected across the x = 0 plane: the
    // position's x flips and the reflected rotation is (x, -y, -z, w) of the unmirrored one.
    const Quaternion r = Quaternion::Euler(10.0f, 20.0f, 30.0f);
    const SteamVRDevicePose plain = SteamVRSender::ToDriverPose(4, {0.3f, 0.2f, 0.1f}, r, Quaternion::identity(), 1.0f, false);
    const SteamVRDevicePose mirrored = SteamVRSender::ToDriverPose(4, {0.3f, 0.2f, 0.1f}, r, Quaternion::identity(), 1.0f, true);
    EXPECT_EQ(mirrored.slot, 3);
    ExpectNear(mirrored.position, {-plain.position.x, plain.position.y, plain.position.z}, 1e-6f, "mirrored position");
    ExpectNear(mirrored.rotation, {plain.rotation.x, -plain.rotation.y, -plain.rotation.z, plain.rotation.w}, 1e-6f,
               "mirrored rotation");
    const int swapped[11] = {0, 2, 1, 4, 3, 5, 6, 8, 7, 10, 9};
    for (int d = 0; d < 11; ++d)
        EXPECT_EQ(SteamVRSender::ToDriverPose(d, {}, Quaternion::identity(), Quaternion::identity(), 1.0f, true).slot,
                  swapped[d]);
}

TEST(SteamVRDevicePose, ControllersMoveFromTheFirstGripToTheSecond) {
    // With the controller at the origin, unturned: the new rotation is R(5.037 about x) times the inverse
    // of the second grip's rotation, and the position moves by the first grip's origin less the turned
    // second grip's origin.
    auto axis = [](float deg, Vector3 a) { return Quaternion::AngleAxis(deg, a); };
    const Quaternion vive = axis(5.037f, Vector3::right());
    const Quaternion index[3] = {
        Quaternion::identity(),
        axis(15.392f, Vector3::right()) * axis(-2.071f, Vector3::up()) * axis(0.303f, Vector3::forward()),
        axis(15.392f, Vector3::right()) * axis(2.071f, Vector3::up()) * axis(-0.303f, Vector3::forward()),
    };
    const Vector3 indexOrigin[3] = {{}, {-0.003851f, 0.003715f, 0.075948f}, {0.003851f, 0.003715f, 0.075948f}};
    for (int slot = 1; slot <= 2; ++slot) {
        const SteamVRDevicePose p =
            SteamVRSender::ToDriverPose(slot, {}, Quaternion::identity(), Quaternion::identity(), 1.0f, false);
        const Quaternion expected = vive * Quaternion::Inverse(index[slot]);
        EXPECT_EQ(p.slot, slot);
        ExpectNear(p.rotation, expected, 1e-6f, "grip rotation");
        ExpectNear(p.position, Vector3(0.0f, 0.003f, 0.097f) - expected * indexOrigin[slot], 1e-6f, "grip position");
    }
}

// ---- the component ----

struct Packet {
    explicit Packet(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    float F(std::size_t at) const {
        std::uint32_t u = static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                          static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
        return std::bit_cast<float>(u);
    }
    Vector3 Position(int slot) const {
        const std::size_t at = 12 + 44 * static_cast<std::size_t>(slot) + 4;
        return {F(at), F(at + 4), F(at + 8)};
    }
    Quaternion Rotation(int slot) const {
        const std::size_t at = 12 + 44 * static_cast<std::size_t>(slot) + 16;
        return {F(at), F(at + 4), F(at + 8), F(at + 12)};
    }
    std::vector<std::uint8_t> Block(std::size_t at, std::size_t n) const {
        return {bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n)};
    }
    std::vector<std::uint8_t> bytes;
};

class SteamVRSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scene.ok());
        ASSERT_TRUE(receiver.ok());
        scene.manager->isHorizontallyFlipped = false;
        sender = engine::GameObject::Create("SteamVR")->AddComponent<SteamVRSender>();
        sender->model = scene.robot;
        sender->SetTarget("127.0.0.1", receiver.port());
    }
    Packet Frame() {
        scene.world.Step(kFrame);
        auto d = receiver.Receive();
        EXPECT_TRUE(d.has_value());
        return Packet(d.value_or(std::vector<std::uint8_t>(576)));
    }
    void Hybrid(float realHeight) {
        scene.manager->ipSettings->steamVRMode = 1;
        scene.manager->ipSettings->realHeight = realHeight;
    }

    AvatarScene scene;
    LoopbackReceiver receiver;
    SteamVRSender* sender = nullptr;
};

TEST_F(SteamVRSenderTest, OneFrameMatchesTheGoldenBytesAndTheIndependentDecoder) {
    scene.Pose();
    const Packet first = Frame();
    const std::string golden = udpjson_test::ReadGolden("steamvr_frame.hex");
    if (first.bytes != udpjson_test::FromHex(golden))
        std::ofstream("/tmp/steamvr_frame.actual.hex") << udpjson_test::ToHex(first.bytes);
    EXPECT_EQ(first.bytes, udpjson_test::FromHex(golden)) << "actual bytes written to /tmp/steamvr_frame.actual.hex";

    // Hips tracker: made 0.15 m above and 0.1 m in front of the hips, which are turned 10 degrees about up:
    // (0.1 sin 10, 0.8787938 + 0.15, 0.002470553 + 0.1 cos 10), z negated; rotation (-0, -sin 5, 0, cos 5).
    ExpectNear(first.Position(5), {0.0173648f, 1.0287938f, -0.1009513f}, 2e-6f, "hips tracker");
    ExpectNear(first.Rotation(5), {0.0f, -0.0871557f, 0.0f, 0.9961947f}, 2e-6f, "hips tracker rotation");
    // Left hand: index middle joint bent 45 degrees: (45 - 1.4) / 109.6; thumb bent 20 degrees at its
    // intermediate joint: 0.38177 rad between (last segment, hand to intermediate): (0.38177 - 0.185) / 0.623.
    // Splay from the avatar's own finger roots in the palm plane, relative to the sample spread, over 15
    // degrees (worked out from the avatar's joint offsets).
    const float leftCurl[5] = {0.3158437f, 0.3978102f, 0, 0, 0};
    const float leftSplay[5] = {0, -1.4672671f * (1.0f - 0.3978102f), -0.4006004f, 0.6660663f, 1.5327329f};
    const float rightSplay[5] = {0, -1.4672671f, 1.2660663f, 0.6660663f, 1.5327329f};  // middle turned 25 degrees
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(first.F(496 + 4 * i), leftCurl[i], 1e-5f) << "left curl " << i;
        EXPECT_NEAR(first.F(516 + 4 * i), leftSplay[i], 1e-5f) << "left splay " << i;
        EXPECT_NEAR(first.F(536 + 4 * i), 0.0f, 1e-5f) << "right curl " << i;
        EXPECT_NEAR(first.F(556 + 4 * i), rightSplay[i], 1e-5f) << "right splay " << i;
    }

    const Packet second = Frame();
    if (!udpjson_test::PythonAvailable()) GTEST_SKIP() << "python3 is not available for the decoder";
    const struct {
        const Packet* packet;
        unsigned sequence;
    } frames[] = {{&first, 1}, {&second, 2}};
    for (const auto& f : frames) {
        const auto decoded = udpjson_test::Decode("steamvr", f.packet->bytes);
        ASSERT_EQ(decoded.status, 0);
        const auto& d = decoded.doc;
        EXPECT_EQ(d["magic"], "TMVR");
        EXPECT_EQ(d["version"], 7);
        EXPECT_EQ(d["sequence"], f.sequence);
        ASSERT_EQ(d["devices"].size(), 11u);
        for (const auto& device : d["devices"]) {
            EXPECT_EQ(device["valid"], 1);
            EXPECT_EQ(device["paddingZero"], true);
        }
        EXPECT_NEAR(d["leftCurl"][1].get<double>(), 0.3978102, 1e-5);
    }
}

TEST_F(SteamVRSenderTest, MirroringSwapsSidesReflectsPosesAndTradesTheHandBlocks) {
    scene.Pose();
    Hybrid(1.8f);  // raw head, scale 1: both frames read the same anchors the same way
    const Packet plain = Frame();
    scene.manager->isHorizontallyFlipped = true;
    const Packet mirrored = Frame();

    const struct {
        int from, to;
    } pairs[] = {{0, 0}, {3, 4}, {4, 3}, {5, 5}, {6, 6}, {7, 8}, {8, 7}, {9, 10}, {10, 9}};
    for (const auto& p : pairs) {
        const Vector3 pos = plain.Position(p.from);
        const Quaternion rot = plain.Rotation(p.from);
        ExpectNear(mirrored.Position(p.to), {-pos.x, pos.y, pos.z}, 1e-6f, "slot " + std::to_string(p.to));
        ExpectNear(mirrored.Rotation(p.to), {rot.x, -rot.y, -rot.z, rot.w}, 1e-6f, "slot " + std::to_string(p.to));
    }
    // The left controller lands in slot 2: undo the first grip change of slot 1, reflect, redo it for slot 2.
    const Quaternion vive = SteamVRSender::ViveGripRotation;
    const Quaternion rot1 = plain.Rotation(1);
    const Quaternion raw = rot1 * SteamVRSender::IndexGripRotation[1] * Quaternion::Inverse(vive);
    const Vector3 rawPos = plain.Position(1) - raw * SteamVRSender::ViveGripOrigin + rot1 * SteamVRSender::IndexGripOrigin[1];
    const Quaternion reflected(raw.x, -raw.y, -raw.z, raw.w);
    const Vector3 reflectedPos(-rawPos.x, rawPos.y, rawPos.z);
    const Quaternion rot2 = reflected * vive * Quaternion::Inverse(SteamVRSender::IndexGripRotation[2]);
    ExpectNear(mirrored.Rotation(2), rot2, 1e-5f, "left controller in slot 2");
    ExpectNear(mirrored.Position(2),
               reflectedPos + reflected * SteamVRSender::ViveGripOrigin - rot2 * SteamVRSender::IndexGripOrigin[2], 1e-5f,
               "left controller position in slot 2");
    // The left hand's curls and splays go to the right hand's block, unchanged.
    EXPECT_EQ(mirrored.Block(536, 40), plain.Block(496, 40));
    EXPECT_EQ(mirrored.Block(496, 40), plain.Block(536, 40));
}

TEST_F(SteamVRSenderTest, RecordsAreRelativeToTheAvatarsFacing) {
    scene.Pose();
    Hybrid(1.8f);
    const Packet before = Frame();
    // Turn the avatar 90 degrees about the vertical axis through the world origin.
    scene.robot->transform()->SetRotation(Quaternion::Euler(0.0f, 90.0f, 0.0f));
    const Packet after = Frame();
    for (int slot = 0; slot < 11; ++slot) {
        ExpectNear(after.Position(slot), before.Position(slot), 1e-5f, "slot " + std::to_string(slot));
        ExpectNear(after.Rotation(slot), before.Rotation(slot), 1e-5f, "slot " + std::to_string(slot));
    }
    for (std::size_t at = 496; at < 576; at += 4) EXPECT_NEAR(after.F(at), before.F(at), 1e-5f) << at;
}

TEST_F(SteamVRSenderTest, HybridModeScalesByRealHeightAndVirtualModeIgnoresIt) {
    scene.Pose();
    Hybrid(1.8f);
    const Packet full = Frame();
    Hybrid(0.9f);
    const Packet half = Frame();
    for (int slot : {0, 3, 4, 5, 6, 7, 8, 9, 10}) {  // controllers also carry the unscaled grip offset
        const Vector3 p = full.Position(slot);
        ExpectNear(half.Position(slot), 0.5f * p, 1e-6f, "slot " + std::to_string(slot));
        ExpectNear(half.Rotation(slot), full.Rotation(slot), 1e-6f, "slot " + std::to_string(slot));
    }

    scene.manager->ipSettings->steamVRMode = 0;
    scene.manager->ipSettings->realHeight = 0.9f;
    const Packet virtualA = Frame();
    scene.manager->ipSettings->realHeight = 1.8f;
    const Packet virtualB = Frame();
    for (int slot = 0; slot < 11; ++slot) {
        ExpectNear(virtualA.Position(slot), virtualB.Position(slot), 1e-6f, "slot " + std::to_string(slot));
        ExpectNear(virtualA.Rotation(slot), virtualB.Rotation(slot), 1e-6f, "slot " + std::to_string(slot));
    }
    // And the virtual mode's scale is 1: the hips tracker is where the full-height hybrid frame has it.
    ExpectNear(virtualA.Position(5), full.Position(5), 1e-6f, "hips");
}

TEST_F(SteamVRSenderTest, AnchorsAreMadeUnderTheirBonesAndKeptByName) {
    Transform* head = scene.Bone(HumanBodyBones::Head);
    head->SetLocalScale({2.0f, 4.0f, 0.5f});
    // A scene-supplied hips anchor, found by name and kept where the scene put it.
    Transform* hips = scene.Bone(HumanBodyBones::Hips);
    auto* own = engine::GameObject::Create(std::string(SteamVRSender::AnchorNames[5]), hips);
    own->transform()->SetLocalPosition({0.0f, 0.5f, 0.0f});
    Frame();

    ASSERT_TRUE(sender->bonesValid());
    EXPECT_EQ(sender->hipsAnchor.get(), own->transform());
    // No upper chest on the avatar: the chest tracker hangs under the chest, 0.13 m in front of it.
    Transform* chest = scene.Bone(HumanBodyBones::Chest);
    ASSERT_NE(sender->chestAnchor.get(), nullptr);
    EXPECT_EQ(sender->chestAnchor->parent(), chest);
    ExpectNear(sender->chestAnchor->position(), chest->position() + Vector3(0.0f, 0.0f, 0.13f), 1e-6f, "chest anchor");
    // The headset hangs under a holder that cancels the head's scale.
    Transform* holder = head->Find(SteamVRSender::AnchorHeadHolderName);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(sender->headAnchor->parent(), holder);
    ExpectNear(holder->localScale(), {0.5f, 0.25f, 2.0f}, 1e-7f, "holder scale");
    for (int d = 0; d < 11; ++d) {
        ASSERT_NE(sender->anchor(d).get(), nullptr) << d;
        EXPECT_EQ(sender->anchor(d)->name(), SteamVRSender::AnchorNames[static_cast<std::size_t>(d)]);
    }

    // The head's scale changes: the holder follows on the next frame. A destroyed anchor is made again.
    head->SetLocalScale({1.0f, 1.0f, 1.0f});
    engine::Object::Destroy(sender->leftKneeAnchor->gameObject());
    Frame();
    ExpectNear(holder->localScale(), {1.0f, 1.0f, 1.0f}, 1e-7f, "holder scale");
    ASSERT_NE(sender->leftKneeAnchor.get(), nullptr);
    EXPECT_EQ(sender->leftKneeAnchor->parent(), scene.Bone(HumanBodyBones::LeftLowerLeg));
    int kneeAnchors = 0;
    for (Transform* child : scene.Bone(HumanBodyBones::LeftLowerLeg)->children())
        if (child->name() == SteamVRSender::AnchorNames[9] && child->gameObject()->alive()) ++kneeAnchors;
    EXPECT_EQ(kneeAnchors, 1);
}

TEST_F(SteamVRSenderTest, NothingIsSentForAModelThatCannotCarryTheDevices) {
    sender->model = engine::GameObject::Create("not an avatar");
    scene.world.Step(kFrame);
    EXPECT_FALSE(sender->bonesValid());
    EXPECT_EQ(receiver.Drain(), 0);

    // The avatar without its left lower leg: no knee tracker bone.
    engine::Object::Destroy(scene.Bone(HumanBodyBones::LeftLowerLeg)->gameObject());
    sender->model = scene.robot;
    scene.world.Step(kFrame);
    EXPECT_FALSE(sender->bonesValid());
    EXPECT_EQ(receiver.Drain(), 0);
    EXPECT_EQ(sender->sequence(), 0u);
}

TEST_F(SteamVRSenderTest, AHandMissingAFingerBoneSendsZeroForThatHand) {
    scene.Pose();
    engine::Object::Destroy(scene.Bone(HumanBodyBones::LeftLittleDistal)->gameObject());
    const Packet p = Frame();
    for (std::size_t at = 496; at < 536; at += 4) EXPECT_EQ(p.F(at), 0.0f) << at;
    EXPECT_NEAR(p.F(560), -1.4672671f, 1e-5f);  // the right hand is still measured
}

TEST_F(SteamVRSenderTest, TargetsAndSocketLifetime) {
    // Text that is not an IP literal means loopback.
    sender->SetTarget("my-pc.local", receiver.port());
    ASSERT_TRUE(sender->endPoint().has_value());
    EXPECT_EQ(sender->endPoint()->address, net::IpAddress::LoopbackV4());
    Frame();
    EXPECT_TRUE(sender->socketOpen());

    // The same target again keeps the socket; another port closes it (made again on the next send).
    sender->SetTarget("127.0.0.1", receiver.port());
    EXPECT_TRUE(sender->socketOpen());
    LoopbackReceiver other;
    sender->SetTarget("127.0.0.1", other.port());
    EXPECT_FALSE(sender->socketOpen());
    scene.world.Step(kFrame);
    EXPECT_TRUE(other.Receive().has_value());

    // A refused port: nothing is sent, one log line for repeated calls, the component stays enabled.
    {
        engine::LogCapture log;
        sender->SetTarget("127.0.0.1", 0);
        sender->SetTarget("127.0.0.1", 0);
        scene.world.Step(kFrame);
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u);
        EXPECT_TRUE(sender->enabled());
        EXPECT_EQ(other.Drain() + receiver.Drain(), 0);
    }

    // Disabling and resuming close the socket.
    sender->SetTarget("127.0.0.1", receiver.port());
    Frame();
    sender->SetEnabled(false);
    EXPECT_FALSE(sender->socketOpen());
    sender->SetEnabled(true);
    Frame();
    EXPECT_TRUE(sender->socketOpen());
    scene.world.Pause(true);
    scene.world.Pause(false);
    EXPECT_FALSE(sender->socketOpen());
    const Packet next = Frame();
    EXPECT_EQ(next.bytes.size(), 576u);

    // An IPv6 target goes out on an IPv6 socket.
    LoopbackReceiver v6(net::AddressFamily::IPv6);
    ASSERT_TRUE(v6.ok());
    sender->SetTarget("::1", v6.port());
    scene.world.Step(kFrame);
    const auto d = v6.Receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->size(), 576u);
}

}  // namespace

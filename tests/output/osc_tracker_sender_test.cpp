// VRChat OSC trackers: the bundle of four anchors, height scaling, mirroring, the head-scale holder and
// when nothing is sent.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "osc_test_support.hpp"
#include "output/osc_tracker_sender.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

// Puts the sender and its OSC client on one object, aimed at a receiver on loopback. The anchors
// are left unset, so each test decides which trackers exist by assigning them.
class OscTrackerSenderTest : public osctest::AvatarScene {
protected:
    void SetUp() override {
        AvatarScene::SetUp();
        manager = engine::GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        manager->applySettingsAtStart = false;  // a holder of shared state only
        manager->isHorizontallyFlipped = false;
        // 1.8 m is the height at which the position scale is exactly 1, so tests that leave it
        // alone see unscaled positions.
        manager->ipSettings->realHeight = 1.8f;
        engine::GameObject* object = engine::GameObject::Create("OSCTracker");
        sender = object->AddComponent<OSCTrackerSender>();
        client = object->GetComponent<osc::OscClient>();  // added with the sender
        sender->SetTarget("127.0.0.1", receiver.port());
    }
    engine::Transform* Anchor(const char* name, engine::Transform* parent) {
        return engine::GameObject::Create(name, parent)->transform();
    }
    // Hangs each anchor on its bone, except that the head anchor goes under a holder placed
    // between it and the head bone. The sender gets no pointer to the holder, which is why it must
    // carry the name the sender declares.
    void AllAnchors() {
        sender->hipsAnchor = Anchor("hipsAnchor", Bone(HumanBodyBones::Hips));
        sender->leftFootAnchor = Anchor("leftFootAnchor", Bone(HumanBodyBones::LeftFoot));
        sender->rightFootAnchor = Anchor("rightFootAnchor", Bone(HumanBodyBones::RightFoot));
        holder = Anchor(std::string(OSCTrackerSender::AnchorHeadHolderName).c_str(), Bone(HumanBodyBones::Head));
        sender->headAnchor = Anchor("headAnchor", holder);
    }
    // Steps one frame and returns whatever is waiting, one inner vector per datagram, so the outer
    // size is the number of datagrams.
    std::vector<std::vector<std::uint8_t>> FrameOut() {
        Frame();
        return receiver.Drain();
    }
    // Uses EXPECT because gtest's ASSERT macros cannot return from a function with a result. On
    // failure the list comes back empty, so callers must ASSERT its size before indexing. Time tag
    // 1 is OSC's "immediately".
    std::vector<osctest::Msg> FrameMessages() {
        const auto got = FrameOut();
        EXPECT_EQ(got.size(), 1u);
        if (got.size() != 1u) return {};
        const auto packet = osctest::Decode(got[0]);
        EXPECT_TRUE(packet && packet->bundle && packet->timeTag == 1u);
        return packet ? packet->messages : std::vector<osctest::Msg>{};
    }

    osctest::Receiver receiver;
    TolvaneManager* manager = nullptr;
    OSCTrackerSender* sender = nullptr;
    osc::OscClient* client = nullptr;
    // Null until AllAnchors runs; tests that build their own anchors must not dereference it.
    engine::Transform* holder = nullptr;
};

TEST_F(OscTrackerSenderTest, FourAnchorsInOneBundle) {
    ASSERT_NE(client, nullptr);
    AllAnchors();
    const auto got = FrameOut();
    ASSERT_EQ(got.size(), 1u);
    // 16 bytes of bundle header, then per message a 4-byte size, the padded address, 8 bytes of
    // tags and 12 of floats. Trackers 1 to 3 have 32-byte addresses (6 * 56 = 336), the head
    // 36-byte ones (2 * 60 = 120): 16 + 336 + 120 = 472.
    EXPECT_EQ(got[0].size(), 472u);
    osctest::ExpectGolden("vrchat_trackers_frame.hex", got);
    const auto packet = osctest::Decode(got[0]);
    ASSERT_TRUE(packet.has_value());
    const char* expected[] = {"1", "2", "3", "head"};
    ASSERT_EQ(packet->messages.size(), 8u);
    // Messages come in pairs per tracker, position at 2 * i and rotation at 2 * i + 1.
    for (int i = 0; i < 4; ++i) {
        const std::string base = std::string("/tracking/trackers/") + expected[i];
        EXPECT_EQ(packet->messages[2 * i].address, base + "/position");
        EXPECT_EQ(packet->messages[2 * i + 1].address, base + "/rotation");
        EXPECT_EQ(packet->messages[2 * i].tags, "fff");
        EXPECT_EQ(packet->messages[2 * i + 1].tags, "fff");
    }
    // The hips anchor sits on the bind-pose hips, unturned.
    const std::vector<float> hips = packet->messages[0].floats();
    EXPECT_FLOAT_EQ(hips[0], 0.0f);
    EXPECT_FLOAT_EQ(hips[1], 0.8787938f);
    EXPECT_FLOAT_EQ(hips[2], 0.002470553f);
    EXPECT_EQ(packet->messages[1].floats(), (std::vector<float>{0, 0, 0}));
}

TEST_F(OscTrackerSenderTest, HeightScaleAndMirroring) {
    // Without a parent, the anchor's world pose is just what the test sets, independent of the
    // avatar.
    sender->hipsAnchor = Anchor("hipsAnchor", nullptr);
    sender->hipsAnchor->SetPosition({0.2f, 1.0f, 0.1f});
    const float k17 = 1.7f / 1.8f;
    const struct {
        const char* what;
        bool hasRecord;
        float realHeight;
        bool mirrored;
        Vector3 euler;
        // Mirroring across x = 0 negates yaw and roll but keeps pitch, and angles are sent within
        // 0 to 360: yaw 30 becomes -30, sent as 330, and roll 10 becomes 350.
        Vector3 position, angles;  // expected
    } cases[] = {
        {"1.8 m, mirrored: x negated, yaw 30 becomes 330", true, 1.8f, true, {0, 30, 0}, {-0.2f, 1.0f, 0.1f}, {0, 330, 0}},
        {"1.8 m, not mirrored", true, 1.8f, false, {0, 30, 0}, {0.2f, 1.0f, 0.1f}, {0, 30, 0}},
        {"mirrored: pitch kept, roll negated", true, 1.8f, true, {20, 30, 10}, {-0.2f, 1.0f, 0.1f}, {20, 330, 350}},
        {"1.7 m scales by 1.7 / 1.8", true, 1.7f, false, {0, 0, 0}, {0.2f * k17, 1.0f * k17, 0.1f * k17}, {0, 0, 0}},
        {"height 0 counts as no height", true, 0.0f, false, {0, 0, 0}, {0.2f, 1.0f, 0.1f}, {0, 0, 0}},
        {"negative height", true, -1.0f, false, {0, 0, 0}, {0.2f, 1.0f, 0.1f}, {0, 0, 0}},
        {"no settings record", false, 1.7f, false, {0, 0, 0}, {0.2f, 1.0f, 0.1f}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hasRecord) {
            // A new record for each row, so nothing carries over from the row before.
            manager->ipSettings.emplace();
            manager->ipSettings->realHeight = c.realHeight;
        } else {
            // The row's 1.7 is not stored anywhere here; the position is expected unscaled, as for
            // a height of 0 or below.
            manager->ipSettings.reset();
        }
        manager->isHorizontallyFlipped = c.mirrored;
        sender->hipsAnchor->SetRotation(Quaternion::Euler(c.euler));
        const auto messages = FrameMessages();
        ASSERT_EQ(messages.size(), 2u);  // only the hips anchor: tracker "1"
        EXPECT_EQ(messages[0].address, "/tracking/trackers/1/position");
        EXPECT_EQ(messages[1].address, "/tracking/trackers/1/rotation");
        const std::vector<float> p = messages[0].floats(), r = messages[1].floats();
        EXPECT_FLOAT_EQ(p[0], c.position.x);
        EXPECT_FLOAT_EQ(p[1], c.position.y);
        EXPECT_FLOAT_EQ(p[2], c.position.z);
        for (int i = 0; i < 3; ++i) {
            // The angles pass through a quaternion and back, hence the tolerance.
            EXPECT_NEAR(r[i], c.angles[i], 1e-3f) << i;
            // Needed beside the tolerance: an angle of -0.0005 where 0 is expected would pass the
            // check above.
            EXPECT_GE(r[i], 0.0f);
            EXPECT_LT(r[i], 360.0f);
        }
    }
}

TEST_F(OscTrackerSenderTest, HeadHolderCancelsTheHeadScale) {
    AllAnchors();
    const struct {
        // The holder takes the reciprocal on each axis: 2, 0.5, 4 gives 0.5, 2, 0.25. Order
        // matters, since all rows share one holder: the second leaves it at 1, which is the scale
        // the flat head in the third must then keep.
        Vector3 headScale, holderScale;
    } cases[] = {
        {{2.0f, 0.5f, 4.0f}, {0.5f, 2.0f, 0.25f}},
        {{1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
        // A flat head cannot be cancelled: the holder keeps its scale and no NaN reaches the wire.
        {{1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headScale.y);
        Bone(HumanBodyBones::Head)->SetLocalScale(c.headScale);
        const auto messages = FrameMessages();
        // Exact comparison works because the scales are powers of two, whose reciprocals have no
        // rounding.
        EXPECT_EQ(holder->localScale(), c.holderScale);
        ASSERT_EQ(messages.size(), 8u);
        // Index 6 is the head's position, after the three pairs of trackers 1 to 3.
        for (float f : messages[6].floats()) EXPECT_TRUE(std::isfinite(f));
    }
    // With the holder cancelling a scale of 2, the head anchor's world scale is 1.
    Bone(HumanBodyBones::Head)->SetLocalScale({2.0f, 2.0f, 2.0f});
    Frame();
    EXPECT_EQ(sender->headAnchor->lossyScale(), Vector3(1.0f, 1.0f, 1.0f));
}

TEST_F(OscTrackerSenderTest, NothingWithoutAManagerOrAnEnabledClient) {
    AllAnchors();
    // A scale other than 1 makes the head-scale step visible: had it run, the holder would be at
    // 0.5 instead of 1.
    Bone(HumanBodyBones::Head)->SetLocalScale({2.0f, 2.0f, 2.0f});

    // Output off: no datagram and no head-scale step.
    sender->SetSending(false);
    EXPECT_FALSE(client->enabled());
    EXPECT_FALSE(sender->enabled());
    // Calling it directly bypasses the engine's enabled check, so the method itself has to notice
    // that output is off.
    sender->LateUpdate();  // even when driven by hand
    EXPECT_TRUE(receiver.Drain().empty());
    EXPECT_EQ(holder->localScale(), Vector3(1.0f, 1.0f, 1.0f));

    sender->SetSending(true);
    EXPECT_TRUE(client->enabled());
    EXPECT_EQ(FrameOut().size(), 1u);

    // No anchors: nothing to send.
    sender->hipsAnchor = nullptr;
    sender->leftFootAnchor = nullptr;
    sender->rightFootAnchor = nullptr;
    sender->headAnchor = nullptr;
    EXPECT_TRUE(FrameOut().empty());
}

// A plain TEST, because the fixture creates a manager in SetUp. The world is declared first so
// that it exists before the objects are created and is destroyed last.
TEST(OscTrackerSenderNoManager, SendsNothing) {
    engine::World world;
    osctest::Receiver receiver;
    engine::GameObject* object = engine::GameObject::Create("OSCTracker");
    auto* sender = object->AddComponent<OSCTrackerSender>();
    sender->SetTarget("127.0.0.1", receiver.port());
    sender->hipsAnchor = engine::GameObject::Create("anchor")->transform();
    world.Step(1.0 / 60.0);
    EXPECT_TRUE(receiver.Drain().empty());
    // A manager that appears later is found.
    engine::GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>()->applySettingsAtStart = false;
    world.Step(1.0 / 60.0);
    // Exactly one datagram: the frame that found no manager was dropped, not queued for later.
    EXPECT_EQ(receiver.Drain().size(), 1u);
}

}  // namespace

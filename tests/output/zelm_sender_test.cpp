// OSC bone protocol output: one frame of the default avatar (size, order, values), the axis and unit
// change with its signed zeros, missing bones and the optional messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "face/live_link_tracking_data.hpp"
#include "osc_test_support.hpp"
#include "output/zelm_sender.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using osctest::Bits;

// Each test runs a frame of a scene that holds a sender and its OSC client, then inspects what
// reaches a loopback receiver. SetUp connects the sender to the receiver's port, the rig and a
// face store. FrameBundle steps the frame, insists on one datagram, keeps its raw bytes in `last`
// and returns the decoded bundle, so bones, channels and sender references must be changed before
// it is called. Messages come in a fixed order: the root pelvis position, the bones in the order
// of this table, then visibility and face values if enabled.
const char* const kProtocolNames[] = {
    "pelvis",    "spine",     "chest",     "shoulder_l", "shoulder_r", "upperarm_l", "upperarm_r", "lowerarm_l",
    "lowerarm_r", "hand_l",   "hand_r",    "neck",       "head",       "thigh_l",    "thigh_r",    "calf_l",
    "calf_r",    "foot_l",    "foot_r",    "toes_l",     "toes_r",
    "thumb1_l",  "thumb2_l",  "thumb3_l",  "index1_l",   "index2_l",   "index3_l",   "middle1_l",  "middle2_l",
    "middle3_l", "ring1_l",   "ring2_l",   "ring3_l",    "little1_l",  "little2_l",  "little3_l",
    "thumb1_r",  "thumb2_r",  "thumb3_r",  "index1_r",   "index2_r",   "index3_r",   "middle1_r",  "middle2_r",
    "middle3_r", "ring1_r",   "ring2_r",   "ring3_r",    "little1_r",  "little2_r",  "little3_r",
};

class ZelmSenderTest : public osctest::AvatarScene {
protected:
    // The base SetUp must run first because `rig` and `robot` come from it. The sender is not
    // handed the client directly; the two share one object.
    void SetUp() override {
        AvatarScene::SetUp();
        engine::GameObject* object = engine::GameObject::Create("UE");
        client = object->AddComponent<osc::OscClient>();
        sender = object->AddComponent<ZelmSender>();
        sender->ChangeOSCAddress("127.0.0.1", receiver.port());
        sender->animator = rig;
        face = robot->AddComponent<Tolvane::FaceCapResult>();
        sender->fcr = face;
    }
    // The one bundle of a frame.
    osctest::Packet FrameBundle() {
        Frame();
        const auto got = receiver.Drain();
        // A wrong count is recorded as a non-fatal failure, since ASSERT cannot be used in a
        // function that returns a value. The empty packet returned then makes the caller's message
        // count check fail too.
        EXPECT_EQ(got.size(), 1u);
        if (got.size() != 1u) return {};
        last = got[0];
        const auto packet = osctest::Decode(got[0]);
        // Time tag 1 is OSC's special value for "execute immediately".
        EXPECT_TRUE(packet && packet->bundle && packet->timeTag == 1u);
        return packet.value_or(osctest::Packet{});
    }
    // Returns the first match or null. The pointer refers into `p`, so it is valid only while that
    // packet lives.
    static const osctest::Msg* Find(const osctest::Packet& p, const std::string& address) {
        for (const auto& m : p.messages)
            if (m.address == address) return &m;
        return nullptr;
    }

    osctest::Receiver receiver;
    osc::OscClient* client = nullptr;
    ZelmSender* sender = nullptr;
    Tolvane::FaceCapResult* face = nullptr;
    // Raw bytes of the latest frame that arrived as one datagram, kept for the size and golden
    // checks that decoding would hide.
    std::vector<std::uint8_t> last;
};

TEST_F(ZelmSenderTest, OneFrameOfTheDefaultAvatar) {
    Bone(HumanBodyBones::LeftUpperArm)->SetLocalRotation(Quaternion::Euler(0.0f, 0.0f, -60.0f));
    // Fills every channel first, so the `at` lookups below cannot throw. The values set afterwards
    // have many decimals, a tiny negative or a size above 1, so rounding or clamping would show.
    for (std::string_view name : Tolvane::LiveLinkTrackingData::Names) face->values[std::string(name)] = 0.0f;
    face->values["JawOpen"] = 0.123456f;
    face->values["TongueOut"] = -0.00004f;
    face->values["HeadYaw"] = 12.5f;
    face->values["EyeRollRight"] = -3.0f;
    auto* visibility = engine::GameObject::Create("robotKRB")->AddComponent<Tolvane::VisibilityManager>();
    visibility->VisibilityNose = 0.9f;
    visibility->VisiblityRightHand = 0.123456f;
    visibility->VisibilityRightLeg = -0.0f;
    sender->vm = visibility;

    const osctest::Packet p = FrameBundle();
    // The parts add up, with a 4-byte size before each message: header 16, root pelvis 52, 21 body
    // bones 1544, 30 finger bones 2280, visibility 60, face 336, together 4288.
    EXPECT_EQ(last.size(), 4288u);
    osctest::ExpectGolden("ue_bone_frame.hex", {last});
    // This has to be fatal: the checks below index up to message 53.
    ASSERT_EQ(p.messages.size(), 1u + 51u + 2u);
    EXPECT_EQ(p.messages[0].address, "/Tolvane/Skeleton/pelvis");
    EXPECT_EQ(p.messages[0].tags, "fff");
    // This is the same place as the pelvis bone message, but rounded to three decimals (87.87938
    // becomes 87.879) and with a zero x of +0 instead of -0.
    const std::vector<float> pelvis = p.messages[0].floats();
    ASSERT_EQ(pelvis.size(), 3u);
    EXPECT_EQ(Bits(pelvis[0]), Bits(0.0f));
    EXPECT_EQ(Bits(pelvis[1]), Bits(0.247f));
    EXPECT_EQ(Bits(pelvis[2]), Bits(87.879f));
    for (int i = 0; i < 51; ++i) {
        EXPECT_EQ(p.messages[1 + i].address, std::string("/Tolvane/BoneControl/") + kProtocolNames[i]);
        EXPECT_EQ(p.messages[1 + i].tags, "fffffff");
    }
    EXPECT_EQ(p.messages[52].address, "/Tolvane/Ext/Visibility");
    EXPECT_EQ(p.messages[53].address, "/Tolvane/Ext/Blendshape");
    EXPECT_EQ(p.messages[53].tags, std::string(61, 'f'));

    // The hips at their bind place: x = -100 * 0 is -0, and -qx of an unturned bone is -0 as well.
    const std::vector<float> hips = p.messages[1].floats();
    EXPECT_EQ(Bits(hips[0]), 0x80000000u);
    EXPECT_FLOAT_EQ(hips[1], 0.2470553f);  // 100 * z
    EXPECT_FLOAT_EQ(hips[2], 87.87938f);   // 100 * y
    EXPECT_EQ(Bits(hips[3]), 0x80000000u);
    EXPECT_EQ(hips[6], 1.0f);
    // The turned arm: world rotation (0, 0, -0.5, 0.866) becomes (-0, -0.5, 0, 0.866); its place is
    // hips + spine + chest + shoulder + upper arm offsets = (-0.175, 1.3887938, 0.002470553) m.
    const std::vector<float> arm = Find(p, "/Tolvane/BoneControl/upperarm_l")->floats();
    // The place is sent as (-100x, 100z, 100y), so x = -0.175 m gives 17.5 and the height
    // 1.3887938 m lands in the third slot.
    EXPECT_NEAR(arm[0], 17.5f, 1e-4f);
    EXPECT_NEAR(arm[1], 0.2470553f, 1e-4f);
    EXPECT_NEAR(arm[2], 138.87938f, 1e-3f);
    EXPECT_EQ(Bits(arm[3]), 0x80000000u);
    EXPECT_FLOAT_EQ(arm[4], -0.5f);
    EXPECT_EQ(Bits(arm[5]), 0u);
    EXPECT_FLOAT_EQ(arm[6], 0.8660254f);

    // Visibility and face values go out as they are: no rounding, -0 kept.
    const std::vector<float> vis = p.messages[52].floats();
    // Slots 0, 2 and 5 carry the nose, right hand and right leg. Comparing bits is what tells -0
    // from +0.
    EXPECT_EQ(Bits(vis[0]), Bits(0.9f));
    EXPECT_EQ(Bits(vis[2]), Bits(0.123456f));
    EXPECT_EQ(Bits(vis[5]), 0x80000000u);
    const std::vector<float> channels = p.messages[53].floats();
    ASSERT_EQ(channels.size(), 61u);
    for (int i = 0; i < 61; ++i) {
        const float expected = face->values.at(std::string(Tolvane::LiveLinkTrackingData::Names[i]));
        EXPECT_EQ(Bits(channels[i]), Bits(expected)) << Tolvane::LiveLinkTrackingData::Names[i];
    }
    // The loop above takes its order from `Names`, so it would not notice a reordered table. These
    // literal indices pin three places.
    EXPECT_EQ(Bits(channels[17]), Bits(0.123456f));  // JawOpen
    EXPECT_EQ(Bits(channels[52]), Bits(12.5f));      // HeadYaw
    EXPECT_EQ(Bits(channels[60]), Bits(-3.0f));      // EyeRollRight
}

// Positions map from (x, y, z) to (-100x, 100z, 100y) and rotations from (qx, qy, qz, qw) to (-qx,
// qz, qy, qw). A quarter turn about y is (0, h, 0, h) and so goes out as (-0, 0, h, h).
TEST_F(ZelmSenderTest, AxisAndUnitChange) {
    const float h = 0.70710677f;  // sin 45 degrees
    const struct {
        const char* what;
        engine::Vector3 position;
        engine::Vector3 euler;
        std::vector<float> expected;
        bool signedZeros;  // an unturned bone has exact zeros, so -qx is -0 and qz, qy are +0
    } cases[] = {
        {"(1, 2, 3) m, unturned", {1, 2, 3}, {0, 0, 0}, {-100, 300, 200, -0.0f, 0, 0, 1}, true},
        {"negative x, unturned", {-0.5f, 0, 0}, {0, 0, 0}, {50, 0, 0, -0.0f, 0, 0, 1}, true},
        {"quarter turn about y", {0, 0, 0}, {0, 90, 0}, {0, 0, 0, 0, 0, h, h}, false},
        {"quarter turn about x", {0, 0, 0}, {90, 0, 0}, {0, 0, 0, -h, 0, 0, h}, false},
        {"quarter turn about z", {0, 0, 0}, {0, 0, 90}, {0, 0, 0, 0, h, 0, h}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Position and rotation are both set in world space for every case, so nothing carries
        // over from the case before.
        Bone(HumanBodyBones::Hips)->SetPosition(c.position);
        Bone(HumanBodyBones::Hips)->SetRotation(Quaternion::Euler(c.euler));
        const osctest::Packet p = FrameBundle();
        const osctest::Msg* hips = Find(p, "/Tolvane/BoneControl/pelvis");
        ASSERT_NE(hips, nullptr);
        const std::vector<float> got = hips->floats();
        ASSERT_EQ(got.size(), 7u);
        for (int i = 0; i < 7; ++i) {
            EXPECT_NEAR(got[i], c.expected[i], 1e-6f) << i;
            // EXPECT_NEAR treats -0 and +0 as equal, so the sign of zero needs its own bit
            // comparison. Turned bones are left out, and only their values are checked.
            if (c.signedZeros) {
                EXPECT_EQ(Bits(got[i]), Bits(c.expected[i])) << i << ": " << got[i];
            }
        }
    }
}

TEST_F(ZelmSenderTest, OptionalMessagesAndMissingBones) {
    // No visibility manager, face off: pelvis and bones only.
    sender->facecap = false;
    osctest::Packet p = FrameBundle();
    EXPECT_EQ(p.messages.size(), 1u + 51u);
    // A face store is needed for the face message; missing channels read 0.
    sender->facecap = true;
    face->values.clear();
    face->values["JawOpen"] = 0.5f;
    p = FrameBundle();
    ASSERT_EQ(p.messages.size(), 1u + 51u + 1u);
    // With no visibility manager set, the face message is the last one. Index 17 is JawOpen, and
    // the absent channels must be +0 exactly.
    const std::vector<float> channels = p.messages.back().floats();
    ASSERT_EQ(channels.size(), 61u);
    for (int i = 0; i < 61; ++i) EXPECT_EQ(Bits(channels[i]), Bits(i == 17 ? 0.5f : 0.0f)) << i;
    // `facecap` is still true here, so the switch alone does not produce a face message.
    sender->fcr = nullptr;
    EXPECT_EQ(FrameBundle().messages.size(), 1u + 51u);

    // A rig without fingers: 21 bone messages, 1612 bytes.
    for (HumanBodyBones b : {HumanBodyBones::LeftThumbProximal, HumanBodyBones::LeftIndexProximal,
                             HumanBodyBones::LeftMiddleProximal, HumanBodyBones::LeftRingProximal,
                             HumanBodyBones::LeftLittleProximal, HumanBodyBones::RightThumbProximal,
                             HumanBodyBones::RightIndexProximal, HumanBodyBones::RightMiddleProximal,
                             HumanBodyBones::RightRingProximal, HumanBodyBones::RightLittleProximal})
        engine::Object::Destroy(Bone(b)->gameObject());
    // Removing the ten proximal bones also removes the joints below them, which takes away 30
    // messages. Missing bones are skipped, not sent as zeros, so the last message is toes_r, the
    // final body name in the table.
    p = FrameBundle();
    EXPECT_EQ(p.messages.size(), 1u + 21u);
    // 16 for the header, 52 for the root pelvis, 13 bones of 72 bytes and 8 with longer names of
    // 76 bytes: 16 + 52 + 936 + 608 = 1612.
    EXPECT_EQ(last.size(), 1612u);
    EXPECT_EQ(p.messages.back().address, "/Tolvane/BoneControl/toes_r");
}

TEST_F(ZelmSenderTest, NeedsAClientAndARigAndFollowsTheTarget) {
    // Without a rig nothing goes out at all, not even an empty bundle.
    sender->animator = nullptr;
    Frame();
    EXPECT_TRUE(receiver.Drain().empty());
    sender->animator = rig;
    client->SetEnabled(false);  // output off
    Frame();
    EXPECT_TRUE(receiver.Drain().empty());

    // Re-targeting switches the client back on at the new port.
    osctest::Receiver other;
    // The client is still disabled from the step above, so this also shows that setting an address
    // enables it. The old port must then stay silent.
    sender->ChangeOSCAddress("127.0.0.1", other.port());
    EXPECT_TRUE(client->enabled());
    Frame();
    EXPECT_TRUE(receiver.Drain().empty());
    EXPECT_EQ(other.Drain().size(), 1u);
}

}  // namespace

// VMC output: one frame of the default avatar pinned as datagrams (sizes, split points, message order,
// rounded values), the group counters, the eye turn, float rounding and the socket rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "face/live_link_tracking_data.hpp"
#include "osc_test_support.hpp"
#include "output/external_sender.hpp"
#include "platform/engine/log.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using osctest::Bits;

// The override counts the call and does nothing else, so the hand weights a test sets reach the
// messages unchanged.
class CountingBlender : public MoCapAnimBlender4 {
public:
    void RefreshVisibilityWeights() override { ++refreshes; }
    int refreshes = 0;
};

// Listed in the order the bones are expected on the wire, since the test compares by position: 21
// body bones, then 15 finger bones for each hand. The two eyes are not here because they follow in
// their own messages.
const char* const kBoneNames[] = {
    "Hips", "Spine", "Chest", "LeftShoulder", "RightShoulder", "LeftUpperArm", "RightUpperArm", "LeftLowerArm",
    "RightLowerArm", "LeftHand", "RightHand", "Neck", "Head", "LeftUpperLeg", "RightUpperLeg", "LeftLowerLeg",
    "RightLowerLeg", "LeftFoot", "RightFoot", "LeftToes", "RightToes",
    "LeftThumbProximal", "LeftThumbIntermediate", "LeftThumbDistal", "LeftIndexProximal", "LeftIndexIntermediate",
    "LeftIndexDistal", "LeftMiddleProximal", "LeftMiddleIntermediate", "LeftMiddleDistal", "LeftRingProximal",
    "LeftRingIntermediate", "LeftRingDistal", "LeftLittleProximal", "LeftLittleIntermediate", "LeftLittleDistal",
    "RightThumbProximal", "RightThumbIntermediate", "RightThumbDistal", "RightIndexProximal",
    "RightIndexIntermediate", "RightIndexDistal", "RightMiddleProximal", "RightMiddleIntermediate",
    "RightMiddleDistal", "RightRingProximal", "RightRingIntermediate", "RightRingDistal", "RightLittleProximal",
    "RightLittleIntermediate", "RightLittleDistal",
};

// The messages of several datagrams, in order.
std::vector<osctest::Msg> Messages(const std::vector<std::vector<std::uint8_t>>& datagrams) {
    std::vector<osctest::Msg> all;
    for (const auto& d : datagrams) {
        const auto packet = osctest::Decode(d);
        EXPECT_TRUE(packet.has_value());
        // An undecodable datagram fails the test but is skipped, so the others can still be
        // compared. The checks are non-fatal because a fatal one cannot be used in a function that
        // returns a value.
        if (!packet) continue;
        EXPECT_TRUE(packet->bundle);
        // In OSC a time tag of 1 means "immediately".
        EXPECT_EQ(packet->timeTag, 1u);
        all.insert(all.end(), packet->messages.begin(), packet->messages.end());
    }
    return all;
}

// The name argument ("" for the apply message).
std::string NameOf(const osctest::Msg& m) { return m.args.empty() || m.args[0].tag != 's' ? "" : m.args[0].text; }

// Returns the first message with that name, or null. The pointer refers into the given vector, so
// the vector must be kept in a variable for as long as the result is used.
const osctest::Msg* Find(const std::vector<osctest::Msg>& messages, const std::string& name) {
    for (const auto& m : messages)
        if (NameOf(m) == name) return &m;
    return nullptr;
}

void ExpectFloats(const osctest::Msg* m, const std::vector<float>& expected) {
    // Takes the null that Find returns for a missing message and reports it as a failure. A fatal
    // check ends this helper only; the calling test carries on with its next line.
    ASSERT_NE(m, nullptr);
    const std::vector<float> got = m->floats();
    ASSERT_EQ(got.size(), expected.size()) << NameOf(*m);
    // Comparing bit patterns tells -0 from +0, which == treats as equal.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(Bits(got[i]), Bits(expected[i])) << NameOf(*m) << " float " << i << ": " << got[i];
}

// Puts the sender and its OSC client on one object, aims them at a local receiver and prepares a
// face store that the sender does not know about until UseFace is called. Tests can therefore run
// with and without face data.
class ExternalSenderTest : public osctest::AvatarScene {
protected:
    void SetUp() override {
        // The base class has to go first, because robot is used below.
        AvatarScene::SetUp();
        engine::GameObject* object = engine::GameObject::Create("ExternalSender");
        client = object->AddComponent<osc::OscClient>();
        sender = object->AddComponent<ExternalSender>();
        // The receiver is a member, so it exists before SetUp runs and its port can be asked for
        // here.
        sender->ChangeOSCAddress("127.0.0.1", receiver.port());
        sender->CurrentModel = robot;
        sender->t = robot->transform();
        face = robot->AddComponent<Tolvane::FaceCapResult>();
        // Every channel exists with the value 0, so a test sets just those it is about.
        for (std::string_view name : Tolvane::LiveLinkTrackingData::Names) face->values[std::string(name)] = 0.0f;
    }
    void UseFace() { sender->fcr = face; }
    // Datagrams of one frame.
    std::vector<std::vector<std::uint8_t>> FrameOut() {
        // Draining empties the receiver, but datagrams of an earlier plain Frame() that nobody
        // drained come back together with those of this frame.
        Frame();
        return receiver.Drain();
    }

    osctest::Receiver receiver;
    osc::OscClient* client = nullptr;
    ExternalSender* sender = nullptr;
    Tolvane::FaceCapResult* face = nullptr;
};

TEST_F(ExternalSenderTest, OneFrameOfTheDefaultAvatar) {
    // Pose: the model turned and moved, three bones turned, one bone moved onto rounding edges.
    model->transform()->SetPosition({1.5f, 0.0f, -2.0f});
    // The expected quaternions follow from the half angle: 90 degrees about y gives (0, sin 45, 0,
    // cos 45) = (0, 0.7071, 0, 0.7071), 30 degrees gives 0.2588 and 0.9659, and -60 degrees about
    // z gives -0.5 and 0.866.
    model->transform()->SetRotation(Quaternion::Euler(0.0f, 90.0f, 0.0f));
    Bone(HumanBodyBones::Hips)->SetLocalRotation(Quaternion::Euler(0.0f, 30.0f, 0.0f));
    Bone(HumanBodyBones::LeftUpperArm)->SetLocalRotation(Quaternion::Euler(0.0f, 0.0f, -60.0f));
    Bone(HumanBodyBones::RightLowerArm)->SetLocalRotation(Quaternion::Euler(0.0f, -90.0f, 0.0f));
    // 0.03125 is 312.5 ten-thousandths, a tie that goes to the even 312 and is sent as 0.0312.
    // -0.00004 rounds to zero and must lose its sign.
    Bone(HumanBodyBones::LeftHand)->SetLocalPosition({-0.25f, 0.03125f, -0.00004f});
    UseFace();
    face->values["JawOpen"] = 0.123456f;
    face->values["EyeLookOutLeft"] = 0.5f;
    face->values["EyeLookDownRight"] = 1.0f;
    face->values["MouthSmileLeft"] = 0.03125f;
    face->values["TongueOut"] = -0.00004f;
    sender->leftEyeBone = Bone(HumanBodyBones::LeftEye);  // the right one falls back to the rig's eye
    auto* visibility = engine::GameObject::Create("robotKRB")->AddComponent<Tolvane::VisibilityManager>();
    visibility->VisibilityNose = 0.9f;
    visibility->VisibilityLeftHand = 0.8f;
    visibility->VisiblityRightHand = 0.7f;
    visibility->VisibilityHip = 1.0f;
    visibility->VisibilityLeftLeg = 0.5f;
    visibility->VisibilityRightLeg = 0.123456f;
    sender->vm = visibility;
    auto* blender = robot->AddComponent<CountingBlender>();
    blender->SetEnabled(false);
    blender->LeftHandWeight = 0.25f;
    blender->RightHandWeight = 0.75f;
    sender->mcab4 = blender;

    // First call: every counter is still 1, so only the ungrouped visibility message goes out.
    const auto first = FrameOut();
    ASSERT_EQ(first.size(), 1u);
    // The bundle header takes 16 bytes and the element size 4. The message is 20 bytes of padded
    // address, 12 of type tags, 12 of name and 24 for six floats, together 68.
    EXPECT_EQ(first[0].size(), 16u + 4u + 68u);
    EXPECT_EQ(NameOf(Messages(first).at(0)), "Visibility");

    const auto out = FrameOut();
    std::vector<std::size_t> sizes;
    for (const auto& d : out) sizes.push_back(d.size());
    // The fourth datagram shows how a size adds up: 16 for the header, 84, 88 and 84 for the right
    // little finger, 72 and 76 for the eyes and 72 for visibility make 492. A datagram is closed
    // before a message that would make it too large: the second stops at 1332 because the next
    // bone's 80 bytes would bring it to 1412.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1348, 1332, 1372, 492, 1368, 1280}));
    ASSERT_EQ(out.size(), 6u);
    // The stored bytes pin the whole frame; the checks that follow name its parts, so that a
    // difference can be traced to a message or a value.
    osctest::ExpectGolden("vmc_frame.hex", out);

    // Split points: the last message of each datagram.
    const char* lastOf[] = {"LeftLowerLeg", "LeftRingIntermediate", "RightRingDistal", "Visibility",
                            "MouthDimpleRight", ""};
    // The last name is empty because the final datagram ends with the apply message, which has no
    // arguments.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(NameOf(Messages({out[i]}).back()), lastOf[i]) << i;

    // Message order and type tags.
    const auto body = Messages({out[0], out[1], out[2], out[3]});
    std::vector<std::string> expectedBody = {"root"};
    for (const char* n : kBoneNames) expectedBody.push_back(n);
    expectedBody.insert(expectedBody.end(), {"LeftEye", "RightEye", "Visibility"});
    // Fatal, because the loop indexes both lists with one counter.
    ASSERT_EQ(body.size(), expectedBody.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        EXPECT_EQ(NameOf(body[i]), expectedBody[i]);
        const char* address = i == 0 ? "/VMC/Ext/Root/Pos" : i + 1 == body.size() ? "/VMC/Ext/visibility" : "/VMC/Ext/Bone/Pos";
        // The root's 13 floats are the position, the rotation, three ones and the position once
        // more; a bone has a position and a rotation, and visibility has six weights.
        const char* tags = i == 0 ? "sfffffffffffff" : i + 1 == body.size() ? "sffffff" : "sfffffff";
        EXPECT_EQ(body[i].address, address) << i;
        EXPECT_EQ(body[i].tags, tags) << i;
    }
    const auto blend = Messages({out[4], out[5]});
    // 52 face channels, the two hand weights and the closing apply message. Fatal for the indexing
    // below.
    ASSERT_EQ(blend.size(), 52u + 2u + 1u);
    for (int i = 0; i < 52; ++i) {
        EXPECT_EQ(blend[i].address, "/VMC/Ext/Blend/Val");
        EXPECT_EQ(blend[i].tags, "sf");
        EXPECT_EQ(NameOf(blend[i]), Tolvane::FaceBlendShapeSchema::Names[i]);
    }
    EXPECT_EQ(NameOf(blend[52]), "_LeftHandVisibility");
    EXPECT_EQ(NameOf(blend[53]), "_RightHandVisibility");
    // Apply has to come last: in VMC the receiver collects the values sent before it and puts them
    // into effect with this message.
    EXPECT_EQ(blend[54].address, "/VMC/Ext/Blend/Apply");
    EXPECT_EQ(blend[54].tags, "");

    // Values, rounded to 4 decimals (halves to even), never -0.
    ExpectFloats(Find(body, "root"), {1.5f, 0.0f, -2.0f, 0.0f, 0.7071f, 0.0f, 0.7071f, 1.0f, 1.0f, 1.0f, 1.5f, 0.0f, -2.0f});
    // Bone values are local to the parent: the model's move to (1.5, 0, -2) shows in the root
    // message and not here. The position is the avatar's own, since the test turned the hips
    // without moving them.
    ExpectFloats(Find(body, "Hips"), {0.0f, 0.8788f, 0.0025f, 0.0f, 0.2588f, 0.0f, 0.9659f});
    ExpectFloats(Find(body, "LeftUpperArm"), {-0.145f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.866f});
    ExpectFloats(Find(body, "RightLowerArm"), {0.28f, 0.0f, 0.0f, 0.0f, -0.7071f, 0.0f, 0.7071f});
    ExpectFloats(Find(body, "LeftHand"), {-0.25f, 0.0312f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f});
    ExpectFloats(Find(body, "Head"), {0.0f, 0.11f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f});
    // Left: yaw -(0.5 - 0) * 30 = -15 degrees; right: pitch (1 - 0) * 30 = 30 degrees.
    ExpectFloats(Find(body, "LeftEye"), {-0.032f, 0.075f, 0.085f, 0.0f, -0.1305f, 0.0f, 0.9914f});
    // The right eye has no bone set on the sender, yet its message carries the computed turn,
    // while the rig's eye itself is left at identity.
    ExpectFloats(Find(body, "RightEye"), {0.032f, 0.075f, 0.085f, 0.2588f, 0.0f, 0.0f, 0.9659f});
    ExpectFloats(Find(body, "Visibility"), {0.9f, 0.8f, 0.7f, 1.0f, 0.5f, 0.1235f});
    ExpectFloats(Find(blend, "JawOpen"), {0.1235f});
    ExpectFloats(Find(blend, "EyeLookOutLeft"), {0.5f});
    ExpectFloats(Find(blend, "MouthSmileLeft"), {0.0312f});
    ExpectFloats(Find(blend, "TongueOut"), {0.0f});
    ExpectFloats(Find(blend, "_LeftHandVisibility"), {0.25f});
    ExpectFloats(Find(blend, "_RightHandVisibility"), {0.75f});
    // 0x80000000 is the bit pattern of -0, which an ordinary comparison with 0 could not find.
    for (const auto* series : {&body, &blend})
        for (const auto& m : *series)
            for (float f : m.floats()) EXPECT_NE(Bits(f), 0x80000000u) << NameOf(m);

    // The eye turn is written into the set eye bone only; the disabled blender was asked to refresh.
    EXPECT_EQ(Bone(HumanBodyBones::LeftEye)->localRotation(), sender->leftEyeRotation);
    EXPECT_EQ(Bone(HumanBodyBones::RightEye)->localRotation(), Quaternion::identity());
    // Two frames have run and the count is one, so a disabled blender is not refreshed on every
    // frame regardless of what is sent.
    EXPECT_EQ(blender->refreshes, 1);
    // An enabled blender gets no refresh from the sender, so another full frame leaves the count
    // as it is.
    blender->SetEnabled(true);
    FrameOut();
    EXPECT_EQ(blender->refreshes, 1);
}

// Each group keeps a counter that starts at 1 and is measured against its period. With period 1
// the group is sent from the second call on, with period 2 on calls 3 and 5, with period 3 on call
// 4. Period 0 turns the group off.
TEST_F(ExternalSenderTest, GroupPeriods) {
    // The expected 53 bone messages include the two eyes, which are sent only when a face store is
    // set.
    UseFace();
    struct Case {
        const char* what;
        int periodRoot, periodBone, periodBlendShape;
        bool facecap;
        // Per frame: root sent, bone messages (51 bones + 2 eyes), blend series sent.
        std::vector<std::tuple<bool, int, bool>> frames;
    };
    const std::tuple<bool, int, bool> none{false, 0, false}, all{true, 53, true};
    const Case cases[] = {
        {"defaults", 1, 1, 1, true, {none, all, all, all}},
        {"bones every second frame", 1, 2, 1, true, {none, {true, 0, true}, {true, 53, true}, {true, 0, true}, all}},
        {"root every third frame", 3, 1, 1, true, {none, {false, 53, true}, {false, 53, true}, all, {false, 53, true}}},
        {"bones off", 1, 0, 1, true, {none, {true, 0, true}, {true, 0, true}}},
        {"blendshapes off", 1, 1, 0, true, {none, {true, 53, false}, {true, 53, false}}},
        {"no face bundle", 1, 1, 1, false, {none, {true, 53, false}, {true, 53, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sender->periodRoot = c.periodRoot;
        sender->periodBone = c.periodBone;
        sender->periodBlendShape = c.periodBlendShape;
        // One sender serves all rows. Without this reset a row would begin in the middle of the
        // previous row's count and its silent first frame would not occur.
        sender->frameOfRoot = sender->frameOfBone = sender->frameOfBlendShape = 1;
        // Switching facecap off stops the blend series but not the eye messages: the last row
        // still expects 53.
        sender->facecap = c.facecap;
        for (std::size_t f = 0; f < c.frames.size(); ++f) {
            const auto messages = Messages(FrameOut());
            int root = 0, bones = 0, apply = 0;
            for (const auto& m : messages) {
                root += m.address == "/VMC/Ext/Root/Pos";
                bones += m.address == "/VMC/Ext/Bone/Pos";
                // The apply message occurs once in a series, so it stands for the series as a
                // whole.
                apply += m.address == "/VMC/Ext/Blend/Apply";
            }
            EXPECT_EQ(root == 1, std::get<0>(c.frames[f])) << "frame " << f + 1;
            EXPECT_EQ(bones, std::get<1>(c.frames[f])) << "frame " << f + 1;
            EXPECT_EQ(apply == 1, std::get<2>(c.frames[f])) << "frame " << f + 1;
        }
    }
}

TEST_F(ExternalSenderTest, EyeTurnFromTheFaceChannels) {
    sender->leftEyeBone = Bone(HumanBodyBones::LeftEye);
    sender->rightEyeBone = Bone(HumanBodyBones::RightEye);
    // Without a face store the eyes are left alone and no eye messages go out.
    Bone(HumanBodyBones::LeftEye)->SetLocalRotation(Quaternion::Euler(5.0f, 0.0f, 0.0f));
    // Uses up the silent first call, so the frame after it sends bones and missing eye messages
    // can be put down to the missing face store.
    Frame();
    const auto noFace = Messages(FrameOut());
    EXPECT_EQ(Find(noFace, "LeftEye"), nullptr);
    EXPECT_EQ(Find(noFace, "RightEye"), nullptr);
    // The 5 degree turn is a marker: any write by the sender, even of identity, would have erased
    // it.
    EXPECT_EQ(Bone(HumanBodyBones::LeftEye)->localRotation(), Quaternion::Euler(5.0f, 0.0f, 0.0f));

    UseFace();
    // Looking out is negative yaw for the left eye and positive for the right, and looking in is
    // the reverse; down is positive pitch and up negative. The angle is the channel value times a
    // maximum: EyeLookInRight at 0.5 with 20 gives -10. The maxima reach further than their names:
    // RightEyeDownMax of 25 limits the left eye looking down and the right eye looking up.
    const struct {
        const char* channel;
        float value, outMax, downMax;
        Vector3 left, right;  // expected Euler angles of each eye
    } cases[] = {
        {"EyeLookOutLeft", 1.0f, 30.0f, 30.0f, {0, -30, 0}, {0, 0, 0}},
        {"EyeLookInLeft", 1.0f, 30.0f, 30.0f, {0, 30, 0}, {0, 0, 0}},
        {"EyeLookOutRight", 1.0f, 30.0f, 30.0f, {0, 0, 0}, {0, 30, 0}},
        {"EyeLookInRight", 0.5f, 20.0f, 30.0f, {0, 0, 0}, {0, -10, 0}},
        {"EyeLookDownLeft", 1.0f, 30.0f, 25.0f, {25, 0, 0}, {0, 0, 0}},
        {"EyeLookUpRight", 1.0f, 30.0f, 25.0f, {0, 0, 0}, {-25, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        // Opposite channels are subtracted from each other, so a value left from the previous row
        // would distort this one.
        for (auto& [name, value] : face->values) value = 0.0f;
        face->values[c.channel] = c.value;
        sender->RightEyeOutMax = c.outMax;
        sender->RightEyeDownMax = c.downMax;
        const auto messages = Messages(FrameOut());
        EXPECT_EQ(Bone(HumanBodyBones::LeftEye)->localRotation(), Quaternion::Euler(c.left));
        EXPECT_EQ(Bone(HumanBodyBones::RightEye)->localRotation(), Quaternion::Euler(c.right));
        // Both eyes are sent even when just one of them turns.
        EXPECT_NE(Find(messages, "LeftEye"), nullptr);
        EXPECT_NE(Find(messages, "RightEye"), nullptr);
    }
}

// The sender keeps each bone's message head and wire floats between frames: a changed position,
// rotation or name (also one changed in place behind the same view, or one too long to keep) must show
// in the very next frame.
TEST_F(ExternalSenderTest, BoneMessagesFollowPoseAndNameEveryFrame) {
    // Static for two reasons: the steps are plain function pointers, so their lambdas cannot
    // capture a local, and the sender's name table holds a view, so the text has to outlive the
    // step that sets it.
    static std::string custom;
    static const std::string kLong(100, 'n');
    // The steps build on each other and must stay in this order. Each row lists the full name and
    // all seven floats expected, including those left over from earlier steps.
    const struct {
        const char* what;
        void (*change)(ExternalSender&, engine::Transform&);
        std::string name;
        std::vector<float> floats;
    } steps[] = {
        {"pose set", [](ExternalSender&, engine::Transform& hips) {
             hips.SetLocalPosition({0.5f, -0.25f, 0.125f});
             // A unit quaternion with short decimals (0.36 + 0.64 = 1), so rounding to four places
             // leaves it as it is.
             hips.SetLocalRotation(Quaternion(0.0f, 0.6f, 0.0f, 0.8f));
         }, "Hips", {0.5f, -0.25f, 0.125f, 0.0f, 0.6f, 0.0f, 0.8f}},
        {"nothing changed", [](ExternalSender&, engine::Transform&) {},
         "Hips", {0.5f, -0.25f, 0.125f, 0.0f, 0.6f, 0.0f, 0.8f}},
        {"position only", [](ExternalSender&, engine::Transform& hips) { hips.SetLocalPosition({1.0f, 2.0f, 3.0f}); },
         "Hips", {1.0f, 2.0f, 3.0f, 0.0f, 0.6f, 0.0f, 0.8f}},
        {"rotation only", [](ExternalSender&, engine::Transform& hips) {
             hips.SetLocalRotation(Quaternion(0.8f, 0.0f, -0.6f, 0.0f));
         }, "Hips", {1.0f, 2.0f, 3.0f, 0.8f, 0.0f, -0.6f, 0.0f}},
        {"renamed, same length", [](ExternalSender& s, engine::Transform&) {
             // As long as "Hips", so the message keeps its size and a comparison by length alone
             // would miss the change.
             custom = "Abcd";
             // From here the table refers to custom itself. The next step edits its first letter
             // without touching the table, so address and length stay equal and only the
             // characters show the change.
             s.targetBoneNames[0] = custom;
         }, "Abcd", {1.0f, 2.0f, 3.0f, 0.8f, 0.0f, -0.6f, 0.0f}},
        {"changed in place", [](ExternalSender&, engine::Transform&) { custom[0] = 'X'; },
         "Xbcd", {1.0f, 2.0f, 3.0f, 0.8f, 0.0f, -0.6f, 0.0f}},
        {"too long to keep", [](ExternalSender& s, engine::Transform&) { s.targetBoneNames[0] = kLong; },
         kLong, {1.0f, 2.0f, 3.0f, 0.8f, 0.0f, -0.6f, 0.0f}},
        {"back to short", [](ExternalSender& s, engine::Transform& hips) {
             s.targetBoneNames[0] = "Hips";
             hips.SetLocalPosition({0.0f, 0.0f, 0.0f});
         }, "Hips", {0.0f, 0.0f, 0.0f, 0.8f, 0.0f, -0.6f, 0.0f}},
    };
    Frame();  // the counters' first call
    engine::Transform& hips = *Bone(HumanBodyBones::Hips);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(*sender, hips);
        const auto messages = Messages(FrameOut());
        const osctest::Msg* first = nullptr;
        // The first bone is found by its address, because its name is what some of the steps
        // change.
        for (const auto& m : messages)
            if (m.address == "/VMC/Ext/Bone/Pos" && first == nullptr) first = &m;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(NameOf(*first), step.name);
        ExpectFloats(first, step.floats);
        EXPECT_NE(Find(messages, "Spine"), nullptr);  // the next bone follows as before
    }
}

TEST(ExternalSenderWireFloat, RoundsToFourDecimalsHalvesToEven) {
    const float inf = std::numeric_limits<float>::infinity();
    // 0.03125 and 0.09375 are 1/32 and 3/32, exact in binary, so scaled by 10000 they fall exactly
    // on a half and test the tie rule; a decimal such as 0.00005 has no exact float and would not.
    const struct {
        float in, out;
    } cases[] = {
        {0.123456f, 0.1235f}, {-0.123456f, -0.1235f},
        {0.03125f, 0.0312f},   // 312.5 -> 312 (even)
        {0.09375f, 0.0938f},   // 937.5 -> 938 (even)
        {-0.03125f, -0.0312f},
        {0.00004f, 0.0f},      {-0.00004f, 0.0f}, {-0.0f, 0.0f},  // +0, not -0
        {87.87938f, 87.8794f}, {1.0f, 1.0f},      {1e20f, 1e20f}, {-inf, -inf},
        // Whole floats on both sides of 2^52 ten-thousandths (about 4.5e11) come back unchanged.
        {4.5e11f, 4.5e11f},    {-4.5e11f, -4.5e11f}, {1e12f, 1e12f}, {-1e15f, -1e15f},
    };
    for (const auto& c : cases) EXPECT_EQ(Bits(ExternalSender::WireFloat(c.in)), Bits(c.out)) << c.in;
    // Checked apart from the table because NaN has many bit patterns and none of them equals
    // itself.
    EXPECT_TRUE(std::isnan(ExternalSender::WireFloat(std::numeric_limits<float>::quiet_NaN())));
}

TEST_F(ExternalSenderTest, TargetsAndSocket) {
    Frame();  // the counters' first call
    // IPv6 literal: a dual-stack socket reaches a v6 listener.
    {
        osctest::Receiver v6("::1");
        sender->ChangeOSCAddress("::1", v6.port());
        Frame();
        EXPECT_FALSE(v6.Drain().empty());
    }
    // Unusable targets: nothing, every frame; only the port refusal is logged, once; the sender and the
    // client keep their enabled state.
    const struct {
        const char* address;
        int port;
        // Counted over the address change and three frames together, so 1 means that the refusal
        // is not repeated for each frame.
        std::size_t errors;
    } refused[] = {{"localhost", receiver.port(), 0}, {"", receiver.port(), 0}, {"127.0.0.1", 70000, 1},
                   {"127.0.0.1", 0, 1}};
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
        // Set up before the address change, so that an error logged by that call is counted too.
        engine::LogCapture log;
        sender->ChangeOSCAddress(c.address, c.port);
        // datagramsSent is a running total, so the frames are judged by its difference.
        const auto before = sender->datagramsSent();
        for (int i = 0; i < 3; ++i) Frame();
        EXPECT_EQ(sender->datagramsSent(), before);
        EXPECT_EQ(log.Count(engine::LogLevel::Error), c.errors);
        EXPECT_TRUE(sender->enabled());
        EXPECT_FALSE(client->enabled());  // the holder stays disabled throughout
    }
    // The first two refused rows name this receiver's port, so a silent fallback to the loopback
    // address would show up here.
    EXPECT_TRUE(receiver.Drain().empty());

    // Back to a usable target; the same target keeps its socket, a port change moves the stream to the
    // new port.
    sender->ChangeOSCAddress("127.0.0.1", receiver.port());
    EXPECT_FALSE(FrameOut().empty());
    const int fd = sender->socketFd();
    EXPECT_FALSE(FrameOut().empty());
    EXPECT_EQ(sender->socketFd(), fd);

    // A socket that stops being one underneath is dropped at the first send (the rest of that frame is
    // lost) and made again the next frame.
    const int notASocket = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(notASocket, 0);
    // dup2 swaps what the sender's descriptor refers to while its number stays the same, so the
    // sender still believes it holds a socket and fails when it sends. The number stays in the
    // sender's hands; the test closes just its own extra descriptor.
    ASSERT_EQ(::dup2(notASocket, fd), fd);
    ::close(notASocket);
    EXPECT_TRUE(FrameOut().empty());
    EXPECT_FALSE(sender->socketOpen());
    // No new ChangeOSCAddress is needed: the target is kept apart from the socket and survives its
    // loss.
    EXPECT_FALSE(FrameOut().empty());

    osctest::Receiver other;
    // The address stays the same and only the port differs, which has to be enough to move the
    // stream.
    sender->ChangeOSCAddress("127.0.0.1", other.port());
    Frame();
    EXPECT_TRUE(receiver.Drain().empty());
    EXPECT_FALSE(other.Drain().empty());

    // The socket is released on resume from a pause and on disable, and made again by the next frame.
    ASSERT_TRUE(sender->socketOpen());
    world.Pause(true);
    EXPECT_TRUE(sender->socketOpen());
    world.Pause(false);
    EXPECT_FALSE(sender->socketOpen());
    Frame();
    EXPECT_TRUE(sender->socketOpen());
    // The reopened socket sends to the same port as before the pause.
    EXPECT_FALSE(other.Drain().empty());
    sender->SetEnabled(false);
    EXPECT_FALSE(sender->socketOpen());
    // A disabled sender must neither send nor reopen its socket, even though the world goes on
    // stepping.
    Frame();
    EXPECT_TRUE(other.Drain().empty());
}

TEST_F(ExternalSenderTest, WithoutAClientTheTargetIsLoopbackPort3333) {
    net::UdpSocket listener;
    ASSERT_TRUE(listener.Open(net::AddressFamily::IPv4));
    // The port is fixed by what is being tested and cannot be chosen freely, so the test is
    // skipped when another program holds it.
    if (!listener.Bind(*net::Endpoint::Parse("127.0.0.1", 3333))) GTEST_SKIP() << "port 3333 is in use";
    // Without a limit a datagram that never comes would leave the test waiting forever.
    ASSERT_TRUE(listener.SetReceiveTimeout(3000));
    // SetUp had aimed the sender at the fixture's receiver; with the client gone that target no
    // longer applies.
    engine::Object::Destroy(client);
    Frame();  // the counters' first call
    Frame();
    // Large enough for any datagram, so nothing is cut off on receipt.
    std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);
    const auto r = listener.ReceiveFrom(buffer);
    ASSERT_EQ(r.status, net::ReceiveStatus::Received);
    // The decoder reads the whole vector, so the unused rest of the buffer has to be removed
    // first.
    buffer.resize(r.bytes);
    const auto packet = osctest::Decode(buffer);
    ASSERT_TRUE(packet.has_value());
    // Only the first datagram is read, which suffices because the root message opens the frame.
    EXPECT_EQ(packet->messages.at(0).address, "/VMC/Ext/Root/Pos");
}

}  // namespace

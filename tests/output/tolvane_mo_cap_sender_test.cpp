// JSON skeleton output: text format (escaping, fixed decimals, non-finite values, missing bones), one
// frame of the default avatar (golden text, independent decoder, values derived from the bind table),
// the send rate, Configure and the start checks.
#include "output/tolvane_mo_cap_sender.hpp"

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "udpjson_support.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using udpjson_test::AvatarScene;
using udpjson_test::LoopbackReceiver;

constexpr double kFrame = 1.0 / 30.0;
constexpr const char* kMissing = R"({"rotation":{"x":0,"y":0,"z":0,"w":1},"position":{"x":0,"y":0,"z":0}})";

std::string Escaped(std::string_view text) {
    std::string out;
    SkeletonJson::AppendEscaped(out, text);
    return out;
}

// The i-th bone object of a datagram text (bones hold no brackets, so the split is by "},{\"rotation\"").
std::string BoneText(const std::string& json, int index) {
    std::size_t at = json.find("\"bones\":[") + 9;
    for (int i = 0; i < index; ++i) at = json.find(",{\"rotation\"", at) + 1;
    std::size_t end = json.find(",{\"rotation\"", at);
    if (end == std::string::npos) end = json.size() - 2;  // the last bone ends before "]}"
    return json.substr(at, end - at);
}

TEST(SkeletonJson, EscapesTheSubjectAsAJsonString) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"TolvaneMoCap_Body", "TolvaneMoCap_Body"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines\r\n", "two\\nlines\\r\\n"},
        {"tab\there", "tab\\there"},
        {"\x01\x1f\x7f", "\\u0001\\u001f\x7f"},
        {"\b\f", "\\b\\f"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // well-formed UTF-8 stays
        {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},             // U+FFFD for a stray byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // an encoded surrogate is three stray bytes
    };
    for (const auto& c : cases) EXPECT_EQ(Escaped(c.text), c.escaped) << c.text;
}

TEST(SkeletonJson, WritesFixedDecimalsZeroForNonFiniteAndTheMissingBoneText) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::array<SkeletonJson::Bone, 52> bones{};
    std::array<Quaternion, 52> bind;
    bind.fill(Quaternion::identity());
    // 0: local rotation equal to its bind rotation (the spine's bind pose).
    bind[0] = {0.0f, 0.0f, 0.125830f, 0.992052f};
    bones[0] = {true, bind[0], {0.01f, 0.02f, 0.03f}};
    // 1: against an identity bind the rotation is only converted: (x, y, z, w) -> (-x, -y, z, w).
    bones[1] = {true, Quaternion(0.5f, 0.5f, 0.5f, 0.5f), {0.123456f, -0.00005f, 1.5f}};
    // 2: nothing finite.
    bones[2] = {true, Quaternion(nan, inf, -inf, nan), {nan, inf, -inf}};
    // 3: absent; the rest absent too.
    std::string text;
    SkeletonJson::Write(text, "Sub\\\"ject", "_2", 0, bones, bind);

    EXPECT_EQ(text.rfind(R"({"name":"Sub\"ject_2","present":0,"bones":[)", 0), 0u) << text.substr(0, 60);
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    const std::string b0 = BoneText(text, 0);
    // Inverse(B) * B is the identity up to the table's rounding: the sign of each zero is the arithmetic's.
    const std::string zero = "0.000000";
    for (const char* axis : {"\"x\":", "\"y\":", "\"z\":"}) {
        const std::size_t at = b0.find(axis) + 4;
        const std::string value = b0.substr(at, b0.find_first_of(",}", at) - at);
        EXPECT_TRUE(value == zero || value == "-" + zero) << b0;
    }
    EXPECT_NE(b0.find(R"("w":1.000000},"position":{"x":-1.0000,"y":-2.0000,"z":3.0000}})"), std::string::npos) << b0;
    EXPECT_EQ(BoneText(text, 1),
              R"({"rotation":{"x":-0.500000,"y":-0.500000,"z":0.500000,"w":0.500000},"position":{"x":-12.3456,"y":0.0050,"z":150.0000}})");
    EXPECT_EQ(BoneText(text, 2), R"({"rotation":{"x":0,"y":0,"z":0,"w":0},"position":{"x":0,"y":0,"z":0}})");
    for (int i = 3; i < 52; ++i) EXPECT_EQ(BoneText(text, i), kMissing) << i;
}

// The w of a rotation against an identity bind goes out unchanged, so its text is the float's exact
// decimal expansion to 6 places, halves to even: the same as the standard library's fixed formatting of
// the float widened to double.
TEST(SkeletonJson, SixDecimalsAreTheExactExpansionRoundedHalfToEven) {
    const float cases[] = {
        0.0078125f,   // 7812.5 millionths: a tie, stays even
        0.0234375f,   // 23437.5: a tie, goes up to even
        0.999999f,  1.0f, -0.25f, 0.1f, 3.14159274f, 9.9999995f, 10.0f, 123456.789f,
        -1e-7f,       // rounds to zero, keeps the sign
        1e10f,        // past 2^52 millionths
        -3.4e38f,
    };
    std::array<SkeletonJson::Bone, 52> bones{};
    std::array<Quaternion, 52> bind;
    bind.fill(Quaternion::identity());
    for (const float w : cases) {
        bones[0] = {true, Quaternion(0.0f, 0.0f, 0.0f, w), {0.0f, 0.0f, 0.0f}};
        std::string text;
        SkeletonJson::Write(text, "s", "", 1, bones, bind);
        char expected[64];
        const auto r = std::to_chars(expected, expected + sizeof expected, static_cast<double>(w),
                                     std::chars_format::fixed, 6);
        const std::string b0 = BoneText(text, 0);
        const std::size_t at = b0.find("\"w\":") + 4;
        EXPECT_EQ(b0.substr(at, b0.find('}', at) - at), std::string(expected, r.ptr)) << w;
    }
}

// A writer that keeps each bone's text from the frame before must write exactly what a fresh write of
// the same bones gives, whatever changed in between: one number's sign bit, a rotation whose text grows
// or shrinks while the kept position text has to move, the bind pose alone, a bone going missing and
// coming back, values that are not finite.
TEST(SkeletonJson, AWriterKeepingBoneTextsWritesWhatAFreshWriteDoes) {
    using Bones = std::array<SkeletonJson::Bone, 52>;
    using Binds = std::array<Quaternion, 52>;
    Bones bones{};
    Binds bind;
    for (std::size_t i = 0; i < bones.size(); ++i) {
        const float f = static_cast<float>(i);
        bind[i] = Quaternion(0.01f * f, -0.02f * f, 0.5f, 0.8f);
        bones[i] = {i != 3, Quaternion(0.1f, 0.2f * f / 52.0f, -0.3f, 0.9f), Vector3(0.001f * f, -0.05f, 0.25f + f)};
    }
    static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        void (*change)(Bones&, Binds&);
    } steps[] = {
        {"first frame", [](Bones&, Binds&) {}},
        {"nothing changed", [](Bones&, Binds&) {}},
        {"rotation text grows, position kept",
         [](Bones& b, Binds&) { b[0].localRotation = Quaternion(-0.1f, -0.2f, 0.3f, -0.9f); }},
        {"rotation text shrinks, position kept",
         [](Bones& b, Binds&) { b[0].localRotation = Quaternion(0.1f, 0.2f, -0.3f, 0.9f); }},
        {"rotation text much longer", [](Bones& b, Binds&) { b[1].localRotation = Quaternion(0.0f, 0.0f, 0.0f, 3e9f); }},
        {"and back", [](Bones& b, Binds&) { b[1].localRotation = Quaternion(0.1f, 0.0f, -0.3f, 0.9f); }},
        {"position only", [](Bones& b, Binds&) { b[2].localPosition = Vector3(1.0f, 2.0f, 3.0f); }},
        {"sign of a zero position", [](Bones& b, Binds&) { b[5].localPosition = Vector3(0.0f, -0.0f, 0.0f); }},
        {"the other sign", [](Bones& b, Binds&) { b[5].localPosition = Vector3(0.0f, 0.0f, 0.0f); }},
        {"bind pose only", [](Bones&, Binds& q) { q[6] = Quaternion(0.0f, 0.0f, 0.0f, 1.0f); }},
        {"a bone goes missing", [](Bones& b, Binds&) { b[7].present = false; }},
        {"and comes back moved",
         [](Bones& b, Binds&) { b[7] = {true, Quaternion(0.6f, 0.0f, 0.0f, 0.8f), Vector3(-1.0f, 0.0f, 0.0f)}; }},
        {"not finite",
         [](Bones& b, Binds&) { b[8] = {true, Quaternion(nan, 0.0f, 0.0f, 1.0f), Vector3(nan, 0.0f, 1.0f)}; }},
        {"finite again",
         [](Bones& b, Binds&) { b[8] = {true, Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Vector3(0.0f, 0.0f, 1.0f)}; }},
        {"everything moves", [](Bones& b, Binds&) {
             for (auto& bone : b) {
                 bone.localRotation = Quaternion(bone.localRotation.y, bone.localRotation.x, 0.0f, 1.0f);
                 bone.localPosition = Vector3(bone.localPosition.z, 0.5f, 0.0f);
             }
         }},
    };
    SkeletonJson::Writer writer;
    std::string kept;
    std::string fresh;
    for (const auto& step : steps) {
        step.change(bones, bind);
        writer.Write(kept, "s", "", 1, bones, bind);
        SkeletonJson::Write(fresh, "s", "", 1, bones, bind);
        EXPECT_EQ(kept, fresh) << step.what;
    }
}

class TolvaneMoCapSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scene.ok());
        ASSERT_TRUE(receiver.ok());
    }
    // The sender on the output avatar, started (one frame), not yet configured.
    void AddSender() {
        sender = scene.robot->AddComponent<TolvaneMoCapSender>();
        scene.world.Step(kFrame);
    }
    void Configure(const char* subject = "TolvaneMoCap_Body") { sender->Configure("127.0.0.1", receiver.port(), subject); }

    AvatarScene scene;
    LoopbackReceiver receiver;
    TolvaneMoCapSender* sender = nullptr;
};

TEST_F(TolvaneMoCapSenderTest, OneFrameMatchesTheGoldenTextAndTheBindTable) {
    scene.Pose();
    AddSender();
    Configure();
    scene.world.Step(kFrame);
    const auto datagram = receiver.Receive();
    ASSERT_TRUE(datagram.has_value());
    const std::string text(datagram->begin(), datagram->end());
    const std::string golden = udpjson_test::ReadGolden("json_skeleton_frame.json");
    if (text != golden) std::ofstream("/tmp/json_skeleton_frame.actual.json", std::ios::binary) << text;
    EXPECT_EQ(text, golden) << "actual text written to /tmp/json_skeleton_frame.actual.json";

    if (!udpjson_test::PythonAvailable()) GTEST_SKIP() << "python3 is not available for the decoder";
    const auto decoded = udpjson_test::Decode("json", *datagram);
    ASSERT_EQ(decoded.status, 0);
    const auto& d = decoded.doc;
    EXPECT_EQ(d["name"], "TolvaneMoCap_Body");
    EXPECT_EQ(d["present"], 1);
    ASSERT_EQ(d["bones"].size(), 52u);
    // Present bones: 6 and 4 decimals; the avatar has no upper chest, whose entry is the fixed text.
    EXPECT_EQ(d["decimals"], nlohmann::json::array({"position:0", "position:4", "rotation:0", "rotation:6"}));
    EXPECT_EQ(BoneText(text, 3), kMissing);

    auto near = [&](int bone, const char* field, std::array<double, 4> expected, int n, double tol) {
        for (int k = 0; k < n; ++k)
            EXPECT_NEAR(d["bones"][bone][field][k].get<double>(), expected[static_cast<std::size_t>(k)], tol)
                << "bone " << bone << " " << field << " " << k;
    };
    // A bone left at the avatar's identity local rotation goes out as the conjugate of its bind rotation
    // in the receiver's axes: (bx, by, -bz, bw). Neck, bind (0, 0, 0.207301, 0.978277), 0.31 m above the chest.
    near(4, "rotation", {0.0, 0.0, -0.207301, 0.978277}, 4, 1e-6);
    near(4, "position", {0.0, -31.0, 0.0, 0}, 3, 1e-9);
    // Left toes: bind (0, 0, 0.707107, 0.707107), local position (0, -0.06, 0.12).
    near(47, "rotation", {0.0, 0.0, -0.707107, 0.707107}, 4, 1e-6);
    near(47, "position", {0.0, 6.0, 12.0, 0}, 3, 1e-9);
    // Hips: local position (0, 0.8787938, 0.002470553) in centimetres, y and x negated.
    near(0, "position", {0.0, -87.8794, 0.2471, 0}, 3, 1e-9);
    // A turned bone: Inverse(bind) * local, then (-x, -y, z, w). Left upper arm turned 60 degrees about z.
    const Quaternion bind7(-0.019948f, -0.391731f, 0.020190f, 0.919642f);
    const Quaternion q = Quaternion::Inverse(bind7) * Quaternion::Euler(0.0f, 0.0f, 60.0f);
    near(7, "rotation", {-q.x, -q.y, q.z, q.w}, 4, 1e-6);
}

TEST_F(TolvaneMoCapSenderTest, SubjectsWithJsonSyntaxStayOneValidString) {
    if (!udpjson_test::PythonAvailable()) GTEST_SKIP() << "python3 is not available for the decoder";
    AddSender();
    const char* subjects[] = {"Me \"Quoted\"", "C:\\Mocap\\", "two\nlines", "\",\"present\":0,\"x\":\""};
    for (const char* subject : subjects) {
        Configure(subject);
        scene.world.Step(kFrame);
        const auto datagram = receiver.Receive();
        ASSERT_TRUE(datagram.has_value()) << subject;
        const auto decoded = udpjson_test::Decode("json", *datagram);
        ASSERT_EQ(decoded.status, 0) << subject;
        EXPECT_EQ(decoded.doc["name"], subject);
        EXPECT_EQ(decoded.doc["present"], 1) << subject;
    }
}

TEST_F(TolvaneMoCapSenderTest, SendsAtMostSendRateTimesASecondAndAtMostOncePerFrame) {
    // Frame times are multiples of 1/32 s so every comparison is exact in float32.
    const struct {
        int sendRate;
        int frames;
        int datagrams;
    } cases[] = {
        {60, 12, 12},  // faster than the frames: every frame
        {8, 12, 3},    // every 0.125 s: frames 4, 8, 12 after the start
        {16, 12, 6},   // every other frame
        {120, 5, 5},
    };
    for (const auto& c : cases) {
        auto* s = scene.robot->AddComponent<TolvaneMoCapSender>();
        s->sendRate = c.sendRate;
        scene.world.Step(1.0 / 32.0);  // Start
        s->Configure("127.0.0.1", receiver.port(), "TolvaneMoCap_Body");
        s->lastSendTime = engine::Time::time();
        for (int i = 0; i < c.frames; ++i) scene.world.Step(1.0 / 32.0);
        EXPECT_EQ(receiver.Drain(), c.datagrams) << "sendRate " << c.sendRate;
        engine::Object::Destroy(s);
    }
}

TEST_F(TolvaneMoCapSenderTest, ConfigureKeepsASubjectWhenGivenNoneAndAFailedOneStopsTheOutput) {
    AddSender();
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 0);  // nothing before Configure

    Configure("First_Body");
    Configure("");
    EXPECT_EQ(sender->subjectName, "First_Body");
    scene.world.Step(kFrame);
    ASSERT_EQ(receiver.Drain(), 1);

    const struct {
        const char* address;
        int port;
    } refused[] = {{"not an address", 12351}, {"127.0.0.1", 0}, {"127.0.0.1", 65536}};
    for (const auto& t : refused) {
        engine::LogCapture log;
        sender->Configure(t.address, t.port, "Second_Body");
        sender->Configure(t.address, t.port, "Second_Body");
        scene.world.Step(kFrame);
        EXPECT_EQ(receiver.Drain(), 0) << t.address << ":" << t.port;  // not to the previous address either
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u) << t.address << ":" << t.port;
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[TolvaneMoCapSender] Configure failed: "));
        EXPECT_TRUE(sender->configured());
        EXPECT_TRUE(sender->enabled());
    }

    Configure();
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 1);
}

TEST_F(TolvaneMoCapSenderTest, StartRefusesARigThatIsMissingOrNotHumanoid) {
    engine::LogCapture log;
    auto* bare = engine::GameObject::Create("bare")->AddComponent<TolvaneMoCapSender>();
    auto* plain = engine::GameObject::Create("plain");
    plain->AddComponent<engine::Animator>();  // no avatar: not humanoid
    auto* notHuman = plain->AddComponent<TolvaneMoCapSender>();
    scene.world.Step(kFrame);
    EXPECT_FALSE(bare->enabled());
    EXPECT_FALSE(notHuman->enabled());
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error,
                             "[TolvaneMoCapSender] No Source Animator specified and no Animator component found on "
                             "this GameObject!"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[TolvaneMoCapSender] Source Animator does not have a Humanoid avatar!"));
}

TEST_F(TolvaneMoCapSenderTest, BonesTheRigLacksGoOutAsTheFixedText) {
    AddSender();
    engine::Object::Destroy(scene.Bone(HumanBodyBones::LeftToes)->gameObject());
    engine::Object::Destroy(scene.Bone(HumanBodyBones::RightToes)->gameObject());
    Configure();
    scene.world.Step(kFrame);
    const auto datagram = receiver.Receive();
    ASSERT_TRUE(datagram.has_value());
    const std::string text(datagram->begin(), datagram->end());
    EXPECT_EQ(BoneText(text, 47), kMissing);
    EXPECT_EQ(BoneText(text, 51), kMissing);
    EXPECT_NE(BoneText(text, 46), kMissing);  // the feet are still there
}

TEST_F(TolvaneMoCapSenderTest, TheSocketFollowsTheTargetsFamily) {
    LoopbackReceiver v6(net::AddressFamily::IPv6);
    ASSERT_TRUE(v6.ok());
    AddSender();
    engine::LogCapture log;
    sender->Configure("::1", v6.port(), "TolvaneMoCap_Body");
    scene.world.Step(kFrame);
    EXPECT_TRUE(v6.Receive().has_value());
    Configure();  // back to IPv4
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 1);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);
}

TEST_F(TolvaneMoCapSenderTest, SocketLivesOnlyWhileEnabled) {
    AddSender();
    Configure();
    EXPECT_TRUE(sender->socketOpen());
    sender->SetEnabled(false);
    EXPECT_FALSE(sender->socketOpen());
    sender->SetEnabled(true);
    EXPECT_TRUE(sender->socketOpen());
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 1);
}

}  // namespace

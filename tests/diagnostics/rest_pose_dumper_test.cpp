// The rest-pose dumper: the report of a small rig (a root turned 90 degrees about y, one bent thumb, every
// other finger missing) line by line; once per run and appended per run; the ERROR form for a rig that is
// not humanoid; and the rig put back after the canonical pass, also when that pass throws.
#include "diagnostics/rest_pose_dumper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostics_test_support.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/human_pose_handler.hpp"
#include "platform/engine/humanoid_avatar.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace Tolvane {
namespace {

namespace fs = std::filesystem;
using engine::GameObject;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

// What the bind pass must print for both hands: the bones from root to hand have identity local
// rotations, so the root's turn cancels against its inverse.
constexpr const char* kIdentity = "(0.000000,0.000000,0.000000,1.000000)";

using diagnostics_test::Lines;

class RestPoseDumperTest : public ::testing::Test {
protected:
    // Hips, spine, head, legs, arms and hands with identity local rotations; a left thumb 0.03 m out and
    // 0.02 m forward of the hand. Bound as it stands, then the root turns 90 degrees about y and the
    // thumb bends 30 degrees about its local z.
    engine::Animator* BuildRig() {
        rig = GameObject::Create("Rig");
        engine::HumanDescription description;
        // The parent is looked up by name, so a parent must be added before its children and names
        // must be unique in the world. An empty parent hangs the bone on the rig itself. Positions
        // are local to the parent.
        auto add = [&](const std::string& name, const std::string& parent, Vector3 at, const std::string& human) {
            engine::Transform* p = parent.empty() ? rig->transform() : engine::GameObject::Find(parent)->transform();
            GameObject::Create(name, p)->transform()->SetLocalPosition(at);
            description.human.push_back({name, human});
        };
        add("hips", "", {0, 1, 0}, "Hips");
        add("spine", "hips", {0, 0.1f, 0}, "Spine");
        add("head", "spine", {0, 0.5f, 0}, "Head");
        for (int side = 0; side < 2; ++side) {
            // The sign mirrors x for the two sides: the left hand ends up 0.2 + 0.25 + 0.25 = 0.7
            // m from the spine on the negative side, the right hand as far on the positive side.
            const float s = side == 0 ? -1.0f : 1.0f;
            const std::string L = side == 0 ? "Left" : "Right", n = side == 0 ? ".L" : ".R";
            add("upperLeg" + n, "hips", {0.1f * s, -0.05f, 0}, L + "UpperLeg");
            add("lowerLeg" + n, "upperLeg" + n, {0, -0.45f, 0}, L + "LowerLeg");
            add("foot" + n, "lowerLeg" + n, {0, -0.45f, 0}, L + "Foot");
            add("upperArm" + n, "spine", {0.2f * s, 0.4f, 0}, L + "UpperArm");
            add("lowerArm" + n, "upperArm" + n, {0.25f * s, 0, 0}, L + "LowerArm");
            add("hand" + n, "lowerArm" + n, {0.25f * s, 0, 0}, L + "Hand");
        }
        add("thumb1.L", "hand.L", {-0.03f, 0, 0.02f}, "LeftThumbProximal");
        auto avatar = engine::AvatarBuilder::BuildHumanAvatar(rig->transform(), description, "Small");
        EXPECT_TRUE(avatar->isValid()) << avatar->validationError();
        auto* animator = rig->AddComponent<engine::Animator>(avatar);
        rig->transform()->SetRotation(Quaternion::Euler(0, 90, 0));
        thumb = animator->GetBoneTransform(HumanBodyBones::LeftThumbProximal);
        thumb->SetLocalRotation(Quaternion::Euler(0, 0, 30));
        return animator;
    }
    // The rotations carry no bone names: an entry belongs to a bone only by its place in the
    // traversal. Putting them back needs the same traversal over an unchanged hierarchy.
    std::vector<Quaternion> LocalRotations() const {
        std::vector<Quaternion> out;
        engine::ForEachInHierarchy(rig->transform(), [&](engine::Transform* t) { out.push_back(t->localRotation()); });
        return out;
    }
    // "(x,y,z,w)" with six decimals, as a report writes it.
    static std::string Text(Quaternion q) {
        char text[96];
        // Values that would round to zero at six decimals become a plain zero, otherwise a tiny
        // negative such as -0.0000003 would print as "-0.000000" and the text comparison would
        // fail.
        auto c = [](float v) { return std::fabs(v) < 5e-7f ? 0.0f : v; };
        std::snprintf(text, sizeof text, "(%.6f,%.6f,%.6f,%.6f)", c(q.x), c(q.y), c(q.z), c(q.w));
        return text;
    }
    std::string Report() const {
        return diagnostics_test::ReadAll(dataFolder / "Diagnostics" / "RobotRestPose_dump.txt");
    }

    // The order of these members matters: the reference below binds to a path held by this one,
    // and the world, declared later, is destroyed before the data folder.
    diagnostics_test::ScopedDataFolder data{"rest-dump"};
    const fs::path& dataFolder = data.path();
    engine::World world;
    GameObject* rig = nullptr;
    engine::Transform* thumb = nullptr;
};

// The expected text is built independently of the report: fixed numbers for the bind pass, and
// rotations read from the engine for the canonical pass. Both are then compared line by line.
TEST_F(RestPoseDumperTest, ReportOfASmallRig) {
    engine::Animator* animator = BuildRig();
    RestPoseReport report;
    bool humanoid = false;
    const std::vector<std::string> got = Lines(report.Compose(animator, "12:34:56", humanoid));
    EXPECT_TRUE(humanoid);

    // The canonical pose is the engine's muscle-zero pose; its rotations are read off the rig here.
    std::string canonLeft, canonRight, canonThumb, canonThumbLocal;
    {
        // Taken after Compose has returned, so putting these back gives the rig as Compose left
        // it. The thumb check at the end of the test therefore still judges Compose and not this
        // block.
        const std::vector<Quaternion> saved = LocalRotations();
        engine::HumanPoseHandler handler(animator->avatar(), rig->transform());
        engine::HumanPose pose;
        // Reading the current pose first fills in the whole structure. Only the body rotation and
        // the muscles are then replaced, and the rest stays as the rig has it.
        handler.GetHumanPose(pose);
        pose.bodyRotation = Quaternion::identity();
        pose.muscles.fill(0.0f);
        handler.SetHumanPose(pose);
        // Multiplying by the inverse root on the right gives root * local * inverse(root), the
        // bone's turn in world axes. With the inverse on the left the bent thumb would show its
        // 0.258819 in z instead of x.
        const Quaternion inverseRoot = Quaternion::Inverse(rig->transform()->rotation());
        canonLeft = Text(animator->GetBoneTransform(HumanBodyBones::LeftHand)->rotation() * inverseRoot);
        canonRight = Text(animator->GetBoneTransform(HumanBodyBones::RightHand)->rotation() * inverseRoot);
        canonThumb = Text(thumb->rotation() * inverseRoot);
        canonThumbLocal = Text(thumb->localRotation());
        std::size_t i = 0;
        engine::ForEachInHierarchy(rig->transform(), [&](engine::Transform* t) { t->SetLocalRotation(saved[i++]); });
    }

    std::vector<std::string> want = {
        "==== RobotRestPoseDumper 12:34:56 ====",
        "MODEL\tname=Rig humanScale=1.0000 rootRot=(0.000000,0.707107,0.000000,0.707107) rootEuler=(0.0, 90.0, 0.0)",
    };
    // 30 degrees about the thumb's z, which the root's 90 degrees about y turn onto x.
    const std::string bent = "(0.258819,0.000000,0.000000,0.965926)\tlocal=(0.000000,0.000000,0.258819,0.965926)";
    // Each pass gives 31 lines: one for the hands, one for the thumb and 29 for the missing
    // fingers.
    for (const std::string tag : {"bind", "canon"}) {
        if (tag == "bind")
            want.push_back(tag + "\tHAND\tLeftHand=" + kIdentity + " RightHand=" + kIdentity);
        else
            want.push_back(tag + "\tHAND\tLeftHand=" + canonLeft + " RightHand=" + canonRight);
        // The length is the thumb's distance from the hand, sqrt(0.03² + 0.02²) = 0.03606, printed
        // as 0.0361. It is the same in both passes because turning bones does not change their
        // offsets.
        want.push_back(tag + "\tBONE\tLeftThumbProximal\t" +
                       (tag == "bind" ? bent : canonThumb + "\tlocal=" + canonThumbLocal) + "\tlen=0.0361");
        for (int id = 25; id <= 53; ++id)
            want.push_back(tag + "\tBONE\t" + std::string(engine::HumanBodyBonesName(static_cast<HumanBodyBones>(id))) +
                           "\tMISSING");
    }
    want.push_back("SRC\t// 机器人静止姿基准（muscle 全零标准姿，相对模型根）");
    want.push_back("SRC\tstatic const engine::Quaternion k_srcInitHandL = engine::Quaternion" + canonLeft + ";");
    want.push_back("SRC\tstatic const engine::Quaternion k_srcInitHandR = engine::Quaternion" + canonRight + ";");
    want.push_back("SRC\tstatic const engine::Quaternion k_srcInit[30] = {");
    want.push_back("SRC\t    engine::Quaternion" + canonThumb + ",   // LeftThumbProximal");
    // A missing finger still takes its place in the array, with an identity rotation, so that the
    // entries stay aligned with the bone ids: entry 0 is the thumb, entry 1 is id 25 and entry 29
    // is id 53.
    for (int id = 25; id <= 53; ++id)
        want.push_back("SRC\t    engine::Quaternion(0,0,0,1),   // " +
                       std::string(engine::HumanBodyBonesName(static_cast<HumanBodyBones>(id))) + "  <== MISSING");
    want.push_back("SRC\t};");
    // This has to stop the test on a mismatch, because the loop below indexes both lists by the
    // expected size.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i;

    const Quaternion q = thumb->localRotation(), w = Quaternion::Euler(0, 0, 30);
    EXPECT_NEAR(q.z, w.z, 1e-6f) << "the bend is back after the canonical pass";
    EXPECT_NEAR(q.w, w.w, 1e-6f);
}

TEST_F(RestPoseDumperTest, OncePerRunAndAppendedPerRun) {
    BuildRig();
    // No target is set here: the dumper sits below the rig and has to find the rig's animator from
    // there.
    auto* dumper = GameObject::Create("Dumper", rig->transform())->AddComponent<RobotRestPoseDumper>();
    world.Step(0.1);
    world.Step(0.1);
    EXPECT_TRUE(dumper->done());
    const std::string first = Report();
    // Two title lines, 31 lines for each of the two passes, and 35 source lines (a heading, two
    // hands, the array's opening, 30 entries and its closing) make 99.
    EXPECT_EQ(Lines(first).size(), 2u + 2u * 31u + 35u) << "the second frame writes nothing";
    EXPECT_EQ(first.rfind("==== RobotRestPoseDumper ", 0), 0u);

    // This dumper stands outside the rig's hierarchy, so it is given the animator explicitly.
    GameObject::Create("Next run")->AddComponent<RobotRestPoseDumper>()->targetAnimator = rig->GetComponent<engine::Animator>();
    world.Step(0.1);
    const std::string both = Report();
    // The first report must survive byte for byte at the front. For the second only the number of
    // lines is compared, since its title carries its own time.
    EXPECT_EQ(both.substr(0, first.size()), first);
    EXPECT_EQ(Lines(both).size(), 2 * Lines(first).size()) << "a second run appends";
}

TEST_F(RestPoseDumperTest, ARigThatIsNotHumanoidGivesTheErrorLine) {
    GameObject* plain = GameObject::Create("Plain");
    // An animator created without an avatar: the component is there to be found, but it is not
    // humanoid.
    plain->AddComponent<engine::Animator>();
    GameObject::Create("Dumper", plain->transform())->AddComponent<RobotRestPoseDumper>();
    // The capture must exist before the step, in which the error is logged.
    engine::LogCapture log;
    world.Step(0.1);
    const auto lines = Lines(Report());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "ERROR\t需要一个有效的 Humanoid Animator（当前对象上没找到）");
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error,
                             "[RestDump] 需要 Humanoid Animator。导出文件: " +
                                 (dataFolder / "Diagnostics" / "RobotRestPose_dump.txt").string()));
}

// Lets the bind pass run normally and throws in the canonical one, so the exception leaves from
// the middle of Compose.
class ThrowingReport : public RestPoseReport {
protected:
    void DumpPass(engine::Animator& rig, std::string_view tag, std::string& out) override {
        if (tag == "canon") throw std::runtime_error("pass failed");
        RestPoseReport::DumpPass(rig, tag, out);
    }
};

TEST_F(RestPoseDumperTest, ThePoseIsBackAfterAPassThatThrows) {
    engine::Animator* animator = BuildRig();
    std::vector<Quaternion> before;
    engine::ForEachInHierarchy(rig->transform(), [&](engine::Transform* t) { before.push_back(t->localRotation()); });
    const Vector3 hips = animator->GetBoneTransform(HumanBodyBones::Hips)->position();
    ThrowingReport report;
    bool humanoid = false;
    EXPECT_THROW(report.Compose(animator, "00:00:00", humanoid), std::runtime_error);
    std::size_t i = 0;
    engine::ForEachInHierarchy(rig->transform(), [&](engine::Transform* t) {
        // A quaternion and its negative are the same rotation, so the absolute value of the dot
        // product is compared with 1.
        const Quaternion q = t->localRotation(), b = before[i++];
        EXPECT_NEAR(std::fabs(Quaternion::Dot(q, b)), 1.0f, 1e-6f) << t->name();
    });
    // Rotations alone would not reveal hips left in another place, so their world position is
    // compared too.
    EXPECT_LT((animator->GetBoneTransform(HumanBodyBones::Hips)->position() - hips).magnitude(), 1e-6f);
}

}  // namespace
}  // namespace Tolvane

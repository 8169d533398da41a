// The main scene in full body, end to end: the synthetic performer's full-body loop seen by the holistic
// tracker stand-in and the body model, through the full-body tracking solution, the pose feed, the SMPL-X
// puppet with its bone offsets, the full-body blender and the VMC sender to liblo's oscdump.
//   - While the squat holds, the output avatar's upper and lower legs and hips hold the squat's
//     rotations worked out by hand (thighs 90 degrees forwards, knees 90 degrees bent, the hips upright)
//     with the puppet's fixed offsets for those bones (hips 8 degrees about X, the knees 8 and the thighs
//     3 degrees about Z, each in the bone's own frame) composed on, and its hips follow the puppet's hips
//     displacement.
//   - The VMC stream carries each frame the leg rotations the blender wrote in the frame before (the
//     sender runs early in the late pass, the blender late), and after the switch to half body the rest
//     rotations exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/performer_scene_fixture.hpp"
#include "app/tolvane_manager.hpp"
#include "fullbody/body_mode_switch.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "output/external_sender.hpp"
#include "output/oscdump_process.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/time.hpp"

namespace Tolvane {
namespace {

using engine::GameObject;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using B = HumanBodyBones;

constexpr double kFrame = apptest::PerformerScene::kFrame;

float DegreesBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

// The bones the switch gives their rest back: the eight leg bones and the hips.
std::vector<B> RestoredBones() {
    std::vector<B> bones(Orvat::BodyModeSwitch::HalfBodyUntouchedBones.begin(),
                         Orvat::BodyModeSwitch::HalfBodyUntouchedBones.end());
    bones.push_back(B::Hips);
    return bones;
}

// The main scene in full body with the performer's full-body loop, the body model seeing the same
// performer through the same camera (as the host runs it with --body-mode full).
class FullBodyScene {
public:
    FullBodyScene() : bodyModel_(scene.performer) {
        scene.performer.SetScript(android::SyntheticPerformer::Script::FullBody);
        scene.performer.SetCamera(android::FullBodyCamera());
        android::BodyModelScript& script = android::AModeBodyAndroid::Script();
        script.feed = &bodyModel_;
        script.mirror = true;  // the camera frames the native tracker runs pre-mirrored
        bodyModel_.SetTimeOffset(script.modelsReadySeconds);
    }
    ~FullBodyScene() { android::AModeBodyAndroid::Script().feed = nullptr; }

    // Builds the scene and sets full body after the manager's start, before the switch's first apply.
    bool Start() {
        if (!scene.Load()) return false;
        robot = GameObject::Find("robot")->GetComponent<engine::Animator>();
        for (B bone : RestoredBones()) rest.push_back(Out(bone)->localRotation());
        scene.world.Step(kFrame);  // the starts: the manager loads its settings
        manager = engine::Object::FindObjectOfType<::TolvaneManager>();
        if (manager == nullptr) return false;
        manager->SetFullBody(true);
        scene.world.Step(kFrame);  // the switch's first apply
        auto* bodyMode = engine::Object::FindObjectOfType<Orvat::BodyModeSwitch>();
        blender = robot->GetComponent<Orvat::MoCapAnimBlenderShortestArc>();
        puppet = GameObject::Find("TolvaneAvatarAMode")->GetComponent<engine::Animator>();
        return bodyMode != nullptr && bodyMode->FullBody() && blender != nullptr && puppet != nullptr;
    }
    void RunUntil(double seconds) {
        while (engine::Time::timeAsDouble() < seconds) scene.world.Step(kFrame);
    }
    engine::Transform* Out(B bone) const { return robot->GetBoneTransform(bone); }

private:
    struct ResetBodyModel {
        ResetBodyModel() { android::AModeBodyAndroid::ResetForTests(); }
    } resetBodyModel_;  // before the scene, whose start makes the body model

public:
    apptest::PerformerScene scene;
    ::TolvaneManager* manager = nullptr;
    engine::Animator* robot = nullptr;
    engine::Animator* puppet = nullptr;
    Orvat::MoCapAnimBlenderShortestArc* blender = nullptr;
    std::vector<Quaternion> rest;  // RestoredBones' local rotations as built

private:
    android::SyntheticBodyModelFeed bodyModel_;
};

constexpr B kLegBones[] = {B::Hips, B::LeftUpperLeg, B::RightUpperLeg, B::LeftLowerLeg, B::RightLowerLeg};

// The VMC text of a local rotation: the sender's wire rounding, printed as oscdump prints a float.
std::vector<std::string> WireText(Quaternion q) {
    std::vector<std::string> out;
    for (float v : {q.x, q.y, q.z, q.w}) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%f", static_cast<double>(ExternalSender::WireFloat(v)));
        out.emplace_back(buf);
    }
    return out;
}

// The rotation arguments of the bone messages of one frame's print-out, by bone.
std::vector<std::string> PrintedRotation(const std::vector<osctest::Printed>& frame, B bone) {
    const std::string name = "\"" + std::string(engine::HumanBodyBonesName(bone)) + "\"";
    for (const osctest::Printed& p : frame)
        if (p.address == "/VMC/Ext/Bone/Pos" && p.args.size() == 8 && p.args[0] == name)
            return {p.args.begin() + 4, p.args.end()};
    return {};
}

TEST(FullBodyEndToEnd, TheSquatReachesTheOutputAvatarAndTheVmcStream) {
    osctest::OscDumpListener dump;
    if (!dump.Start()) GTEST_SKIP() << "oscdump (liblo-tools) is not installed";
    ASSERT_TRUE(dump.ready()) << "oscdump did not start";
    FullBodyScene fb;
    ASSERT_TRUE(fb.Start());

    // The squat: eased in from 21 s of the loop, held from 21.5 s to 23.5 s. The VMC output goes on
    // before it (after the manager's output start at 1.5 s, which applies the saved targets).
    fb.RunUntil(20.9);
    auto* vmc = GameObject::Find("VMC")->GetComponent<ExternalSender>();
    vmc->SetEnabled(true);
    vmc->ChangeOSCAddress("127.0.0.1", dump.port());
    fb.scene.world.Step(kFrame);  // its first call sends no bones
    dump.Collect();
    std::vector<Quaternion> before;
    for (B bone : kLegBones) before.push_back(fb.Out(bone)->localRotation());
    int frames = 0, movedFrames = 0;
    while (engine::Time::timeAsDouble() < 22.9) {
        fb.scene.world.Step(kFrame);
        const std::vector<osctest::Printed> printed = dump.Collect();
        ++frames;
        bool moved = false;
        for (std::size_t i = 0; i < std::size(kLegBones); ++i) {
            const Quaternion now = fb.Out(kLegBones[i])->localRotation();
            EXPECT_EQ(PrintedRotation(printed, kLegBones[i]), WireText(before[i]))
                << engine::HumanBodyBonesName(kLegBones[i]) << " at frame " << frames;
            moved = moved || WireText(now) != WireText(before[i]);
            before[i] = now;
        }
        movedFrames += moved ? 1 : 0;
    }
    EXPECT_GT(movedFrames, 5) << "the legs moved into the squat while the stream was checked";

    // The hand-worked squat with the puppet's offsets for those bones.
    const Quaternion thigh = Quaternion::AngleAxis(-90.0f, Vector3::right());
    const Quaternion knee = Quaternion::AngleAxis(90.0f, Vector3::right());
    const auto aboutZ = [](float degrees) { return Quaternion::AngleAxis(degrees, Vector3::forward()); };
    struct Expected {
        B bone;
        Quaternion local;
    };
    const Expected expected[] = {
        {B::Hips, Quaternion::AngleAxis(-8.0f, Vector3::right())},
        {B::LeftUpperLeg, thigh * aboutZ(3.0f)},
        {B::RightUpperLeg, thigh * aboutZ(-3.0f)},
        {B::LeftLowerLeg, knee * aboutZ(-8.0f)},
        {B::RightLowerLeg, knee * aboutZ(8.0f)},
    };
    for (const Expected& e : expected)
        EXPECT_LT(DegreesBetween(fb.Out(e.bone)->localRotation(), e.local), 1.0f) << engine::HumanBodyBonesName(e.bone);
    const Vector3 puppetShift = fb.puppet->GetBoneTransform(B::Hips)->localPosition() - fb.blender->srcInitPositionAmode;
    const Vector3 outputShift = fb.Out(B::Hips)->localPosition() - fb.blender->selfInitPosition;
    EXPECT_GT(puppetShift.magnitude(), 0.2f) << "the squat lowers the puppet's hips";
    EXPECT_LT(Vector3::Distance(outputShift, puppetShift), 0.001f);

    // Half body: the next frame's stream carries the output avatar's rest legs.
    fb.manager->SetFullBody(false);
    fb.scene.world.Step(kFrame);
    const std::vector<osctest::Printed> printed = dump.Collect();
    const std::vector<B> legs = RestoredBones();
    for (std::size_t i = 0; i < legs.size(); ++i)
        EXPECT_EQ(PrintedRotation(printed, legs[i]), WireText(fb.rest[i])) << engine::HumanBodyBonesName(legs[i]);
}

}  // namespace
}  // namespace Tolvane

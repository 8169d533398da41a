// The hands of the full-body line in the main scene, run as the host runs it with --body-mode full: the
// synthetic performer's full-body loop seen by the holistic tracker stand-in and the body model. The
// finger driver binds to the SMPL-X puppet, the solution builds the finger chain on it, and the puppet's
// fingers close in the loop's fist (16-18 s, the hand about 1.2 m from the camera) and open with the hand
// (18-20 s).
#include <gtest/gtest.h>

#include <algorithm>

#include "app/performer_scene_fixture.hpp"
#include "app/tolvane_manager.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/orvat_avatar_fingers.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;

constexpr double kFrame = apptest::PerformerScene::kFrame;

// Mean bend (rotation angle) of the long fingers' twelve joints on one side of the puppet, degrees.
float MeanFingerBend(engine::Animator* rig, bool left) {
    const int first = engine::ToIndex(left ? HumanBodyBones::LeftIndexProximal : HumanBodyBones::RightIndexProximal);
    float sum = 0.0f;
    for (int k = 0; k < 12; ++k) {
        engine::Transform* bone = rig->GetBoneTransform(static_cast<HumanBodyBones>(first + k));
        if (bone != nullptr) sum += Quaternion::Angle(Quaternion::identity(), bone->localRotation());
    }
    return sum / 12.0f;
}

class FullBodyFingersScene : public ::testing::Test {
protected:
    FullBodyFingersScene() : bodyModel(scene.performer) {
        scene.performer.SetScript(android::SyntheticPerformer::Script::FullBody);
        scene.performer.SetCamera(android::FullBodyCamera());
        android::BodyModelScript& script = android::AModeBodyAndroid::Script();
        script.feed = &bodyModel;
        script.mirror = true;  // the native tracker's frames are pre-mirrored
        bodyModel.SetTimeOffset(script.modelsReadySeconds);
    }
    ~FullBodyFingersScene() override { android::AModeBodyAndroid::Script().feed = nullptr; }

    void RunUntil(double seconds) {
        while (engine::Time::timeAsDouble() < seconds) scene.world.Step(kFrame);
    }

    struct ResetBodyModel {
        ResetBodyModel() { android::AModeBodyAndroid::ResetForTests(); }
    } resetBodyModel;  // before the scene, whose start makes the body model
    apptest::PerformerScene scene;
    android::SyntheticBodyModelFeed bodyModel;
};

TEST_F(FullBodyFingersScene, ThePuppetsFingersCloseInTheFistAndOpenWithTheHand) {
    ASSERT_TRUE(scene.Load());
    scene.world.Step(kFrame);  // the starts: the manager loads its settings
    auto* manager = engine::Object::FindObjectOfType<::TolvaneManager>();
    ASSERT_NE(manager, nullptr);
    manager->SetFullBody(true);
    // The scene places the blender with its finger copy off; with the code default (on) the late pass
    // would only relax the fingers.
    auto* blender = engine::GameObject::Find("robot")->GetComponent<MoCapAnimBlenderShortestArc>();
    ASSERT_NE(blender, nullptr);
    EXPECT_FALSE(blender->copyHandSmplxFingerAnim);

    RunUntil(15.0);
    auto* solution = engine::Object::FindObjectOfType<HolisticTrackingSolution>();
    ASSERT_NE(solution, nullptr);
    ASSERT_NE(solution->HandLatePass(), nullptr) << "the finger driver is Ready: the solution built the finger chain";
    engine::GameObject* puppet = engine::GameObject::Find(HolisticTrackingSolution::SmplxAvatarName);
    ASSERT_NE(puppet, nullptr);
    EXPECT_NE(puppet->GetComponent<AvatarFingers>(), nullptr);
    engine::Animator* rig = puppet->GetComponent<engine::Animator>();
    ASSERT_NE(rig, nullptr);

    // The fist's finger joints are 60 degrees; the relaxed pose bends them by 0.1 to 34.5 (mean 16.4).
    RunUntil(17.5);
    EXPECT_GT(std::max(MeanFingerBend(rig, true), MeanFingerBend(rig, false)), 45.0f);
    RunUntil(19.5);
    EXPECT_LT(std::max(MeanFingerBend(rig, true), MeanFingerBend(rig, false)), 12.0f);
}

}  // namespace
}  // namespace Orvat

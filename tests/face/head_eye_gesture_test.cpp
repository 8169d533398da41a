// The scene's head, eye, jaw and nod components: rotations from the face channels, the jaw blendshape,
// and the nod state machine over scripted head motion.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "face/blend_shape_adjust.hpp"
#include "face/eye_controller.hpp"
#include "face/face_cap_result.hpp"
#include "face/head_controller.hpp"
#include "face/head_gesture_detector.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::GameObject;
using engine::Quaternion;

constexpr double kFrame = 1.0 / 30.0;

// A half-body store whose values the test writes by hand.
class ScriptedStore : public Tolvane::FaceCapResult {
public:
    void Start() override {}
    void LateUpdate() override {}
};

void ExpectRotation(Quaternion actual, Quaternion expected) {
    EXPECT_LT(Quaternion::Angle(actual, expected), 0.01f) << actual.x << " " << actual.y << " " << actual.z << " "
                                                          << actual.w;
}

TEST(HeadControllers, HalfBodyDegreesOnTheHeadOnly) {
    engine::World world;
    GameObject* rig = GameObject::Create("rig");
    auto* store = rig->AddComponent<ScriptedStore>();
    engine::Transform* neck = GameObject::Create("neck", rig->transform())->transform();
    engine::Transform* head = GameObject::Create("head", neck)->transform();
    const Quaternion rest = Quaternion::Euler(0, 90, 0);
    head->SetLocalRotation(rest);
    auto* controller = rig->AddComponent<HeadController>();
    controller->fcr = store;
    controller->head = head;
    controller->neck = neck;
    world.Step(kFrame);
    head->SetLocalRotation(Quaternion::Euler(30, 0, 0));  // the recorded rest stays the one at start

    store->values["HeadPitch"] = 10.0f;
    store->values["HeadYaw"] = 20.0f;
    store->values["HeadRoll"] = 5.0f;
    world.Step(kFrame);
    ExpectRotation(head->localRotation(), rest * Quaternion::Euler(10, 20, 5));
    EXPECT_EQ(neck->localRotation(), Quaternion::identity());

    store->values.erase("HeadRoll");  // a missing channel reads as 0
    world.Step(kFrame);
    ExpectRotation(head->localRotation(), rest * Quaternion::Euler(10, 20, 0));
}

TEST(HeadControllers, FullBodyNormalisedAmountsOnHeadAndNeck) {
    engine::World world;
    GameObject* rig = GameObject::Create("rig");
    auto* store = rig->AddComponent<Orvat::Tolvane::FaceCapResult>();
    engine::Transform* neck = GameObject::Create("neck", rig->transform())->transform();
    engine::Transform* head = GameObject::Create("head", neck)->transform();
    const Quaternion headRest = Quaternion::Euler(0, 0, 15), neckRest = Quaternion::Euler(5, 0, 0);
    head->SetLocalRotation(headRest);
    neck->SetLocalRotation(neckRest);
    auto* controller = rig->AddComponent<Orvat::HeadController>();
    controller->fcr = store;
    controller->head = head;
    controller->neck = neck;
    world.Step(kFrame);
    ExpectRotation(head->localRotation(), headRest);  // all channels 0: at rest

    store->values["HeadPitch"] = 0.2f;
    store->values["HeadYaw"] = -0.1f;
    store->values["HeadRoll"] = 0.5f;
    world.Step(kFrame);
    ExpectRotation(head->localRotation(), headRest * Quaternion::Euler(-9.0f, 4.5f, -22.5f));
    ExpectRotation(neck->localRotation(), neckRest * Quaternion::Euler(-2.0f, 1.0f, -5.0f));
}

TEST(EyeController, AnglesOnTheConfiguredAxes) {
    using Axis = Tolvane::EyeController::axis;
    // Left: out 0.5 - in 0.1 = 0.4 of 20 degrees, up 0.3 - down 0 of 10. Right: -0.4 of 20, -0.2 of 10.
    const float lh = 8, lv = 3, rh = -8, rv = -2;
    const struct {
        Axis horizontal, vertical;
        Quaternion left, right;
    } cases[] = {
        {Axis::Y, Axis::X, Quaternion::Euler(lv, lh, 0), Quaternion::Euler(rv, rh, 0)},
        {Axis::Z, Axis::Y, Quaternion::Euler(0, lv, lh), Quaternion::Euler(0, rv, rh)},
        {Axis::X, Axis::Z, Quaternion::Euler(lh, 0, lv), Quaternion::Euler(rh, 0, rv)},
        {Axis::Y, Axis::Y, Quaternion::Euler(0, lh, 0), Quaternion::Euler(0, rh, 0)},  // horizontal wins
    };
    for (const auto& c : cases) {
        engine::World world;
        GameObject* rig = GameObject::Create("rig");
        auto* store = rig->AddComponent<ScriptedStore>();
        store->values = {{"EyeLookOutLeft", 0.5f}, {"EyeLookInLeft", 0.1f},  {"EyeLookUpLeft", 0.3f},
                         {"EyeLookInRight", 0.4f}, {"EyeLookDownRight", 0.2f}};
        auto* eyes = rig->AddComponent<Tolvane::EyeController>();
        eyes->fcr = store;
        eyes->leftEye = GameObject::Create("l", rig->transform())->transform();
        eyes->rightEye = GameObject::Create("r", rig->transform())->transform();
        eyes->HorizontalRotationAxis = c.horizontal;
        eyes->VerticalRotationAxis = c.vertical;
        eyes->LeftEyeOutMax = eyes->RightEyeOutMax = 20.0f;
        eyes->LeftEyeUpMax = eyes->RightEyeUpMax = 10.0f;
        world.Step(kFrame);
        world.Step(kFrame);
        SCOPED_TRACE(static_cast<int>(c.horizontal) * 10 + static_cast<int>(c.vertical));
        ExpectRotation(eyes->leftEye->localRotation(), c.left);
        ExpectRotation(eyes->rightEye->localRotation(), c.right);
        EXPECT_EQ(eyes->filteredlookOutLeft, 0.5f);
        EXPECT_EQ(eyes->filteredlookDownRight, 0.2f);
    }
}

TEST(BlendShapeAdjust, JawOpenCubedOnBlendShape51) {
    engine::World world;
    GameObject* rig = GameObject::Create("rig");
    auto* store = rig->AddComponent<ScriptedStore>();
    auto mesh = std::make_shared<engine::Mesh>("head");
    for (int i = 0; i < 52; ++i) mesh->AddBlendShape("s" + std::to_string(i));
    auto* head = GameObject::Create("head", rig->transform())->AddComponent<engine::SkinnedMeshRenderer>(mesh);
    auto* adjust = rig->AddComponent<BlendShapeAdjust>();
    adjust->fcr = store;
    adjust->head = head;
    world.Step(kFrame);
    for (const auto& [jaw, weight] : std::vector<std::pair<float, float>>{{0.5f, 10.0f}, {1.0f, 80.0f}, {0.0f, 0.0f}}) {
        store->values["JawOpen"] = jaw;
        world.Step(kFrame);
        EXPECT_FLOAT_EQ(head->GetBlendShapeWeight(51), weight) << jaw;
        EXPECT_EQ(adjust->open, jaw);
    }

    // A mesh without a blendshape 51 is left alone, without an error per frame.
    head->SetSharedMesh(std::make_shared<engine::Mesh>("small"));
    engine::LogCapture log;
    store->values["JawOpen"] = 0.5f;
    world.Step(kFrame);
    EXPECT_TRUE(log.entries().empty());
}

// The nod detector on the default avatar, its head bone pitched down by a scripted function of game time
// (triangular dips: start time, depth in degrees, time to the bottom, equal time back).
class HeadGestureTest : public ::testing::Test {
protected:
    struct Dip {
        double start, depth, half;
    };

    void SetUp() override {
        auto prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        GameObject* rig = prefab->Instantiate("robot");
        head = rig->GetComponent<engine::Animator>()->GetBoneTransform(engine::HumanBodyBones::Head);
        rest = head->localRotation();
        detector = rig->AddComponent<HeadGestureDetector>();
        detector->onNodDetected.Add([this] { ++nods; });
        detector->onNodDetectedWithDuration.Add([this](float d) { durations.push_back(d); });
    }

    // Runs frames up to `until` seconds of game time; returns the states seen.
    std::vector<std::string> Run(const std::vector<Dip>& dips, double until) {
        std::vector<std::string> states;
        for (; t < until - 1e-9;) {
            t += kFrame;
            double pitch = 0;
            for (const Dip& d : dips) {
                const double into = t - d.start;
                if (into > 0 && into < 2 * d.half) pitch += d.depth * (1 - std::fabs(into - d.half) / d.half);
            }
            head->SetLocalRotation(rest * Quaternion::Euler(static_cast<float>(pitch), 0, 0));
            world.Step(kFrame);
            if (states.empty() || states.back() != detector->currentState())
                states.emplace_back(detector->currentState());
        }
        return states;
    }

    engine::World world;
    engine::Transform* head = nullptr;
    Quaternion rest;
    HeadGestureDetector* detector = nullptr;
    double t = 0;
    int nods = 0;
    std::vector<float> durations;
};

TEST_F(HeadGestureTest, OneNodWithItsDuration) {
    // 12 degrees deep, 0.3 s down and 0.3 s up at 40 degrees/s: the nod starts at the first frame past
    // 3 degrees (t = 0.6), turns at the first frame below 12 - 5 (0.9333) and ends at the first frame
    // below 3 (1.0333).
    const auto states = Run({{0.5, 12, 0.3}}, 2.0);
    EXPECT_EQ(nods, 1);
    ASSERT_EQ(durations.size(), 1u);
    EXPECT_NEAR(durations[0], 13.0 / 30.0, 1e-4);
    EXPECT_EQ(detector->LastNodDuration(), durations[0]);
    const std::vector<std::string> expected = {"Idle", "GoingDown", "GoingUp", "Cooldown", "Idle"};
    EXPECT_EQ(states, expected);
}

TEST_F(HeadGestureTest, ShallowDipTimesOut) {
    const auto states = Run({{0.5, 9, 0.35}}, 2.5);
    EXPECT_EQ(nods, 0);
    const std::vector<std::string> expected = {"Idle", "GoingDown", "Idle"};
    EXPECT_EQ(states, expected);
    EXPECT_EQ(detector->state(), HeadGestureDetector::NodState::Idle);
}

TEST_F(HeadGestureTest, DipDuringCooldownIsIgnored) {
    // The first nod ends at 1.0333 and its cooldown lasts until 1.3667; the second dip lies inside it,
    // the third after it.
    Run({{0.5, 12, 0.3}, {1.1, 12, 0.1}, {2.0, 12, 0.3}}, 3.5);
    EXPECT_EQ(nods, 2);
    ASSERT_EQ(durations.size(), 2u);
    EXPECT_NEAR(durations[1], 13.0 / 30.0, 1e-3);
}

TEST_F(HeadGestureTest, BaseFollowsSlowPostureWhileIdleAndResetTakesTheCurrentPitch) {
    Run({}, 0.1);
    head->SetLocalRotation(rest * Quaternion::Euler(2, 0, 0));  // below the nod start of 3 degrees
    world.Step(kFrame);
    // One idle step moves the base by clamp01(0.5 * dt) of the difference.
    EXPECT_NEAR(detector->basePitch(), 2.0f * 0.5f * kFrame, 1e-4f);
    head->SetLocalRotation(rest * Quaternion::Euler(-7, 0, 0));
    detector->ResetDetection();
    EXPECT_NEAR(detector->basePitch(), -7.0f, 1e-3f);
}

}  // namespace

// The full-body puppet's late passes in the main scene, full-body mode: which passes the engine has on
// the puppet and in what order one traced frame runs them, and the floor blob on the hub's object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/ip_settings.hpp"
#include "app/main_scene.hpp"
#include "app/settings_file.hpp"
#include "fullbody/avatar_smplx_arms_late_pass.hpp"
#include "fullbody/avatar_smplx_ground_clamp_late.hpp"
#include "fullbody/bone_rotation_offsets.hpp"
#include "fullbody/contact_shadow.hpp"
#include "fullbody/hand_contact_retarget.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "late_pass_fixture.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::GameObject;
using engine::HumanBodyBones;
using engine::Quaternion;

constexpr double kFrame = 1.0 / 30.0;

bool SameBits(Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

template <class T>
T* On(const char* name) {
    GameObject* go = GameObject::Find(name);
    return go != nullptr ? go->GetComponent<T>() : nullptr;
}

// The main scene with the saved mode full body, in a data folder of its own.
class FullBodyLatePassScene : public ::testing::Test {
protected:
    void SetUp() override {
        android::AModeBodyAndroid::ResetForTests();
        engine::Application::ResetForTests();
        dir = std::filesystem::temp_directory_path() / ("tolvane_fullbody_late_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        engine::Application::SetPersistentDataPath(dir.string());
        TolvaneManagerIPSettings settings;
        settings.fullbody = 1;
        ASSERT_TRUE(::Tolvane::SettingsFile(dir / "settings.json").Save(settings));
        world = std::make_unique<engine::World>();
        ::Tolvane::RegisterScenes(world->sceneManager());
        world->sceneManager().LoadScene(::Tolvane::kMainSceneName);
        for (int i = 0; i < 5; ++i) world->Step(kFrame);  // the load, then the body mode's first apply
        puppet = GameObject::Find("TolvaneAvatarAMode");
        ASSERT_NE(puppet, nullptr);
        ASSERT_TRUE(puppet->activeInHierarchy()) << "full body";
    }
    void TearDown() override {
        world.reset();
        std::filesystem::remove_all(dir);
        engine::Application::ResetForTests();
        android::AModeBodyAndroid::ResetForTests();
    }

    std::filesystem::path dir;
    std::unique_ptr<engine::World> world;
    GameObject* puppet = nullptr;
};

TEST_F(FullBodyLatePassScene, ATracedFrameRunsThePuppetsPassesInOrder) {
    auto* controller = puppet->GetComponent<AvatarControllerSmplx>();
    auto* offsets = puppet->GetComponent<BoneRotationOffsets>();
    auto* contact = puppet->GetComponent<HandContactRetarget>();
    ASSERT_TRUE(controller && offsets && contact) << "the controller added the hand contact component";
    EXPECT_EQ(offsets->driver.get(), controller);

    // The late passes the engine holds on the puppet, by the orders it runs them at.
    std::vector<int> orders;
    for (const auto& c : puppet->components()) {
        const engine::Component* p = c.get();
        if (dynamic_cast<const AvatarControllerSmplx*>(p) || dynamic_cast<const BoneRotationOffsets*>(p) ||
            dynamic_cast<const AvatarSmplxArmsLatePass*>(p) || dynamic_cast<const HandContactRetarget*>(p) ||
            dynamic_cast<const AvatarSmplxGroundClampLate*>(p)) {
            orders.push_back(p->executionOrder());
        }
    }
    std::sort(orders.begin(), orders.end());
    EXPECT_EQ(orders, (std::vector<int>{0, 1000, 2000, 2050, 2950}));

    // Probes between the passes record what each pass leaves behind; the pass that ran in a gap is
    // the one whose mark appears there: the hips driven this frame (0), the right shoulder's offset
    // (1000), the left upper arm put back after its shoulder's offset (2000), the hand-contact weights
    // reset (2050), the frame's second ground clamp (2950).
    engine::Animator* rig = puppet->GetComponent<engine::Animator>();
    struct Mark {
        int driveFrame, clampCalls;
        Quaternion shoulder, upperArm;
        float weight;
    };
    auto mark = [&] {
        return Mark{controller->LastDriveFrame, controller->LastGroundClampCalls,
                    rig->GetBoneTransform(HumanBodyBones::RightShoulder)->localRotation(),
                    rig->GetBoneTransform(HumanBodyBones::LeftUpperArm)->rotation(), contact->lastLeftWeight};
    };
    const int gaps[] = {-10, 500, 1500, 2025, 2075, 3000};
    std::vector<Mark> marks(std::size(gaps));
    for (std::size_t i = 0; i < std::size(gaps); ++i) {
        puppet->AddComponent<latepass::Probe>(gaps[i], [&, i] {
            if (gaps[i] == 2025) contact->lastLeftWeight = 1.0f;  // left for the component to reset
            marks[i] = mark();
        });
    }
    android::SyntheticPerformer performer;
    latepass::PushPose(performer, latepass::CrossedArms(), *controller);
    world->Step(kFrame);
    ASSERT_TRUE(controller->HasPose);

    std::vector<int> trace;
    for (std::size_t i = 1; i < std::size(gaps); ++i) {
        const Mark& a = marks[i - 1];
        const Mark& b = marks[i];
        if (a.driveFrame != b.driveFrame) {
            trace.push_back(0);
        } else if (a.clampCalls == 1 && b.clampCalls == 2) {
            trace.push_back(2950);
        } else if (!SameBits(a.shoulder, b.shoulder)) {
            trace.push_back(1000);
        } else if (!SameBits(a.upperArm, b.upperArm)) {
            trace.push_back(2000);
        } else if (a.weight == 1.0f && b.weight == 0.0f) {
            trace.push_back(2050);
        }
    }
    EXPECT_EQ(trace, (std::vector<int>{0, 1000, 2000, 2050, 2950}));
}

TEST_F(FullBodyLatePassScene, TheHubsObjectLaysOneBlobUnderTheStreamedRobot) {
    auto* shadow = On<ContactShadow>("Orvat");
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->enabled());
    EXPECT_EQ(shadow->hub.get(), On<TolvaneManager>("Orvat"));
    GameObject* robot = GameObject::Find("robot");
    ASSERT_NE(robot, nullptr);
    world->Step(kFrame);
    // The VMC sender streams the hub's model: one blob.
    ASSERT_EQ(shadow->quadCount(), 1);
    const engine::Vector3 hips = robot->GetComponent<engine::Animator>()->GetBoneTransform(HumanBodyBones::Hips)->position();
    const engine::Vector3 p = shadow->quad(0)->transform()->position();
    EXPECT_NEAR(p.x, hips.x, 1e-5f);
    EXPECT_NEAR(p.y, 0.003f, 1e-6f);
    EXPECT_NEAR(p.z, hips.z, 1e-5f);
}

}  // namespace
}  // namespace Orvat

#include "app/main_scene.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"

namespace Tolvane {
namespace {

using engine::GameObject;

class MainSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterScenes(world.sceneManager());
        world.sceneManager().LoadScene(kMainSceneName);
        world.Step(1.0 / 30.0);  // the load takes effect at the end of this frame
    }

    static bool AnyRendererEnabled(GameObject* go) {
        std::vector<engine::Renderer*> renderers;
        go->GetComponentsInChildren<engine::Renderer>(renderers, true);
        bool any = false;
        for (auto* r : renderers) any = any || r->enabled();
        return any;
    }

    engine::World world;
};

TEST_F(MainSceneTest, LoadsByNameWithTheFourRigsAtTheOrigin) {
    EXPECT_EQ(world.sceneManager().activeSceneName(), kMainSceneName);
    ASSERT_NE(GameObject::Find("TolvaneManager"), nullptr);
    const struct {
        const char* name;
        bool visible;
    } rigs[] = {{"robotER", false}, {"robotAnim", false}, {"robotKRB", false}, {"robot", true}};
    for (const auto& rig : rigs) {
        GameObject* go = GameObject::Find(rig.name);
        ASSERT_NE(go, nullptr) << rig.name;
        EXPECT_EQ(go->transform()->position(), engine::Vector3::zero()) << rig.name;
        EXPECT_EQ(go->transform()->rotation(), engine::Quaternion::identity()) << rig.name;
        auto* animator = go->GetComponent<engine::Animator>();
        ASSERT_NE(animator, nullptr) << rig.name;
        EXPECT_TRUE(animator->isHuman()) << rig.name;
        EXPECT_NE(animator->GetBoneTransform(engine::HumanBodyBones::LeftUpperArm), nullptr) << rig.name;
        EXPECT_EQ(AnyRendererEnabled(go), rig.visible) << rig.name;
    }
    EXPECT_EQ(GameObject::Find("robot")->transform()->parent(), GameObject::Find("model")->transform());
}

TEST_F(MainSceneTest, IdleAndTrackedRigsMove) {
    auto arm = [](const char* rig) {
        return GameObject::Find(rig)->GetComponent<engine::Animator>()->GetBoneTransform(
            engine::HumanBodyBones::LeftUpperArm);
    };
    for (int i = 0; i < 10; ++i) world.Step(1.0 / 30.0);
    // The idle clip lowers the arms from the T-pose; the tracked rig's solver puts its arms at rest
    // (about 10 degrees out from hanging straight down).
    EXPECT_GT(engine::Quaternion::Angle(arm("robotAnim")->localRotation(), engine::Quaternion::identity()), 45.0f);
    EXPECT_GT(engine::Quaternion::Angle(arm("robotER")->localRotation(), engine::Quaternion::identity()), 45.0f);
}

}  // namespace
}  // namespace Tolvane

// The late frame of the full-body line in the main scene once the finger chain is set up: the passes
// on the full-body puppet and the blender on the output avatar, in the order the engine runs them
// (ascending order number, ties by creation).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/avatar_smplx_arms_late_pass.hpp"
#include "fullbody/avatar_smplx_ground_clamp_late.hpp"
#include "fullbody/bone_rotation_offsets.hpp"
#include "full_body_main_scene_fixture.hpp"
#include "fullbody/hand_contact_retarget.hpp"
#include "fullbody/hand_finger_late_pass.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"

namespace Orvat {
namespace {

using engine::Component;
using engine::GameObject;

// The full-body late passes by name; empty for any other component.
std::string PassName(const Component* c) {
    if (dynamic_cast<const AvatarControllerSmplx*>(c)) return "controller";
    if (dynamic_cast<const BoneRotationOffsets*>(c)) return "bone offsets";
    if (dynamic_cast<const AvatarSmplxArmsLatePass*>(c)) return "arms";
    if (dynamic_cast<const HandContactRetarget*>(c)) return "hand contact";
    if (dynamic_cast<const HandFingerLatePass*>(c)) return "hand late pass";
    if (dynamic_cast<const FingerFix*>(c)) return "finger clamp";
    if (dynamic_cast<const AvatarSmplxGroundClampLate*>(c)) return "ground clamp";
    if (dynamic_cast<const MoCapAnimBlenderShortestArc*>(c)) return "blender";
    return {};
}

TEST(FullBodyLateOrder, PuppetPassesThenTheBlender) {
    testing::FullBodyMainScene scene("tolvane_late_order");
    ASSERT_TRUE(scene.Load(5));
    engine::World& world = scene.world();
    {
        auto* solution = GameObject::Find("Orvat")->GetComponent<HolisticTrackingSolution>();
        ASSERT_TRUE(solution != nullptr && solution->Running());
        AModeNative::NativeTrackingFrame frame;
        frame.Info.FrameWidth = 640;
        frame.Info.FrameHeight = 480;
        frame.Info.FrameSequence = 1000;
        solution->OnSourceFrame(frame);  // the finger chain: hand late pass and finger clamp on the puppet
        ASSERT_NE(solution->HandLatePass(), nullptr);
        world.Step(1.0 / 30.0);

        std::vector<Component*> all, mine;
        for (const char* name : {"TolvaneAvatarAMode", "robot"}) {
            GameObject::Find(name)->GetComponents<Component>(all);
            for (Component* c : all)
                if (!PassName(c).empty() && c->isActiveAndEnabled()) mine.push_back(c);
        }
        std::stable_sort(mine.begin(), mine.end(), [](const Component* a, const Component* b) {
            if (a->executionOrder() != b->executionOrder()) return a->executionOrder() < b->executionOrder();
            return a->instanceId() < b->instanceId();
        });
        std::vector<std::string> names;
        std::vector<int> orders;
        for (const Component* c : mine) {
            names.push_back(PassName(c));
            orders.push_back(c->executionOrder());
        }
        EXPECT_EQ(names, (std::vector<std::string>{"controller", "bone offsets", "arms", "hand contact", "hand late pass",
                                                   "finger clamp", "ground clamp", "blender"}));
        EXPECT_EQ(orders, (std::vector<int>{0, 1000, 2000, 2050, 2100, 2200, 2950, 18300}));
    }
}

}  // namespace
}  // namespace Orvat

// The comparison-weight store (Publish on a view of the frame's 52 floats, the mirror pairs) and the
// comparison head: when it clones which head, where it puts the copy, and how the copy shows the weights
// (easing below 25 samples a second, mirroring, clamping, holding and dropping a lost signal).
#include "diagnostics/media_pipe_compare.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/media_pipe_compare_head.hpp"
#include "face/face_cap_controller.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_constants.hpp"

namespace {

using engine::GameObject;
using engine::Vector3;
using Pelm::NativeHolistic::MediaPipeCompare;
using Pelm::NativeHolistic::MediaPipeCompareHead;
using Pelm::NativeHolistic::NativeHolisticConstants;

// Publish takes three kinds of input here: a float span, raw bytes and nullptr. The store is
// static, so the reset at both ends keeps this test's version count and weights away from the
// others.
TEST(MediaPipeCompare, PublishStoresWeightsOnlyWhenTracked) {
    MediaPipeCompare::ResetForTests();
    // The weights as the frame buffer holds them: raw little-endian bytes at an odd offset.
    std::array<std::byte, 1 + MediaPipeCompare::ByteCount> frame{};
    // The two sets run in opposite directions, so a wrong copy shows up: at index 51, a holds
    // about 0.51 and b about 0.49.
    std::array<float, 52> a{}, b{};
    for (int i = 0; i < 52; ++i) {
        a[i] = 0.01f * i;
        b[i] = 1.0f - 0.01f * i;
    }
    // Copied with memcpy because a float pointer into a byte buffer at this offset may be
    // misaligned.
    std::memcpy(frame.data() + 1, b.data(), MediaPipeCompare::ByteCount);
    const auto bytes = std::span<const std::byte, MediaPipeCompare::ByteCount>(frame.data() + 1, MediaPipeCompare::ByteCount);

    MediaPipeCompare::Publish(std::span<const float, 52>(a), true);
    EXPECT_TRUE(MediaPipeCompare::Tracked);
    EXPECT_EQ(MediaPipeCompare::Version, 1u);
    EXPECT_EQ(MediaPipeCompare::Values[51], a[51]);
    // b arrives with tracked false. If it were copied anyway, Values[51] would change from 0.51 to
    // 0.49 and the version would move to 2.
    MediaPipeCompare::Publish(bytes, false);
    EXPECT_FALSE(MediaPipeCompare::Tracked);
    EXPECT_EQ(MediaPipeCompare::Version, 1u) << "untracked: old values stay";
    EXPECT_EQ(MediaPipeCompare::Values[51], a[51]);
    // The tracked flag and the weights are separate: a null block still turns Tracked on but
    // leaves the version at 1.
    MediaPipeCompare::Publish(nullptr, true);
    EXPECT_TRUE(MediaPipeCompare::Tracked);
    EXPECT_EQ(MediaPipeCompare::Version, 1u) << "no weight block: nothing to copy";
    // This is the fourth call but the second real copy, so the version becomes 2. A reader can
    // therefore use a changed version as the sign of a new sample.
    MediaPipeCompare::Publish(bytes, true);
    EXPECT_EQ(MediaPipeCompare::Version, 2u);
    EXPECT_EQ(MediaPipeCompare::Values, b);
    MediaPipeCompare::ResetForTests();
}

TEST(MediaPipeCompareHead, MirrorPairsAreTheTwentyLeftRightPairs) {
    const auto& names = NativeHolisticConstants::FaceBlendShapeNames;
    std::vector<std::string> got;
    // Each pair holds two indices into FaceBlendShapeNames. They are turned into names so that a
    // failure reads as a shape name and not as a number.
    for (const auto& [l, r] : MediaPipeCompareHead::MirrorPairs())
        got.push_back(std::string(names[static_cast<std::size_t>(l)]) + "/" + std::string(names[static_cast<std::size_t>(r)]));
    const std::vector<std::string> want = {
        "BrowDownLeft/BrowDownRight",           "BrowOuterUpLeft/BrowOuterUpRight",
        "CheekSquintLeft/CheekSquintRight",     "EyeBlinkLeft/EyeBlinkRight",
        "EyeLookDownLeft/EyeLookDownRight",     "EyeLookInLeft/EyeLookInRight",
        "EyeLookOutLeft/EyeLookOutRight",       "EyeLookUpLeft/EyeLookUpRight",
        "EyeSquintLeft/EyeSquintRight",         "EyeWideLeft/EyeWideRight",
        "JawLeft/JawRight",                     "MouthLeft/MouthRight",
        "MouthDimpleLeft/MouthDimpleRight",     "MouthFrownLeft/MouthFrownRight",
        "MouthLowerDownLeft/MouthLowerDownRight", "MouthPressLeft/MouthPressRight",
        "MouthSmileLeft/MouthSmileRight",       "MouthStretchLeft/MouthStretchRight",
        "MouthUpperUpLeft/MouthUpperUpRight",   "NoseSneerLeft/NoseSneerRight",
    };
    // Sorting both lists makes the order of the pairs irrelevant. The order inside a pair still
    // counts, since left is joined before right, and a duplicate or extra pair still fails the
    // comparison.
    std::vector<std::string> sortedGot = got, sortedWant = want;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(sortedWant.begin(), sortedWant.end());
    EXPECT_EQ(sortedGot, sortedWant);
}

// A face mapper on "Rig"; below it "Neck/TolvaneHead/Face" with a 0.3 x 0.1 m (x by z) mesh whose first
// `shapes` blendshapes carry the tracker's names.
class CompareHeadTest : public ::testing::Test {
protected:
    // A tracked sample left in the static store would make the next test's head clone at once, so
    // the store is cleared on both sides of each test.
    void SetUp() override { MediaPipeCompare::ResetForTests(); }
    void TearDown() override { MediaPipeCompare::ResetForTests(); }

    // The rig stands at x = 1 with the neck 1.5 above it, so a copy placed relative to the world
    // origin instead of the head fails the position checks.
    void BuildRig(int shapes, const char* headName = "TolvaneHead", const char* rootName = "Rig") {
        rig = GameObject::Create(rootName);
        rig->AddComponent<FaceCapController>();
        rig->transform()->SetPosition(Vector3(1.0f, 0.0f, 0.0f));
        GameObject* neck = GameObject::Create("Neck", rig->transform());
        neck->transform()->SetLocalPosition(Vector3(0.0f, 1.5f, 0.0f));
        headObject = GameObject::Create(headName, neck->transform());
        GameObject* face = GameObject::Create("Face", headObject->transform());
        auto mesh = std::make_shared<engine::Mesh>();
        // Two opposite corners are enough to give the mesh its bounds. The larger of the x and z
        // sizes, 0.3, is the width that the copy's offset is worked out from.
        mesh->SetVertices({Vector3(-0.15f, 0.0f, -0.05f), Vector3(0.15f, 0.1f, 0.05f)});
        // Shape i gets the name of channel i, which lets the tests use one number for both, such
        // as 0 and 7.
        for (int i = 0; i < shapes; ++i) mesh->AddBlendShape(std::string(NativeHolisticConstants::FaceBlendShapeNames[static_cast<std::size_t>(i)]));
        // A shape with a foreign name makes the mesh hold one more shape than can be bound. With
        // 29 named shapes the mesh has 30, yet that must not count as 30.
        mesh->AddBlendShape("NotAFaceShape");
        renderer = face->AddComponent<engine::SkinnedMeshRenderer>(mesh);
        // An Animator below the head gives the clone something it must leave behind.
        GameObject::Create("Behaviour", headObject->transform())->AddComponent<engine::Animator>();
    }
    // The component sits on an object of its own and is given no reference to the rig, so it has
    // to find the head by itself.
    MediaPipeCompareHead* AddHead() {
        return GameObject::Create("MediaPipeCompareHead")->AddComponent<MediaPipeCompareHead>();
    }
    // A published sample with weight `w` for channel 0 (EyeBlinkLeft) and `pair` for its pair (7).
    void Publish(float w, float pair = 0.0f) {
        std::array<float, 52> v{};
        v[0] = w;
        v[7] = pair;
        MediaPipeCompare::Publish(std::span<const float, 52>(v), true);
    }
    // Shape weights run from 0 to 100 while published ones run from 0 to 1, so 0.5 reads back as
    // 50. clone() is not checked here: call this after a step that made the copy.
    float CloneWeight(int shape) const {
        return head->clone()->GetComponentInChildren<engine::SkinnedMeshRenderer>(true)->GetBlendShapeWeight(shape);
    }

    // The pointers below are borrowed from this world and are never deleted by the tests.
    engine::World world;
    GameObject* rig = nullptr;
    GameObject* headObject = nullptr;
    engine::SkinnedMeshRenderer* renderer = nullptr;
    MediaPipeCompareHead* head = nullptr;
};

TEST_F(CompareHeadTest, IdleUntilTrackedThenClonesTheHeadWithoutBehaviour) {
    BuildRig(30);
    head = AddHead();
    for (int i = 0; i < 3; ++i) world.Step(0.1);
    EXPECT_EQ(head->clone(), nullptr) << "no comparison weights yet";

    // The capture must exist before the step that clones, or the log line is missed.
    engine::LogCapture log;
    Publish(0.5f);
    world.Step(0.1);
    ASSERT_NE(head->clone(), nullptr);
    EXPECT_EQ(head->clone()->name(), "TolvaneHead (MediaPipe)");
    // The copy is a sibling of the head, under the neck, and not its child.
    EXPECT_EQ(head->clone()->transform()->parent(), headObject->transform()->parent());
    EXPECT_EQ(head->bindings().size(), 30u);
    // The offset is 1.2 times the width: 0.3 * 1.2 = 0.36, toward negative x.
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info,
                             "[MediaPipeCompareHead] cloned TolvaneHead: 30 blend shapes bound, offset (-0.360, 0.000, 0.000)"))
        << "no camera: the head's own right axis, width 0.3";
    engine::ForEachInHierarchy(head->clone()->transform(), [](engine::Transform* t) {
        for (const auto& c : t->gameObject()->components())
            EXPECT_TRUE(dynamic_cast<engine::Transform*>(c.get()) || dynamic_cast<engine::SkinnedMeshRenderer*>(c.get()))
                << t->name() << ": only transforms and meshes are copied";
    });
    EXPECT_EQ(head->clone()->transform()->position(), headObject->transform()->position() + Vector3(-0.36f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(CloneWeight(0), 50.0f);
    EXPECT_FLOAT_EQ(renderer->GetBlendShapeWeight(0), 0.0f) << "the avatar's own head is untouched";

    // A sibling does not inherit the head's own movement, so this local shift reaches the copy
    // only if the component places it again during the step.
    headObject->transform()->SetLocalPosition(Vector3(0.0f, 0.2f, 0.0f));
    world.Step(0.1);
    EXPECT_EQ(head->clone()->transform()->position(), headObject->transform()->position() + head->offset())
        << "the copy follows the head";
}

TEST_F(CompareHeadTest, TwentyNineShapesAreNotEnoughAndTheAttemptRepeatsTwoSecondsLater) {
    BuildRig(29);
    head = AddHead();
    Publish(0.5f);
    world.Step(0.1);  // attempt at 0.1
    EXPECT_EQ(head->clone(), nullptr);
    // The thirtieth name is added after the foreign shape, so its mesh index is 30 while its
    // channel is 29. No new sample is published: the retry works from the one already stored.
    renderer->sharedMesh()->AddBlendShape(std::string(NativeHolisticConstants::FaceBlendShapeNames[29]));
    world.Step(1.8);  // 1.9: too early
    EXPECT_EQ(head->clone(), nullptr);
    world.Step(0.2);  // 2.1
    EXPECT_NE(head->clone(), nullptr);
}

// Both the root and the head match here. The root's name is in lower case and has more text after
// the match, so the search ignores case and accepts a partial name.
TEST_F(CompareHeadTest, TheHighestMatchingAncestorWins) {
    BuildRig(30, "TolvaneHead", "tolvanehead root");
    head = AddHead();
    Publish(0.5f);
    world.Step(0.1);
    ASSERT_NE(head->clone(), nullptr);
    EXPECT_EQ(head->clone()->name(), "tolvanehead root (MediaPipe)");
}

TEST_F(CompareHeadTest, WeightsEaseAtLowRatesMirrorClampAndDropWhenLost) {
    BuildRig(30);
    head = AddHead();
    Publish(0.2f);
    world.Step(0.1);  // cloned; first sample shown at once
    EXPECT_FLOAT_EQ(CloneWeight(0), 20.0f);

    // 10 samples a second: each is reached over one interval from the previous one.
    Publish(0.6f);
    // The second sample comes 0.1 s after the first, which is 10 a second and below the limit of
    // 25. Easing starts from the shown value, so this frame still reads 20.
    world.Step(0.1);
    EXPECT_NEAR(CloneWeight(0), 20.0f, 1e-3f) << "at the sample itself";
    // Half of the 0.1 s interval has passed: 20 + 0.5 * (60 - 20) = 40.
    world.Step(0.05);
    EXPECT_NEAR(CloneWeight(0), 40.0f, 1e-3f) << "halfway 0.05 s after it";
    world.Step(0.05);
    EXPECT_NEAR(CloneWeight(0), 60.0f, 1e-3f);

    // 30 a second: shown at once.
    for (float w : {0.7f, 0.8f}) {
        Publish(w);
        world.Step(1.0 / 30.0);
        world.Step(0.0);
    }
    Publish(0.9f);
    world.Step(1.0 / 30.0);
    EXPECT_NEAR(CloneWeight(0), 90.0f, 1e-3f);

    // Mirrored: the left shape shows the right weight; out-of-range weights clamp.
    MediaPipeCompare::Mirrored = true;
    // Shape 0 takes channel 7, where 1.2 becomes 120 and is clamped to 100. Shape 7 takes channel
    // 0, where -0.1 is clamped to 0.
    Publish(-0.1f, 1.2f);
    world.Step(1.0 / 30.0);
    EXPECT_FLOAT_EQ(CloneWeight(0), 100.0f);
    EXPECT_FLOAT_EQ(CloneWeight(7), 0.0f);
    MediaPipeCompare::Mirrored = false;

    // Lost: held for 0.5 s, then all zero; the values in the store stay.
    MediaPipeCompare::Publish(nullptr, false);
    // Exactly 0.5 s still counts as held. The weight also stays at 100 although mirroring is now
    // off, so the held face is not worked out again from the store.
    world.Step(0.5);
    EXPECT_FLOAT_EQ(CloneWeight(0), 100.0f);
    world.Step(0.01);
    EXPECT_FLOAT_EQ(CloneWeight(0), 0.0f);
    // Clamping belongs to the display: the store keeps the raw 1.2.
    EXPECT_FLOAT_EQ(MediaPipeCompare::Values[7], 1.2f);

    // Back: the first new sample shows at once.
    Publish(0.3f);
    // A gap this long would normally mean easing up from zero. After a loss there is no earlier
    // sample to ease from, so 30 appears in the same frame.
    world.Step(0.1);
    EXPECT_FLOAT_EQ(CloneWeight(0), 30.0f);
}

TEST_F(CompareHeadTest, RetiredRendererIsSkippedAndDestroyingTheHeadRemovesTheCopy) {
    BuildRig(30);
    head = AddHead();
    Publish(0.5f);
    world.Step(0.1);
    ASSERT_NE(head->clone(), nullptr);
    // Only the renderer component goes; the copied objects stay, so the head keeps a clone whose
    // bindings point at a destroyed renderer.
    engine::Object::Destroy(head->clone()->GetComponentInChildren<engine::SkinnedMeshRenderer>(true));
    Publish(0.6f);
    world.Step(0.1);  // no crash: the binding's renderer is gone
    GameObject* copy = head->clone();
    // The Ref reports null once the object is destroyed, whereas the raw pointer would dangle and
    // could not be tested.
    engine::Ref<GameObject> copyRef(copy);
    engine::Object::Destroy(head->gameObject());
    world.Step(0.0);
    EXPECT_EQ(copyRef.get(), nullptr);
}

TEST_F(CompareHeadTest, DefaultAvatarCopySitsOnTheCameraLeft) {
    GameObject* avatar = engine::AvatarPrefab::Default()->Instantiate("Robot");
    avatar->AddComponent<FaceCapController>();
    GameObject* cameraObject = GameObject::Create("Main Camera");
    cameraObject->SetTag("MainCamera");
    cameraObject->AddComponent<engine::Camera>();
    // Turned by 180 degrees, the camera looks back along z and its right becomes -x. The copy thus
    // lands on the opposite side from the test without a camera.
    cameraObject->transform()->SetRotation(engine::Quaternion::Euler(0.0f, 180.0f, 0.0f));
    head = AddHead();
    Publish(0.5f);
    world.Step(0.1);
    ASSERT_NE(head->clone(), nullptr);
    EXPECT_EQ(head->clone()->name(), "TolvaneHead (MediaPipe)");
    // Face box 0.16 x 0.19 m: width 0.19; the camera's right is -x, so the copy goes to +x.
    EXPECT_NEAR(head->offset().x, 0.228f, 1e-5f);
    EXPECT_NEAR(head->offset().y, 0.0f, 1e-6f);
    EXPECT_NEAR(head->offset().z, 0.0f, 1e-5f);
    const auto* original = avatar->GetComponentInChildren<engine::SkinnedMeshRenderer>(true);
    const engine::Bounds a = head->source()->GetComponentInChildren<engine::SkinnedMeshRenderer>(true)->bounds();
    const engine::Bounds b = head->clone()->GetComponentInChildren<engine::SkinnedMeshRenderer>(true)->bounds();
    // If the copied renderer still followed the original bones, both bounds would share one centre
    // and this difference would be 0.
    EXPECT_NEAR(b.center.x - a.center.x, 0.228f, 1e-4f) << "the copied face moves with its own bone";
    EXPECT_NEAR(b.center.y, a.center.y, 1e-4f);
    (void)original;
}

TEST_F(CompareHeadTest, InstalledOnceAfterTheFirstSceneLoad) {
    // The first-load state outlasts a single test, so it is put back before registering; otherwise
    // an earlier load could use up the one install.
    engine::SceneManager::ResetFirstSceneLoadForTests();
    MediaPipeCompareHead::RegisterInstall();
    world.sceneManager().RegisterScene("Main", [] {});
    // Registering alone creates nothing; the object appears with the scene load.
    EXPECT_EQ(GameObject::Find("MediaPipeCompareHead"), nullptr);
    for (int load = 0; load < 2; ++load) {
        world.sceneManager().LoadScene("Main");
        world.Step(0.0);
    }
    int count = 0;
    for (GameObject* go : world.gameObjects()) count += go->name() == "MediaPipeCompareHead";
    // One object after two loads rules out two faults at once: a second install, and the loss of
    // the first object when the scene is replaced.
    EXPECT_EQ(count, 1) << "once per process, kept across loads";
    ASSERT_NE(GameObject::Find("MediaPipeCompareHead"), nullptr);
    EXPECT_NE(GameObject::Find("MediaPipeCompareHead")->GetComponent<MediaPipeCompareHead>(), nullptr);
}

}  // namespace

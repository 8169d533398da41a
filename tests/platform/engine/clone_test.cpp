// Copies of subtrees: poses, activity, layers and tags; skinned renderers with mesh, materials, weights
// and bones (mapped inside the copied subtree, kept outside it); no other component comes along.
#include "platform/engine/clone.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::GameObject;
using engine::Quaternion;
using engine::Vector3;

// Builds a small tree with one of each thing that has to be copied, mapped or dropped, then
// compares the copy with it.
TEST(CloneSubtree, CopiesTransformsAndRenderersOnly) {
    engine::World world;
    GameObject* parent = GameObject::Create("Parent");
    // Created without a parent, so it lies outside the copied subtree; the renderer below refers
    // to it to test a bone that must not be mapped.
    GameObject* outsideBone = GameObject::Create("Neck");
    GameObject* head = GameObject::Create("Head", parent->transform());
    head->transform()->SetLocalPosition(Vector3(0, 1, 0));
    head->transform()->SetLocalRotation(Quaternion::Euler(0, 30, 0));
    head->SetLayer(5);
    head->SetTag("Face");
    // Present only to be left out: the copy must not have an Animator.
    head->AddComponent<engine::Animator>();
    GameObject* bone = GameObject::Create("Bone", head->transform());
    bone->transform()->SetLocalScale(Vector3(2, 2, 2));
    GameObject* hidden = GameObject::Create("Hidden", head->transform());
    // The renderer sits on an inactive object, so the copy has to reach inactive children and keep
    // them inactive.
    hidden->SetActive(false);
    auto mesh = std::make_shared<engine::Mesh>();
    mesh->SetVertices({Vector3(0, 0, 0)});
    mesh->AddBlendShape("a");
    mesh->AddBlendShape("b");
    auto* smr = hidden->AddComponent<engine::SkinnedMeshRenderer>(mesh);
    // Mixes one bone from inside the subtree with one from outside it, to cover both mapping
    // rules.
    smr->SetBones({bone->transform(), outsideBone->transform()});
    smr->SetRootBone(bone->transform());
    smr->SetBlendShapeWeight(1, 40.0f);
    smr->SetSharedMaterials({std::make_shared<engine::Material>()});
    // Values that differ from the defaults, such as this flag, the weight of 40 and layer 5, show
    // that they were copied and not just left at their initial state.
    smr->SetEnabled(false);

    // "Bone" comes before "Hidden" in the tree but is referred to by it, so the bone references
    // must lead to the new transforms, not to those of the source.
    GameObject* copy = engine::CloneSubtree(head, "Head (copy)");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), "Head (copy)");
    EXPECT_EQ(copy->transform()->parent(), parent->transform());
    // "Head" was the only child of "Parent" at index 0, so the copy lands at 1.
    EXPECT_EQ(copy->transform()->GetSiblingIndex(), 1) << "the last sibling";
    EXPECT_EQ(copy->transform()->localPosition(), Vector3(0, 1, 0));
    EXPECT_EQ(copy->transform()->localRotation(), head->transform()->localRotation());
    EXPECT_EQ(copy->layer(), 5);
    EXPECT_EQ(copy->tag(), "Face");
    EXPECT_EQ(copy->GetComponent<engine::Animator>(), nullptr) << "no behaviour is copied";
    ASSERT_EQ(copy->transform()->childCount(), 2);
    // Children keep their order, so index 0 is the copy of "Bone" and index 1 that of "Hidden".
    engine::Transform* copiedBone = copy->transform()->GetChild(0);
    GameObject* copiedHidden = copy->transform()->GetChild(1)->gameObject();
    EXPECT_EQ(copiedBone->localScale(), Vector3(2, 2, 2));
    EXPECT_FALSE(copiedHidden->activeSelf());
    auto* copiedSmr = copiedHidden->GetComponent<engine::SkinnedMeshRenderer>();
    ASSERT_NE(copiedSmr, nullptr);
    // Mesh and materials are shared with the source by pointer; only the objects and components
    // are new.
    EXPECT_EQ(copiedSmr->sharedMesh(), mesh);
    EXPECT_EQ(copiedSmr->sharedMaterials(), smr->sharedMaterials());
    EXPECT_EQ(copiedSmr->GetBlendShapeWeight(1), 40.0f);
    EXPECT_FALSE(copiedSmr->enabled());
    EXPECT_EQ(copiedSmr->bone(0), copiedBone) << "a bone inside the subtree: its copy";
    EXPECT_EQ(copiedSmr->bone(1), outsideBone->transform()) << "outside: the same bone";
    EXPECT_EQ(copiedSmr->rootBone(), copiedBone);
    EXPECT_EQ(smr->bone(0), bone->transform()) << "the original is untouched";
}

// A null source gives null and exactly one logged error, with no exception and no empty object.
TEST(CloneSubtree, NothingToCopyIsAnError) {
    engine::World world;
    engine::LogCapture log;
    EXPECT_EQ(engine::CloneSubtree(nullptr, "x"), nullptr);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u);
}

}  // namespace

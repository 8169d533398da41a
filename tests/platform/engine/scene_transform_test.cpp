// Transform: world pose through parent chains, re-parenting, point/vector maps, sibling order, lookups.
// Expected values are composed by hand with these facts of the left-handed frame:
//   Ry(+90): (x, y, z) -> (z, y, -x)      Rx(+90): (x, y, z) -> (x, -z, y)      Rz(+90): (x, y, z) -> (-y, x, z)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/log.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/world.hpp"

namespace engine {
namespace {

constexpr float kTol = 1e-5f;

#define EXPECT_VEC(actual, ex, ey, ez)          \
    do {                                        \
        const Vector3 v_ = (actual);            \
        EXPECT_NEAR(v_.x, (ex), kTol) << #actual; \
        EXPECT_NEAR(v_.y, (ey), kTol) << #actual; \
        EXPECT_NEAR(v_.z, (ez), kTol) << #actual; \
    } while (0)

class SceneTransformTest : public ::testing::Test {
protected:
    Transform* Make(const char* name, Transform* parent = nullptr) { return GameObject::Create(name, parent)->transform(); }
    World world;
};

TEST_F(SceneTransformTest, ChildOfParentTurnedAboutYLiesOnX) {
    Transform* parent = Make("parent");
    parent->SetLocalRotation(Quaternion::Euler(0, 90, 0));
    Transform* child = Make("child", parent);
    child->SetLocalPosition({0, 0, 1});
    EXPECT_VEC(child->position(), 1, 0, 0);
    EXPECT_VEC(child->forward(), 1, 0, 0);
}

TEST_F(SceneTransformTest, WorldPoseComposesOverThreeLevels) {
    // root: at (1,2,3), Ry90, scale 2; mid: local (0,0,1), Rx90; leaf: local (0,0,1).
    Transform* root = Make("root");
    root->SetLocalPosition({1, 2, 3});
    root->SetLocalRotation(Quaternion::Euler(0, 90, 0));
    root->SetLocalScale({2, 2, 2});
    Transform* mid = Make("mid", root);
    mid->SetLocalPosition({0, 0, 1});
    mid->SetLocalRotation(Quaternion::Euler(90, 0, 0));
    Transform* leaf = Make("leaf", mid);
    leaf->SetLocalPosition({0, 0, 1});

    // mid: (1,2,3) + Ry90 * (0,0,2) = (1,2,3) + (2,0,0)
    EXPECT_VEC(mid->position(), 3, 2, 3);
    // leaf in root space: Rx90*(0,0,1) + (0,0,1) = (0,-1,1); world: (1,2,3) + Ry90*(0,-2,2) = (1,2,3) + (2,-2,0)
    EXPECT_VEC(leaf->position(), 3, 0, 3);
    // forward: Ry90 * Rx90 * (0,0,1) = Ry90 * (0,-1,0); up: Ry90 * (0,0,1) = (1,0,0); right: Ry90 * (1,0,0)
    EXPECT_VEC(leaf->forward(), 0, -1, 0);
    EXPECT_VEC(leaf->up(), 1, 0, 0);
    EXPECT_VEC(leaf->right(), 0, 0, -1);
    EXPECT_VEC(leaf->lossyScale(), 2, 2, 2);
    EXPECT_EQ(leaf->root(), root);
}

TEST_F(SceneTransformTest, WorldSettersWriteTheMatchingLocalValues) {
    Transform* parent = Make("parent");
    parent->SetLocalPosition({1, 0, 0});
    parent->SetLocalRotation(Quaternion::Euler(0, 90, 0));
    parent->SetLocalScale({2, 2, 2});
    Transform* child = Make("child", parent);

    // (3,0,1) - (1,0,0) = (2,0,1); Ry(-90): (x,y,z) -> (-z,y,x) gives (-1,0,2); halved.
    child->SetPosition({3, 0, 1});
    EXPECT_VEC(child->localPosition(), -0.5f, 0, 1);
    EXPECT_VEC(child->position(), 3, 0, 1);

    // World Ry90 under a parent already at Ry90: identity locally.
    child->SetRotation(Quaternion::Euler(0, 90, 0));
    EXPECT_GT(Quaternion::Dot(child->localRotation(), Quaternion::identity()), 1.0f - 1e-6f);
    child->SetEulerAngles({0, 180, 0});
    EXPECT_VEC(child->localEulerAngles(), 0, 90, 0);
    EXPECT_VEC(child->eulerAngles(), 0, 180, 0);
}

TEST_F(SceneTransformTest, SetParentKeepsWorldPoseOrLocalValues) {
    Transform* parent = Make("parent");
    parent->SetLocalPosition({0, 1, 0});
    parent->SetLocalRotation(Quaternion::Euler(0, 90, 0));
    parent->SetLocalScale({2, 2, 2});

    Transform* kept = Make("kept");
    kept->SetLocalPosition({1, 1, 0});
    kept->SetParent(parent);
    EXPECT_EQ(kept->parent(), parent);
    EXPECT_VEC(kept->position(), 1, 1, 0);
    EXPECT_VEC(kept->forward(), 0, 0, 1);
    EXPECT_VEC(kept->lossyScale(), 1, 1, 1);
    // (1,1,0) - (0,1,0) = (1,0,0); Ry(-90) -> (0,0,1); halved.
    EXPECT_VEC(kept->localPosition(), 0, 0, 0.5f);
    EXPECT_VEC(kept->localEulerAngles(), 0, 270, 0);
    EXPECT_VEC(kept->localScale(), 0.5f, 0.5f, 0.5f);

    Transform* local = Make("local");
    local->SetLocalPosition({1, 1, 0});
    local->SetParent(parent, false);
    EXPECT_VEC(local->localPosition(), 1, 1, 0);
    // (0,1,0) + Ry90 * (2,2,0) = (0,1,0) + (0,2,-2)
    EXPECT_VEC(local->position(), 0, 3, -2);

    kept->SetParent(nullptr);
    EXPECT_EQ(kept->parent(), nullptr);
    EXPECT_VEC(kept->localPosition(), 1, 1, 0);
    EXPECT_VEC(kept->localScale(), 1, 1, 1);
    EXPECT_EQ(world.roots().back(), kept);
}

// World values are kept between reads: every kind of change above a transform that was already read
// (and that left other branches read or unread) must reach it.
TEST_F(SceneTransformTest, ReadWorldPoseFollowsChangesAboveIt) {
    // root -> mid -> leaf, root -> side; all at identity, mid at (0,0,1), leaf at (0,0,1), side at (1,0,0).
    Transform* root = Make("root");
    Transform* mid = Make("mid", root);
    Transform* leaf = Make("leaf", mid);
    Transform* side = Make("side", root);
    mid->SetLocalPosition({0, 0, 1});
    leaf->SetLocalPosition({0, 0, 1});
    side->SetLocalPosition({1, 0, 0});
    EXPECT_VEC(leaf->position(), 0, 0, 2);
    EXPECT_VEC(leaf->forward(), 0, 0, 1);

    // A moved root moves the read leaf; the unread sibling follows too.
    root->SetLocalPosition({1, 0, 0});
    EXPECT_VEC(leaf->position(), 1, 0, 2);
    EXPECT_VEC(side->position(), 2, 0, 0);
    EXPECT_VEC(leaf->forward(), 0, 0, 1);  // a pure move keeps the rotation

    // The middle turns Ry90 after only the leaf was read: leaf (0,0,1) -> (1,0,0) from mid at (1,0,1).
    mid->SetLocalRotation(Quaternion::Euler(0, 90, 0));
    EXPECT_VEC(leaf->position(), 2, 0, 1);
    EXPECT_VEC(leaf->forward(), 1, 0, 0);
    EXPECT_VEC(side->position(), 2, 0, 0);

    // Turning the root after the middle's subtree went stale and was read again in part: mid read only.
    root->SetLocalRotation(Quaternion::Euler(0, 90, 0));
    EXPECT_VEC(mid->position(), 2, 0, 0);  // (1,0,0) + Ry90 * (0,0,1)
    root->SetLocalRotation(Quaternion::identity());
    EXPECT_VEC(leaf->position(), 2, 0, 1);
    EXPECT_VEC(mid->position(), 1, 0, 1);

    // Scale at the root scales the offsets below it, not the root's own position.
    root->SetLocalScale({2, 2, 2});
    EXPECT_VEC(root->position(), 1, 0, 0);
    EXPECT_VEC(leaf->position(), 3, 0, 2);  // (1,0,0) + 2 * ((0,0,1) + (1,0,0))
    // Back at unit scale the offsets are plain again; then scaled once more.
    root->SetLocalScale({1, 1, 1});
    EXPECT_VEC(leaf->position(), 2, 0, 1);
    root->SetLocalScale({2, 2, 2});
    EXPECT_VEC(leaf->position(), 3, 0, 2);

    // Re-parenting keeping the local values: leaf under side at (1,0,0)+2*(1,0,0) = (3,0,0).
    leaf->SetParent(side, false);
    EXPECT_VEC(leaf->position(), 3, 0, 2);  // (3,0,0) + 2 * (0,0,1)
    EXPECT_VEC(leaf->forward(), 0, 0, 1);
    // A change on the old parent no longer reaches it; one on the new parent does.
    mid->SetLocalPosition({0, 5, 0});
    EXPECT_VEC(leaf->position(), 3, 0, 2);
    side->SetLocalPosition({0, 0, 0});
    EXPECT_VEC(leaf->position(), 1, 0, 2);
    // Writing the same bits again changes nothing.
    side->SetLocalPosition({0, 0, 0});
    EXPECT_VEC(leaf->position(), 1, 0, 2);
}

TEST_F(SceneTransformTest, SetParentRefusesCycles) {
    Transform* a = Make("a");
    Transform* b = Make("b", a);
    Transform* c = Make("c", b);
    LogCapture log;
    a->SetParent(c);
    a->SetParent(a);
    EXPECT_EQ(log.Count(LogLevel::Error), 2u);
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(c->parent(), b);
    EXPECT_TRUE(c->IsChildOf(a));
    EXPECT_TRUE(a->IsChildOf(a));
    EXPECT_FALSE(a->IsChildOf(c));
    EXPECT_FALSE(a->IsChildOf(nullptr));
}

TEST_F(SceneTransformTest, PointsAndVectorsWithNonUniformScale) {
    Transform* t = Make("t");
    t->SetLocalPosition({1, 0, 0});
    t->SetLocalRotation(Quaternion::Euler(0, 0, 90));
    t->SetLocalScale({2, 3, 4});
    // Scale (1,1,1) -> (2,3,4); Rz90 -> (-3,2,4); + (1,0,0).
    EXPECT_VEC(t->TransformPoint({1, 1, 1}), -2, 2, 4);
    EXPECT_VEC(t->InverseTransformPoint({-2, 2, 4}), 1, 1, 1);
    EXPECT_VEC(t->TransformVector({1, 1, 1}), -3, 2, 4);
    EXPECT_VEC(t->InverseTransformVector({-3, 2, 4}), 1, 1, 1);
    EXPECT_VEC(t->TransformDirection({1, 1, 1}), -1, 1, 1);
    EXPECT_VEC(t->InverseTransformDirection({-1, 1, 1}), 1, 1, 1);

    // A rotated child under a parent stretched along y: the child's x axis is the stretched one.
    Transform* parent = Make("stretched");
    parent->SetLocalScale({1, 2, 1});
    Transform* child = Make("child", parent);
    child->SetLocalPosition({0, 1, 0});
    child->SetLocalRotation(Quaternion::Euler(0, 0, 90));
    // Rz90*(1,0,0) + (0,1,0) = (0,2,0); parent scale -> (0,4,0).
    EXPECT_VEC(child->TransformPoint({1, 0, 0}), 0, 4, 0);
    EXPECT_VEC(child->InverseTransformPoint({0, 4, 0}), 1, 0, 0);
    EXPECT_VEC(child->TransformVector({1, 0, 0}), 0, 2, 0);
    EXPECT_VEC(child->TransformDirection({1, 0, 0}), 0, 1, 0);
    EXPECT_VEC(child->lossyScale(), 2, 1, 1);

    const Matrix4x4 m = child->localToWorldMatrix();
    EXPECT_VEC(m.MultiplyPoint3x4({1, 0, 0}), 0, 4, 0);
}

TEST_F(SceneTransformTest, ZeroScaleAxisInvertsToZero) {
    Transform* flat = Make("flat");
    flat->SetLocalScale({1, 0, 1});
    EXPECT_VEC(flat->InverseTransformPoint({1, 5, 1}), 1, 0, 1);
}

TEST_F(SceneTransformTest, SiblingOrderAndPathFind) {
    Transform* root = Make("root");
    Transform* a = Make("a", root);
    Transform* b = Make("b", root);
    Transform* c = Make("c", root);
    Transform* deep = Make("deep", b);
    deep->gameObject()->SetActive(false);

    EXPECT_EQ(root->childCount(), 3);
    EXPECT_EQ(c->GetSiblingIndex(), 2);
    c->SetAsFirstSibling();
    a->SetAsLastSibling();
    EXPECT_THAT(root->children(), ::testing::ElementsAre(c, b, a));
    b->SetSiblingIndex(99);  // clamped
    EXPECT_THAT(root->children(), ::testing::ElementsAre(c, a, b));
    EXPECT_EQ(root->GetChild(0), c);

    struct Case {
        const char* path;
        Transform* expected;
    };
    const Case cases[] = {
        {"b", b}, {"b/deep", deep}, {"deep", nullptr}, {"", nullptr}, {"b/", nullptr}, {"/b", nullptr}, {"x/deep", nullptr},
    };
    for (const Case& k : cases) EXPECT_EQ(root->Find(k.path), k.expected) << k.path;

    LogCapture log;
    EXPECT_EQ(root->GetChild(3), nullptr);
    EXPECT_EQ(root->GetChild(-1), nullptr);
    EXPECT_EQ(log.Count(LogLevel::Error), 2u);

    Transform* r2 = Make("r2");
    EXPECT_EQ(r2->GetSiblingIndex(), 1);
    r2->SetAsFirstSibling();
    EXPECT_EQ(world.roots().front(), r2);
}

}  // namespace
}  // namespace engine

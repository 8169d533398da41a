// Landmark helpers: remap, triangle normal, axis flips, descendant lookup.
#include "filters/utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/engine/world.hpp"

namespace {

using engine::GameObject;
using engine::Vector3;
using Tolvane::Utils;

TEST(Utils, RemapClampsThenMapsLinearly) {
    struct Case {
        float from, fromMin, fromMax, toMin, toMax, expected;
    };
    // Inputs outside the source range stop at its ends, so 0.7 gives the upper target. Inside it,
    // 0.35 lies half-way from 0.2 to 0.5, and a target of 10 to 20 gives 10 + 0.5 * 10 = 15. The
    // target may also descend, as in 10 to -10.
    const Case cases[] = {
        {0.3f, 0.2f, 0.5f, 0, 1, 0.33333f},   {0.7f, 0.2f, 0.5f, 0, 1, 1.0f},  {0.1f, 0.2f, 0.5f, 0, 1, 0.0f},
        {0.35f, 0.2f, 0.5f, 10, 20, 15.0f},   {0.2f, 0.2f, 0.5f, 10, -10, 10}, {0.5f, 0.2f, 0.5f, 10, -10, -10},
        {0.4f, 0.4f, 0.4f, 10, 20, 1.0f},     {-7, 3, 3, -5, -2, 1.0f},  // empty source range: 1 whatever the target
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Remap(" << c.from << ", " << c.fromMin << ", " << c.fromMax << ", "
                                        << c.toMin << ", " << c.toMax << ")");
        EXPECT_NEAR(Utils::Remap(c.from, c.fromMin, c.fromMax, c.toMin, c.toMax), c.expected, 1e-5f);
    }
    // NaN must come through rather than be clamped to an end. It has its own check because
    // EXPECT_NEAR fails on NaN.
    EXPECT_TRUE(std::isnan(Utils::Remap(std::numeric_limits<float>::quiet_NaN(), 0, 1, 0, 1)));
}

TEST(Utils, TriangleNormalIsUnitOrZero) {
    struct Case {
        Vector3 a, b, c, expected;
    };
    // The order of the corners sets the sign: (1, 0, 0) x (0, 1, 0) points to +z, and swapping b
    // and c in the second row turns it to -z.
    const Case cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{1, 1, 1}, {1, 1, 4}, {1, 3, 1}, {-1, 0, 0}},  // (0, 0, -3) x (0, -2, 0) = (-6, 0, 0)
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},  // collinear
        {{2, 3, 4}, {2, 3, 4}, {5, 0, 1}, {0, 0, 0}},  // two equal points
        {{0, 0, 0}, {1e-3f, 0, 0}, {0, 1e-3f, 0}, {0, 0, 0}},  // |cross| = 1e-6, below 0.00001
    };
    for (const Case& c : cases) {
        const Vector3 n = Utils::TriangleNormal(c.a, c.b, c.c);
        EXPECT_NEAR(n.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(n.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(n.z, c.expected.z, 1e-6f);
    }
}

// scaling negates each component and scalingface multiplies it by -50, so 2 becomes -2 and -100.
TEST(Utils, AxisFlips) {
    EXPECT_EQ(Utils::scaling({1, 2, 3}), Vector3(-1, -2, -3));
    EXPECT_EQ(Utils::scalingface({1, 2, 3}), Vector3(-50, -100, -150));
    EXPECT_EQ(Orvat::Tolvane::Utils::scaling({0.5f, -1, 0}), Vector3(-0.5f, 1, 0));
}

TEST(Utils, DescendantLookupIsPreOrderByExactNameIncludingInactive) {
    engine::World world;
    GameObject* root = GameObject::Create("Hips");
    GameObject* spine = GameObject::Create("Spine", root->transform());
    GameObject* hidden = GameObject::Create("Hand", spine->transform());
    // Second child of the root, one level above the other Hand. A breadth-first search would
    // return this one; depth first finishes Spine's subtree before reaching it.
    GameObject* later = GameObject::Create("Hand", root->transform());
    GameObject::Create("hand", root->transform());
    // With Spine inactive, a search that skipped inactive objects would pass over its subtree and
    // return the later Hand.
    spine->SetActive(false);

    EXPECT_EQ(Utils::getChildGameObject(root, "Hips"), root) << "the root itself";
    EXPECT_EQ(Utils::getChildGameObject(root, "Hand"), hidden) << "depth first, inactive included";
    EXPECT_NE(Utils::getChildGameObject(root, "Hand"), later);
    EXPECT_EQ(Utils::getChildGameObject(spine, "Spine"), spine);
    EXPECT_EQ(Utils::getChildGameObject(root, "HAND"), nullptr) << "case-sensitive";
    EXPECT_EQ(Utils::getChildGameObject(root, "Foot"), nullptr);
    EXPECT_EQ(Utils::getChildGameObject(hidden, "Spine"), nullptr) << "ancestors are not searched";
    EXPECT_EQ(Utils::getChildGameObject(nullptr, "Hips"), nullptr);
}

}  // namespace

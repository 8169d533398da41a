/*
 * Checks the humanoid skeleton's bone numbers, its name lookup in both directions, and its parent
 * and required-bone rules. Bones are reached by casting plain integers, so the loops cover 0 up to
 * kHumanBoneCount. LastBone (55) has a second role as the "no such bone" answer, given both by a
 * failed parse and by asking for the parent of Hips. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

#include "platform/engine/humanoid_bones.hpp"

namespace {

using engine::HumanBodyBones;
using engine::HumanTrait;

// Numbers the rest of the system relies on (solver tables, CSV column names, wire names).
TEST(HumanBodyBones, KnownNumbersCarryTheEngineNames) {
    // Ids are plain integers rather than enumerators, so renumbering the enum fails here instead
    // of shifting both sides of the comparison together.
    const struct {
        int id;
        const char* name;
    } cases[] = {
        {0, "Hips"},           {1, "LeftUpperLeg"},       {2, "RightUpperLeg"},     {5, "LeftFoot"},
        {7, "Spine"},          {8, "Chest"},              {9, "Neck"},              {10, "Head"},
        {11, "LeftShoulder"},  {13, "LeftUpperArm"},      {14, "RightUpperArm"},    {15, "LeftLowerArm"},
        {18, "RightHand"},     {19, "LeftToes"},          {21, "LeftEye"},          {22, "RightEye"},
        {23, "Jaw"},           {24, "LeftThumbProximal"}, {27, "LeftIndexProximal"}, {30, "LeftMiddleProximal"},
        {36, "LeftLittleProximal"}, {38, "LeftLittleDistal"}, {39, "RightThumbProximal"},
        {42, "RightIndexProximal"}, {53, "RightLittleDistal"}, {54, "UpperChest"}, {55, "LastBone"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::HumanBodyBonesName(static_cast<HumanBodyBones>(c.id)), c.name) << c.id;
    }
}

TEST(HumanBodyBones, EveryNameParsesBackToItsNumberAndNamesAreDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        const auto name = engine::HumanBodyBonesName(static_cast<HumanBodyBones>(i));
        // Starts at 55, which i never reaches, so a parse that reports success without writing its
        // result fails the number check below.
        HumanBodyBones parsed = HumanBodyBones::LastBone;
        ASSERT_TRUE(engine::TryParseHumanBodyBones(name, parsed)) << name;
        EXPECT_EQ(static_cast<int>(parsed), i);
        seen.emplace(name);
    }
    // Ids 0 to 54 give 55 entries; two bones sharing a name would collapse into one and lower the
    // size.
    EXPECT_EQ(seen.size(), 55u);
}

TEST(HumanBodyBones, ParseIsExact) {
    // Covers changed case, outer and inner spaces, a number given as text and a trailing newline.
    // LastBone is here because the name lookup does return that text for 55, yet parsing must not
    // accept it as a bone.
    for (const char* bad : {"leftupperarm", "LEFTUPPERARM", " LeftUpperArm", "LeftUpperArm ", "13", "", "LastBone",
                            "Left Upper Arm", "LeftUpperArm\n"}) {
        // Starts as Hips so the check below proves that a failed parse overwrites the output with
        // LastBone.
        HumanBodyBones out = HumanBodyBones::Hips;
        EXPECT_FALSE(engine::TryParseHumanBodyBones(bad, out)) << '"' << bad << '"';
        EXPECT_EQ(out, HumanBodyBones::LastBone);
    }
    EXPECT_EQ(engine::ParseHumanBodyBones("RightRingIntermediate"), HumanBodyBones::RightRingIntermediate);
    EXPECT_EQ(engine::ParseHumanBodyBones("rightringintermediate"), HumanBodyBones::LastBone);
    EXPECT_EQ(engine::HumanBodyBonesName(static_cast<HumanBodyBones>(56)), "");
}

TEST(HumanTrait, ParentChainsReachTheHipsThroughTheExpectedBones) {
    const struct {
        HumanBodyBones from;
        std::vector<HumanBodyBones> chain;  // parents in order, up to Hips
    } cases[] = {
        {HumanBodyBones::RightLittleDistal,
         {HumanBodyBones::RightLittleIntermediate, HumanBodyBones::RightLittleProximal, HumanBodyBones::RightHand,
          HumanBodyBones::RightLowerArm, HumanBodyBones::RightUpperArm, HumanBodyBones::RightShoulder,
          HumanBodyBones::UpperChest, HumanBodyBones::Chest, HumanBodyBones::Spine, HumanBodyBones::Hips}},
        {HumanBodyBones::LeftThumbProximal,
         {HumanBodyBones::LeftHand, HumanBodyBones::LeftLowerArm, HumanBodyBones::LeftUpperArm,
          HumanBodyBones::LeftShoulder, HumanBodyBones::UpperChest, HumanBodyBones::Chest, HumanBodyBones::Spine,
          HumanBodyBones::Hips}},
        {HumanBodyBones::Jaw,
         {HumanBodyBones::Head, HumanBodyBones::Neck, HumanBodyBones::UpperChest, HumanBodyBones::Chest,
          HumanBodyBones::Spine, HumanBodyBones::Hips}},
        {HumanBodyBones::RightToes,
         {HumanBodyBones::RightFoot, HumanBodyBones::RightLowerLeg, HumanBodyBones::RightUpperLeg, HumanBodyBones::Hips}},
    };
    for (const auto& c : cases) {
        HumanBodyBones b = c.from;
        for (HumanBodyBones expected : c.chain) {
            // Each lookup starts from the previous answer, so a wrong link also throws off the
            // steps after it.
            b = HumanTrait::GetParentBone(b);
            EXPECT_EQ(b, expected) << engine::HumanBodyBonesName(c.from);
        }
        // By now b should be Hips, the root, whose LastBone parent is what ends a walk up the
        // skeleton.
        EXPECT_EQ(HumanTrait::GetParentBone(b), HumanBodyBones::LastBone);
    }
}

TEST(HumanTrait, FifteenRequiredBones) {
    int required = 0;
    for (int i = 0; i < engine::kHumanBoneCount; ++i) required += HumanTrait::RequiredBone(static_cast<HumanBodyBones>(i));
    EXPECT_EQ(required, 15);
    // The total alone would still be 15 if one optional and one required bone were swapped, so
    // single bones are checked too.
    for (HumanBodyBones optional : {HumanBodyBones::Chest, HumanBodyBones::UpperChest, HumanBodyBones::Neck,
                                    HumanBodyBones::Jaw, HumanBodyBones::LeftEye, HumanBodyBones::LeftToes,
                                    HumanBodyBones::LeftShoulder, HumanBodyBones::LeftIndexProximal}) {
        EXPECT_FALSE(HumanTrait::RequiredBone(optional)) << engine::HumanBodyBonesName(optional);
    }
    EXPECT_TRUE(HumanTrait::RequiredBone(HumanBodyBones::RightHand));
}

}  // namespace

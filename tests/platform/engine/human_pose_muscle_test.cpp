/*
 * Checks the table of muscles and the conversion between one bone's rotation and its muscle
 * values, where -1 and 1 are the ends of a muscle's range. DecomposeBone turns a rotation away
 * from the T-pose into values in an array indexed by muscle number, and ComposeBone builds a
 * rotation from such an array. The table's layout, axes and mirroring are checked first, then each
 * direction against hand-made rotations, then both in a round trip. Past the range and near half
 * turns the round trip compares rotations instead of values, because several sets of values can
 * make the same turn. The arrays are local and start zeroed, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "humanoid_test_support.hpp"
#include "platform/engine/human_pose.hpp"

namespace {

using engine::HumanBodyBones;
using engine::MuscleSpace;
using humanoidtest::AxisAngle;

// With two different unit axes this gives 0 when they are perpendicular and 1 or -1 when they are
// parallel. With the same vector twice it gives the squared length, which is 1 for a unit axis.
float Dot(engine::Vector3 a, engine::Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Muscle numbers are written as plain literals throughout these tests and index the value arrays
// directly, so a reordered table would silently move a value to another bone. This test pins the
// order.
TEST(MuscleTable, FixedRowsHaveTheirIndexBoneAndRange) {
    const auto& t = MuscleSpace::Table();
    for (int i = 0; i < engine::kMuscleCount; ++i) EXPECT_EQ(t[i].index, i);

    // 0..20: spine, chest, upper chest (3 each), neck, head (3 each), eyes (2 each), jaw (2).
    const HumanBodyBones first21[21] = {
        HumanBodyBones::Spine,      HumanBodyBones::Spine,      HumanBodyBones::Spine,    HumanBodyBones::Chest,
        HumanBodyBones::Chest,      HumanBodyBones::Chest,      HumanBodyBones::UpperChest, HumanBodyBones::UpperChest,
        HumanBodyBones::UpperChest, HumanBodyBones::Neck,       HumanBodyBones::Neck,     HumanBodyBones::Neck,
        HumanBodyBones::Head,       HumanBodyBones::Head,       HumanBodyBones::Head,     HumanBodyBones::LeftEye,
        HumanBodyBones::LeftEye,    HumanBodyBones::RightEye,   HumanBodyBones::RightEye, HumanBodyBones::Jaw,
        HumanBodyBones::Jaw};
    for (int i = 0; i < 21; ++i) EXPECT_EQ(t[i].bone, first21[i]) << i;

    // Ranges are in degrees and are measured from the muscle's center, not from the T-pose. The
    // forearm's -80 to 80 therefore covers a straight elbow at 0.875 and one bent by 150 degrees
    // at -1.
    const struct {
        int index;
        const char* name;
        HumanBodyBones bone;
        float min, max;
    } fixed[] = {
        {39, "Left Arm Down-Up", HumanBodyBones::LeftUpperArm, -60, 120},
        {40, "Left Arm Front-Back", HumanBodyBones::LeftUpperArm, -100, 60},
        {42, "Left Forearm Stretch", HumanBodyBones::LeftLowerArm, -80, 80},
        {48, "Right Arm Down-Up", HumanBodyBones::RightUpperArm, -60, 120},
        {49, "Right Arm Front-Back", HumanBodyBones::RightUpperArm, -100, 60},
        {51, "Right Forearm Stretch", HumanBodyBones::RightLowerArm, -80, 80},
    };
    // The limits are whole numbers that a float holds exactly, so they are compared without a
    // tolerance. Rows 39, 40 and 42 reappear nine later as 48, 49 and 51 for the right side.
    for (const auto& f : fixed) {
        EXPECT_EQ(t[f.index].name, f.name);
        EXPECT_EQ(t[f.index].bone, f.bone) << f.name;
        EXPECT_EQ(t[f.index].min, f.min) << f.name;
        EXPECT_EQ(t[f.index].max, f.max) << f.name;
    }

    // First-joint stretch and spread of index, middle, ring, little: 59..72 left, 79..92 right.
    const struct {
        int stretch;
        HumanBodyBones proximal;
    } fingers[] = {
        {59, HumanBodyBones::LeftIndexProximal},  {63, HumanBodyBones::LeftMiddleProximal},
        {67, HumanBodyBones::LeftRingProximal},   {71, HumanBodyBones::LeftLittleProximal},
        {79, HumanBodyBones::RightIndexProximal}, {83, HumanBodyBones::RightMiddleProximal},
        {87, HumanBodyBones::RightRingProximal},  {91, HumanBodyBones::RightLittleProximal},
    };
    // A finger takes four rows, so its first row is four after the previous finger's: 59, 63, 67,
    // 71. The spread sits directly after the first stretch and turns the same proximal bone, for
    // example 59 and 60 for the left index.
    for (const auto& f : fingers) {
        EXPECT_EQ(t[f.stretch].bone, f.proximal);
        EXPECT_NE(std::string(t[f.stretch].name).find("1 Stretched"), std::string::npos) << t[f.stretch].name;
        EXPECT_EQ(t[f.stretch + 1].bone, f.proximal);
        EXPECT_NE(std::string(t[f.stretch + 1].name).find("Spread"), std::string::npos) << t[f.stretch + 1].name;
    }
    // Body muscles turn body bones, the rest turn finger bones (24..53).
    for (int i = 0; i < engine::kMuscleCount; ++i) {
        const int b = engine::ToIndex(t[i].bone);
        // Comparing the two conditions for equality checks both directions at once: a finger bone
        // below kBodyMuscleCount fails just as a body bone above it does.
        EXPECT_EQ(i >= engine::kBodyMuscleCount, b >= 24 && b <= 53) << t[i].name;
    }
    EXPECT_EQ(engine::HumanTrait::MuscleFromName("Left Forearm Stretch"), 42);
    // Row 92 is the spread that follows the right little finger's first stretch at 91, so this
    // ties the public name to the layout checked above.
    EXPECT_EQ(engine::HumanTrait::MuscleName(92), "RightHand.Little.Spread");
}

// Decomposing into swing and twist relies on this geometry: unit axes give angles without scaling,
// and perpendicular swings can be told apart. Limits on both sides of zero also keep max - min
// positive, which the value formula divides by.
TEST(MuscleTable, AxesFormAFramePerBone) {
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        const auto& f = MuscleSpace::Frame(static_cast<HumanBodyBones>(b));
        // The squared length is tested, which is 1 exactly when the length is 1 and needs no
        // square root.
        EXPECT_NEAR(Dot(f.twistAxis, f.twistAxis), 1.0f, 1e-6f) << b;
        for (int i = 0; i < f.muscleCount; ++i) {
            const auto& m = *MuscleSpace::Muscle(f.muscles[i]);
            EXPECT_LT(m.min, 0.0f) << m.name;
            EXPECT_GT(m.max, 0.0f) << m.name;
            EXPECT_NEAR(Dot(m.axis, m.axis), 1.0f, 1e-6f) << m.name;
            // A twist turns about the bone, a swing across it; swings of one bone are perpendicular.
            EXPECT_NEAR(std::fabs(Dot(m.axis, f.twistAxis)), m.twist ? 1.0f : 0.0f, 1e-6f) << m.name;
            // Starting at i + 1 visits a pair once and never compares a muscle with itself. Pairs
            // containing a twist are left out, since the test against twistAxis above already
            // places twists along the bone and swings across it.
            for (int j = i + 1; j < f.muscleCount; ++j) {
                const auto& n = *MuscleSpace::Muscle(f.muscles[j]);
                if (!m.twist && !n.twist) {
                    EXPECT_NEAR(Dot(m.axis, n.axis), 0.0f, 1e-6f) << m.name << " / " << n.name;
                }
            }
        }
    }
    // A bone without muscles is a valid case with a count of 0, so the loops over f.muscles simply
    // do nothing for it.
    EXPECT_EQ(MuscleSpace::Frame(HumanBodyBones::Hips).muscleCount, 0);
}

// A block holds the first left row, the first right row and a length. The third one pairs rows
// 37..45 with 46..54, so the left arm's down-up at 37 + 2 = 39 meets the right arm's at 46 + 2 =
// 48.
TEST(MuscleTable, RightSideMirrorsTheLeft) {
    const struct {
        int left, right, count;
    } blocks[] = {{15, 17, 2}, {21, 29, 8}, {37, 46, 9}, {55, 75, 20}};
    const auto& t = MuscleSpace::Table();
    for (const auto& blk : blocks) {
        for (int k = 0; k < blk.count; ++k) {
            const auto& l = t[blk.left + k];
            const auto& r = t[blk.right + k];
            std::string mirrored(l.name);
            // Four characters are replaced because "Left" has four letters. The bone names below
            // are mirrored by the same cut.
            mirrored.replace(0, 4, "Right");
            EXPECT_EQ(r.name, mirrored);
            EXPECT_EQ(engine::HumanBodyBonesName(r.bone),
                      "Right" + std::string(engine::HumanBodyBonesName(l.bone)).substr(4));
            // Mirroring across the x = 0 plane keeps the x part of a rotation axis and flips y and
            // z. With equal ranges and centers, one value then moves both sides alike: lowering an
            // arm by 45 degrees is +45 about z on the left and -45 on the right, and both read
            // -7/18.
            EXPECT_VEC_NEAR(r.axis, engine::Vector3(l.axis.x, -l.axis.y, -l.axis.z), 1e-7) << l.name;
            EXPECT_EQ(r.twist, l.twist);
            EXPECT_EQ(r.center, l.center);
            EXPECT_EQ(r.min, l.min);
            EXPECT_EQ(r.max, l.max);
        }
    }
}

// Hand-built rotations of one bone away from the T-pose and the value the table implies:
// value = 2 * (degrees - center - min) / (max - min) - 1.
TEST(MuscleSpace, KnownRotationsGiveTheTableValue) {
    // Signs follow the muscle's own axis, so a positive delta about z can be a negative number of
    // degrees in the formula. For the bent left elbow the center is -70, giving 2 * (-150 + 70 +
    // 80) / 160 - 1 = -1. The last case shows that reading does not clamp: 60 degrees on a range
    // of 40 gives 1.5.
    const struct {
        const char* what;
        HumanBodyBones bone;
        engine::Quaternion delta;
        int muscle;
        float expected;
    } cases[] = {
        // Left arm along -x: +z turns it down. Lowered 45: 2 * (-45 + 40 + 60) / 180 - 1 = -7/18.
        {"left upper arm lowered 45", HumanBodyBones::LeftUpperArm, AxisAngle(45, 0, 0, 1), 39, -7.0f / 18.0f},
        {"right upper arm lowered 45", HumanBodyBones::RightUpperArm, AxisAngle(-45, 0, 0, 1), 48, -7.0f / 18.0f},
        {"left upper arm raised 80", HumanBodyBones::LeftUpperArm, AxisAngle(-80, 0, 0, 1), 39, 1.0f},
        {"left upper arm 100 forward", HumanBodyBones::LeftUpperArm, AxisAngle(100, 0, 1, 0), 40, -1.0f},
        {"left upper arm 30 back", HumanBodyBones::LeftUpperArm, AxisAngle(-30, 0, 1, 0), 40, 0.625f},
        {"left upper arm twisted out 30", HumanBodyBones::LeftUpperArm, AxisAngle(30, -1, 0, 0), 41, 1.0f / 3.0f},
        {"left elbow straight", HumanBodyBones::LeftLowerArm, AxisAngle(0, 0, 1, 0), 42, 70.0f / 80.0f},
        {"left elbow bent 150", HumanBodyBones::LeftLowerArm, AxisAngle(150, 0, 1, 0), 42, -1.0f},
        {"right elbow bent 110", HumanBodyBones::RightLowerArm, AxisAngle(-110, 0, 1, 0), 51, -0.5f},
        {"head nodding down 20", HumanBodyBones::Head, AxisAngle(20, 1, 0, 0), 12, -0.5f},
        {"neck turned right 20", HumanBodyBones::Neck, AxisAngle(20, 0, 1, 0), 11, 0.5f},
        {"spine bent right 20", HumanBodyBones::Spine, AxisAngle(-20, 0, 0, 1), 1, 0.5f},
        {"left eye looking out 20", HumanBodyBones::LeftEye, AxisAngle(-20, 0, 1, 0), 16, 1.0f},
        {"jaw open 30", HumanBodyBones::Jaw, AxisAngle(30, 1, 0, 0), 19, -1.0f},
        {"left index curled 90", HumanBodyBones::LeftIndexProximal, AxisAngle(90, 0, 0, 1), 59, -1.0f},
        {"right index curled 90", HumanBodyBones::RightIndexProximal, AxisAngle(-90, 0, 0, 1), 79, -1.0f},
        {"left index spread 10 to the thumb", HumanBodyBones::LeftIndexProximal, AxisAngle(10, 0, 1, 0), 60, 0.5f},
        {"spine bent back 60 (beyond the limit)", HumanBodyBones::Spine, AxisAngle(-60, 1, 0, 0), 0, 1.5f},
    };
    for (const auto& c : cases) {
        // DecomposeBone fills in just the muscles of the given bone, so a fresh zeroed array per
        // case keeps earlier results out of the check.
        float muscles[engine::kMuscleCount] = {};
        MuscleSpace::DecomposeBone(c.bone, c.delta, muscles);
        EXPECT_NEAR(muscles[c.muscle], c.expected, 1e-4f) << c.what;
    }
}

// Values past -1..1 go on at the rate inside the range; only a non-finite value is replaced (by 0).
TEST(MuscleSpace, WritingGoesOnPastTheLimit) {
    // The expected angles run the value formula backwards. For muscle 39 the middle of the range
    // is 30, half of it is 90 and the center is -40, so 1.3 gives 30 + 117 - 40 = 107 raised and
    // -1.5 gives 30 - 135 - 40 = -145, which is 145 lowered. The value 1e38 is itself finite, but
    // times 90 it exceeds the largest float.
    const struct {
        const char* what;
        int muscle;
        float value;
        engine::Quaternion expected;
    } cases[] = {
        {"spine front-back 1.3 -> 52 back", 0, 1.3f, AxisAngle(52, -1, 0, 0)},
        {"spine front-back -1 stays -1", 0, -1.0f, AxisAngle(40, 1, 0, 0)},
        {"left arm down-up 1.3 -> raised 107", 39, 1.3f, AxisAngle(107, 0, 0, -1)},
        {"left arm down-up -1.5 -> lowered 145", 39, -1.5f, AxisAngle(145, 0, 0, 1)},
        {"left arm down-up NaN counts as 0 -> lowered 10", 39, std::nanf(""), AxisAngle(10, 0, 0, 1)},
        {"left arm down-up 1e38 counts as 0 -> lowered 10", 39, 1e38f, AxisAngle(10, 0, 0, 1)},
        {"head turn 2 -> 80 right", 14, 2.0f, AxisAngle(80, 0, 1, 0)},
        {"left index second joint -1.3636 -> curled 120", 61, -15.0f / 11.0f, AxisAngle(120, 0, 0, 1)},
        {"left knee -1.25 -> bent 170", 24, -1.25f, AxisAngle(170, 1, 0, 0)},
    };
    for (const auto& c : cases) {
        float muscles[engine::kMuscleCount] = {};
        // Keep the upper arm's front-back at the T-pose: its range is not symmetric, so the T-pose
        // reads 2 * (0 + 100) / 160 - 1 = 0.25 there, not 0.
        muscles[40] = 0.25f;
        // This comes after the default for muscle 40 so that a case for that muscle would win.
        // Without the default, a 0 there would mean 20 degrees forward and the arm cases would no
        // longer be turns about z alone.
        muscles[c.muscle] = c.value;
        const HumanBodyBones bone = MuscleSpace::Muscle(c.muscle)->bone;
        EXPECT_SAME_ROTATION(MuscleSpace::ComposeBone(bone, muscles), c.expected, 1e-3) << c.what;
    }
}

// Values inside the range read back as they were; values past it (up to four times the range) may come
// back a turn apart, but make the same rotation.
TEST(MuscleSpace, ValuesRoundTripThroughTheRotationOnEveryBone) {
    // The fixed seed makes a run repeat the same sequence, so a failing bone and trial can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> inside(-1.0f, 1.0f), past(-4.0f, 4.0f);
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        const auto bone = static_cast<HumanBodyBones>(b);
        const auto& f = MuscleSpace::Frame(bone);
        for (int trial = 0; trial < 220; ++trial) {
            // The first 20 trials stay within the range and also compare values. The other 200
            // reach out to four times the range and compare rotations only.
            const bool inRange = trial < 20;
            float in[engine::kMuscleCount] = {};
            for (int i = 0; i < f.muscleCount; ++i) in[f.muscles[i]] = inRange ? inside(rng) : past(rng);
            const engine::Quaternion q = MuscleSpace::ComposeBone(bone, in);
            float out[engine::kMuscleCount] = {};
            MuscleSpace::DecomposeBone(bone, q, out);
            EXPECT_SAME_ROTATION(MuscleSpace::ComposeBone(bone, out), q, 1e-3) << engine::HumanBodyBonesName(bone);
            if (!inRange) continue;
            for (int i = 0; i < f.muscleCount; ++i) {
                EXPECT_NEAR(out[f.muscles[i]], in[f.muscles[i]], 1e-4f) << MuscleSpace::Muscle(f.muscles[i])->name;
            }
            // Reading a bone touches only its own muscles.
            for (int m = 0; m < engine::kMuscleCount; ++m) {
                // The array began as zeros, so an exact 0 shows that nothing was written there. A
                // tolerance would hide a small stray write.
                if (MuscleSpace::Muscle(m)->bone != bone) {
                    EXPECT_EQ(out[m], 0.0f);
                }
            }
        }
    }
}

// Bones near a half-turn swing, where the split into swing and twist is decided by rounding: single-
// swing bones with and without a twist muscle, then two-swing ones.
TEST(MuscleSpace, HalfTurnSwingsRoundTrip) {
    // The bends lie on both sides of 180 degrees, some only 0.01 away, because the sign and axis
    // of the swing can flip there. The twist of 0.004 degrees tests a value close to zero that
    // must not be lost.
    const struct {
        const char* what;
        HumanBodyBones bone;
        int swing, twist;  // muscles; twist -1: none
    } bones[] = {
        {"left forearm", HumanBodyBones::LeftLowerArm, 42, 43},
        {"right knee", HumanBodyBones::RightLowerLeg, 32, 33},
        {"left index second joint", HumanBodyBones::LeftIndexIntermediate, 61, -1},
        {"right thumb distal", HumanBodyBones::RightThumbDistal, 78, -1},
        {"left hand (down-up, in-out)", HumanBodyBones::LeftHand, 44, -1},
        {"left upper arm (with twist)", HumanBodyBones::LeftUpperArm, 39, 41},
    };
    const float bends[] = {179.0f, 179.9f, 179.99f, 180.0f, 180.01f, 180.1f, 181.0f};
    const float twists[] = {0.0f, 0.004f, -35.0f, 100.0f};
    const auto about = [](const engine::MuscleDefinition& m, float degrees) {
        return AxisAngle(degrees, m.axis.x, m.axis.y, m.axis.z);
    };
    for (const auto& b : bones) {
        const auto& swing = *MuscleSpace::Muscle(b.swing);
        for (float bend : bends) {
            for (float twist : twists) {
                // Bones listed without a twist run once per bend, with a twist of 0, so they get 7
                // combinations instead of 28.
                if (b.twist < 0 && twist != 0.0f) continue;
                float in[engine::kMuscleCount] = {};
                const auto& f = MuscleSpace::Frame(b.bone);
                // A plain 0 would be the middle of the range, not the T-pose, so the other muscles
                // get the value that stands for 0 degrees. For the forearm stretch that is 0.875,
                // for the upper arm's front-back 0.25. The swing and twist under test are then
                // overwritten.
                for (int i = 0; i < f.muscleCount; ++i) in[f.muscles[i]] = MuscleSpace::ToValue(*MuscleSpace::Muscle(f.muscles[i]), 0.0f);
                in[b.swing] = MuscleSpace::ToValue(swing, bend);
                engine::Quaternion expected = about(swing, bend);
                if (b.twist >= 0) {
                    const auto& t = *MuscleSpace::Muscle(b.twist);
                    in[b.twist] = MuscleSpace::ToValue(t, twist);
                    // The order matters: the swing stands on the left and the twist on the right.
                    // The axes are perpendicular, so swapping the factors would generally describe
                    // a different rotation.
                    expected = humanoidtest::Mul(expected, about(t, twist));
                }
                // Rounding in float products upstream leaves the rotation slightly off the muscles' own
                // rotations: a hundred-thousandth of a degree (a few float steps) about an oblique axis.
                const engine::Quaternion q =
                    humanoidtest::Mul(MuscleSpace::ComposeBone(b.bone, in), AxisAngle(1e-5, 0.48, 0.6, 0.64));
                // Checking the composed rotation against the independent one first shows whether a
                // failure lies in composing or in the round trip below. The added nudge is far
                // smaller than the tolerance, so it cannot cause a failure here.
                EXPECT_SAME_ROTATION(q, expected, 1e-3) << b.what;
                float out[engine::kMuscleCount] = {};
                MuscleSpace::DecomposeBone(b.bone, q, out);
                // The values themselves are not compared, because near a half turn a different
                // swing and twist can describe the same rotation.
                EXPECT_SAME_ROTATION(MuscleSpace::ComposeBone(b.bone, out), q, 1e-3)
                    << b.what << " bent " << bend << " twisted " << twist;
            }
        }
    }
}

TEST(MuscleSpace, WhatNoMuscleCoversIsDropped) {
    // A sideways swing of the forearm (about -z, the arm's down-up axis) is no forearm muscle.
    float muscles[engine::kMuscleCount] = {};
    // The forearm has a stretch and a twist but nothing about z. Both must read as in the T-pose,
    // so the 30 degrees must not leak into either, and composing the values again gives no
    // rotation at all.
    MuscleSpace::DecomposeBone(HumanBodyBones::LeftLowerArm, AxisAngle(30, 0, 0, 1), muscles);
    EXPECT_NEAR(muscles[42], 70.0f / 80.0f, 1e-4f);  // still straight
    EXPECT_NEAR(muscles[43], 0.0f, 1e-4f);
    EXPECT_SAME_ROTATION(MuscleSpace::ComposeBone(HumanBodyBones::LeftLowerArm, muscles), engine::Quaternion::identity(), 1e-3);
}

}  // namespace

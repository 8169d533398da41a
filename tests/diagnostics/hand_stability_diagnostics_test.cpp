// The hand-stability recorder: silent without a capture; under a test capture its tokens, capacities,
// the SMPL-X block offset, the tracked-bone filter and the engine clock fill.
#include "diagnostics/hand_stability_diagnostics.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using Diag = HandStabilityDiagnostics;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

// A unit quaternion, since 0.36 + 0.64 = 1. Its y of 0.6 differs from the identity's 0, so the
// tests can recognise it in a stored row.
const Quaternion kQ{0.0f, 0.6f, 0.0f, 0.8f};

// Builds a record inside a call's argument list: the lambda sets the fields that matter and the
// others keep their defaults. T has to be named by the caller, while F is deduced.
template <class T, class F>
T Record(F set) {
    T record;
    set(record);
    return record;
}

// Entry i has x equal to i, so an x read back from a row tells which source index it was copied
// from.
std::vector<Vector3> Numbered(int count) {
    std::vector<Vector3> v;
    for (int i = 0; i < count; ++i) v.emplace_back(static_cast<float>(i), 0.0f, 0.0f);
    return v;
}

// Every follow-up hook of the blend rows, then of the human-pose rows, applied with one token.
void ApplyBlendFollowUps(int token) {
    const std::array<float, 33> vis{};
    Diag::SetBlendVisibility(token, vis, vis);
    Diag::SetBlendBone(token, HumanBodyBones::Neck, kQ, kQ, kQ, kQ, kQ);
    Diag::UpdateBlendFrame(token, 1, 1, 1, 1, 1, 1, 1, 1, 1);
    Diag::UpdateBlendPosition(token, BlendPositionMetadata{});
    // Has to come last: finishing closes the row and adds it to the count, and from then on the
    // token is refused.
    Diag::FinishBlendFrame(token);
}
void ApplyHumanPoseFollowUps(int token, std::span<const engine::Transform* const> bones) {
    Diag::CaptureHumanPoseStage(token, 1, bones);
    Diag::UpdateHumanPoseFinalMuscles(token, 1, 1, 1, 1, 1, 1);
    Diag::FinishHumanPoseFrame(token);
}
// One number can serve both tables, because each counts its own rows from 0: row 0 of the blend
// table and row 0 of the human-pose table have the same token within a generation. The hook picks
// the table, not the token.
void ApplyEveryFollowUp(int token, std::span<const engine::Transform* const> bones) {
    ApplyBlendFollowUps(token);
    ApplyHumanPoseFollowUps(token, bones);
}

// A snapshot of the stored and refused rows of the seven tables, compared as a whole to show that
// a group of calls changed neither number.
struct Counts {
    std::array<int, 7> count{}, dropped{};
    bool operator==(const Counts&) const = default;
};

Counts CountsOf(const Diag::Tables* t) {
    Counts c;
    // No tables at all reads as all zeros, so the off test can take its snapshot before any
    // capture was started.
    if (t == nullptr) return c;
    c.count = {t->controllerPoses.count, t->smplx.count,      t->armSolves.count, t->fingerSolves.count,
               t->finalPoses.count,      t->blend.count,      t->humanPose.count};
    c.dropped = {t->controllerPoses.dropped, t->smplx.dropped,      t->armSolves.dropped, t->fingerSolves.dropped,
                 t->finalPoses.dropped,      t->blend.dropped,      t->humanPose.dropped};
    return c;
}

// Each test starts its own capture, and a start makes the tables anew, so row numbers and counts
// begin at 0. The generation keeps rising from test to test, which is why tests read it instead of
// assuming a value.
class HandStabilityCapture : public ::testing::Test {
protected:
    void SetUp() override { Diag::StartCapture(nullptr); }
    void TearDown() override { Diag::StopCapture(); }
    // Fetched on each call. Do not keep the reference across another StartCapture, which replaces
    // the tables.
    const Diag::Tables& tables() const { return *Diag::Capture(); }
    engine::World world;
};

TEST(HandStabilityOff, EveryHookIsSilentAndTokenHooksGiveMinusOne) {
    Diag::StopCapture();
    if (Diag::Generation() == 0) {
        EXPECT_EQ(Diag::Capture(), nullptr) << "no table before a capture";
    }
    // Compared with a snapshot and not with zero, because a capture stopped earlier in this
    // process leaves its rows in place.
    const Counts before = CountsOf(Diag::Capture());
    EXPECT_FALSE(Diag::IsActive());
    EXPECT_FALSE(Diag::IsBlendSamplingActive());
    EXPECT_EQ(Diag::BeginBlendFrame(BlendMetadata{}), -1);
    EXPECT_EQ(Diag::BeginHumanPoseFrame(HumanPoseMetadata{}, {}), -1);

    engine::World world;
    engine::GameObject* go = engine::GameObject::Create("bone");
    const engine::Transform* bones[] = {go->transform()};
    const std::vector<Vector3> joints = Numbered(555);
    Diag::RecordControllerPose(nullptr, 1, 2, 3.0, 4, 5);
    // The marks 77 here and 9 in the finger solve below are looked for at the end: besides the
    // tables, the remembered last source frame and side serials must stay untouched.
    Diag::CaptureSmplx(Record<SmplxMetadata>([](auto& m) { m.sourceFrame = 77; }), joints, joints, joints);
    Diag::CaptureArmSolve(ArmSolveMetadata{}, kQ, kQ, kQ, Vector3{}, Vector3{});
    Diag::CaptureFingerSolve(Record<FingerSolveMetadata>([](auto& m) { m.left = 1, m.mpSubmitSerial = 9; }), joints, joints, kQ, kQ, {}, {});
    Diag::CaptureAmodeFinal(nullptr, AModeFinalMetadata{});
    // -1 is what a refused Begin returns, 0 is row 0 of generation 0, and the third is row 0 of
    // the latest generation, the one that could match a row kept from an earlier capture.
    for (int token : {-1, 0, Diag::Generation() * Diag::TokenStride}) ApplyEveryFollowUp(token, bones);

    EXPECT_EQ(CountsOf(Diag::Capture()), before);
    EXPECT_NE(Diag::LastSourceFrame(), 77);
    EXPECT_NE(Diag::LastSide(0).submitSerial, 9);
}

TEST_F(HandStabilityCapture, TokensAreRowPlusGenerationTimes8192AndOnlyTheOpenRowTakesFollowUps) {
    const int g = Diag::Generation();
    EXPECT_TRUE(Diag::IsActive());
    EXPECT_TRUE(Diag::IsBlendSamplingActive());
    const int first = Diag::BeginBlendFrame(BlendMetadata{});
    EXPECT_EQ(first, 0 + g * 8192);
    // Finishing moves the count on, so the next Begin gets row 1. In generation 3, for example,
    // the two tokens are 24576 and 24577.
    Diag::FinishBlendFrame(first);
    const int second = Diag::BeginBlendFrame(BlendMetadata{});
    EXPECT_EQ(second, 1 + g * 8192);

    engine::GameObject* go = engine::GameObject::Create("bone");
    const engine::Transform* bones[] = {go->transform()};
    const int pose = Diag::BeginHumanPoseFrame(HumanPoseMetadata{}, bones);
    EXPECT_EQ(pose, 0 + g * 8192);

    // The closed row's token and tokens of no row touch nothing.
    for (int stale : {first, -1, second + 1, second - 8192, second + 8192}) ApplyBlendFollowUps(stale);
    // Adding 1 keeps the generation and names a row that is not open; moving by 8192 keeps the row
    // and names another generation. Both parts of the token have to match.
    for (int stale : {-1, pose + 1, pose - 8192, pose + 8192}) ApplyHumanPoseFollowUps(stale, bones);
    // An open row already sits in the table at the index equal to count, so it can be inspected
    // before it is counted.
    const Diag::BlendRow& open = tables().blend.rows[1];
    EXPECT_EQ(open.boneMask, 0u);
    EXPECT_EQ(open.hasPosition, 0);
    // The follow-ups pass ones to UpdateBlendFrame, so a zero shows that none of them reached this
    // row.
    EXPECT_EQ(open.metadata.smoothTime, 0.0f);
    EXPECT_EQ(tables().blend.count, 1);
    EXPECT_EQ(tables().humanPose.count, 0);
    // Bit 0 is set by BeginHumanPoseFrame itself. Bit 1 is missing because the stage 1 calls above
    // carried stale tokens.
    EXPECT_EQ(tables().humanPose.rows[0].metadata.stageMask, 0b1);

    // A new capture: the earlier generation's tokens are ignored even where the row number matches.
    Diag::StartCapture(nullptr);
    EXPECT_EQ(Diag::Generation(), g + 1);
    EXPECT_EQ(tables().blend.count, 0) << "a start makes the tables anew";
    const int fresh = Diag::BeginBlendFrame(BlendMetadata{});
    EXPECT_EQ(fresh, 0 + (g + 1) * 8192);
    ApplyEveryFollowUp(first, bones);
    EXPECT_EQ(tables().blend.rows[0].boneMask, 0u);
    EXPECT_EQ(tables().blend.count, 0);
    const int freshPose = Diag::BeginHumanPoseFrame(HumanPoseMetadata{}, bones);
    // Both tokens name row 0 and differ only in generation. The same calls with the fresh token
    // then close the row, which shows that the refusal came from the token and not from the calls.
    ApplyHumanPoseFollowUps(pose, bones);
    EXPECT_EQ(tables().humanPose.count, 0);
    ApplyHumanPoseFollowUps(freshPose, bones);
    EXPECT_EQ(tables().humanPose.count, 1);

    // The open row takes them all.
    ApplyEveryFollowUp(fresh, bones);
    EXPECT_EQ(tables().blend.count, 1);
    EXPECT_EQ(tables().blend.rows[0].boneMask, 1u) << "Neck is tracked bone 0";
    EXPECT_EQ(tables().blend.rows[0].hasPosition, 1);
    // Bits 0 to 32, as many as the visibility arrays have entries. Those entries were all zero, so
    // a set bit does not mean that a point was visible.
    EXPECT_EQ(tables().blend.rows[0].worldMask, (std::uint64_t{1} << 33) - 1);
}

TEST_F(HandStabilityCapture, TheControllerPoseAfter4096IsCountedAsDroppedNotStored) {
    // Serial i lands in row i - 1. Row 4095 therefore holds 4096, and the refused one is the
    // newest, 4097; nothing older is overwritten.
    for (int i = 1; i <= 4097; ++i) Diag::RecordControllerPose(nullptr, i, i, i, 1, 0);
    const auto& t = tables().controllerPoses;
    EXPECT_EQ(t.count, 4096);
    EXPECT_EQ(t.dropped, 1);
    EXPECT_EQ(t.rows[4095].poseSerial, 4096);
    EXPECT_EQ(t.rows[0].controllerId, 0) << "no controller";
}

TEST_F(HandStabilityCapture, RefusedBlendAndHumanPoseRowsGiveMinusOneAndCount) {
    // Each row has to be finished, since an open row does not count towards the capacity. The
    // capacity of 8192 equals the token stride, so the last row, 8191, still fits below the next
    // generation's tokens.
    for (int i = 0; i < Diag::BlendCapacity; ++i) Diag::FinishBlendFrame(Diag::BeginBlendFrame(BlendMetadata{}));
    EXPECT_EQ(Diag::BeginBlendFrame(BlendMetadata{}), -1);
    EXPECT_EQ(tables().blend.count, 8192);
    EXPECT_EQ(tables().blend.dropped, 1);
}

TEST_F(HandStabilityCapture, SmplxTakesTheBlockFrom179OnlyForListsLongerThan220) {
    // The block has 42 entries from 179 on, so its last index is 220 and 221 entries is the
    // shortest list that holds it. At 220 entries the copy starts from 0 instead.
    const struct {
        int entries;
        float firstX;
    } cases[] = {{221, 179.0f}, {555, 179.0f}, {220, 0.0f}, {42, 0.0f}};
    for (const auto& c : cases) {
        const std::vector<Vector3> list = Numbered(c.entries);
        Diag::CaptureSmplx(SmplxMetadata{}, list, list, list);
        const Diag::SmplxRow& row = tables().smplx.rows[static_cast<std::size_t>(tables().smplx.count - 1)];
        for (const auto* copy : {&row.raw, &row.filtered, &row.corrected}) {
            EXPECT_EQ((*copy)[0].x, c.firstX) << c.entries;
            // For the list of 221 this is 179 + 41 = 220, its very last entry, so a start one too
            // high would read past the end.
            EXPECT_EQ((*copy)[41].x, c.firstX + 41.0f) << c.entries;
        }
    }
    // A short list fills what it has and zeroes the rest.
    const std::vector<Vector3> ten = Numbered(10);
    Diag::CaptureSmplx(Record<SmplxMetadata>([](auto& m) { m.sourceFrame = 12, m.sourceTime = 0.4; }), ten, ten, ten);
    // Row 4, because the four cases above filled rows 0 to 3.
    EXPECT_EQ(tables().smplx.rows[4].raw[9].x, 9.0f);
    EXPECT_EQ(tables().smplx.rows[4].raw[10].x, 0.0f);
    EXPECT_EQ(Diag::LastSourceFrame(), 12);
    EXPECT_EQ(Diag::LastSourceTime(), 0.4);
}

TEST_F(HandStabilityCapture, SetBlendBoneKeepsTrackedBonesOnlyAndTheTableIsTheBlenders) {
    const struct {
        HumanBodyBones bone;
        int index;
    } cases[] = {{HumanBodyBones::Neck, 0},
                 {HumanBodyBones::Hips, 2},
                 {HumanBodyBones::LeftHand, 9},
                 {HumanBodyBones::LeftThumbProximal, 10},
                 {HumanBodyBones::RightHand, 28},
                 {HumanBodyBones::RightToes, 51},
                 {HumanBodyBones::Jaw, -1},
                 {HumanBodyBones::LeftEye, -1},
                 {HumanBodyBones::RightEye, -1},
                 {HumanBodyBones::LastBone, -1}};
    const int token = Diag::BeginBlendFrame(BlendMetadata{});
    std::uint64_t expected = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(Diag::TrackedBoneIndex(c.bone), c.index) << engine::HumanBodyBonesName(c.bone);
        // Called for the untracked bones too: index -1 must be dropped before it is used as a
        // shift or an array index.
        Diag::SetBlendBone(token, c.bone, kQ, kQ, kQ, kQ, kQ);
        if (c.index >= 0) expected |= std::uint64_t{1} << c.index;
    }
    const Diag::BlendRow& row = tables().blend.rows[0];
    EXPECT_EQ(row.boneMask, expected) << "Jaw and the eyes are not tracked";
    EXPECT_EQ(row.bones[9].output.y, 0.6f);
    // Indices 0 to 51, with RightToes last, so one bit for each bone fits in the 64-bit mask.
    EXPECT_EQ(Diag::TrackedBones().size(), 52u);
}

TEST_F(HandStabilityCapture, RecordsLeftAtZeroTimeGetTheEngineClock) {
    // Two steps make both the frame number and the time non-zero. Without them a field left at
    // zero could not be told from one filled by the clock.
    world.Step(0.25);
    world.Step(0.25);
    const int frame = engine::Time::frameCount();
    const float now = engine::Time::unscaledTime();
    ASSERT_GT(frame, 0);
    ASSERT_GT(now, 0.0f);
    Diag::CaptureArmSolve(ArmSolveMetadata{}, kQ, kQ, kQ, Vector3{}, Vector3{});
    Diag::CaptureArmSolve(Record<ArmSolveMetadata>([](auto& m) { m.unityFrame = 3, m.unityTime = 0.5f; }), kQ, kQ, kQ, Vector3{}, Vector3{});
    Diag::CaptureFingerSolve(FingerSolveMetadata{}, {}, {}, kQ, kQ, {}, {});
    Diag::CaptureSmplx(SmplxMetadata{}, {}, {}, {});
    // The token is not needed: the row stays open and its metadata is already filled when Begin
    // returns.
    Diag::BeginBlendFrame(BlendMetadata{});
    EXPECT_EQ(tables().armSolves.rows[0].metadata.unityFrame, frame);
    EXPECT_EQ(tables().armSolves.rows[0].metadata.unityTime, now);
    EXPECT_EQ(tables().armSolves.rows[1].metadata.unityFrame, 3) << "set by the caller";
    EXPECT_EQ(tables().armSolves.rows[1].metadata.unityTime, 0.5f);
    EXPECT_EQ(tables().fingerSolves.rows[0].metadata.unityFrame, frame);
    EXPECT_EQ(tables().smplx.rows[0].metadata.unityTime, now);
    EXPECT_EQ(tables().blend.rows[0].metadata.unityFrame, frame);
}

TEST_F(HandStabilityCapture, ASidesLastFingerSolveFillsTheArmSolveAndBlendSerialsLeftZero) {
    Diag::CaptureFingerSolve(Record<FingerSolveMetadata>([](auto& m) {
                                 m.left = 1, m.mpSubmitSerial = 40, m.packetTimestamp = 41, m.solveSerial = 42;
                             }),
                             {}, {}, kQ, kQ, {}, {});
    Diag::CaptureFingerSolve(Record<FingerSolveMetadata>([](auto& m) { m.left = 0, m.mpSubmitSerial = 50, m.packetTimestamp = 51; }), {}, {}, kQ,
                             kQ, {}, {});
    Diag::CaptureArmSolve(Record<ArmSolveMetadata>([](auto& m) { m.left = 1; }), kQ, kQ, kQ, Vector3{}, Vector3{});
    // Each field is filled separately: the submit serial 7 given here stays, while the timestamp
    // left at zero becomes the right side's 51.
    Diag::CaptureArmSolve(Record<ArmSolveMetadata>([](auto& m) { m.left = 0, m.mpSubmitSerial = 7; }), kQ, kQ, kQ, Vector3{}, Vector3{});
    // A blend row covers both hands, so it takes 40 from the last left solve and 50 from the last
    // right one.
    Diag::BeginBlendFrame(BlendMetadata{});
    EXPECT_EQ(tables().armSolves.rows[0].metadata.mpSubmitSerial, 40);
    EXPECT_EQ(tables().armSolves.rows[0].metadata.packetTimestamp, 41);
    EXPECT_EQ(tables().armSolves.rows[1].metadata.mpSubmitSerial, 7) << "set by the caller";
    EXPECT_EQ(tables().armSolves.rows[1].metadata.packetTimestamp, 51);
    EXPECT_EQ(tables().blend.rows[0].metadata.leftSubmitSerial, 40);
    EXPECT_EQ(tables().blend.rows[0].metadata.rightSubmitSerial, 50);
    // Side 0 is the left hand, although the records mark left with 1.
    EXPECT_EQ(Diag::LastSide(0).solveSerial, 42);
}

TEST_F(HandStabilityCapture, HumanPoseStagesOneToFourOnlyAndMissingBonesStayOutOfTheMask) {
    engine::GameObject* a = engine::GameObject::Create("a");
    engine::GameObject* b = engine::GameObject::Create("b");
    b->transform()->SetLocalRotation(kQ);
    // The null in the middle keeps its place: the bones after it are not moved up, so the mask is
    // 0b101 and not 0b11.
    const engine::Transform* bones[] = {a->transform(), nullptr, b->transform()};
    const int token = Diag::BeginHumanPoseFrame(Record<HumanPoseMetadata>([](auto& m) { m.clampMask = 0b101; }), bones);
    // Stages 5 and -1 are out of range and leave no bit. Stage 0 was already taken by Begin, so
    // with 2 and 4 the mask becomes 1 + 4 + 16 = 0b10101.
    for (int stage : {0, 2, 5, -1, 4}) Diag::CaptureHumanPoseStage(token, stage, bones);
    Diag::UpdateHumanPoseFinalMuscles(token, 1, 2, 3, 4, 5, 6);
    Diag::FinishHumanPoseFrame(token);
    const Diag::HumanPoseRow& row = tables().humanPose.rows[0];
    EXPECT_EQ(tables().humanPose.count, 1);
    EXPECT_EQ(row.metadata.stageMask, 0b10101);
    EXPECT_EQ(row.metadata.boneMask, 0b101);
    EXPECT_EQ(row.metadata.clampMask, 0b101);
    // Stage 2 of the third bone, the one rotated by kQ. It is stored at its index in the list
    // passed in, despite the missing bone before it.
    EXPECT_EQ(row.local[2][2].y, 0.6f);
    EXPECT_EQ(row.metadata.muscle51Final, 6.0f);
}

}  // namespace
}  // namespace Orvat

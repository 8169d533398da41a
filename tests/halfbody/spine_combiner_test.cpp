// Spine solver: the basis from four torso points, its gates, calibration, the late-pass shares and the
// parity export.
#include "halfbody/spine_combiner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

// Drives the spine solver with synthetic torso landmarks and checks the basis it derives, how that
// rotation is shared between spine and chest, and which frames it refuses. A small humanoid rig is
// built in code, a pose is submitted, and LateUpdate is called where bone rotations are to be
// read. Further tests cover the filter's gains, calibration, the active instance and a recording
// that is exported as CSV. Rotations are compared by the angle between them, which ignores the
// sign of the quaternion, so two forms of one orientation count as equal.
float DegreesBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

// Selects which optional torso bone MakeRig adds above the spine; None leaves the spine as the
// only torso bone.
enum class Torso { ChestOnly, UpperChestOnly, None };

// A minimal humanoid: hips, spine, optional chest or upper chest, head, arms and legs.
engine::Animator* MakeRig(Torso torso) {
    engine::GameObject* root = engine::GameObject::Create("rig");
    // The name matters as well as the position, because the description below links bones to
    // transforms by name.
    auto node = [](const char* name, engine::Transform* parent, Vector3 p) {
        engine::GameObject* g = engine::GameObject::Create(name, parent);
        g->transform()->SetLocalPosition(p);
        return g->transform();
    };
    engine::Transform* hips = node("hips", root->transform(), {0, 1, 0});
    // Follows the highest torso bone built so far, so the head and arms hang from the chest when
    // there is one and from the spine otherwise.
    engine::Transform* top = node("spine", hips, {0, 0.1f, 0});
    engine::HumanDescription d;
    d.human = {{"hips", "Hips"}, {"spine", "Spine"}};
    if (torso == Torso::ChestOnly) {
        top = node("chest", top, {0, 0.1f, 0});
        d.human.push_back({"chest", "Chest"});
    } else if (torso == Torso::UpperChestOnly) {
        top = node("upperchest", top, {0, 0.1f, 0});
        d.human.push_back({"upperchest", "UpperChest"});
    }
    node("head", top, {0, 0.3f, 0});
    d.human.push_back({"head", "Head"});
    for (int side = 0; side < 2; ++side) {
        // Left limbs go to -x and right limbs to +x by mirroring the x offsets; the heights are
        // the same on both sides.
        const float s = side == 0 ? -1.0f : 1.0f;
        const std::string lr = side == 0 ? "Left" : "Right";
        engine::Transform* ua = node((lr + "ua").c_str(), top, {0.2f * s, 0.2f, 0});
        engine::Transform* la = node((lr + "la").c_str(), ua, {0.25f * s, 0, 0});
        node((lr + "h").c_str(), la, {0.25f * s, 0, 0});
        engine::Transform* ul = node((lr + "ul").c_str(), hips, {0.1f * s, -0.05f, 0});
        engine::Transform* ll = node((lr + "ll").c_str(), ul, {0, -0.45f, 0});
        node((lr + "f").c_str(), ll, {0, -0.45f, 0});
        d.human.push_back({lr + "ua", lr + "UpperArm"});
        d.human.push_back({lr + "la", lr + "LowerArm"});
        d.human.push_back({lr + "h", lr + "Hand"});
        d.human.push_back({lr + "ul", lr + "UpperLeg"});
        d.human.push_back({lr + "ll", lr + "LowerLeg"});
        d.human.push_back({lr + "f", lr + "Foot"});
    }
    auto avatar = engine::AvatarBuilder::BuildHumanAvatar(root->transform(), d);
    // A non-fatal check, since gtest's ASSERT macros can only be used in functions that return
    // void and this one returns the animator.
    EXPECT_TRUE(avatar->isValid()) << avatar->validationError();
    return root->AddComponent<engine::Animator>(avatar);
}

// World landmarks of a torso whose read-back basis (points negated) is `turn`: hips 0.2 apart, shoulders
// 0.3 apart and 0.5 above. Landmark 23 sits at +x so that the negated left hip lies at -x.
std::vector<Vector3> TorsoLandmarks(Quaternion turn) {
    // Landmarks that are not placed below stay at the origin.
    std::vector<Vector3> p(33, Vector3{0.0f, 0.0f, 0.0f});
    // Stores the point turned and then negated, to cancel the solver's own negation. With no turn,
    // landmark 11 is written as (0.15, -0.5, 0) and reads back as (-0.15, 0.5, 0).
    auto place = [&](int i, Vector3 readSpace) { p[static_cast<std::size_t>(i)] = -(turn * readSpace); };
    place(11, {-0.15f, 0.5f, 0.0f});
    place(12, {0.15f, 0.5f, 0.0f});
    place(23, {-0.1f, 0.0f, 0.0f});
    place(24, {0.1f, 0.0f, 0.0f});
    place(25, {-0.1f, -0.5f, 0.0f});
    place(26, {0.1f, -0.5f, 0.0f});
    return p;
}

std::vector<float> Visibilities(float v) { return std::vector<float>(33, v); }

class SpineCombinerTest : public ::testing::Test {
protected:
    // Exact geometry: no filtering and no fixed correction, so a torso turned by R gives the basis R.
    SpineCombiner* Make(Torso torso = Torso::ChestOnly) {
        // Overwrites the fixture's rig, so Bone() refers to the latest solver's skeleton. A test
        // that needs an earlier rig has to save the pointer first.
        rig = MakeRig(torso);
        SpineCombiner* s = rig->gameObject()->AddComponent<SpineCombiner>();
        // The filter starts from the origin and lets through only part of the first measurement,
        // which would distort the torso on a single submitted frame.
        s->bypassKalman = true;
        s->applyLegacyKrbHipBasisCorrection = false;
        return s;
    }
    bool Submit(SpineCombiner* s, Quaternion turn, float visibility = 1.0f, bool tracked = true) {
        const auto p = TorsoLandmarks(turn);
        const auto vis = Visibilities(visibility);
        // The same scores go into both score arguments, so a low or broken value reaches the
        // solver through each of them.
        return s->SubmitPoseWorld(p, vis, vis, tracked);
    }
    engine::Transform* Bone(HumanBodyBones b) const { return rig->GetBoneTransform(b); }

    engine::World world;
    engine::Animator* rig = nullptr;
};

TEST_F(SpineCombinerTest, TurnedTorsoGivesItsBasisAndTheLatePassSharesIt) {
    SpineCombiner* s = Make();
    ASSERT_TRUE(s->IsReady());
    EXPECT_FALSE(s->HasSourceRotation());
    const Quaternion turn = Quaternion::Euler(0.0f, 40.0f, 0.0f);
    ASSERT_TRUE(Submit(s, turn));
    EXPECT_LT(DegreesBetween(s->SourceHipLocalRotation(), turn), 0.01f);

    // Called directly instead of through a world step, so exactly one late pass runs on the
    // submitted basis.
    s->LateUpdate();
    // The 40-degree turn is split 30 % to the spine and 70 % to the chest: 12 and 28 degrees,
    // which add up to the whole turn.
    EXPECT_LT(DegreesBetween(Bone(HumanBodyBones::Spine)->localRotation(), Quaternion::Euler(0, 12, 0)), 0.01f);
    EXPECT_LT(DegreesBetween(Bone(HumanBodyBones::Chest)->localRotation(), Quaternion::Euler(0, 28, 0)), 0.01f);
}

TEST_F(SpineCombinerTest, FixedCorrectionTiltsTheBasisAboutRight) {
    SpineCombiner* s = Make();
    s->applyLegacyKrbHipBasisCorrection = true;
    // An untilted torso gives an identity basis, so whatever rotation is read back is the fixed
    // correction alone.
    ASSERT_TRUE(Submit(s, Quaternion::identity()));
    EXPECT_LT(DegreesBetween(s->SourceHipLocalRotation(), Quaternion::AngleAxis(-3.169f, Vector3::right())), 0.01f);
}

TEST_F(SpineCombinerTest, TorsoBonesFollowTheRig) {
    struct Case {
        Torso torso;
        HumanBodyBones chest;  // LastBone: no chest
    };
    const Case cases[] = {{Torso::ChestOnly, HumanBodyBones::Chest},
                          {Torso::UpperChestOnly, HumanBodyBones::UpperChest},
                          {Torso::None, HumanBodyBones::LastBone}};
    for (const Case& c : cases) {
        SpineCombiner* s = Make(c.torso);
        ASSERT_TRUE(Submit(s, Quaternion::Euler(0, 40, 0)));
        s->LateUpdate();
        // Without a chest there is nothing to share with, so the spine takes all 40 degrees
        // instead of its 12.
        const float spineYaw = c.chest == HumanBodyBones::LastBone ? 40.0f : 12.0f;
        EXPECT_LT(DegreesBetween(Bone(HumanBodyBones::Spine)->localRotation(), Quaternion::Euler(0, spineYaw, 0)),
                  0.01f);
        if (c.chest != HumanBodyBones::LastBone) {
            // An upper chest takes the chest's role when the rig has no chest, with the same
            // 28-degree share.
            EXPECT_EQ(s->ChestBone(), Bone(c.chest));
            EXPECT_LT(DegreesBetween(Bone(c.chest)->localRotation(), Quaternion::Euler(0, 28, 0)), 0.01f);
        } else {
            EXPECT_EQ(s->ChestBone(), nullptr);
        }
        // Has to happen before the next Make, which replaces the only pointer to this rig.
        engine::Object::Destroy(rig->gameObject());
    }
}

TEST(SpineCombinerRotation, CombinedRotationTakesPitchShareSourceYawAndSpineRoll) {
    struct Case {
        Quaternion source, spine;
        bool sourceYaw;
        Quaternion expected;
    };
    // With a pitch share of 0.5, 60 becomes 30 and -40 becomes -20. Roll comes from the spine
    // alone. The flag picks the yaw: in the last row it is off, so the spine's 10 degrees win over
    // the source's 40. Yaw 300 and -60 are the same orientation.
    const Case cases[] = {
        {Quaternion::Euler(60, 0, 0), Quaternion::identity(), true, Quaternion::Euler(30, 0, 0)},
        {Quaternion::Euler(-40, 0, 0), Quaternion::identity(), true, Quaternion::Euler(-20, 0, 0)},
        {Quaternion::Euler(0, 40, 0), Quaternion::Euler(0, 0, 15), true, Quaternion::Euler(0, 40, 15)},
        {Quaternion::Euler(0, 300, 0), Quaternion::identity(), true, Quaternion::Euler(0, -60, 0)},
        {Quaternion::Euler(20, 40, 0), Quaternion::Euler(0, 10, 5), false, Quaternion::Euler(10, 10, 5)},
    };
    for (const Case& c : cases) {
        EXPECT_LT(DegreesBetween(SpineCombiner::CalculateCombinedRotation(c.source, c.spine, 0.5f, c.sourceYaw),
                                 c.expected),
                  0.01f);
    }
}

TEST(SpineCombinerRotation, ConeLimitCutsOnlyTheExcessTilt) {
    struct Case {
        Quaternion in, expected;
    };
    // The limit itself passes unchanged at 45, and 50 is cut back to 45. The sideways row shows
    // that tilt about z is held to the same limit and keeps its sign.
    const Case cases[] = {
        {Quaternion::Euler(30, 0, 0), Quaternion::Euler(30, 0, 0)},
        {Quaternion::Euler(45, 0, 0), Quaternion::Euler(45, 0, 0)},
        {Quaternion::Euler(50, 0, 0), Quaternion::Euler(45, 0, 0)},
        {Quaternion::Euler(0, 0, -80), Quaternion::Euler(0, 0, -45)},
        // Yaw survives: the cut turns about a horizontal axis.
        {Quaternion::Euler(50, 30, 0), Quaternion::Euler(0, 30, 0) * Quaternion::Euler(45, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_LT(DegreesBetween(SpineCombiner::LimitToCone(c.in, 45.0f), c.expected), 0.01f);
    }
}

TEST_F(SpineCombinerTest, RejectedFramesKeepTheLastBasis) {
    const Quaternion first = Quaternion::Euler(0, 20, 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<Vector3> landmarks;
        std::vector<float> visibilities;
        bool tracked;
        bool hold;
        bool keepsSource;
    };
    auto turned = TorsoLandmarks(Quaternion::Euler(0, 60, 0));
    auto shortPose = turned;
    // Drops the last landmark, so the pose is too short although the torso points it holds are all
    // valid.
    shortPose.pop_back();
    auto nanShoulder = turned;
    nanShoulder[11].y = nan;
    // All points coincide, so there are no hip or shoulder directions to build a basis from.
    auto flat = std::vector<Vector3>(33, Vector3{0.1f, 0.2f, 0.3f});
    // Score entries at 0.29 on average: 15 at 0.3 and one at 0.14.
    auto lowScore = Visibilities(0.3f);
    lowScore[32] = 0.14f;
    auto nanScore = Visibilities(1.0f);
    nanScore[0] = nan;
    // Only a short or untracked frame with hold off clears the source. A complete, tracked frame
    // with bad numbers, low scores or no extent is refused but keeps the source, even though hold
    // is off in those rows.
    const Case cases[] = {
        {"32 landmarks, hold", shortPose, Visibilities(1), true, true, true},
        {"32 landmarks, no hold", shortPose, Visibilities(1), true, false, false},
        {"untracked, no hold", turned, Visibilities(1), false, false, false},
        {"non-finite shoulder", nanShoulder, Visibilities(1), true, false, true},
        {"score 0.29", turned, lowScore, true, false, true},
        {"non-finite score entry", turned, nanScore, true, false, true},
        {"no visibilities", turned, {}, true, false, true},
        {"coincident points", flat, Visibilities(1), true, false, true},
    };
    for (const Case& c : cases) {
        SpineCombiner* s = Make();
        // Every case starts from an accepted 20-degree pose. Most refused poses are turned by 60,
        // so one that slipped through would show up as a 40-degree gap.
        ASSERT_TRUE(Submit(s, first));
        // Set after the first submission, so it affects only how the refused frame is handled.
        s->holdLastPoseWhenTrackingLost = c.hold;
        EXPECT_FALSE(s->SubmitPoseWorld(c.landmarks, c.visibilities, c.visibilities, c.tracked)) << c.name;
        EXPECT_EQ(s->HasSourceRotation(), c.keepsSource) << c.name;
        // Checked in every row, including those where HasSourceRotation is false: losing the
        // source lowers the flag but leaves the stored rotation readable.
        EXPECT_LT(DegreesBetween(s->SourceHipLocalRotation(), first), 0.01f) << c.name;
        engine::Object::Destroy(rig->gameObject());
    }
}

TEST_F(SpineCombinerTest, UntrackedFrameStopsTheLatePassOnlyWithoutHold) {
    SpineCombiner* s = Make();
    ASSERT_TRUE(Submit(s, Quaternion::Euler(0, 40, 0)));
    s->SubmitPoseWorld({}, {}, {}, false);  // hold on: the torso is still written
    s->LateUpdate();
    EXPECT_LT(DegreesBetween(Bone(HumanBodyBones::Chest)->localRotation(), Quaternion::Euler(0, 28, 0)), 0.01f);

    SpineCombiner* t = Make();
    ASSERT_TRUE(Submit(t, Quaternion::Euler(0, 40, 0)));
    t->holdLastPoseWhenTrackingLost = false;
    // The landmarks and scores are good here; the tracked flag alone makes this a lost frame.
    t->SubmitPoseWorld(TorsoLandmarks(Quaternion::identity()), Visibilities(1), Visibilities(1), false);
    t->LateUpdate();
    // This rig has had no earlier late pass, so an identity chest means that LateUpdate wrote
    // nothing, not that it wrote a neutral pose.
    EXPECT_EQ(Bone(HumanBodyBones::Chest)->localRotation(), Quaternion::identity());
}

TEST(SpineCombinerKalman, FirstOutputsRiseFromTheOriginWithTheGain) {
    // q 0.001, r 0.0015: gain 0.4, covariance 0.0006; then gain 0.0016 / 0.0031.
    SpineCombiner::LegacyKalmanVector3 f;
    // The second argument is the noise of each axis. The depth axis gets a hundred times more, so
    // it follows a new measurement far more slowly.
    f.SetParameters(0.001f, {0.0015f, 0.0015f, 0.15f});
    Vector3 out = f.Update({1.0f, 2.0f, 1.0f});
    // The gain is q / (q + r) = 0.001 / 0.0025 = 0.4 from a zero start, so a measurement of 1
    // gives 0.4 and one of 2 gives 0.8.
    EXPECT_NEAR(out.x, 0.4f, 1e-6f);
    EXPECT_NEAR(out.y, 0.8f, 1e-6f);
    EXPECT_NEAR(out.z, 0.001f / 0.151f, 1e-6f);
    out = f.Update({1.0f, 2.0f, 1.0f});
    // The covariance left after the first step, 0.6 * 0.001 = 0.0006, grows by q to 0.0016. The
    // gain becomes about 0.516 and x moves from 0.4 to about 0.71.
    const float k2 = 0.0016f / 0.0031f;
    EXPECT_NEAR(out.x, 0.4f + k2 * 0.6f, 1e-5f);
    f.Reset();
    // Getting 0.4 again shows that Reset clears both the estimate and the covariance; either one
    // left over would change this value.
    EXPECT_NEAR(f.Update({1.0f, 0.0f, 0.0f}).x, 0.4f, 1e-6f);
}

TEST_F(SpineCombinerTest, SensitivityAndModeSetTheMeasurementNoise) {
    using Tolvane::MoCapMode;
    struct Case {
        MoCapMode mode;
        int init;          // InitFilter argument
        int later;         // SetSensitivity argument afterwards
        Vector3 expected;  // r after both calls
    };
    // In upperbody mode the x and y noise follows the later sensitivity, while z stays at 0.15. In
    // jump mode all axes share the value from InitFilter, and the later call changes nothing.
    const Case cases[] = {
        {MoCapMode::jump, 5, 5, {0.0015f, 0.0015f, 0.0015f}},
        {MoCapMode::jump, 1, 3, {0.12f, 0.12f, 0.12f}},           // outside upperbody: not retuned
        {MoCapMode::upperbody, 1, 2, {0.04f, 0.04f, 0.15f}},
        {MoCapMode::upperbody, 9, 0, {0.12f, 0.12f, 0.15f}},      // both clamp
    };
    for (const Case& c : cases) {
        SpineCombiner* s = Make();
        // The mode must be set before the two calls below, because it decides whether
        // SetSensitivity has an effect and which noise the depth axis gets.
        s->SetMoCapMode(c.mode);
        s->InitFilter(c.init);
        s->SetSensitivity(c.later);
        // All four point filters must carry the same noise, not just the first.
        for (int k = 0; k < 4; ++k) {
            const Vector3 r = s->HipFilter(k).r();
            EXPECT_FLOAT_EQ(r.x, c.expected.x);
            EXPECT_FLOAT_EQ(r.y, c.expected.y);
            EXPECT_FLOAT_EQ(r.z, c.expected.z);
        }
        engine::Object::Destroy(rig->gameObject());
    }
    // Wake-up: InitFilter, then SetMoCapMode, so the depth axis is always the smoother one.
    SpineCombiner* s = Make();
    // Read straight after Make, with no filter or mode call from the test, so these are the values
    // that the component sets up for itself.
    EXPECT_FLOAT_EQ(s->HipFilter(2).r().z, 0.15f);
    EXPECT_FLOAT_EQ(s->HipFilter(2).r().x, 0.0015f);
}

// Calibration from raw world landmarks, image y pointing down: an upright performer has the shoulders at
// -y. Angles by hand: the signed angle from +y to -y is 180.
TEST_F(SpineCombinerTest, CalibrationCapturesPitchAndYawFromTheRawPose) {
    struct Case {
        const char* name;
        Vector3 shoulderOffset;  // shoulder midpoint minus hip midpoint
        float hipVisibility;     // entries 23 and 24
        bool leftShoulderAtPlusX;
        float pitchUpper, pitchLower, yaw;
    };
    // The upper pitch is the signed angle plus 190: upright gives 180 + 190 = 370, and the
    // 45-degree lean gives 135 + 190 = 325. A hip visibility of 0.95 still counts as hidden and
    // copies the upper pitch to the lower one; 0.96 gives the lower pitch its own value, 360.
    const Case cases[] = {
        {"upright, hips hidden", {0, -0.5f, 0}, 0.95f, true, 370, 370, 0},
        {"upright, hips visible", {0, -0.5f, 0}, 0.96f, true, 370, 360, 0},
        {"leaning 45 degrees", {0, -0.5f, -0.5f}, 0.5f, true, 325, 325, 0},
        {"facing away", {0, -0.5f, 0}, 0.5f, false, 370, 370, 180},
    };
    for (const Case& c : cases) {
        SpineCombiner* s = Make();
        std::vector<Vector3> p(33, Vector3{0, 0, 0});
        // Mirrors every x coordinate, which swaps left and right as the camera sees them and turns
        // the expected yaw from 0 to 180.
        const float side = c.leftShoulderAtPlusX ? 1.0f : -1.0f;
        p[23] = {0.1f * side, 0, 0};
        p[24] = {-0.1f * side, 0, 0};
        p[11] = Vector3{0.15f * side, 0, 0} + c.shoulderOffset;
        p[12] = Vector3{-0.15f * side, 0, 0} + c.shoulderOffset;
        p[25] = {0.1f * side, 0.5f, 0};
        p[26] = {-0.1f * side, 0.5f, 0};
        auto vis = Visibilities(1.0f);
        vis[23] = vis[24] = c.hipVisibility;
        s->Calibrate();
        // The first pose this solver sees, so the angles read below can only have been captured
        // from it.
        s->SubmitPoseWorld(p, vis, vis, true);
        EXPECT_FALSE(s->calibrateNextPose) << c.name;
        EXPECT_NEAR(s->PitchUpper(), c.pitchUpper, 0.01f) << c.name;
        EXPECT_NEAR(s->PitchLower(), c.pitchLower, 0.01f) << c.name;
        EXPECT_NEAR(s->Yaw(), c.yaw, 0.01f) << c.name;
        engine::Object::Destroy(rig->gameObject());
    }
}

TEST_F(SpineCombinerTest, CalibrationRequestWaitsForFiniteTorsoPoints) {
    SpineCombiner* s = Make();
    s->calibrateNextPose = true;
    auto p = TorsoLandmarks(Quaternion::identity());
    // One infinite coordinate in one hip is enough to leave the request pending for a later pose.
    p[24].x = std::numeric_limits<float>::infinity();
    s->SubmitPoseWorld(p, Visibilities(1), Visibilities(1), true);
    EXPECT_TRUE(s->calibrateNextPose);
    // A finite pose below the score threshold still uses the request up.
    s->SubmitPoseWorld(TorsoLandmarks(Quaternion::identity()), Visibilities(0.1f), Visibilities(0.1f), true);
    EXPECT_FALSE(s->calibrateNextPose);
    s->Calibrate();
    // Clears a request that no pose has served yet, along with the angles captured earlier.
    s->ResetCalibration();
    EXPECT_FALSE(s->calibrateNextPose);
    EXPECT_EQ(s->PitchUpper(), 0.0f);
    EXPECT_EQ(s->Yaw(), 0.0f);
}

TEST_F(SpineCombinerTest, NewestInstanceIsActiveUntilDestroyed) {
    SpineCombiner* a = Make();
    EXPECT_EQ(SpineCombiner::ActiveInstance(), a);
    // Saved because the next Make overwrites rig, and the older object has to be destroyed first.
    engine::Animator* firstRig = rig;
    SpineCombiner* b = Make();
    EXPECT_EQ(SpineCombiner::ActiveInstance(), b);
    engine::Object::Destroy(firstRig->gameObject());
    // Destroying an instance that is no longer the active one must not clear the newer
    // registration.
    EXPECT_EQ(SpineCombiner::ActiveInstance(), b);
    engine::Object::Destroy(rig->gameObject());
    EXPECT_EQ(SpineCombiner::ActiveInstance(), nullptr);
}

class SpineParityTest : public SpineCombinerTest {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from deleting each other's
        // files.
        dir = std::filesystem::temp_directory_path() / ("spine_parity_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        engine::Application::SetPersistentDataPath(dir.string());
        // Drops key state left by an earlier test, which could otherwise toggle recording.
        engine::Input::ResetForTests();
    }
    void TearDown() override {
        engine::Application::SetPersistentDataPath("");
        engine::Input::ResetForTests();
        std::filesystem::remove_all(dir);
    }
    std::vector<std::filesystem::path> Files() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path());
        return out;
    }
    void PressKey() {
        engine::Input::SimulateKeyDown(engine::KeyCode::F10);
        world.Step(1.0 / 30.0);
        // The release gets a frame of its own, so the next PressKey is seen as a new press and not
        // as a key still held.
        engine::Input::SimulateKeyUp(engine::KeyCode::F10);
        world.Step(1.0 / 30.0);
    }
    std::filesystem::path dir;
};

std::vector<std::string> SplitCsv(const std::string& line) {
    // Starts with one empty field, so a line without commas gives one entry and "a,,b" gives three
    // with an empty middle.
    std::vector<std::string> out(1);
    for (char ch : line) {
        if (ch == ',') {
            out.emplace_back();
        } else {
            out.back() += ch;
        }
    }
    return out;
}

TEST_F(SpineParityTest, KeyTwiceWritesOneFileWithTwoRowsPerSubmittedFrame) {
    SpineCombiner* s = Make();
    // The component has to be started before the key press, so that its update can see the key.
    world.Step(1.0 / 30.0);  // start
    PressKey();
    ASSERT_TRUE(s->IsParityRecording());
    const Quaternion legacy = Quaternion::Euler(0, 30, 0);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(Submit(s, Quaternion::Euler(0, 40, 0)));
        s->CompareWithLegacySource(legacy);
        s->CompareWithLegacySource(legacy);  // same submitted frame: no second sample
    }
    // Four comparisons over two submitted frames give two samples: the submitted frame decides,
    // not the number of calls.
    ASSERT_EQ(s->ParitySamples().size(), 2u);
    // The direct source yaw of 40 against the legacy 30. The error splits like the rotation
    // itself, 7 degrees in the chest and 3 in the spine.
    EXPECT_NEAR(s->ParitySamples()[0].sourceError, 10.0f, 0.01f);
    EXPECT_NEAR(s->ParitySamples()[0].chestError, 7.0f, 0.01f);  // 70 % of the 10-degree gap
    EXPECT_NEAR(s->ParitySamples()[0].spineError, 3.0f, 0.01f);
    PressKey();
    EXPECT_FALSE(s->IsParityRecording());

    auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("spine_parity_", 0), 0u);
    EXPECT_EQ(files[0].extension(), ".csv");
    std::ifstream in(files[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One header line plus a legacy row and a direct row for each of the two samples.
    ASSERT_EQ(lines.size(), 5u);
    const auto header = SplitCsv(lines[0]);
    ASSERT_EQ(header.size(), 25u);
    EXPECT_EQ(header[0], "frame");
    EXPECT_EQ(header[24], "chest_error_deg");
    const char* names[] = {"legacy_krb", "direct_combiner", "legacy_krb", "direct_combiner"};
    for (int i = 0; i < 4; ++i) {
        const auto row = SplitCsv(lines[static_cast<std::size_t>(i + 1)]);
        ASSERT_EQ(row.size(), 25u);
        EXPECT_EQ(row[2], names[i]);
        for (std::size_t col = 1; col < row.size(); ++col) {
            // Column 2 holds the solver's name and column 0 the frame number; the rest must be
            // written with exactly three decimals.
            if (col == 2) continue;
            const auto dot = row[col].find('.');
            ASSERT_NE(dot, std::string::npos) << row[col];
            EXPECT_EQ(row[col].size() - dot - 1, 3u) << row[col];
        }
    }
    // Source yaw column (source_euler_y): 30 for the legacy row, 40 for the direct one.
    EXPECT_EQ(SplitCsv(lines[1])[8], "30.000");
    EXPECT_EQ(SplitCsv(lines[2])[8], "40.000");
    EXPECT_EQ(SplitCsv(lines[1])[22], "10.000");

    // Disabling after the export writes nothing more.
    s->SetEnabled(false);
    // The count is still one because the samples were already exported; only samples not yet
    // written are saved on disable.
    EXPECT_EQ(Files().size(), 1u);
}

TEST_F(SpineParityTest, FailedExportIsLoggedAndRetriedOnDisable) {
    SpineCombiner* s = Make();
    s->StartParityRecording();
    ASSERT_TRUE(Submit(s, Quaternion::Euler(0, 40, 0)));
    s->CompareWithLegacySource(Quaternion::identity());
    // Neither directory in this path exists, so the file cannot be opened for writing.
    engine::Application::SetPersistentDataPath((dir / "missing" / "deeper").string());
    {
        engine::LogCapture log;
        s->StopParityRecording();
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[SpineCombiner] Failed to export parity CSV: "));
    }
    EXPECT_TRUE(Files().empty());
    // With the path valid again, disabling the component must write the samples that the failed
    // export kept.
    engine::Application::SetPersistentDataPath(dir.string());
    s->SetEnabled(false);
    EXPECT_EQ(Files().size(), 1u);
}

TEST_F(SpineParityTest, NothingIsRecordedOutsideARecording) {
    SpineCombiner* s = Make();
    ASSERT_TRUE(Submit(s, Quaternion::identity()));
    // A valid source is present, so the only reason for the comparison to be ignored is that no
    // recording is running.
    s->CompareWithLegacySource(Quaternion::identity());
    EXPECT_TRUE(s->ParitySamples().empty());
    s->StopParityRecording();
    EXPECT_TRUE(Files().empty());
}

}  // namespace

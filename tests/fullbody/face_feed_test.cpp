// What the full-body line feeds into its face solver: the name map from the body model's face weights,
// mirroring, the delivery flags and face source, the per-channel gains from the settings text, the
// face-capture option and the calibration relay.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "face/face_blend_shape_schema.hpp"
#include "face/orvat_avatar_face.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/engine/world.hpp"
#include "tracking/amode_constants.hpp"
#include "tracking/amode_tracking_frame.hpp"

namespace Orvat {
namespace {

using AModeNative::AModeConstants;
using Tolvane::FaceCap;

// The cast to unsigned char is needed because std::tolower is undefined for negative values other
// than EOF, which a plain char can hold.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Matches case exactly and returns -1 for an unknown name. Callers use the result directly as an
// array index, so pass only names that the table contains.
int SourceIndex(std::string_view lowerCamel) {
    for (int s = 0; s < AModeConstants::FaceBlendshapeCount; ++s)
        if (AModeConstants::FaceBlendshapeNames[s] == lowerCamel) return s;
    return -1;
}

TEST(HolisticTrackingSolutionFace, NameMapAndPartners) {
    const auto& map = HolisticTrackingSolution::FaceSourceIndexOfArkit();
    for (int k = 0; k < 52; ++k) {
        // The assertion stops the test before the next line uses the value as an index. It rejects
        // 0 as well as negative results.
        ASSERT_GE(map[k], 1) << k;
        // Both sides are lowered because only the spelling has to agree between the two tables,
        // not the case.
        EXPECT_EQ(Lower(AModeConstants::FaceBlendshapeNames[map[k]]), Lower(Tolvane::FaceBlendShapeSchema::Names[k]));
    }
    const auto& partner = HolisticTrackingSolution::FacePartner();
    const struct {
        std::string_view a, b;
    } pairs[] = {{"_neutral", "_neutral"},         {"jawOpen", "jawOpen"},
                 {"eyeBlinkLeft", "eyeBlinkRight"}, {"eyeLookInRight", "eyeLookInLeft"},
                 {"mouthLeft", "mouthRight"},       {"browInnerUp", "browInnerUp"}};
    for (const auto& p : pairs) EXPECT_EQ(partner[SourceIndex(p.a)], SourceIndex(p.b)) << p.a;
    int sided = 0;
    for (int s = 0; s < AModeConstants::FaceBlendshapeCount; ++s) {
        // Taking the partner twice must lead back to the start, otherwise mirroring would
        // duplicate one channel and lose another.
        EXPECT_EQ(partner[partner[s]], s);
        // The comparison adds 1 for each channel whose partner is a different one, so 20
        // left/right pairs give the 40 expected below.
        sided += partner[s] != s;
    }
    EXPECT_EQ(sided, 40);
}

// Wires one solver to both the solution and the manager, so a test can drive either and read the
// effect on the same face. The solution's own manager link stays unset; the mirroring test sets
// it.
class FaceFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::GameObject* rig = engine::GameObject::Create("TolvaneAvatarKRB");
        store = rig->AddComponent<Tolvane::FaceCapResult>();
        face = rig->AddComponent<Tolvane::AvatarFace>();
        face->fcr = store;
        solution = engine::GameObject::Create("Solution")->AddComponent<HolisticTrackingSolution>();
        solution->krf = face;
        solution->blendshape = true;
        manager = engine::GameObject::Create("OrvatManager")->AddComponent<TolvaneManager>();
        manager->krf = face;
        manager->solution = solution;
        // The step comes after the wiring, so anything the components do in their first frame
        // already sees these links.
        world.Step(1.0 / 30.0);
    }

    // Built with the fixture, so it exists before SetUp creates objects. The raw pointers below
    // are for access only; the fixture never deletes through them.
    engine::World world;
    Tolvane::FaceCapResult* store = nullptr;
    Tolvane::AvatarFace* face = nullptr;
    HolisticTrackingSolution* solution = nullptr;
    TolvaneManager* manager = nullptr;
    AModeNative::NativeTrackingFrame frame;
};

TEST_F(FaceFeedTest, FlagsAndFaceSourcePerFrame) {
    // Row by row: feed off touches nothing; a frame without weights is received but not valid and
    // keeps the source; valid weights choose qesh or ebrin by fromRig; a source of none stays none
    // even with valid weights.
    const struct {
        bool feed, hasWeights, fromRig;
        FaceCap capBefore;
        bool received, valid;
        FaceCap capAfter;
    } cases[] = {
        {false, true, false, FaceCap::ebrin, false, false, FaceCap::ebrin},
        {true, false, true, FaceCap::ebrin, true, false, FaceCap::ebrin},
        {true, true, true, FaceCap::ebrin, true, true, FaceCap::qesh},
        {true, true, false, FaceCap::qesh, true, true, FaceCap::ebrin},
        {true, true, true, FaceCap::none, true, true, FaceCap::none},
    };
    for (const auto& c : cases) {
        // Cleared for each row, since a true left by the previous row would hide a missing write.
        face->received = face->validInput = false;
        face->cap = c.capBefore;
        solution->blendshape = c.feed;
        frame.HasFaceBlendshapes = c.hasWeights;
        frame.FaceBlendshapesFromFaceRig = c.fromRig;
        solution->ApplyFaceBlendshapes(frame);
        // The reference points into the array, so the subtraction gives the row number for failure
        // messages.
        const int row = static_cast<int>(&c - cases);
        EXPECT_EQ(face->received, c.received) << row;
        EXPECT_EQ(face->validInput, c.valid) << row;
        EXPECT_EQ(face->cap, c.capAfter) << row;
    }
    // The frame still carries the weights of the last row and the feed is on, so the missing
    // solver is the only thing left to stop delivery.
    solution->krf.reset();
    face->received = false;
    solution->blendshape = true;
    solution->ApplyFaceBlendshapes(frame);
    EXPECT_FALSE(face->received) << "no solver, no feed";
}

TEST_F(FaceFeedTest, WeightsBySchemaNameMirroredOnRequest) {
    frame.HasFaceBlendshapes = true;
    frame.FaceBlendshapes[SourceIndex("eyeBlinkLeft")] = 0.9f;
    frame.FaceBlendshapes[SourceIndex("eyeBlinkRight")] = 0.1f;
    frame.FaceBlendshapes[SourceIndex("jawOpen")] = 0.6f;
    frame.FaceBlendshapes[SourceIndex("_neutral")] = 0.7f;
    // A non-zero marker in the three slots after the 52 channels tells "left alone" apart from
    // "written as zero".
    face->bsv[52] = face->bsv[53] = face->bsv[54] = 0.25f;

    solution->ApplyFaceBlendshapes(frame);
    EXPECT_EQ(face->bsv[0], 0.9f);
    EXPECT_EQ(face->bsv[7], 0.1f);
    EXPECT_EQ(face->bsv[17], 0.6f);
    // This slot's source weight was never set, so the 0.7 given to _neutral must not turn up here.
    EXPECT_EQ(face->bsv[14], 0.0f);
    for (int i = 52; i < 55; ++i) EXPECT_EQ(face->bsv[i], 0.25f) << "head angles are not fed";
    EXPECT_FALSE(face->validHead);

    // Without a source the frame counts as pre-mirrored, so an unmirrored user view mirrors it.
    solution->manager = manager;
    manager->isHorizontallyFlipped = false;
    // Checks that mirroring is really on before the swap is judged. The blinks then trade 0.9 and
    // 0.1, while jawOpen, its own partner, keeps 0.6.
    ASSERT_TRUE(solution->MirrorAvatar());
    solution->ApplyFaceBlendshapes(frame);
    EXPECT_EQ(face->bsv[0], 0.1f);
    EXPECT_EQ(face->bsv[7], 0.9f);
    EXPECT_EQ(face->bsv[17], 0.6f);
}

TEST_F(FaceFeedTest, GainsFromTheSettingsText) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Position in the text decides the channel, so an empty part still uses up a slot. Spaces
    // around a number are accepted, a part that is not wholly a number gives 1 ("7x" does not
    // become 7), and nan and inf pass through as values.
    const struct {
        std::string text;
        std::vector<float> head;  // the first entries; the rest are 1
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"0.5,2", {0.5f, 2.0f}},
        {"2,x", {2.0f, 1.0f}},
        {"1e-1, -3 ,abc,,+2.5,7x", {0.1f, -3.0f, 1.0f, 1.0f, 2.5f, 1.0f}},
        {"nan,inf", {kNaN, std::numeric_limits<float>::infinity()}},
    };
    for (const auto& c : cases) {
        // Zero is not expected in any case, so an entry the load fails to write shows up instead
        // of passing as the default 1.
        face->arkitcoef.fill(0.0f);
        manager->ipSettings.arkitcoef = c.text;
        manager->LoadARkitCoef();
        for (int i = 0; i < 55; ++i) {
            const float expected = i < static_cast<int>(c.head.size()) ? c.head[i] : 1.0f;
            // NaN never equals itself, so it needs its own check.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(face->arkitcoef[i])) << c.text;
            } else {
                EXPECT_EQ(face->arkitcoef[i], expected) << c.text << " [" << i << "]";
            }
        }
    }
    std::string many;
    // Each part's value is its own position, so entry 54 holding 54 also shows that nothing
    // shifted. The 60 parts overrun the 55 entries by five.
    for (int i = 0; i < 60; ++i) many += std::to_string(i) + ",";
    manager->ipSettings.arkitcoef = many;
    manager->LoadARkitCoef();
    EXPECT_EQ(face->arkitcoef[54], 54.0f) << "parts beyond the 55 coefficients are ignored";
}

TEST_F(FaceFeedTest, FaceCaptureOption) {
    manager->ApplyFaceCap(2, false);  // qesh is written as ebrin; the solution picks qesh per frame
    EXPECT_EQ(manager->facecap, FaceCap::ebrin);
    EXPECT_EQ(face->cap, FaceCap::ebrin);
    EXPECT_TRUE(solution->blendshape);

    // Filled with a non-zero value so that the reset, or its absence, can be seen.
    for (auto& entry : store->values) entry.second = 0.4f;
    manager->ApplyFaceCap(0, false);
    EXPECT_EQ(face->cap, FaceCap::none);
    EXPECT_FALSE(solution->blendshape);
    for (const auto& entry : store->values) EXPECT_EQ(entry.second, 0.0f) << "switched off: the store is zeroed";

    for (auto& entry : store->values) entry.second = 0.4f;
    // Same call as before, but face capture is already off: the store is zeroed on the change to
    // off, not on every call.
    manager->ApplyFaceCap(0, false);
    for (const auto& entry : store->values) EXPECT_EQ(entry.second, 0.4f) << "already off: no reset";

    // An unknown option switches face capture off like none, rather than freezing the last face.
    manager->ApplyFaceCap(1, false);
    ASSERT_TRUE(solution->blendshape);
    for (int unknown : {3, -1}) {
        // Switched on again for each value, because the previous pass left capture off and an
        // off-to-off call would not zero the store.
        manager->ApplyFaceCap(1, false);
        for (auto& entry : store->values) entry.second = 0.4f;
        manager->ApplyFaceCap(unknown, false);
        EXPECT_EQ(manager->facecap, FaceCap::none) << unknown;
        EXPECT_EQ(face->cap, FaceCap::none) << unknown;
        EXPECT_FALSE(solution->blendshape) << unknown;
        for (const auto& entry : store->values) EXPECT_EQ(entry.second, 0.0f) << unknown;
    }
}

TEST_F(FaceFeedTest, CalibrateNowTakesTheCurrentWeightsAsNeutral) {
    // Different weights per entry make a shifted or partial copy fail. The range includes the
    // three head entries, which the whole-array comparison covers too.
    for (int i = 0; i < 55; ++i) face->bsv[i] = 0.01f * i;
    manager->CalibrateNow();
    EXPECT_EQ(face->init_bs, face->bsv);
    // Clearing the live weights after calibration must leave the stored neutral as it was, so
    // entry 30 still reads 0.3.
    face->bsv.fill(0.0f);
    EXPECT_EQ(face->init_bs[30], 0.01f * 30) << "a copy, not a view";
}

}  // namespace
}  // namespace Orvat

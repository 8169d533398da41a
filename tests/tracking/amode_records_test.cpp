// Full-body frame records and name tables: the 112-byte header layout, a fresh record, the start-result
// printer, the 53-name face order derived from the schema, the keypoint-to-MediaPipe map and the SMPL-X
// bone list as a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "face/face_blend_shape_schema.hpp"
#include "tracking/amode_constants.hpp"
#include "tracking/amode_frame_info.hpp"
#include "tracking/amode_tracking_frame.hpp"
#include "tracking/pelm_shared_source.hpp"

namespace {

using namespace Orvat::AModeNative;

// Pins down fixed layouts and tables that other code reads by number: the frame header's byte
// offsets, the flag bits, the array lengths of a fresh record, and the orders of face names,
// keypoints and bones. The expected values are written out by hand, so a change in the code under
// test cannot move both sides at once. The later tests check the tables by their meaning as well,
// matching names across two orders and walking the bone list to its root.
TEST(AModeFrameInfo, FieldOffsetsFollowTheDeclaredOrderWithoutPadding) {
    // Offsets by adding the widths in the record's order: 2 x u32, 3 x u64, 2 x i64, 6 x i32, 10 x f32.
    struct Field {
        const char* name;
        std::size_t offset;
        std::size_t expected;
    };
    // The sums by group: 8 bytes of u32, 24 of u64 up to 32, 16 of i64 up to 48, 24 of i32 up to
    // 72 and 40 of f32 up to 112. The 8-byte fields start at offset 8, and 112 is a multiple of 8,
    // so neither the middle nor the end needs padding.
    const std::vector<Field> fields = {
        {"AbiVersion", offsetof(NativeFrameInfo, AbiVersion), 0},
        {"Flags", offsetof(NativeFrameInfo, Flags), 4},
        {"FrameSequence", offsetof(NativeFrameInfo, FrameSequence), 8},
        {"PoseSequence", offsetof(NativeFrameInfo, PoseSequence), 16},
        {"PreviewSequence", offsetof(NativeFrameInfo, PreviewSequence), 24},
        {"FrameTimestampMs", offsetof(NativeFrameInfo, FrameTimestampMs), 32},
        {"PoseTimestampMs", offsetof(NativeFrameInfo, PoseTimestampMs), 40},
        {"FrameWidth", offsetof(NativeFrameInfo, FrameWidth), 48},
        {"FrameHeight", offsetof(NativeFrameInfo, FrameHeight), 52},
        {"PreviewWidth", offsetof(NativeFrameInfo, PreviewWidth), 56},
        {"PreviewHeight", offsetof(NativeFrameInfo, PreviewHeight), 60},
        {"JointCount", offsetof(NativeFrameInfo, JointCount), 64},
        {"PersonTracked", offsetof(NativeFrameInfo, PersonTracked), 68},
        {"CameraFps", offsetof(NativeFrameInfo, CameraFps), 72},
        {"PoseFps", offsetof(NativeFrameInfo, PoseFps), 76},
        {"DetectorMs", offsetof(NativeFrameInfo, DetectorMs), 80},
        {"LandmarkMs", offsetof(NativeFrameInfo, LandmarkMs), 84},
        {"TotalMs", offsetof(NativeFrameInfo, TotalMs), 88},
        {"BoxX1", offsetof(NativeFrameInfo, BoxX1), 92},
        {"BoxY1", offsetof(NativeFrameInfo, BoxY1), 96},
        {"BoxX2", offsetof(NativeFrameInfo, BoxX2), 100},
        {"BoxY2", offsetof(NativeFrameInfo, BoxY2), 104},
        {"DetectorConf", offsetof(NativeFrameInfo, DetectorConf), 108},
    };
    for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
    // The offsets alone would not show bytes added after the last field.
    EXPECT_EQ(sizeof(NativeFrameInfo), 112u);
}

TEST(AModeFrameInfo, HasTestsSharedBitsAndNoneIsNeverSet) {
    NativeFrameInfo info;
    // None has no bits, so it shares none with any value, not even with all 32 set. A test written
    // as (flags & x) == x would answer true here instead.
    for (std::uint32_t flags : {0u, 1u, 0xFFFFFFFFu}) {
        info.Flags = flags;
        EXPECT_FALSE(info.Has(NativeFlags::None)) << flags;
    }
    // 8 + 128 = 136. ModelsReady, with the value 4, lies between the lowest and the highest bit
    // set here and must still read as absent.
    info.Flags = 8u | 128u;  // PoseTracked and FaceTracked by their published values
    EXPECT_TRUE(info.Has(NativeFlags::PoseTracked));
    EXPECT_TRUE(info.Has(NativeFlags::FaceTracked));
    EXPECT_FALSE(info.Has(NativeFlags::ModelsReady));
    // The top bit of the 32, which would be the sign bit if the flags were held in a signed type.
    info.Flags = 0x80000000u;
    EXPECT_TRUE(info.Has(NativeFlags::Error));
}

TEST(AModeFrameInfo, StartResultPrintsMemberNameOrNumber) {
    // Numbers without a member are printed as digits, so an unknown result still reaches a log
    // readably. The gap at -2 and the values on either side of the range, -8 and 3, cover that
    // case.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Ok"},
        {-1, "InvalidArguments"},
        {-2, "-2"},  // the holistic enum's -2 has no counterpart here
        {-3, "ModelMissing"},
        {-4, "ModelLoadFailed"},
        {-5, "CameraUnavailable"},
        {-6, "FaceUnsupported"},
        {-7, "CameraPermissionDenied"},
        {-8, "-8"},
        {3, "3"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(ToString(static_cast<NativeStartResult>(value)), text) << value;
}

TEST(AModeTrackingFrame, FreshRecordIsZeroedAtFullLengths) {
    // The arrays checked below hold 11492 values together, so the record is put on the heap and
    // not on the stack.
    const auto frame = std::make_unique<NativeTrackingFrame>();
    auto allZero = [](const auto& array) { return std::all_of(array.begin(), array.end(), [](float v) { return v == 0.0f; }); };
    // The lengths are products: 555 joints x 3 and x 2, 4096 face vertices x 2, 2 hand slots x
    // 128, 17 keypoints x 3 and 33 landmarks x 5. Changing one of those counts means changing the
    // length here too.
    EXPECT_EQ(frame->Joints3D.size(), 1665u);
    EXPECT_EQ(frame->Joints2D.size(), 1110u);
    EXPECT_EQ(frame->FaceUV.size(), 8192u);
    EXPECT_EQ(frame->Hands.size(), 256u);
    EXPECT_EQ(frame->FaceBlendshapes.size(), 53u);
    EXPECT_EQ(frame->Keypoints.size(), 51u);
    EXPECT_EQ(frame->MpPose.size(), 165u);
    EXPECT_TRUE(allZero(frame->Joints3D) && allZero(frame->Joints2D) && allZero(frame->FaceUV) && allZero(frame->Hands) &&
                allZero(frame->FaceBlendshapes) && allZero(frame->Keypoints) && allZero(frame->MpPose));
    EXPECT_EQ(frame->Info.Flags, 0u);
    EXPECT_EQ(frame->Info.PoseSequence, 0u);
    EXPECT_EQ(frame->FaceIndexKind, FaceIndexKind::Triangles);
    EXPECT_TRUE(frame->FaceIndices.empty());
    EXPECT_EQ(frame->HandCount, 0);
    EXPECT_FALSE(frame->HasFaceBlendshapes || frame->FaceBlendshapesFromFaceRig || frame->HasKeypoints || frame->HasMpPose);
}

// The published 53-name order, written out independently of the schema it is derived from.
const std::vector<std::string_view> kFaceOrder = {
    "_neutral",         "browDownLeft",     "browDownRight",     "browInnerUp",       "browOuterUpLeft",
    "browOuterUpRight", "cheekPuff",        "cheekSquintLeft",   "cheekSquintRight",  "eyeBlinkLeft",
    "eyeBlinkRight",    "eyeLookDownLeft",  "eyeLookDownRight",  "eyeLookInLeft",     "eyeLookInRight",
    "eyeLookOutLeft",   "eyeLookOutRight",  "eyeLookUpLeft",     "eyeLookUpRight",    "eyeSquintLeft",
    "eyeSquintRight",   "eyeWideLeft",      "eyeWideRight",      "jawForward",        "jawLeft",
    "jawOpen",          "jawRight",         "mouthClose",        "mouthDimpleLeft",   "mouthDimpleRight",
    "mouthFrownLeft",   "mouthFrownRight",  "mouthFunnel",       "mouthLeft",         "mouthLowerDownLeft",
    "mouthLowerDownRight", "mouthPressLeft", "mouthPressRight",  "mouthPucker",       "mouthRight",
    "mouthRollLower",   "mouthRollUpper",   "mouthShrugLower",   "mouthShrugUpper",   "mouthSmileLeft",
    "mouthSmileRight",  "mouthStretchLeft", "mouthStretchRight", "mouthUpperUpLeft",  "mouthUpperUpRight",
    "noseSneerLeft",    "noseSneerRight",   "tongueOut",
};

TEST(AModeConstantsFaceNames, DerivedOrderMatchesThePublishedList) {
    // Has to be an ASSERT, because the loop indexes both lists by the length of one.
    ASSERT_EQ(AModeConstants::FaceBlendshapeNames.size(), kFaceOrder.size());
    for (std::size_t i = 0; i < kFaceOrder.size(); ++i) EXPECT_EQ(AModeConstants::FaceBlendshapeNames[i], kFaceOrder[i]) << i;
    EXPECT_EQ(AModeConstants::FaceBlendshapeNames[25], "jawOpen");
    // Starts after "_neutral", which has its place at index 0 by rule; the 52 names behind it are
    // in plain byte order.
    EXPECT_TRUE(std::is_sorted(AModeConstants::FaceBlendshapeNames.begin() + 1, AModeConstants::FaceBlendshapeNames.end()));
}

TEST(AModeConstantsFaceNames, SchemaIndexMapIsAPermutationMatchingByNameIgnoringCase) {
    // The index is a place in the 53-name order, and the value is the place of the same weight in
    // the schema. So map[25] = 17 means that jawOpen is filled from schema weight 17.
    const auto map = Orvat::detail::BuildOrvatFromArkit();
    EXPECT_EQ(map[0], -1);                                    // "_neutral" has no schema weight
    EXPECT_EQ(map[25], 17);                                   // jawOpen <- JawOpen
    EXPECT_EQ(map[1], 41);                                    // browDownLeft <- BrowDownLeft
    EXPECT_EQ(map[52], 51);                                   // tongueOut <- TongueOut
    std::set<int> seen;
    // Begins at 1 because entry 0 holds -1, which is no index into the schema's names.
    for (std::size_t i = 1; i < map.size(); ++i) {
        ASSERT_GE(map[i], 0) << kFaceOrder[i];
        // An ASSERT, since the value is used as an index a few lines further on.
        ASSERT_LT(map[i], Tolvane::FaceBlendShapeSchema::Count);
        seen.insert(map[i]);
        // The schema name differs only in the first letter's case.
        const std::string_view schemaName = Tolvane::FaceBlendShapeSchema::Names[map[i]];
        EXPECT_EQ(schemaName.substr(1), kFaceOrder[i].substr(1)) << i;
        // The cast is needed because tolower is defined only for values of unsigned char and EOF,
        // while a plain char may be negative.
        EXPECT_EQ(std::tolower(static_cast<unsigned char>(schemaName[0])), kFaceOrder[i][0]) << i;
    }
    // 52 different values for 52 names: no schema weight is used twice, which the name comparison
    // alone does not count.
    EXPECT_EQ(seen.size(), 52u);
}

TEST(AModeConstantsKeypoints, EachKeypointMapsToTheSameMediaPipePoseLandmark) {
    // MediaPipe Pose landmark names by index, as published.
    const std::vector<std::string> mediaPipe = {
        "nose", "left_eye_inner", "left_eye", "left_eye_outer", "right_eye_inner", "right_eye", "right_eye_outer",
        "left_ear", "right_ear", "mouth_left", "mouth_right", "left_shoulder", "right_shoulder", "left_elbow",
        "right_elbow", "left_wrist", "right_wrist", "left_pinky", "right_pinky", "left_index", "right_index",
        "left_thumb", "right_thumb", "left_hip", "right_hip", "left_knee", "right_knee", "left_ankle",
        "right_ankle", "left_heel", "right_heel", "left_foot_index", "right_foot_index"};
    // Links the short keypoint names to the landmark names, so the map is checked by meaning and
    // not against a second list of numbers. For "lsho" the expected name is "left_shoulder", which
    // stands at index 11 above; a left and right swap would give 12 and fail.
    const std::map<std::string_view, std::string> meaning = {
        {"nose", "nose"},          {"leye", "left_eye"},       {"reye", "right_eye"},     {"lear", "left_ear"},
        {"rear", "right_ear"},     {"lsho", "left_shoulder"},  {"rsho", "right_shoulder"}, {"lelb", "left_elbow"},
        {"relb", "right_elbow"},   {"lwri", "left_wrist"},     {"rwri", "right_wrist"},   {"lhip", "left_hip"},
        {"rhip", "right_hip"},     {"lkne", "left_knee"},      {"rkne", "right_knee"},    {"lank", "left_ankle"},
        {"rank", "right_ankle"},
    };
    ASSERT_EQ(AModeConstants::KeypointNames.size(), 17u);
    for (int k = 0; k < AModeConstants::KeypointCount; ++k) {
        const std::string_view name = AModeConstants::KeypointNames[k];
        // Checked first because at() throws for a missing key, which would end the test without
        // naming the keypoint.
        ASSERT_TRUE(meaning.count(name)) << name;
        const int mp = AModeConstants::KeypointToMediaPipe[k];
        // Both bounds guard the lookup in the 33-name list.
        ASSERT_GE(mp, 0);
        ASSERT_LT(mp, 33);
        EXPECT_EQ(mediaPipe[mp], meaning.at(name)) << name;
    }
}

TEST(AModeConstantsSmplx, EdgesFormOneTreeRootedAtThePelvisWithoutCrossingSides) {
    const auto& names = AModeConstants::SmplxJointNames;
    const auto& edges = AModeConstants::SmplxEdges;
    ASSERT_EQ(names.size(), 42u);
    ASSERT_EQ(edges.size(), 41u);
    // Fixes the direction of an edge: the child comes first and its parent second. The code below
    // that fills the parent list depends on it.
    EXPECT_EQ(edges[17][0], 39);  // "lmiddle" hangs under "lmiddle1"
    EXPECT_EQ(edges[17][1], 25);
    EXPECT_EQ(names[39], "lmiddle");
    EXPECT_EQ(names[25], "lmiddle1");

    // -2 marks a joint without a parent. It lies outside the range 0 to 41, so it cannot be
    // mistaken for a joint.
    std::vector<int> parent(names.size(), -2);
    for (const auto& e : edges) {
        ASSERT_GE(e[0], 0);
        ASSERT_LT(e[0], 42);
        ASSERT_GE(e[1], 0);
        ASSERT_LT(e[1], 42);
        // A joint still marked -2 has had no edge as a child. A second edge for the same child
        // would otherwise overwrite the first unnoticed.
        EXPECT_EQ(parent[e[0]], -2) << names[e[0]] << " has two parents";
        parent[e[0]] = e[1];
    }
    EXPECT_EQ(parent[0], -2) << "the pelvis is the root";
    for (int j = 1; j < 42; ++j) {
        int at = j, steps = 0;
        // A path to the root in a tree of 42 joints has at most 41 steps. The limit ends the walk
        // if the edges form a ring, and the check after the loop then fails because the walk is
        // not at joint 0.
        while (at != 0 && steps <= 42) {
            ASSERT_NE(parent[at], -2) << names[at] << " has no parent";
            at = parent[at];
            ++steps;
        }
        EXPECT_EQ(at, 0) << names[j] << " does not reach the pelvis";
    }
    // Names with a side letter: l... and r..., except the centre names. A bone never joins two sides.
    const std::set<std::string_view> centre = {"pelv", "bell", "spin", "thor", "neck", "head", "jaw", "nose"};
    // The centre names have to be sorted out first, since their first letter says nothing about a
    // side: "neck" and "head" would give 'n' and 'h' and look like two different sides.
    auto side = [&](int j) -> char {
        const std::string_view n = names[j];
        return centre.count(n) ? 'c' : n[0];
    };
    for (const auto& e : edges) {
        const char a = side(e[0]), b = side(e[1]);
        // A bone with one end in the centre may lead to either side, so only bones with two sided
        // ends are compared. "lmiddle" under "lmiddle1" gives 'l' twice and passes.
        if (a != 'c' && b != 'c') {
            EXPECT_EQ(a, b) << names[e[0]] << " under " << names[e[1]];
        }
    }
}

}  // namespace

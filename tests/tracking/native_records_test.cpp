// The frame records: byte layout of the header and landmark, flag values, the name printers, Has, the
// face transform read column after column, and the tracker-side layout agreeing with the records.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "face/face_blend_shape_schema.hpp"
#include "platform/android/holistic_feed.hpp"
#include "tracking/native_frame_info.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_constants.hpp"
#include "tracking/native_landmark.hpp"
#include "tracking/native_tracking_frame.hpp"

namespace {

using namespace Pelm::NativeHolistic;
using android::FrameImage;

// These asserts stop the build rather than fail a test, so a header or landmark of the wrong size
// never reaches the offset tables below.
static_assert(sizeof(NativeFrameInfo) == 136);
// The landmark size is also the stride of the landmark blocks: 33 pose landmarks at 20 bytes take
// 660 bytes, which is the distance from PoseImage at 136 to PoseWorld at 796.
static_assert(sizeof(NativeLandmark) == 20);
static_assert(offsetof(NativeLandmark, X) == 0 && offsetof(NativeLandmark, Y) == 4 && offsetof(NativeLandmark, Z) == 8 &&
              offsetof(NativeLandmark, Visibility) == 12 && offsetof(NativeLandmark, Presence) == 16);

// One header field seen from three sides: what the compiler laid out, what the tracker's constant
// says, and the literal number both have to equal. Comparing each side with the literal catches a
// change made to both sides together.
struct FieldRow {
    const char* name;
    std::size_t offset;       // offsetof in the record
    std::size_t size;         // sizeof the field
    std::size_t trackerSide;  // the tracker stand-in's offset constant
    std::size_t want;         // the documented offset
    std::size_t wantSize;
};

// The field name is used as the printed label, as the member of NativeFrameInfo and as the
// constant in FrameImage, so it only fits fields spelled alike on both sides. PreviewSequence is
// written out by hand because its header constant is FrameImage::PreviewSequenceHeader; the plain
// name there is the later block at 3488.
#define ROW(field, want, wantSize) \
    {#field, offsetof(NativeFrameInfo, field), sizeof(NativeFrameInfo::field), FrameImage::field, want, wantSize}

TEST(NativeFrameInfoLayout, EveryFieldAtItsBufferOffset) {
    const std::vector<FieldRow> rows = {
        ROW(AbiVersion, 0, 4),         ROW(Flags, 4, 4),
        ROW(FrameSequence, 8, 8),      ROW(PoseSequence, 16, 8),
        ROW(HandSequence, 24, 8),      ROW(FaceSequence, 32, 8),
        {"PreviewSequence", offsetof(NativeFrameInfo, PreviewSequence), sizeof(NativeFrameInfo::PreviewSequence),
         FrameImage::PreviewSequenceHeader, 40, 8},
        ROW(FrameTimestampMs, 48, 8),  ROW(PoseTimestampMs, 56, 8),
        ROW(HandTimestampMs, 64, 8),   ROW(FaceTimestampMs, 72, 8),
        ROW(CameraWidth, 80, 4),       ROW(CameraHeight, 84, 4),
        ROW(PreviewWidth, 88, 4),      ROW(PreviewHeight, 92, 4),
        ROW(Orientation, 96, 4),       ROW(PoseCount, 100, 4),
        ROW(LeftHandCount, 104, 4),    ROW(RightHandCount, 108, 4),
        ROW(CameraFps, 112, 4),        ROW(PoseFps, 116, 4),
        ROW(HandFps, 120, 4),          ROW(LeftHandednessScore, 124, 4),
        ROW(RightHandednessScore, 128, 4), ROW(Uprightness, 132, 4),
    };
    // A field added to the header needs a row here and a new count. ASSERT ends the test at once,
    // since the byte sum below means little with a row missing.
    ASSERT_EQ(rows.size(), 25u);  // every field of the header
    std::size_t covered = 0;
    for (const FieldRow& r : rows) {
        EXPECT_EQ(r.offset, r.want) << r.name;
        EXPECT_EQ(r.size, r.wantSize) << r.name;
        EXPECT_EQ(r.trackerSide, r.want) << r.name << " (tracker stand-in)";
        // Nine 8-byte fields give 72 bytes and sixteen 4-byte fields give 64, together 136. As
        // that equals the size of the record, no padding can hide between fields or at the end.
        covered += r.size;
    }
    EXPECT_EQ(covered, 136u) << "the rows cover the header without gaps";
}
#undef ROW

// Each offset is the previous one plus that block's bytes, so resizing one block moves all that
// follow. For example, a hand block is 21 landmarks of 20 bytes, 420 in all, taking LeftHandImage
// at 1456 to LeftHandWorld at 1876. Size closes the chain: FaceFps at 3720 plus 4 bytes is 3724.
TEST(NativeFrameBufferLayout, BlocksMatchOnBothSides) {
    struct Block {
        const char* name;
        int app;
        std::size_t tracker;
        int want;
    };
    using L = NativeFrameBufferLayout;
    const std::vector<Block> blocks = {
        {"PoseImage", L::PoseImage, FrameImage::PoseImage, 136},
        {"PoseWorld", L::PoseWorld, FrameImage::PoseWorld, 796},
        {"LeftHandImage", L::LeftHandImage, FrameImage::LeftHandImage, 1456},
        {"LeftHandWorld", L::LeftHandWorld, FrameImage::LeftHandWorld, 1876},
        {"RightHandImage", L::RightHandImage, FrameImage::RightHandImage, 2296},
        {"RightHandWorld", L::RightHandWorld, FrameImage::RightHandWorld, 2716},
        {"FacePoints", L::FacePoints, FrameImage::FacePoints, 3136},
        {"BlendShapes", L::BlendShapes, FrameImage::BlendShapes, 3216},
        {"FaceTransform", L::FaceTransform, FrameImage::FaceTransform, 3424},
        {"PreviewSequence", L::PreviewSequence, FrameImage::PreviewSequence, 3488},
        {"PreviewWidth", L::PreviewWidth, FrameImage::PreviewWidthBlock, 3496},
        {"PreviewHeight", L::PreviewHeight, FrameImage::PreviewHeightBlock, 3500},
        {"PreviewByteCount", L::PreviewByteCount, FrameImage::PreviewByteCount, 3504},
        {"PreviewOrientation", L::PreviewOrientation, FrameImage::PreviewOrientation, 3508},
        {"ComparisonBlendShapes", L::ComparisonBlendShapes, FrameImage::ComparisonBlendShapes, 3512},
        {"FaceFps", L::FaceFps, FrameImage::FaceFps, 3720},
        {"Size", L::Size, FrameImage::Size, 3724},
    };
    for (const Block& b : blocks) {
        EXPECT_EQ(b.app, b.want) << b.name;
        // The app's offsets are int and the tracker's are std::size_t, so the expected value is
        // cast to keep the comparison unsigned on both sides.
        EXPECT_EQ(b.tracker, static_cast<std::size_t>(b.want)) << b.name;
    }
}

TEST(NativeTrackingFlags, ValuesAndHas) {
    struct Row {
        NativeTrackingFlags flag;
        std::uint32_t trackerSide;
        std::uint32_t want;
    };
    using F = NativeTrackingFlags;
    // Every flag is a single bit. The step from 1024 to 4096 leaves out 2048, which is a separate
    // constant and not a member of the enum; it is checked after the loop.
    const std::vector<Row> rows = {
        {F::Running, FrameImage::FlagRunning, 1},
        {F::CameraFrame, FrameImage::FlagCameraFrame, 2},
        {F::FaceSupported, FrameImage::FlagFaceSupported, 4},
        {F::FaceTracked, FrameImage::FlagFaceTracked, 8},
        {F::MediaPipeReady, FrameImage::FlagMediaPipeReady, 16},
        {F::PoseTracked, FrameImage::FlagPoseTracked, 32},
        {F::LeftHandTracked, FrameImage::FlagLeftHandTracked, 64},
        {F::RightHandTracked, FrameImage::FlagRightHandTracked, 128},
        {F::PreviewReady, FrameImage::FlagPreviewReady, 256},
        {F::Paused, FrameImage::FlagPaused, 512},
        {F::MediaPipeFaceLandmarks, FrameImage::FlagMediaPipeFaceLandmarks, 1024},
        {F::FaceFromFaceRig, FrameImage::FlagFaceFromFaceRig, 4096},
        {F::FaceRigLoading, FrameImage::FlagFaceRigLoading, 8192},
        {F::FaceRigReady, FrameImage::FlagFaceRigReady, 16384},
        {F::FaceRigFailed, FrameImage::FlagFaceRigFailed, 32768},
        {F::Error, FrameImage::FlagError, 2147483648u},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(static_cast<std::uint32_t>(r.flag), r.want);
        EXPECT_EQ(r.trackerSide, r.want);
    }
    EXPECT_EQ(ComparisonWeightsValid, 2048u);
    EXPECT_EQ(FrameImage::FlagComparisonWeights, 2048u);

    NativeFrameInfo info;
    // The values sit on both sides of the top bit: 0x7FFFFFFF has every bit but Error, 0x80000000
    // has Error alone. The shift must be on an unsigned value so that it yields exactly 0 or 1.
    for (std::uint32_t flags : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        info.Flags = flags;
        // None has no bits to share, so Has answers false even when all flags are set.
        EXPECT_FALSE(info.Has(F::None)) << flags;
        EXPECT_EQ(info.Has(F::Error), (flags >> 31) == 1u) << flags;
    }
    // 32 | 128 is 160, pose and right hand. Asking for both hands tests 64 | 128 = 192, and 160 &
    // 192 leaves 128, so one tracked hand is enough. A caller that needs both hands has to ask
    // twice.
    info.Flags = 32 | 128;
    EXPECT_TRUE(info.Has(F::PoseTracked));
    EXPECT_FALSE(info.Has(F::LeftHandTracked));
    EXPECT_TRUE(info.Has(F::LeftHandTracked | F::RightHandTracked)) << "any shared bit";
}

// Values just outside the named ones, such as -8 and 1 for results or 0 and 7 for orientations,
// must print as plain decimal numbers, so an unknown code stays readable.
TEST(NativeEnums, NamesPrintAsMembersElseNumbers) {
    const std::vector<std::pair<int, std::string>> results = {
        {0, "Ok"},           {-1, "InvalidArguments"},
        {-2, "MediaPipeSdkMissing"}, {-3, "ModelMissing"},
        {-4, "HolisticInitializationFailed"}, {-5, "Reserved"},
        {-6, "FaceTrackingUnsupported"}, {-7, "CameraPermissionDenied"},
        {-8, "-8"},          {1, "1"},
    };
    for (const auto& [value, name] : results) EXPECT_EQ(ToString(static_cast<NativeStartResult>(value)), name);
    const std::vector<std::pair<int, std::string>> orientations = {
        {1, "Portrait"}, {2, "PortraitUpsideDown"}, {3, "LandscapeLeft"}, {4, "LandscapeRight"}, {0, "0"}, {7, "7"}};
    for (const auto& [value, name] : orientations)
        EXPECT_EQ(ToString(static_cast<NativeDisplayOrientation>(value)), name);
}

TEST(NativeTrackingFrame, NewFrameIsZeroAndTransformReadsColumnAfterColumn) {
    NativeTrackingFrame frame;
    EXPECT_EQ(frame.Info.FrameSequence, 0u);
    EXPECT_EQ(frame.Info.PoseSequence + frame.Info.HandSequence + frame.Info.FaceSequence, 0u);
    EXPECT_EQ(frame.Info.Flags, 0u);
    // Index 32 is the last of 33 pose landmarks, and 51 and 15 below are likewise the last
    // elements of their arrays, so zeroing that stops early would show here.
    EXPECT_EQ(frame.PoseWorld[32].Presence, 0.0f);
    EXPECT_EQ(frame.FaceBlendShapes[51], 0.0f);
    EXPECT_EQ(frame.FaceTransform[15], 0.0f);

    // Each element holds its own index, so a matrix entry tells which array element it was read
    // from: m(row, col) must be FaceTransform[col * 4 + row].
    for (int k = 0; k < 16; ++k) frame.FaceTransform[k] = static_cast<float>(k);
    const engine::Matrix4x4 m = frame.GetRawFaceTransform();
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(m(row, 0), static_cast<float>(row)) << "first column 0, 1, 2, 3";
        EXPECT_EQ(m(row, 3), static_cast<float>(12 + row)) << "last column 12 to 15";
    }
    // This entry tells the two reading orders apart: by columns it is element 4, by rows it would
    // be element 1.
    EXPECT_EQ(m(0, 1), 4.0f);

    const NativeLandmark l{1.5f, -2.0f, 3.25f, 0.5f, 0.75f};
    EXPECT_EQ(l.Position(), engine::Vector3(1.5f, -2.0f, 3.25f));
}

TEST(NativeHolisticConstants, NamesAreTheSchemaArray) {
    // Comparing addresses proves that both names refer to one array; an equal copy would fail. The
    // first and last names then pin the ends of its order.
    EXPECT_EQ(&NativeHolisticConstants::FaceBlendShapeNames, &Tolvane::FaceBlendShapeSchema::Names);
    EXPECT_EQ(NativeHolisticConstants::FaceBlendShapeNames.front(), "EyeBlinkLeft");
    EXPECT_EQ(NativeHolisticConstants::FaceBlendShapeNames.back(), "TongueOut");
}

}  // namespace

// Holistic frame datagrams of the developer UDP source: exact lengths by version and flags, rejected
// versions and magics, where every block lands, the aspect rule and non-finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pmp_datagram_builder.hpp"
#include "tracking/preview_chunk_reassembler.hpp"
#include "tracking/python_media_pipe_frame.hpp"

namespace Tolvane {
namespace {

using namespace pmptest;
using Drop = PythonFrameDrop;

// Block sizes in bytes, from the wire layout: 132, 132, 1404, 63, 63, 52, 16 and 2 floats.
constexpr int kPoseBytes = 528, kFaceBytes = 5616, kHandBytes = 252, kBlendBytes = 208, kTransformBytes = 64,
              kSizeBytes = 8;

Drop Decode(const std::vector<std::uint8_t>& d, PythonMediaPipeFrame& out) {
    return DecodePythonMediaPipeFrame(d, out);
}

TEST(PythonMediaPipeFrame, LengthVersionAndMagicRules) {
    struct Case {
        const char* name;
        std::string magic;
        std::uint16_t version;
        std::uint16_t flags;
        int bodyBytes;  // zero bytes after the header
        Drop expected;
    };
    const Case cases[] = {
        {"v2 pose+world+size: 20 + 528 + 528 + 8 = 1084", "PMP1", 2, kPose | kWorld | kSize,
         2 * kPoseBytes + kSizeBytes, Drop::None},
        {"one byte short (1083)", "PMP1", 2, kPose | kWorld | kSize, 2 * kPoseBytes + kSizeBytes - 1, Drop::Truncated},
        {"one byte over (1085)", "PMP1", 2, kPose | kWorld | kSize, 2 * kPoseBytes + kSizeBytes + 1,
         Drop::TrailingBytes},
        {"v1 blendshape flag carries no block", "PMP1", 1, kBlend, 0, Drop::None},
        {"v1 must not contain the v2 blocks", "PMP1", 1, kBlend, kBlendBytes, Drop::TrailingBytes},
        {"v1 every flag: only the five geometry blocks", "PMP1", 1, 0x1FF,
         2 * kPoseBytes + kFaceBytes + 2 * kHandBytes, Drop::None},
        {"v2 every flag", "PMP1", 2, 0x1FF,
         2 * kPoseBytes + kFaceBytes + 2 * kHandBytes + kBlendBytes + kTransformBytes + kSizeBytes, Drop::None},
        {"unknown flag bits are ignored", "PMP1", 2, 0xFE00, 0, Drop::None},
        {"header only", "PMP1", 2, 0, 0, Drop::None},
        {"version 3", "PMP1", 3, 0, 0, Drop::BadVersion},
        {"version 0", "PMP1", 0, 0, 0, Drop::BadVersion},
        {"other magic", "PMP2", 2, 0, 0, Drop::BadMagic},
        {"a 20-byte ORVP datagram is tried as a frame", "ORVP", 4, 0, 0, Drop::BadMagic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = FrameHeader(c.version, c.flags, 7, 1, c.magic);
        d.Zeros(static_cast<std::size_t>(c.bodyBytes));
        PythonMediaPipeFrame out;
        EXPECT_EQ(Decode(d.b, out), c.expected);
    }
    PythonMediaPipeFrame out;
    for (std::size_t n : {0u, 4u, 19u}) {
        std::vector<std::uint8_t> shortOne(n, 'P');
        EXPECT_EQ(Decode(shortOne, out), Drop::TooShort) << n;
    }
}

TEST(PythonMediaPipeFrame, EveryBlockLandsInItsField) {
    // Each block holds base + index so a misplaced offset shows as a wrong value.
    Bytes d = FrameHeader(2, 0x1FF, 0xDEADBEEFu, -0x0123456789ABCDEFLL);
    d.Series(132, 1000).Series(132, 2000).Series(1404, 10000).Series(63, 3000).Series(63, 4000);
    d.Series(52, 5000).Series(16, 6000).F32(640.0f).F32(480.0f);
    PythonMediaPipeFrame f;
    ASSERT_EQ(Decode(d.b, f), Drop::None);
    EXPECT_EQ(f.sequence, 0xDEADBEEFu);
    EXPECT_EQ(f.timestampMicroseconds, -0x0123456789ABCDEFLL);
    EXPECT_EQ(f.pose[0], 1000.0f);
    EXPECT_EQ(f.pose[130], 1130.0f);
    EXPECT_EQ(f.pose[131], 1.0f);  // visibilities are clamped to 0..1
    EXPECT_EQ(f.poseWorld[0], 2000.0f);
    EXPECT_EQ(f.poseWorld[3], 1.0f);
    EXPECT_EQ(f.face[1403], 11403.0f);
    EXPECT_EQ(f.leftHand[62], 3062.0f);
    EXPECT_EQ(f.rightHand[0], 4000.0f);
    EXPECT_EQ(f.faceBlendShapes[51], 5051.0f);
    EXPECT_EQ(f.faceTransform[1], 6001.0f);  // row after row: element (0, 1) is the second value
    EXPECT_FLOAT_EQ(f.yAspect, 0.75f);
    EXPECT_TRUE(f.faceFromFaceRig);

    HolisticFrame view;
    f.BindTo(view);
    EXPECT_EQ(view.sequence, 0xDEADBEEFu);
    EXPECT_EQ(view.pose.size(), 132u);
    EXPECT_EQ(view.face.size(), 1404u);
    EXPECT_EQ(view.faceBlendShapes.size(), 52u);
    EXPECT_EQ(view.faceTransform.size(), 16u);
    EXPECT_EQ(view.pose.data(), f.pose.data());  // views, so the router mirrors the frame's own storage

    // Only the world pose and the right hand: everything else is absent, and the right hand follows the
    // world pose directly.
    Bytes sparse = FrameHeader(1, kWorld | kRight);
    sparse.Series(132, 2000).Series(63, 4000);
    ASSERT_EQ(Decode(sparse.b, f), Drop::None);
    f.BindTo(view);
    EXPECT_TRUE(view.pose.empty());
    EXPECT_TRUE(view.face.empty());
    EXPECT_TRUE(view.leftHand.empty());
    EXPECT_TRUE(view.faceBlendShapes.empty());
    EXPECT_TRUE(view.faceTransform.empty());
    ASSERT_EQ(view.rightHand.size(), 63u);
    EXPECT_EQ(view.rightHand[0], 4000.0f);
    EXPECT_EQ(view.yAspect, 0.0f);
}

TEST(PythonMediaPipeFrame, FaceRigFlagCountsOnlyWithBlendshapes) {
    struct Case {
        std::uint16_t version, flags;
        int bodyBytes;
        bool expected;
    };
    const Case cases[] = {
        {2, kBlend | kFaceRig, kBlendBytes, true},
        {2, kBlend, kBlendBytes, false},
        {2, kFaceRig, 0, false},
        {1, kBlend | kFaceRig, 0, false},  // v1: no blendshape block, so no face-rig weights
    };
    for (const Case& c : cases) {
        Bytes d = FrameHeader(c.version, c.flags);
        d.Zeros(static_cast<std::size_t>(c.bodyBytes));
        PythonMediaPipeFrame f;
        ASSERT_EQ(Decode(d.b, f), Drop::None);
        EXPECT_EQ(f.faceFromFaceRig, c.expected) << c.version << " " << c.flags;
        EXPECT_EQ(f.hasFaceBlendShapes, c.bodyBytes > 0);
    }
}

TEST(PythonMediaPipeFrame, AspectNeedsBothSidesPositive) {
    struct Case {
        float width, height, expected;
    };
    const Case cases[] = {
        {640, 480, 0.75f}, {480, 640, 4.0f / 3.0f}, {0, 480, 0}, {640, 0, 0}, {-640, 480, 0},
        {1e-38f, 1e6f, 0},  // the quotient overflows: not a usable aspect
    };
    for (const Case& c : cases) {
        Bytes d = FrameHeader(2, kSize);
        d.F32(c.width).F32(c.height);
        PythonMediaPipeFrame f;
        ASSERT_EQ(Decode(d.b, f), Drop::None);
        EXPECT_FLOAT_EQ(f.yAspect, c.expected) << c.width << " x " << c.height;
    }
}

TEST(PythonMediaPipeFrame, ANonFiniteFloatInAnyBlockDropsTheDatagram) {
    // v2 with every block: byte offsets of the first float of each block, and of the last float.
    const int kFloats = 132 + 132 + 1404 + 63 + 63 + 52 + 16 + 2;
    const int firsts[] = {0, 132, 264, 1668, 1731, 1794, 1846, 1862, kFloats - 1};
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int at : firsts) {
        for (float v : bad) {
            Bytes d = FrameHeader(2, 0x1FF);
            for (int i = 0; i < kFloats; ++i) d.F32(i == at ? v : 0.5f);
            PythonMediaPipeFrame f;
            EXPECT_EQ(Decode(d.b, f), Drop::NonFinite) << "float " << at << " = " << v;
        }
    }
    // Finite values beyond the input bound would overflow the solvers' sums: dropped the same way. The
    // bound itself and denormals pass.
    struct Case {
        float value;
        Drop expected;
    };
    const Case finite[] = {
        {std::numeric_limits<float>::max(), Drop::OutOfRange},
        {-3e38f, Drop::OutOfRange},
        {1.5e6f, Drop::OutOfRange},
        {1e6f, Drop::None},
        {-1e6f, Drop::None},
        {std::numeric_limits<float>::denorm_min(), Drop::None},
    };
    for (const Case& c : finite) {
        for (int at : firsts) {
            Bytes d = FrameHeader(2, 0x1FF);
            for (int i = 0; i < kFloats; ++i) d.F32(i == at ? c.value : 0.5f);
            PythonMediaPipeFrame f;
            EXPECT_EQ(Decode(d.b, f), c.expected) << "float " << at << " = " << c.value;
        }
    }
}

TEST(PythonMediaPipeFrame, OnlyLongerThanTheHeaderOrvpDatagramsAreChunks) {
    EXPECT_FALSE(IsPreviewChunkDatagram(Chunk(1, 0, 1, {})));  // exactly 20 bytes
    EXPECT_TRUE(IsPreviewChunkDatagram(Chunk(1, 0, 1, {0xFF})));
    EXPECT_FALSE(IsPreviewChunkDatagram(Chunk(1, 0, 1, {0xFF}, 4, 0, 0, "ORVX")));
    EXPECT_FALSE(IsPreviewChunkDatagram(FrameHeader(2, 0).b));
}

}  // namespace
}  // namespace Tolvane

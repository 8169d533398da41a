// Decoding of the developer full-body datagrams: exact lengths, versions and prefixes, the caps on hands,
// face vertices and weights, non-finite floats anywhere, and the face topology's index checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orv_datagram_builder.hpp"
#include "tracking/orv_datagram.hpp"

namespace {

using namespace Orvat::AModeNative;
using PythonUdp::DatagramType;
using PythonUdp::Drop;
using orvtest::Bytes;
using orvtest::FrameFields;

// The span points into the vector of `d`, so `d` must outlive it. A temporary Bytes passed
// straight into a decode call is fine, since it lives until the end of the full expression.
std::span<const std::uint8_t> View(const Bytes& d) { return d.b; }

Drop Decode(const Bytes& d, PythonUdp::DecodedFrame& out) { return PythonUdp::DecodeFrame(View(d), out); }

class OrvFrameDecode : public ::testing::Test {
protected:
    // gtest builds a new fixture for each TEST_F, so every test starts with a fresh frame. Decodes
    // within one test reuse this object, so what an earlier call wrote may still be in it.
    std::unique_ptr<PythonUdp::DecodedFrame> out = std::make_unique<PythonUdp::DecodedFrame>();
};

TEST(OrvClassify, PrefixTypeAndMinimumLength) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view bytes;  // sv literals keep their NUL bytes
        DatagramType type;
    };
    // Eight bytes are the least that classify: the four prefix characters, the version and one
    // more 16-bit field. The same ORV1 prefix with 7 bytes gives None, and the prefix comparison
    // is case sensitive.
    const Case cases[] = {
        {"ORV1\x04\x00\x00\x00"sv, DatagramType::Frame},
        {"ORVF\x04\x00\x00\x00"sv, DatagramType::FaceTopology},
        {"ORVP\x04\x00\x00\x00"sv, DatagramType::PreviewChunk},
        {"ORV1\x04\x00\x00"sv, DatagramType::None},  // 7 bytes
        {"ORVX\x04\x00\x00\x00"sv, DatagramType::None},
        {"orv1\x04\x00\x00\x00"sv, DatagramType::None},
        {"PMP1\x04\x00\x00\x00"sv, DatagramType::None},
        {""sv, DatagramType::None},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(PythonUdp::Classify(bytes), c.type) << "datagram of " << bytes.size() << " bytes";
    }
}

// Sizes worked out from the layout: 68 header bytes, 4 bytes per float, 1 byte hand count, 2 bytes
// vertex and weight counts. One byte more or less is always dropped.
TEST_F(OrvFrameDecode, EveryBlockMustEndExactly) {
    struct Case {
        const char* name;
        FrameFields fields;
        std::size_t size;
    };
    // Applies an edit to default FrameFields, so each case states only what differs from a bare
    // header.
    auto fields = [](auto edit) {
        FrameFields s;
        edit(s);
        return s;
    };
    // The header is 4 prefix + 2 version + 2 flags + 4 sequence + 8 timestamp + 10 floats (40) +
    // two 32-bit sizes (8) = 68 bytes. The sizes are written out here instead of taken from the
    // builder, so the two check each other.
    const Case cases[] = {
        {"header only", FrameFields{}, 68},
        {"pose", fields([](FrameFields& s) { s.pose = true; }), 68 + (1665 + 1110) * 4},
        {"one hand", fields([](FrameFields& s) { s.hands = 1; }), 68 + 1 + 128 * 4},
        {"no hands", fields([](FrameFields& s) { s.hands = 0; }), 68 + 1},
        {"face of 3", fields([](FrameFields& s) { s.faceVertices = 3; }), 68 + 2 + 6 * 4},
        {"52 weights", fields([](FrameFields& s) { s.blendshapes = 52; }), 68 + 2 + 52 * 4},
        {"keypoints", fields([](FrameFields& s) { s.keypoints = true; }), 68 + 51 * 4},
        {"pose landmarks", fields([](FrameFields& s) { s.mpPose = true; }), 68 + 165 * 4},
        {"all", fields([](FrameFields& s) {
             // With everything present: 68 + 11100 pose + 1025 hands + 82 face + 214 weights + 204
             // keypoints + 660 landmarks = 13353 bytes. Two different counts of floats per item
             // matter here: a vertex takes two, a weight one.
             s.pose = true;
             s.hands = 2;
             s.faceVertices = 10;
             s.blendshapes = 53;
             s.keypoints = true;
             s.mpPose = true;
         }),
         68 + 2775 * 4 + 1 + 256 * 4 + 2 + 20 * 4 + 2 + 53 * 4 + 51 * 4 + 165 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes d = orvtest::Frame(c.fields);
        // A wrong size here means the builder is off, not the decoder. The ASSERT then leaves the
        // whole test, because the length checks below would prove nothing.
        ASSERT_EQ(d.b.size(), c.size);
        EXPECT_EQ(Decode(d, *out), Drop::None);

        // The flags still announce the same blocks, so the spare byte can only be noticed by
        // comparing the end of the last block with the datagram size.
        Bytes longer = d;
        longer.U8(0);
        EXPECT_EQ(Decode(longer, *out), Drop::BadLength);
        // What the cut removes depends on the case: the header-only datagram falls to 67 bytes,
        // and the one with zero hands loses its count byte.
        Bytes shorter = d;
        shorter.b.pop_back();
        EXPECT_EQ(Decode(shorter, *out), Drop::BadLength);
    }
}

TEST_F(OrvFrameDecode, HeaderFieldsAndBlocksLandInPlace) {
    FrameFields s;
    // Four different bytes with the top bit set show a swapped byte order. The timestamp below is
    // negative and larger in magnitude than 2^32, so reading only 32 bits of it would show as
    // well.
    s.sequence = 0xA1B2C3D4u;
    s.timestampUs = -5'000'123'456LL;
    s.width = 1280;
    s.height = 720;
    s.pose = true;
    s.hands = 1;
    s.faceVertices = 2;
    s.blendshapes = 3;
    s.keypoints = true;
    s.mpPose = true;
    s.modelsReady = true;
    ASSERT_EQ(Decode(orvtest::Frame(s), *out), Drop::None);
    const auto& f = *out;
    EXPECT_EQ(f.Sequence, 0xA1B2C3D4u);
    EXPECT_EQ(f.TimestampUs, -5'000'123'456LL);
    // The sum is 127. Bit 128, the face rig flag, stays clear because faceFromFaceRig was not set.
    EXPECT_EQ(f.Flags, 1 + 2 + 4 + 8 + 16 + 32 + 64);
    EXPECT_TRUE(f.ModelsReady());
    EXPECT_FALSE(f.FaceFromFaceRig());
    // The ten header floats count up from 1, so the expected value is the field's position: the
    // fifth is TotalMs, 6 to 9 are the box corners and the tenth is Conf.
    EXPECT_EQ(f.CameraFps, 1.0f);
    EXPECT_EQ(f.TotalMs, 5.0f);
    EXPECT_EQ(f.BoxX1, 6.0f);
    EXPECT_EQ(f.BoxY2, 9.0f);
    EXPECT_EQ(f.Conf, 10.0f);
    EXPECT_EQ(f.FrameWidth, 1280);
    EXPECT_EQ(f.FrameHeight, 720);
    EXPECT_TRUE(f.HasJoints);
    // First and last elements are enough to pin a block: 1665 floats from 10000 end at 11664, and
    // the 1110 that follow from 20000 end at 21109. A shift by one float would change them.
    EXPECT_EQ(f.Joints3D[0], 10000.0f);
    EXPECT_EQ(f.Joints3D[1664], 11664.0f);
    EXPECT_EQ(f.Joints2D[1109], 21109.0f);
    EXPECT_EQ(f.HandCount, 1);
    EXPECT_EQ(f.Hands[127], 30127.0f);
    EXPECT_EQ(f.FaceVertexCount, 2);
    EXPECT_EQ(f.FaceUV[3], 3.0f);
    EXPECT_TRUE(f.HasFaceBlendshapes);
    EXPECT_EQ(f.FaceBlendshapeCount, 3);
    EXPECT_EQ(f.FaceBlendshapes[2], 40002.0f);
    EXPECT_EQ(f.Keypoints[50], 50050.0f);
    // Landmarks take five floats each, so index 162 is 32 * 5 + 2, the third coordinate of the
    // last one. The next two were sent as 60163 and 60164.
    EXPECT_EQ(f.MpPose[162], 60162.0f);
    EXPECT_EQ(f.MpPose[163], 1.0f);  // visibility and presence are clamped to 0..1
    EXPECT_EQ(f.MpPose[164], 1.0f);
}

TEST_F(OrvFrameDecode, AbsentBlocksReadAsAbsent) {
    FrameFields s;
    // This sets a flag bit that has no block of its own, so the datagram is still 68 bytes and the
    // bit must be readable without any face data.
    s.faceFromFaceRig = true;
    ASSERT_EQ(Decode(orvtest::Frame(s), *out), Drop::None);
    EXPECT_FALSE(out->HasJoints);
    EXPECT_FALSE(out->HasHands);
    EXPECT_EQ(out->HandCount, 0);
    EXPECT_FALSE(out->HasFace);
    EXPECT_EQ(out->FaceVertexCount, 0);
    EXPECT_FALSE(out->HasFaceBlendshapes);
    EXPECT_FALSE(out->HasKeypoints);
    EXPECT_FALSE(out->HasMpPose);
    EXPECT_TRUE(out->FaceFromFaceRig());
}

TEST_F(OrvFrameDecode, ThreeHandsAreReadAndTwoKept) {
    FrameFields s;
    // The third hand's 512 bytes must be consumed even though they are not stored, or the exact
    // length check would drop the datagram.
    s.hands = 3;
    ASSERT_EQ(Decode(orvtest::Frame(s), *out), Drop::None);
    EXPECT_TRUE(out->HasHands);
    EXPECT_EQ(out->HandCount, 2);
    EXPECT_EQ(out->Hands[0], 30000.0f);
    EXPECT_EQ(out->Hands[128], 31000.0f);
    EXPECT_EQ(out->Hands[255], 31127.0f);
}

TEST_F(OrvFrameDecode, WeightsCountOnlyFromOneToFiftyThree) {
    struct Case {
        int count;
        bool used;
    };
    // At 0 and 54 the datagram is still accepted but the weights are ignored as a whole. This
    // differs from hands and vertices, where the surplus is cut off and the rest kept.
    for (const Case c : {Case{0, false}, Case{1, true}, Case{52, true}, Case{53, true}, Case{54, false}}) {
        SCOPED_TRACE(c.count);
        FrameFields s;
        s.blendshapes = c.count;
        ASSERT_EQ(Decode(orvtest::Frame(s), *out), Drop::None);
        EXPECT_EQ(out->HasFaceBlendshapes, c.used);
        EXPECT_EQ(out->FaceBlendshapeCount, c.used ? c.count : 0);
    }
}

TEST_F(OrvFrameDecode, FaceVerticesBeyondTheCapacityAreReadButNotKept) {
    FrameFields s;
    // One vertex over the limit: 8194 floats arrive and 8192 are kept. The series starts at 0, so
    // the last kept value equals its index, 8191.
    s.faceVertices = 4097;
    ASSERT_EQ(Decode(orvtest::Frame(s), *out), Drop::None);
    EXPECT_EQ(out->FaceVertexCount, 4096);
    EXPECT_EQ(out->FaceUV[8191], 8191.0f);
}

TEST_F(OrvFrameDecode, AnyNonFiniteFloatDropsTheDatagram) {
    FrameFields s;
    s.pose = true;
    s.hands = 3;  // the third hand is read but not kept: its floats count too
    s.blendshapes = 54;  // read but ignored: counts too
    s.keypoints = true;
    const Bytes clean = orvtest::Frame(s);
    ASSERT_EQ(Decode(clean, *out), Drop::None);

    // The pose block puts the hand count at byte 11168. Three hands of 512 bytes after that byte
    // put the weight count at 12705 and the first weight at 12707.
    const std::size_t hands = 68 + 2775 * 4;  // hand count byte
    const std::size_t blend = hands + 1 + 3 * 512;
    struct Case {
        const char* where;
        std::size_t at;
    };
    // Offset 20 is where the ten header floats begin, and 56 is the tenth of them (20 + 9 * 4).
    // The others fall on block ends and on values that are read but not kept, where a check of
    // stored data alone would miss them.
    const Case cases[] = {
        {"camera fps", 20},
        {"detector confidence", 56},
        {"first joint", 68},
        {"last 2D joint", 68 + 2774 * 4},
        {"filler of the first hand", hands + 1 + 127 * 4},
        {"third hand", hands + 1 + 2 * 512 + 8},
        {"54th weight", blend + 2 + 53 * 4},
        {"last keypoint", blend + 2 + 54 * 4 + 50 * 4},
    };
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const Case& c : cases) {
        for (float v : bad) {
            SCOPED_TRACE(std::string(c.where) + " = " + std::to_string(v));
            // A new copy for each value, so exactly one float is bad in every decode.
            Bytes d = clean;
            orvtest::PutF32(d, c.at, v);
            EXPECT_EQ(Decode(d, *out), Drop::NonFinite);
        }
        // A finite value beyond the input bound would overflow the solvers' sums: a bad value.
        for (float v : {3e38f, -1.5e6f}) {
            SCOPED_TRACE(std::string(c.where) + " = " + std::to_string(v));
            Bytes d = clean;
            orvtest::PutF32(d, c.at, v);
            // Out-of-range values report a different reason than NaN and infinity. The negative
            // case shows that the bound applies to the magnitude.
            EXPECT_EQ(Decode(d, *out), Drop::BadValue);
        }
    }
}

TEST_F(OrvFrameDecode, WrongVersionPrefixOrFrameSizeIsDropped) {
    FrameFields v3;
    v3.version = 3;
    EXPECT_EQ(Decode(orvtest::Frame(v3), *out), Drop::BadVersion);
    FrameFields v5;
    v5.version = 5;
    EXPECT_EQ(Decode(orvtest::Frame(v5), *out), Drop::BadVersion);

    // These 18 bytes are also shorter than a frame header, so NotOrv rather than BadLength shows
    // that the prefix is judged before the length.
    Bytes topology = orvtest::Topology(1, {0, 1, 2});
    EXPECT_EQ(Decode(topology, *out), Drop::NotOrv);

    Bytes shortHeader;
    // Prefix, version and flags are valid, but the 20 bytes end just where the header floats would
    // start.
    shortHeader.Raw("ORV1").U16(4).U16(0).U32(1).I64(0);
    EXPECT_EQ(Decode(shortHeader, *out), Drop::BadLength);

    FrameFields negative;
    negative.width = -1;
    EXPECT_EQ(Decode(orvtest::Frame(negative), *out), Drop::BadValue);
}

// --- face topology ---

TEST(OrvTopologyDecode, KindAndIndices) {
    struct Case {
        std::uint16_t kind;
        FaceIndexKind expected;
    };
    // Only kind 1 means triangles; other values fall back to edges instead of dropping the
    // datagram. Three indices are accepted for edges too, so the decoder does not require whole
    // pairs.
    for (const Case c : {Case{1, FaceIndexKind::Triangles}, Case{2, FaceIndexKind::Edges},
                         Case{0, FaceIndexKind::Edges}, Case{7, FaceIndexKind::Edges}}) {
        PythonUdp::FaceTopology out;
        ASSERT_EQ(PythonUdp::DecodeFaceTopology(View(orvtest::Topology(c.kind, {0, 4095, 17})), out), Drop::None);
        EXPECT_EQ(out.Kind, c.expected) << "kind " << c.kind;
        EXPECT_EQ(out.Indices, (std::vector<std::int16_t>{0, 4095, 17}));
    }
    PythonUdp::FaceTopology empty;
    EXPECT_EQ(PythonUdp::DecodeFaceTopology(View(orvtest::Topology(1, {})), empty), Drop::None);
    EXPECT_TRUE(empty.Indices.empty());
}

TEST(OrvTopologyDecode, BadDatagramsAreDropped) {
    PythonUdp::FaceTopology out;
    auto decode = [&](const Bytes& d) { return PythonUdp::DecodeFaceTopology(View(d), out); };

    EXPECT_EQ(decode(orvtest::Topology(1, {0, 1, 2}, 3)), Drop::BadVersion);
    // 4095 passed in the test above, so 4096 is the first index too high. This matches the 4096
    // vertices a decoded frame keeps.
    EXPECT_EQ(decode(orvtest::Topology(1, {0, 4096})), Drop::BadValue);
    EXPECT_EQ(decode(orvtest::Topology(1, {-1, 2})), Drop::BadValue);

    Bytes extra = orvtest::Topology(1, {0, 1});
    extra.U8(0);
    EXPECT_EQ(decode(extra), Drop::BadLength);
    Bytes missing = orvtest::Topology(1, {0, 1});
    missing.b.pop_back();
    EXPECT_EQ(decode(missing), Drop::BadLength);

    // A count near 2^32 with a few bytes: a length mismatch, not a huge allocation.
    Bytes huge;
    // Twice this count is 8589934590 bytes, while only 4 follow the 12-byte header.
    huge.Raw("ORVF").U16(4).U16(1).U32(0xFFFFFFFFu).I16(1).I16(2);
    EXPECT_EQ(decode(huge), Drop::BadLength);
    Bytes wrapped;  // 2 * 0x80000001 wraps to 2 in 32 bits
    // The datagram has 14 bytes. A 32-bit product would give 12 + 2 = 14 and match exactly, so the
    // expected size has to be computed in a wider type.
    wrapped.Raw("ORVF").U16(4).U16(1).U32(0x80000001u).I16(1);
    EXPECT_EQ(decode(wrapped), Drop::BadLength);

    Bytes shortHeader;
    shortHeader.Raw("ORVF").U16(4).U16(1).U16(0);  // 10 bytes
    EXPECT_EQ(decode(shortHeader), Drop::BadLength);
}

TEST(OrvTopology, IndicesAreCheckedAgainstTheFrameVertexCount) {
    // The arguments are a start and a count into FaceIndices. The range must lie inside the list,
    // and each index in it must be below FaceVertexCount.
    NativeTrackingFrame frame;
    frame.FaceIndices = {0, 1, 2, 2, 3, 4};
    frame.FaceVertexCount = 4;
    EXPECT_TRUE(PythonUdp::FaceIndicesInRange(frame, 0, 3));
    EXPECT_TRUE(PythonUdp::FaceIndicesInRange(frame, 1, 3));   // 1, 2, 2
    EXPECT_FALSE(PythonUdp::FaceIndicesInRange(frame, 3, 3));  // 4 is not below 4 vertices
    EXPECT_FALSE(PythonUdp::FaceIndicesInRange(frame, 4, 3));  // runs past the indices
    EXPECT_FALSE(PythonUdp::FaceIndicesInRange(frame, 7, 0));  // starts past the end
    // An empty range starting exactly at the end (6 of 6) is valid, while the start at 7 above is
    // not, even with a count of zero.
    EXPECT_TRUE(PythonUdp::FaceIndicesInRange(frame, 6, 0));
    // With no vertices even index 0 is out of range, so stale indices cannot be used with a frame
    // that has no face.
    frame.FaceVertexCount = 0;
    EXPECT_FALSE(PythonUdp::FaceIndicesInRange(frame, 0, 1));
}

}  // namespace

// The developer sender's full-body mode: the performer's skeleton becomes SMPL-X joints in the camera's
// millimetres, with a face grid and its topology, and a short run over loopback delivers frames,
// topology and previews a receiver can decode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <vector>

#include "orv_mode.hpp"
#include "platform/engine/image_conversion.hpp"
#include "platform/net/udp_socket.hpp"
#include "tracking/amode_constants.hpp"
#include "tracking/orv_datagram.hpp"
#include "tracking/preview_chunk_reassembler.hpp"

namespace devsender::orv {
namespace {

using namespace Orvat::AModeNative;
using engine::HumanBodyBones;

constexpr int kFirst = 179, kLast = 220;

class OrvModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!performer.ok()) GTEST_SKIP() << "default avatar not found (TOLVANE_ASSET_DIR)";
        performer.SetCamera(FullBodyCamera());
    }
    android::SyntheticPerformer performer;
    std::unique_ptr<PythonUdp::DecodedFrame> decoded = std::make_unique<PythonUdp::DecodedFrame>();
};

TEST_F(OrvModeTest, SkeletonBecomesSmplxJointsInCameraMillimetres) {
    OrvDatagramSource source(performer);
    const double t = 2.25;
    ASSERT_EQ(PythonUdp::DecodeFrame(source.Frame(t, 5), *decoded), PythonUdp::Drop::None);
    const PythonUdp::DecodedFrame& f = *decoded;
    EXPECT_EQ(f.Sequence, 5u);
    EXPECT_EQ(f.TimestampUs, 2'250'000);
    EXPECT_EQ(f.Flags, 1 + 2 + 4 + 8 + 16 + 32);
    EXPECT_EQ(f.FrameWidth, 640);
    EXPECT_EQ(f.FrameHeight, 480);

    for (int j = 0; j < AModeConstants::JointCount; ++j) {
        if (j >= kFirst && j <= kLast) continue;
        ASSERT_EQ(f.Joints3D[j * 3] + f.Joints3D[j * 3 + 1] + f.Joints3D[j * 3 + 2], 0.0f) << "joint " << j;
    }

    // The pelvis from the skeleton through the mode's camera (at (0, 1.2, 2), looking along -z, not
    // mirrored): x right is world -x, y down is world -y, z away is world -z.
    android::PerformerSkeleton skeleton;
    performer.SkeletonAt(t, skeleton);
    const engine::Vector3 hips = skeleton.Position(HumanBodyBones::Hips);
    const float x = -hips.x * 1000.0f, y = -(hips.y - 1.2f) * 1000.0f, z = -(hips.z - 2.0f) * 1000.0f;
    EXPECT_NEAR(f.Joints3D[kFirst * 3], x, 0.5f);
    EXPECT_NEAR(f.Joints3D[kFirst * 3 + 1], y, 0.5f);
    EXPECT_NEAR(f.Joints3D[kFirst * 3 + 2], z, 0.5f);
    EXPECT_NEAR(f.Joints2D[kFirst * 2], 480.0f * x / z + 320.0f, 0.01f);
    EXPECT_NEAR(f.Joints2D[kFirst * 2 + 1], 480.0f * y / z + 240.0f, 0.01f);

    // Facing the camera, unmirrored: the performer's left hip is on the image's right; the head is above
    // (smaller y than) the pelvis; everything is about 2 m away.
    auto joint = [&](int block, int axis) { return f.Joints3D[(kFirst + block) * 3 + axis]; };
    EXPECT_GT(joint(1, 0), joint(2, 0));   // lhip, rhip
    EXPECT_LT(joint(15, 1), joint(0, 1));  // head, pelv
    for (int j = 0; j < AModeConstants::SmplxJointCount; ++j) EXPECT_NEAR(joint(j, 2), 2000.0f, 600.0f) << j;

    EXPECT_EQ(f.HandCount, 2);
    EXPECT_EQ(f.Hands[0], 0.0f);    // left
    EXPECT_EQ(f.Hands[128], 1.0f);  // right
    EXPECT_EQ(f.Hands[1], 1.0f);
    EXPECT_EQ(f.FaceVertexCount, OrvDatagramSource::FaceGridSide * OrvDatagramSource::FaceGridSide);
    ASSERT_TRUE(f.HasFaceBlendshapes);
    EXPECT_EQ(f.FaceBlendshapeCount, 53);
    EXPECT_EQ(f.FaceBlendshapes[0], 0.0f);  // "_neutral"
    android::PerformerPose pose;
    performer.PoseAt(t, pose);
    EXPECT_EQ(f.FaceBlendshapes[25], pose.face[17]);  // "jawOpen" is schema channel JawOpen
    EXPECT_TRUE(f.HasKeypoints);
    EXPECT_EQ(f.Keypoints[0], f.Joints2D[(kFirst + 27) * 2]);  // keypoint 0 is the nose
}

TEST_F(OrvModeTest, TopologyIsTrianglesOverTheFaceGrid) {
    OrvDatagramSource source(performer);
    PythonUdp::FaceTopology topology;
    ASSERT_EQ(PythonUdp::DecodeFaceTopology(source.Topology(), topology), PythonUdp::Drop::None);
    EXPECT_EQ(topology.Kind, FaceIndexKind::Triangles);
    const int side = OrvDatagramSource::FaceGridSide;
    EXPECT_EQ(topology.Indices.size(), static_cast<std::size_t>((side - 1) * (side - 1) * 6));
    for (std::int16_t i : topology.Indices) ASSERT_LT(i, side * side);
}

TEST_F(OrvModeTest, AShortRunDeliversFramesTopologyAndPreviews) {
    net::UdpSocket receiver;
    ASSERT_TRUE(receiver.Open(net::AddressFamily::IPv4));
    ASSERT_TRUE(receiver.Bind(*net::Endpoint::Parse("127.0.0.1", 0)));
    ASSERT_TRUE(receiver.SetReceiveTimeout(2000));
    OrvModeOptions options;
    options.target = *receiver.localEndpoint();
    options.seconds = 0.12;  // frames at 0, 1/30, 2/30 and 3/30 s; previews with the first and third
    options.previewEvery = 2;
    options.chunkBytes = 1000;
    std::atomic<bool> stop{false};
    std::ostringstream out, err;
    ASSERT_EQ(RunOrvMode(options, stop, out, err), 0) << err.str();

    int frames = 0, topologies = 0, previews = 0;
    Tolvane::PreviewChunkReassembler reassembler;
    std::vector<std::uint8_t> jpeg;
    std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);
    for (;;) {
        const net::ReceiveResult r = receiver.ReceiveFrom(std::span<std::uint8_t>(buffer));
        if (r.status != net::ReceiveStatus::Received) break;
        const std::span<const std::uint8_t> d(buffer.data(), r.bytes);
        switch (PythonUdp::Classify(d)) {
            case PythonUdp::DatagramType::Frame:
                frames += PythonUdp::DecodeFrame(d, *decoded) == PythonUdp::Drop::None;
                break;
            case PythonUdp::DatagramType::FaceTopology: ++topologies; break;
            case PythonUdp::DatagramType::PreviewChunk: {
                const auto c = Tolvane::DecodePreviewChunk(d);
                ASSERT_TRUE(c.ok());
                EXPECT_LE(c.chunk.payload.size(), 1000u);
                if (reassembler.Add(c.chunk, 0) == Tolvane::PreviewChunkOutcome::Completed) {
                    ++previews;
                    ASSERT_TRUE(reassembler.SwapCompleted(jpeg));
                }
                break;
            }
            default: ADD_FAILURE() << "unexpected datagram";
        }
        if (frames == 4 && previews == 2) break;
    }
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(topologies, 1);
    EXPECT_EQ(previews, 2);
    engine::Texture2D image(2, 2, engine::TextureFormat::RGB24, false);
    ASSERT_TRUE(engine::ImageConversion::LoadImage(image, jpeg));
    EXPECT_EQ(image.width(), 640);
    EXPECT_EQ(image.height(), 480);
}

TEST(OrvMode, RefusesNonLoopbackTargets) {
    OrvModeOptions options;
    options.target = *net::Endpoint::Parse("192.0.2.1", 5054);
    std::atomic<bool> stop{false};
    std::ostringstream out, err;
    EXPECT_EQ(RunOrvMode(options, stop, out, err), 1);
    EXPECT_NE(err.str().find("non-loopback"), std::string::npos);
}

}  // namespace
}  // namespace devsender::orv

// The developer sender's holistic mode: tracker frame images become upright frame datagrams, JPEGs
// become chunk datagrams, and a short run over loopback delivers frames and previews a receiver can
// decode.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/android/holistic_feed.hpp"
#include "platform/engine/image_conversion.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "platform/net/udp_socket.hpp"
#include "pmp_mode.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/preview_chunk_reassembler.hpp"
#include "tracking/python_media_pipe_frame.hpp"

namespace devsender::pmp {
namespace {

using android::FrameImage;
using Tolvane::PythonMediaPipeFrame;

// A frame image in landscape orientation 3 with a pose, a left hand and a face (from the face rig).
// Stored image landmarks are in the rotated frame: (a, b) stands for the upright (b, 1 - a). Values are
// dyadic so mirroring (1 - x) twice gives them back exactly.
std::vector<std::byte> Image() {
    // The vector starts zeroed, so whatever the lines below do not write stays 0, including the
    // right hand's tracked flag.
    std::vector<std::byte> image(FrameImage::Size);
    std::span<std::byte> s(image);
    FrameImage::Put<std::uint32_t>(s, FrameImage::Flags,
                                   FrameImage::FlagPoseTracked | FrameImage::FlagLeftHandTracked |
                                       FrameImage::FlagFaceTracked | FrameImage::FlagFaceFromFaceRig);
    FrameImage::Put<std::int32_t>(s, FrameImage::Orientation, 3);
    // This is the upright preview size, and its ratio 480 / 640 gives the yAspect of 0.75 that the
    // tests below expect.
    FrameImage::Put<std::int32_t>(s, FrameImage::PreviewWidth, 640);
    FrameImage::Put<std::int32_t>(s, FrameImage::PreviewHeight, 480);
    FrameImage::PutLandmark(s, FrameImage::PoseImage, 11, 0.25f, 0.375f, -0.1f, 0.9f, 1.0f);
    FrameImage::PutLandmark(s, FrameImage::PoseWorld, 11, 0.2f, 0.3f, -0.1f, 0.8f, 1.0f);
    FrameImage::PutLandmark(s, FrameImage::LeftHandImage, 0, 0.375f, 0.125f, 0.05f, 0.0f, 0.0f);
    // Slot 2 counts through the four stored points 13, 14, 133 and 362, so this one has to come
    // out at index 133 of the full face block.
    FrameImage::PutLandmark(s, FrameImage::FacePoints, 2, 0.5f, 0.25f, 0.01f, 1.0f, 1.0f);  // point 133
    // Every weight has its own value, so a shifted or swapped channel shows up: index 51 holds
    // 0.51.
    for (int i = 0; i < 52; ++i) FrameImage::Put<float>(s, FrameImage::BlendShapes + 4 * i, i / 100.0f);
    // Each element holds its own storage index, which makes a transposition visible: the second
    // column starts with 4.
    for (int i = 0; i < 16; ++i) FrameImage::Put<float>(s, FrameImage::FaceTransform + 4 * i, static_cast<float>(i));
    return image;
}

TEST(PmpMode, AFrameImageBecomesAnUprightFrame) {
    PythonMediaPipeFrame f;
    ASSERT_TRUE(FrameFromImage(Image(), f));
    EXPECT_TRUE(f.hasPose && f.hasPoseWorld && f.hasLeftHand && f.hasFace);
    EXPECT_FALSE(f.hasRightHand);
    // The stored (0.25, 0.375) turns into (y, 1 - x) = (0.375, 0.75). The hand's (0.375, 0.125)
    // becomes (0.125, 0.625) and the face point's (0.5, 0.25) becomes (0.25, 0.5) in the same way.
    EXPECT_FLOAT_EQ(f.pose[11 * 4], 0.375f);
    EXPECT_FLOAT_EQ(f.pose[11 * 4 + 1], 0.75f);
    EXPECT_FLOAT_EQ(f.pose[11 * 4 + 3], 0.9f);
    EXPECT_FLOAT_EQ(f.poseWorld[11 * 4], 0.2f);  // world landmarks are upright already
    EXPECT_FLOAT_EQ(f.leftHand[0], 0.125f);
    EXPECT_FLOAT_EQ(f.leftHand[1], 0.625f);
    EXPECT_FLOAT_EQ(f.face[133 * 3], 0.25f);
    EXPECT_FLOAT_EQ(f.face[133 * 3 + 1], 0.5f);
    EXPECT_EQ(f.face[0], 0.0f);  // points the tracker does not carry stay absent
    EXPECT_TRUE(f.faceFromFaceRig);
    EXPECT_FLOAT_EQ(f.faceBlendShapes[51], 0.51f);
    // Stored column after column, sent row after row: row 0 is the first element of each column.
    EXPECT_EQ(f.faceTransform[1], 4.0f);
    EXPECT_EQ(f.faceTransform[4], 1.0f);
    EXPECT_FLOAT_EQ(f.yAspect, 0.75f);
    // An image of the wrong length is refused through the return value.
    EXPECT_FALSE(FrameFromImage(std::vector<std::byte>(100), f));
}

TEST(PmpMode, EncodedFramesHaveTheLayoutsLengthAndDecode) {
    PythonMediaPipeFrame f;
    ASSERT_TRUE(FrameFromImage(Image(), f));
    f.sequence = 42;
    // The value is above 2^32 (4,294,967,296), so a timestamp cut to 32 bits on the way would not
    // compare equal.
    f.timestampMicroseconds = 5'000'000'123LL;
    struct Case {
        std::uint16_t version;
        std::size_t length;  // header + pose + world + face + left hand [+ weights + transform + size]
    };
    // The blocks are landmarks times floats times 4 bytes: 33 x 4 x 4 = 528 for each pose, 468 x 3
    // x 4 = 5616 for the face, 21 x 3 x 4 = 252 for one hand and 52 x 4 = 208 for the weights. The
    // untracked right hand adds nothing, so the totals are 7224 bytes for version 2 and 6944 for
    // version 1.
    for (const Case c : {Case{2, 20 + 528 + 528 + 5616 + 252 + 208 + 64 + 8}, Case{1, 20 + 528 + 528 + 5616 + 252}}) {
        f.version = c.version;
        std::vector<std::uint8_t> d;
        EncodeFrame(f, d);
        EXPECT_EQ(d.size(), c.length) << c.version;
        // A fresh frame for each version keeps the weights decoded in the version 2 pass from
        // showing up in the version 1 checks.
        PythonMediaPipeFrame back;
        ASSERT_EQ(Tolvane::DecodePythonMediaPipeFrame(d, back), Tolvane::PythonFrameDrop::None);
        EXPECT_EQ(back.sequence, 42u);
        EXPECT_EQ(back.timestampMicroseconds, 5'000'000'123LL);
        EXPECT_EQ(back.pose, f.pose);
        EXPECT_EQ(back.face, f.face);
        EXPECT_EQ(back.leftHand, f.leftHand);
        EXPECT_FALSE(back.hasRightHand);
        // The source frame has weights and the face-rig flag in both passes; version 1 has no
        // place for them, so they must come back unset.
        EXPECT_EQ(back.hasFaceBlendShapes, c.version == 2);
        EXPECT_EQ(back.faceFromFaceRig, c.version == 2);
        if (c.version == 2) {
            EXPECT_EQ(back.faceTransform, f.faceTransform);
            EXPECT_FLOAT_EQ(back.yAspect, 0.75f);
        }
    }
}

TEST(PmpMode, MirroringSwapsTheHandsAndIsItsOwnInverse) {
    PythonMediaPipeFrame f;
    ASSERT_TRUE(FrameFromImage(Image(), f));
    const PythonMediaPipeFrame original = f;
    MirrorFrame(f);
    // The image has no right hand, so after the swap the left side is empty and the right side
    // holds the only hand, its x turned from 0.125 to 1 - 0.125 = 0.875.
    EXPECT_FALSE(f.hasLeftHand);
    ASSERT_TRUE(f.hasRightHand);
    EXPECT_FLOAT_EQ(f.rightHand[0], 0.875f);
    // The shoulder pair 11 and 12 trades places as well as being reflected: x 0.375 at index 11
    // turns up as 0.625 at index 12.
    EXPECT_FLOAT_EQ(f.pose[12 * 4], 0.625f);  // landmark 11 is now 12
    MirrorFrame(f);
    EXPECT_EQ(f.pose, original.pose);
    EXPECT_EQ(f.leftHand, original.leftHand);
    EXPECT_EQ(f.face, original.face);
    EXPECT_EQ(f.faceBlendShapes, original.faceBlendShapes);
    EXPECT_EQ(f.faceTransform, original.faceTransform);
}

TEST(PmpMode, JpegsAreCutIntoChunksThatReassemble) {
    std::vector<std::uint8_t> jpeg(10000);
    // The bytes need not be a real JPEG, because cutting and reassembling never decode them. The
    // pattern repeats every 256 bytes, which does not divide the chunk size of 3000, so chunks put
    // back in the wrong place would not match.
    for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<std::uint8_t>(i * 31);
    std::vector<std::vector<std::uint8_t>> chunks;
    ChunkJpeg(9, jpeg, 320, 240, 3000, chunks);
    ASSERT_EQ(chunks.size(), 4u);  // 3000 + 3000 + 3000 + 1000
    // Each datagram is a 20-byte header plus its payload, and the last chunk carries just the
    // remaining 1000 bytes.
    EXPECT_EQ(chunks[3].size(), 20u + 1000u);
    Tolvane::PreviewChunkReassembler r;
    Tolvane::PreviewChunkOutcome last{};
    // Going backwards, the short final chunk arrives first, so its place has to come from its
    // header and not from arrival order. After the loop, last holds the outcome of chunk 0, the
    // one that fills the final gap.
    for (int i = 3; i >= 0; --i) {
        const auto decoded = Tolvane::DecodePreviewChunk(chunks[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded.chunk.width, 320);
        EXPECT_EQ(decoded.chunk.height, 240);
        last = r.Add(decoded.chunk, 0);
    }
    ASSERT_EQ(last, Tolvane::PreviewChunkOutcome::Completed);
    // The four-iterator form of std::equal also compares the lengths, so missing or extra bytes at
    // the end fail too.
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), r.completed().bytes.begin(), r.completed().bytes.end()));

    // The vector still holds the four chunks from above, so this also checks that a refused image
    // empties it instead of leaving old datagrams behind.
    ChunkJpeg(9, std::vector<std::uint8_t>(1025 * 256), 0, 0, 256, chunks);  // would need 1025 chunks
    EXPECT_TRUE(chunks.empty());
}

TEST(PmpMode, AShortRunDeliversFramesAndPreviewsOverLoopback) {
    net::UdpSocket receiver;
    ASSERT_TRUE(receiver.Open(net::AddressFamily::IPv4));
    // Port 0 lets the system pick a free port; localEndpoint() below reports which one, so binding
    // has to come before the target is set.
    ASSERT_TRUE(receiver.Bind(*net::Endpoint::Parse("127.0.0.1", 0)));
    // The timeout ends the receive loop if a datagram goes missing, so the test fails on its
    // counts instead of hanging.
    ASSERT_TRUE(receiver.SetReceiveTimeout(500));
    // The whole run finishes before the first ReceiveFrom, so all its datagrams wait in the
    // socket's buffer; one that is too small would lose some of them.
    ASSERT_GT(receiver.SetReceiveBuffer(4 * 1024 * 1024), 0);

    PmpModeOptions options;
    options.target = *receiver.localEndpoint();
    options.frames = 3;
    options.fps = 240;
    options.previewEvery = 2;  // frames 0 and 2
    options.chunkBytes = 1000;
    options.chunkOrder = ChunkOrder::Reverse;
    std::atomic<bool> stop{false};
    std::ostringstream out, err;
    ASSERT_EQ(RunPmpMode(options, stop, out, err), 0) << err.str();

    std::vector<std::uint32_t> sequences;
    Tolvane::PreviewChunkReassembler r;
    int images = 0;
    std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);
    engine::Texture2D texture(2, 2, engine::TextureFormat::RGB24);
    for (;;) {
        const net::ReceiveResult got = receiver.ReceiveFrom(std::span<std::uint8_t>(buffer));
        if (got.status != net::ReceiveStatus::Received) break;
        const std::span<const std::uint8_t> d(buffer.data(), got.bytes);
        if (Tolvane::IsPreviewChunkDatagram(d)) {
            const auto chunk = Tolvane::DecodePreviewChunk(d);
            ASSERT_TRUE(chunk.ok());
            if (r.Add(chunk.chunk, 0) == Tolvane::PreviewChunkOutcome::Completed) {
                ++images;
                EXPECT_TRUE(engine::ImageConversion::LoadImage(texture, r.completed().bytes));
                EXPECT_EQ(texture.width(), 640);
                EXPECT_EQ(texture.height(), 480);
            }
            continue;
        }
        PythonMediaPipeFrame f;
        ASSERT_EQ(Tolvane::DecodePythonMediaPipeFrame(d, f), Tolvane::PythonFrameDrop::None);
        EXPECT_TRUE(f.hasPose);  // the performer stands in view
        EXPECT_FLOAT_EQ(f.yAspect, 0.75f);
        sequences.push_back(f.sequence);
        // Leaving at the third frame and still expecting two images relies on a frame's preview
        // being sent ahead of its frame datagram. If the sender swapped them, the second image
        // would be left unread.
        if (sequences.size() == 3) break;
    }
    // Sequence numbers start at 1 although previews are counted from frame 0, and the frames must
    // arrive in sending order.
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(images, 2);

    options.target = *net::Endpoint::Parse("192.0.2.1", 5052);  // never sent to: refused up front
    std::ostringstream err2;
    EXPECT_EQ(RunPmpMode(options, stop, out, err2), 1);
    EXPECT_NE(err2.str().find("only loopback targets"), std::string::npos);
}

// Runs the sender on its own thread while this thread steps the world, so the router's real
// receive path handles the datagrams.
TEST(PmpMode, TheRoutersDeveloperSourceTakesTheSendersFrames) {
    engine::World world;
    engine::LogCapture log;
    auto* rig = engine::GameObject::Create("rig");
    using Router = Tolvane::MediaPipeInputSourceController;
    Router* router = engine::GameObject::Create("router")->AddComponent<Router>();
    router->avatarReceiver = rig->AddComponent<AvatarBody2>();
    router->leftHand = rig->AddComponent<Tolvane::AvatarHandLeft>();
    router->rightHand = rig->AddComponent<Tolvane::AvatarHandRight>();
    router->visibilityManager = rig->AddComponent<Tolvane::VisibilityManager>();
    router->inputSource = Router::InputSource::PythonMediaPipe;
    // Port 0 again means any free port; it has to be set before the first step, and the sender
    // gets the actual endpoint from receiverEndpoint().
    router->port = 0;
    int frames = 0;
    // The handler counts just the frames that carry both a pose and face weights. It refers to a
    // local variable while the event belongs to the class and not to this router, so it is removed
    // by its token further down.
    auto token = Router::RawFrameReceived().Add([&](Tolvane::HolisticFrame& f, bool) {
        if (!f.pose.empty() && !f.faceBlendShapes.empty()) ++frames;
    });
    world.Step(1.0 / 60.0);
    ASSERT_TRUE(router->receiving());

    PmpModeOptions options;
    options.target = *router->receiverEndpoint();
    // At 120 frames per second this is about a sixth of a second of sending, with previews at
    // frames 0, 5, 10 and 15.
    options.frames = 20;
    options.fps = 120;
    options.previewEvery = 5;
    options.chunkOrder = ChunkOrder::Shuffle;
    std::atomic<bool> stop{false};
    std::ostringstream out, err;
    int result = -1;
    // The thread works on this function's locals by reference, so they must outlive it; result and
    // err are read only after join().
    std::thread sender([&] { result = RunPmpMode(options, stop, out, err); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wait needs both a counted frame and a preview texture, and the deadline of 5 seconds
    // keeps a broken path from looping for ever.
    while ((frames == 0 || router->PreviewTexture() == nullptr) && std::chrono::steady_clock::now() < deadline) {
        world.Step(1.0 / 60.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The wait can end before all 20 frames are out, so the flag cuts the run short; stopping this
    // way still counts as success, hence the expected result of 0.
    stop = true;
    sender.join();
    Router::RawFrameReceived().Remove(token);

    EXPECT_EQ(result, 0) << err.str();
    EXPECT_GT(frames, 0);
    ASSERT_NE(router->PreviewTexture(), nullptr);
    EXPECT_EQ(router->PreviewTexture()->width(), 640);
    // A datagram still in the receive thread when the sender stopped is counted in a later frame.
    Tolvane::PythonUdpStats s = router->pythonUdpStats();
    // The chunk that finishes an image counts as completed and the ones before it as stored, so an
    // image of four chunks adds 3 + 1. The loop gives late datagrams at least a second to be
    // counted; after a drop the sums never meet and the check below fails.
    for (int i = 0; i < 500 && s.datagrams != s.framesDecoded + s.chunks.stored + s.chunks.completed; ++i) {
        world.Step(1.0 / 60.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        s = router->pythonUdpStats();
    }
    EXPECT_EQ(s.datagrams, s.framesDecoded + s.chunks.stored + s.chunks.completed);  // nothing dropped
    // The bare rig's hand solvers log their own binding errors; the router must log none.
    for (const engine::LogEntry& e : log.entries())
        EXPECT_FALSE(e.level == engine::LogLevel::Error && e.message.starts_with("[MediaPipeInput]")) << e.message;
}

}  // namespace
}  // namespace devsender::pmp

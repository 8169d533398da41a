// The developer full-body receiver over real loopback sockets, in a manual-clock World: frames and the
// face topology reaching FrameUpdated, the stale frame after a silence, the chunked preview, the bind
// failure text, non-loopback senders, a flood of garbage, and the stop.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orv_datagram_builder.hpp"
#include "platform/engine/image_conversion.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/world.hpp"
#include "platform/net/udp_socket.hpp"
#include "tracking/amode_python_receiver.hpp"

namespace {

using namespace std::chrono_literals;
using namespace Orvat::AModeNative;
using orvtest::Bytes;
using orvtest::FrameFields;

// Real UDP datagrams leave a loopback socket, a receive thread takes and counts them, and world
// steps on the test's own thread turn them into events. Two waits follow that split: WaitFor
// watches the thread's counters without stepping, while StepUntil steps the world until an event
// has come. The receiver's clock moves only by the dt given to Step, so silence, rates and expiry
// can be checked with exact numbers. The fixture keeps its host inactive until the port and
// handlers are set; Enable then starts the receiver and fills in the address that Send needs.
constexpr std::uint32_t kRunning = 1, kCameraFrame = 2, kModelsReady = 4, kPoseTracked = 8, kPreviewReady = 16,
                        kFaceSupported = 64, kFaceTracked = 128, kHandsReady = 256, kHandsTracked = 512;
// The flags of a live frame with nobody in it: 1 + 2 + 64 + 256 = 323. The bits are spelled out as
// numbers instead of being taken from the enum, so renumbering a flag makes these tests fail.
constexpr std::uint32_t kBase = kRunning | kCameraFrame | kFaceSupported | kHandsReady;

// Port 0 gives each caller its own free port, so several of these sockets can coexist. The checks
// are EXPECT because gtest's ASSERT macros need a function that returns void.
net::UdpSocket LoopbackSender() {
    net::UdpSocket s;
    EXPECT_TRUE(s.Open(net::AddressFamily::IPv4));
    EXPECT_TRUE(s.Bind(*net::Endpoint::Parse("127.0.0.1", 0))) << s.lastError();
    return s;
}

// Names of this process's threads.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    // Linux lists one directory per thread here, with the thread's name in its comm file. A thread
    // that ends during the walk leaves an unreadable file and so an empty name, which matches no
    // search.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        names.push_back(comm);
    }
    return names;
}

// Compares the whole name, and Linux keeps only 15 bytes of it, so a longer name has to be passed
// in its cut form.
bool HasThread(const std::string& name) {
    for (const std::string& n : ThreadNames())
        if (n == name) return true;
    return false;
}

class ReceiverTest : public ::testing::Test {
protected:
    // The host is made inactive before the component is added, so the receiver does not start
    // until a test activates it. That leaves room to set the port and to register the handlers
    // first; a test that needs another port overwrites it before activation.
    void SetUp() override {
        world = std::make_unique<engine::World>(true);
        host = engine::GameObject::Create("DevBody");
        host->SetActive(false);
        receiver = host->AddComponent<AModePythonReceiver>();
        receiver->port = 0;  // the system picks a free port
        receiver->AddFrameUpdated([this](const NativeTrackingFrame& f) {
            ++frames;
            // A copy of the header as it was when the event was raised. The arrays are read
            // through LatestFrame instead, which shows whatever the receiver holds at that moment.
            last = f.Info;
        });
        receiver->AddPreviewUpdated([this](engine::Texture* t) {
            ++previews;
            texture = t;
        });
    }
    // The handlers capture this fixture, so the world goes while the counters and the socket still
    // exist. Left to the destructor, it would go last, as the first member declared.
    void TearDown() override { world.reset(); }

    // For tests that expect a successful start. The port is known only after the bind, so the
    // target is built from boundPort and has to be built again after each restart.
    void Enable() {
        host->SetActive(true);
        ASSERT_EQ(receiver->StartResult(), NativeStartResult::Ok) << receiver->LastError();
        ASSERT_NE(receiver->boundPort(), 0);
        target = *net::Endpoint::Parse("127.0.0.1", receiver->boundPort());
    }
    // Sent means only that the system accepted the datagram. Arrival has to be awaited through the
    // receiver's counters or an event.
    void Send(const Bytes& d) { ASSERT_EQ(sender.SendTo(target, std::span<const std::uint8_t>(d.b)), net::SendStatus::Sent); }

    // Steps frames of `dt` until `done` holds; fails after a generous stop bound.
    bool StepUntil(const std::function<bool()>& done, double dt = 0.0) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(1ms);
            world->Step(dt);
        }
        return true;
    }
    // Waits (without stepping) until the receive thread has taken `n` datagrams of a kind.
    static bool WaitFor(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Owns the host and the receiver; the two raw pointers below are valid only until TearDown.
    std::unique_ptr<engine::World> world;
    engine::GameObject* host = nullptr;
    AModePythonReceiver* receiver = nullptr;
    net::UdpSocket sender = LoopbackSender();
    net::Endpoint target;
    int frames = 0;
    int previews = 0;
    NativeFrameInfo last{};
    // The pointer handed to the last preview event, not owned here. It is kept to check that the
    // event passes the same object as PreviewTexture.
    engine::Texture* texture = nullptr;
};

TEST_F(ReceiverTest, FramesAndTopologyReachTheFrameEvent) {
    Enable();
    // Taken once and read through the whole test: the receiver updates this record in place, so
    // the same reference shows the values of each later frame.
    const NativeTrackingFrame& f = receiver->LatestFrame();

    Send(orvtest::Topology(1, {0, 1, 2}));
    // The topology is awaited on its own first, so it is already in hand when the frame with the
    // vertices arrives and the face sequence counts both.
    ASSERT_TRUE(WaitFor([&] { return receiver->stats().topologies == 1; }));

    FrameFields full;
    full.pose = true;
    full.hands = 1;
    full.faceVertices = 3;
    full.blendshapes = 52;
    full.keypoints = true;
    full.mpPose = true;
    full.modelsReady = true;
    Send(orvtest::Frame(full));
    ASSERT_TRUE(StepUntil([&] { return frames == 1; }));

    // 323 for the base, plus 4 for the models, 8 for the pose, 512 for the hands and 128 for the
    // face.
    EXPECT_EQ(last.Flags, kBase | kModelsReady | kPoseTracked | kHandsTracked | kFaceTracked);  // 975
    EXPECT_EQ(last.AbiVersion, 7u);
    EXPECT_EQ(last.JointCount, 555);
    EXPECT_EQ(last.FrameSequence, 1u);
    EXPECT_EQ(last.PoseSequence, 1u);
    EXPECT_EQ(last.FrameTimestampMs, 1234);  // 1'234'567 us
    EXPECT_EQ(last.PoseTimestampMs, 1234);
    EXPECT_EQ(last.PersonTracked, 1);
    EXPECT_EQ(last.FrameWidth, 640);
    EXPECT_EQ(last.PreviewWidth, 640);  // no preview yet: the frame's size
    EXPECT_EQ(last.PreviewHeight, 480);
    EXPECT_EQ(last.CameraFps, 1.0f);
    EXPECT_EQ(last.DetectorConf, 10.0f);
    // The builder writes a block's base number plus the index, so a wrong offset shows up as a
    // wrong value. 555 joints with 3 coordinates end at index 1664, which holds 10000 + 1664.
    EXPECT_EQ(f.Joints3D[1664], 11664.0f);
    EXPECT_EQ(f.Joints2D[0], 20000.0f);
    EXPECT_EQ(f.HandCount, 1);
    EXPECT_EQ(f.HandSequence, 1u);
    EXPECT_EQ(f.Hands[2], 30002.0f);
    EXPECT_EQ(f.Hands[128], 0.0f);  // the second slot is empty
    EXPECT_EQ(f.FaceVertexCount, 3);
    EXPECT_EQ(f.FaceUV[5], 5.0f);
    EXPECT_EQ(f.FaceIndices, (std::vector<std::int16_t>{0, 1, 2}));
    EXPECT_EQ(f.FaceIndexKind, FaceIndexKind::Triangles);
    EXPECT_EQ(f.FaceSequence, 2u);  // topology, then vertices
    EXPECT_TRUE(f.HasFaceBlendshapes);
    EXPECT_EQ(f.FaceBlendshapes[51], 40051.0f);
    // The datagram carries 52 weights for 53 places, so the last one has to stay at zero.
    EXPECT_EQ(f.FaceBlendshapes[52], 0.0f);
    EXPECT_TRUE(f.HasKeypoints);
    EXPECT_EQ(f.Keypoints[0], 50000.0f);
    EXPECT_TRUE(f.HasMpPose);
    EXPECT_EQ(f.MpPose[162], 60162.0f);
    EXPECT_EQ(f.MpPose[164], 1.0f);  // presence, clamped to 0..1 by the decoder

    // A bare frame: the person is gone, hands and face vertices go once, the joints keep their values.
    Send(orvtest::Frame(FrameFields{}));
    ASSERT_TRUE(StepUntil([&] { return frames == 2; }));
    EXPECT_EQ(last.Flags, kBase);  // 323
    EXPECT_EQ(last.FrameSequence, 2u);
    // The pose sequence counts only frames that carry a pose, while the frame sequence goes on. A
    // reader can therefore tell kept joints from new ones.
    EXPECT_EQ(last.PoseSequence, 1u);
    EXPECT_EQ(last.PersonTracked, 0);
    EXPECT_EQ(f.Joints3D[1664], 11664.0f);
    EXPECT_EQ(f.HandCount, 0);
    // Losing the hands is itself a change, so the sequence moves once more; the next frame without
    // hands leaves it at 2.
    EXPECT_EQ(f.HandSequence, 2u);
    EXPECT_EQ(f.FaceVertexCount, 0);
    EXPECT_EQ(f.FaceSequence, 3u);
    EXPECT_FALSE(f.HasFaceBlendshapes);
    EXPECT_FALSE(f.HasKeypoints);

    // Still nothing: the sequences stay. An empty hands block with no hands before changes nothing either.
    FrameFields noHands;
    noHands.hands = 0;
    Send(orvtest::Frame(noHands));
    ASSERT_TRUE(StepUntil([&] { return frames == 3; }));
    EXPECT_EQ(f.HandSequence, 2u);
    EXPECT_EQ(f.FaceSequence, 3u);

    // The same topology size and kind with other values is ignored; another size replaces it.
    Send(orvtest::Topology(1, {2, 1, 0}));
    Send(orvtest::Topology(2, {3, 4, 5, 6}));
    Send(orvtest::Frame(FrameFields{}));
    ASSERT_TRUE(WaitFor([&] { return receiver->stats().frames == 4; }));
    ASSERT_TRUE(StepUntil([&] { return frames == 4; }));
    EXPECT_EQ(f.FaceIndices, (std::vector<std::int16_t>{3, 4, 5, 6}));
    EXPECT_EQ(f.FaceIndexKind, FaceIndexKind::Edges);
    // Only the replacement counts: the sequence goes from 3 to 4 although two topologies came in.
    // The statistics below count all three, the ignored one included, because they count datagrams
    // taken and not changes made.
    EXPECT_EQ(f.FaceSequence, 4u);
    EXPECT_EQ(receiver->stats().topologies, 3u);
}

TEST_F(ReceiverTest, ThreeHandsAnnouncedFillTwoSlots) {
    Enable();
    FrameFields s;
    s.hands = 3;
    Send(orvtest::Frame(s));
    ASSERT_TRUE(StepUntil([&] { return frames == 1; }));
    const NativeTrackingFrame& f = receiver->LatestFrame();
    EXPECT_EQ(f.HandCount, 2);
    EXPECT_EQ(f.Hands[0], 30000.0f);
    // The last value of the second slot: 30000, plus 1000 for slot 1, plus 127 for its last place.
    // The third hand has no slot, and the reported count is limited to 2 along with it.
    EXPECT_EQ(f.Hands[255], 31127.0f);
}

TEST_F(ReceiverTest, BadDatagramsAreDroppedAndCounted) {
    Enable();
    FrameFields v3;
    v3.version = 3;
    Bytes longer = orvtest::Frame(FrameFields{});
    // One extra byte at the end is enough for a refusal, since the length must match the announced
    // content exactly.
    longer.U8(0);
    Bytes nan = orvtest::Frame(FrameFields{});
    // Overwrites four bytes in place, so the length stays right and the value is the only reason
    // left to refuse the frame.
    orvtest::PutF32(nan, 24, std::numeric_limits<float>::quiet_NaN());
    Bytes junk;
    junk.Raw("HELLO WORLD");
    const std::uint8_t payload[4] = {1, 2, 3, 4};

    Send(orvtest::Frame(v3));
    Send(longer);
    Send(nan);
    Send(junk);
    Send(orvtest::Topology(1, {4096}));
    Send(orvtest::Chunk(1, 3, 3, payload, 4));  // index not below the count
    Send(orvtest::Frame(FrameFields{}));          // the one good datagram, last
    // Datagrams from one socket are taken in the order they were sent, so once the last one is
    // counted the six before it have been counted too. The totals below can then be read without
    // further waiting.
    ASSERT_TRUE(WaitFor([&] { return receiver->stats().frames == 1; }));
    const AModePythonReceiver::Stats s = receiver->stats();
    EXPECT_EQ(s.droppedFrames, 3u);
    EXPECT_EQ(s.droppedNotOrv, 1u);
    EXPECT_EQ(s.droppedTopologies, 1u);
    EXPECT_EQ(s.droppedChunks, 1u);
    EXPECT_EQ(s.dropsByReason[static_cast<int>(PythonUdp::Drop::BadVersion)], 1u);
    EXPECT_EQ(s.dropsByReason[static_cast<int>(PythonUdp::Drop::BadLength)], 1u);
    EXPECT_EQ(s.dropsByReason[static_cast<int>(PythonUdp::Drop::NonFinite)], 1u);
    EXPECT_EQ(s.dropsByReason[static_cast<int>(PythonUdp::Drop::BadValue)], 1u);
    ASSERT_TRUE(StepUntil([&] { return frames == 1; }));
    // An extra step shows that none of the refused datagrams was kept back to raise a second
    // event.
    world->Step(0.0);
    EXPECT_EQ(frames, 1);
}

TEST_F(ReceiverTest, OneStaleFrameAfterMoreThanASecondOfSilence) {
    Enable();
    FrameFields s;
    s.pose = true;
    s.keypoints = true;
    s.modelsReady = true;
    Send(orvtest::Frame(s));
    ASSERT_TRUE(StepUntil([&] { return frames == 1; }));
    EXPECT_EQ(last.Flags, kBase | kModelsReady | kPoseTracked);

    // The frame was applied with dt 0, so the silence starts from here: 0.6 s is still within the
    // one-second limit, and the next step takes it to 1.2 s.
    world->Step(0.6);
    EXPECT_EQ(frames, 1);
    world->Step(0.6);  // 1.2 s of silence
    ASSERT_EQ(frames, 2);
    const NativeTrackingFrame& f = receiver->LatestFrame();
    // The frame before had 335; CameraFrame (2) and PoseTracked (8) go, which leaves 325.
    // ModelsReady stays, as a silent sender says nothing against it.
    EXPECT_EQ(last.Flags, kRunning | kModelsReady | kFaceSupported | kHandsReady);  // 325
    EXPECT_EQ(last.FrameSequence, 2u);
    EXPECT_EQ(last.PersonTracked, 0);
    EXPECT_EQ(last.CameraFps, 0.0f);
    EXPECT_EQ(last.PoseFps, 0.0f);
    EXPECT_FALSE(f.HasKeypoints);
    // Both sequences move although no hands or face had come before. A bare frame behaves
    // differently and leaves them alone when nothing was there.
    EXPECT_EQ(f.HandSequence, 1u);
    EXPECT_EQ(f.FaceSequence, 1u);

    world->Step(1.0);
    world->Step(5.0);
    // A silence raises one stale frame, however long it lasts. Only a new datagram ends that
    // state, and its frame continues the same numbering with 3.
    EXPECT_EQ(frames, 2);

    Send(orvtest::Frame(s));
    ASSERT_TRUE(StepUntil([&] { return frames == 3; }));
    EXPECT_EQ(last.Flags, kBase | kModelsReady | kPoseTracked);
    EXPECT_EQ(last.FrameSequence, 3u);
}

// A JPEG of a known size, in `parts` chunks.
struct ChunkedJpeg {
    std::vector<std::uint8_t> jpeg;
    std::vector<Bytes> chunks;
};

// Cuts one encoded image into chunks that share its sequence number. The chunk count has to stay
// small against the size of the JPEG: 5 bytes in 4 parts would give a step of 2 and a last part
// beginning at 6, past the end.
ChunkedJpeg MakeJpeg(int width, int height, std::uint32_t sequence, int parts) {
    engine::Texture2D image(width, height, engine::TextureFormat::RGB24, false);
    auto px = image.GetRawTextureData();
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
    ChunkedJpeg out;
    out.jpeg = engine::ImageConversion::EncodeToJPG(image, 90);
    // Rounded up, so that the parts together cover the whole image and only the last is shorter:
    // 1000 bytes in 3 parts give a step of 334 and sizes of 334, 334 and 332.
    const std::size_t step = (out.jpeg.size() + parts - 1) / parts;
    for (int p = 0; p < parts; ++p) {
        const std::size_t begin = p * step;
        const std::size_t size = std::min(step, out.jpeg.size() - begin);
        out.chunks.push_back(orvtest::Chunk(sequence, static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(parts),
                                            out.jpeg.data() + begin, size, static_cast<std::uint16_t>(width),
                                            static_cast<std::uint16_t>(height)));
    }
    return out;
}

TEST_F(ReceiverTest, ChunkedPreviewOutOfOrderBecomesTheTexture) {
    Enable();
    const ChunkedJpeg a = MakeJpeg(64, 48, 1, 3);
    Send(a.chunks[2]);
    Send(a.chunks[0]);
    Send(a.chunks[0]);  // duplicate
    Send(a.chunks[1]);
    ASSERT_TRUE(StepUntil([&] { return previews == 1; }));
    engine::Texture2D* tex = receiver->PreviewTexture();
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(texture, tex);
    EXPECT_EQ(tex->width(), 64);
    EXPECT_EQ(tex->height(), 48);
    EXPECT_EQ(tex->name, "ORVAT Python Preview (JPEG)");
    EXPECT_EQ(tex->format(), engine::TextureFormat::RGB24);
    EXPECT_EQ(tex->mipmapCount(), 1);
    EXPECT_EQ(tex->wrapMode, engine::TextureWrapMode::Clamp);
    EXPECT_EQ(tex->filterMode, engine::FilterMode::Bilinear);
    EXPECT_FALSE(receiver->PreviewRow0IsTop());
    EXPECT_EQ(receiver->PreviewFps(), 0.0f);  // one preview gives no rate yet

    // The second preview 50 ms later: 20 per second. A chunk announcing another count restarts the
    // image: the index beyond the first count is stored safely, then the image completes with 3 chunks.
    world->Step(0.05);
    const ChunkedJpeg b = MakeJpeg(32, 16, 2, 3);
    const ChunkedJpeg b2 = MakeJpeg(32, 16, 2, 2);
    Send(b2.chunks[0]);
    Send(b.chunks[2]);
    Send(b.chunks[0]);
    Send(b.chunks[1]);
    ASSERT_TRUE(StepUntil([&] { return previews == 2; }));
    // The second image goes into the same texture object, resized, so the pointer taken earlier
    // still serves whoever holds it.
    EXPECT_EQ(tex->width(), 32);
    EXPECT_EQ(tex->height(), 16);
    EXPECT_FLOAT_EQ(receiver->PreviewFps(), 20.0f);
    EXPECT_EQ(receiver->stats().reassembly.duplicates, 1u);
    EXPECT_EQ(receiver->stats().reassembly.restarted, 1u);

    // Frames now report the preview: its size, its sequence and the PreviewReady flag.
    Send(orvtest::Frame(FrameFields{}));
    ASSERT_TRUE(StepUntil([&] { return frames == 1; }));
    EXPECT_EQ(last.Flags, kBase | kPreviewReady);
    EXPECT_EQ(last.PreviewWidth, 32);
    EXPECT_EQ(last.PreviewHeight, 16);
    EXPECT_EQ(last.PreviewSequence, 2u);

    host->SetActive(false);
    EXPECT_EQ(receiver->PreviewTexture(), nullptr);
    // Disabling destroys the texture, so a holder of the pointer has to check destroyed() or ask
    // PreviewTexture again.
    EXPECT_TRUE(tex->destroyed());
}

TEST_F(ReceiverTest, APreviewOverTheSizeCapIsRefusedWithAWarning) {
    engine::LogCapture log;
    Enable();
    // One column over 3840 x 2160; a flat picture keeps the datagrams few.
    const engine::Texture2D flat(3841, 2160, engine::TextureFormat::RGB24, false);
    const std::vector<std::uint8_t> large = engine::ImageConversion::EncodeToJPG(flat, 90);
    // The chunk count is rounded up so that no step exceeds 60000 bytes, which fits an IPv4 UDP
    // datagram. For 150000 bytes there are 3 parts of 50001, 50001 and 49998.
    const std::size_t parts = large.size() / 60000 + 1, step = large.size() / parts + 1;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t begin = p * step, size = std::min(step, large.size() - begin);
        Send(orvtest::Chunk(1, static_cast<std::uint16_t>(p), static_cast<std::uint16_t>(parts), large.data() + begin,
                            size, 3841, 2160));
    }
    // The limit is on the product of the sides: 3841 x 2160 = 8296560 is 2160 pixels over 8294400.
    // The chunks are all valid, so the refusal comes only after reassembly and shows up in the
    // log, not as a dropped chunk.
    ASSERT_TRUE(StepUntil([&] {
        return log.Contains(engine::LogLevel::Warning, "[AModePython] Preview JPEG refused: image of 3841 x 2160 "
                                                       "pixels is over the limit of 8294400 pixels");
    }));
    EXPECT_EQ(previews, 0);
    EXPECT_EQ(receiver->PreviewTexture(), nullptr);
}

TEST_F(ReceiverTest, AJpegThatFailsToDecodeDoesNotHoldUpTheFrame) {
    Enable();
    const std::uint8_t garbage[16] = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Send(orvtest::Chunk(5, 0, 1, garbage, sizeof garbage, 640, 480));
    Send(orvtest::Frame(FrameFields{}));
    // Both are taken before the first step, so the bad image and the frame are pending together.
    // The previews statistic counts reassembled images, even one that cannot be decoded; the
    // fixture's own counter counts events and stays at 0.
    ASSERT_TRUE(WaitFor([&] { return receiver->stats().previews == 1 && receiver->stats().frames == 1; }));
    ASSERT_TRUE(StepUntil([&] { return frames == 1; }));
    EXPECT_EQ(previews, 0);
}

TEST_F(ReceiverTest, AFloodOfRandomDatagramsLeavesMemoryBounded) {
    Enable();
    // A fixed seed makes each run send the same bytes, so a failure can be repeated.
    std::mt19937 rng(1234);
    std::vector<std::uint8_t> payload(60000);
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
    const char* prefixes[] = {"ORV1", "ORVF", "ORVP", "ORVX", "PMP1"};
    for (int i = 0; i < 3000; ++i) {
        Bytes d;
        if (i % 2 == 0) {
            // Chunks of many images that never complete, each up to 60 kB.
            const auto count = static_cast<std::uint16_t>(1 + rng() % 1024);
            // Always below the count, so the chunk passes that check and reaches the reassembly,
            // whose limits are the point here.
            const auto index = static_cast<std::uint16_t>(rng() % count);
            d = orvtest::Chunk(rng() % 64, index, count, payload.data(), 1 + rng() % payload.size(),
                               static_cast<std::uint16_t>(rng()), static_cast<std::uint16_t>(rng()));
        } else {
            d.Raw(prefixes[rng() % 5]).U16(rng() % 3 == 0 ? 4 : static_cast<std::uint16_t>(rng()));
            const std::size_t extra = rng() % 1500;
            for (std::size_t k = 0; k < extra; ++k) d.U8(static_cast<std::uint8_t>(rng()));
        }
        Send(d);
        // The bounds are checked while datagrams are still coming in, not just at the end: at most
        // 4 partial images, and 4 x 8 MiB = 32 MiB for all of them.
        if (i % 100 == 0) {
            world->Step(0.0);
            EXPECT_LE(receiver->pendingPreviewCount(), 4);
            EXPECT_LE(receiver->pendingPreviewBytes(), 4u * 8u * 1024u * 1024u);
        }
    }
    // Let the receive thread drain what the socket kept, then check the bounds once more. The socket
    // buffer may still be full, so the frame is sent again until one gets through.
    const Bytes frame = orvtest::Frame(FrameFields{});
    int polls = 0;
    ASSERT_TRUE(StepUntil([&] {
        // One send in every 20 polls, starting with the first. Several copies may get through,
        // which is why the condition is frames >= 1 and not an exact count.
        if (polls++ % 20 == 0) Send(frame);
        return frames >= 1;
    }));
    EXPECT_LE(receiver->pendingPreviewCount(), 4);
    EXPECT_LE(receiver->pendingPreviewBytes(), 4u * 8u * 1024u * 1024u);
    EXPECT_GT(receiver->stats().chunks, 0u);

    // Partial images older than a second go, even while nothing more arrives.
    world->Step(1.1);
    ASSERT_TRUE(WaitFor([&] { return receiver->pendingPreviewCount() == 0; }));
    EXPECT_EQ(receiver->pendingPreviewBytes(), 0u);
}

// Gives the first IPv4 address that is not loopback, or nothing if the list cannot be read or
// holds none.
std::optional<net::IpAddress> NonLoopbackIpv4() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<net::IpAddress> found;
    for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
        // An interface may have no address at all, so the null test has to come before the family
        // is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto endpoint = net::FromSockaddr(a->ifa_addr, sizeof(sockaddr_in));
        if (endpoint && !net::IsLoopback(endpoint->address)) found = endpoint->address;
    }
    ::freeifaddrs(list);
    return found;
}

TEST_F(ReceiverTest, DatagramsFromNonLoopbackSendersAreDropped) {
    const std::optional<net::IpAddress> local = NonLoopbackIpv4();
    if (!local) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
    Enable();
    net::UdpSocket outside;
    ASSERT_TRUE(outside.Open(net::AddressFamily::IPv4));
    ASSERT_TRUE(outside.Bind(net::Endpoint{*local, 0})) << outside.lastError();
    const Bytes frame = orvtest::Frame(FrameFields{});
    // Sent to the loopback address only; the source address is the other interface's.
    if (outside.SendTo(target, std::span<const std::uint8_t>(frame.b)) != net::SendStatus::Sent)
        GTEST_SKIP() << "this system does not send to loopback from " << local->ToString();
    // Waiting for the drop counter proves that the datagram arrived and was refused. Without it,
    // the zero counts below would also hold for one still on its way.
    ASSERT_TRUE(WaitFor([&] { return receiver->stats().droppedNonLoopback == 1; }));
    world->Step(0.0);
    world->Step(0.0);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(receiver->stats().frames, 0u);
}

TEST_F(ReceiverTest, BindFailureGivesCameraUnavailableAndTheExactText) {
    // Has to stay open for the whole test, since closing it would free the port the receiver is
    // meant to fail on.
    net::UdpSocket holder = LoopbackSender();
    const int busy = holder.localEndpoint()->port;
    receiver->port = busy;
    engine::LogCapture log;
    // Activated directly, as Enable asserts a successful start.
    host->SetActive(true);
    const std::string text = "cannot bind udp://127.0.0.1:" + std::to_string(busy) + ": Address already in use";
    EXPECT_EQ(receiver->StartResult(), NativeStartResult::CameraUnavailable);
    EXPECT_EQ(static_cast<int>(receiver->StartResult()), -5);
    EXPECT_EQ(receiver->LastError(), text);
    ASSERT_EQ(log.Count(engine::LogLevel::Error), 1u);
    EXPECT_EQ(log.entries()[0].message, "[AModePython] " + text);
    EXPECT_FALSE(receiver->IsReceiving());
    EXPECT_EQ(receiver->SourceName(), "Windows Python (AMode + MediaPipe via UDP 127.0.0.1:" + std::to_string(busy) + ")");
    world->Step(0.1);  // nothing to apply, nothing raised
    EXPECT_EQ(frames, 0);
}

TEST_F(ReceiverTest, DefaultsAndName) {
    EXPECT_EQ(AModePythonReceiver::Port, 5054);
    receiver->port = AModePythonReceiver::Port;
    EXPECT_EQ(receiver->SourceName(), "Windows Python (AMode + MediaPipe via UDP 127.0.0.1:5054)");
    EXPECT_EQ(receiver->StartResult(), NativeStartResult::InvalidArguments);  // not started yet
    EXPECT_EQ(receiver->LastError(), "");
    EXPECT_EQ(receiver->executionOrder(), -500);
}

TEST_F(ReceiverTest, DisablingEndsTheThreadAndFreesThePort) {
    Enable();
    // Remembered before the host is disabled, so the same port can be tried again afterwards.
    const int bound = receiver->boundPort();
    EXPECT_TRUE(WaitFor([] { return HasThread("ORVAT Python UD"); }));  // the 15-byte cut of the name
    host->SetActive(false);
    EXPECT_FALSE(receiver->IsReceiving());
    // Checked without waiting: disabling must not return before the thread has ended, and the port
    // must be free for the bind that follows.
    EXPECT_FALSE(HasThread("ORVAT Python UD"));
    net::UdpSocket again;
    ASSERT_TRUE(again.Open(net::AddressFamily::IPv4));
    EXPECT_TRUE(again.Bind(*net::Endpoint::Parse("127.0.0.1", bound))) << again.lastError();
    again.Close();

    // Enabled again it binds anew and receives.
    host->SetActive(true);
    ASSERT_EQ(receiver->StartResult(), NativeStartResult::Ok);
    // The configured port is still 0, so the new bind may land on another port and the old target
    // no longer applies.
    target = *net::Endpoint::Parse("127.0.0.1", receiver->boundPort());
    Send(orvtest::Frame(FrameFields{}));
    ASSERT_TRUE(StepUntil([&] { return frames == 1; }));
}

}  // namespace

// The router's developer UDP source over real loopback sockets: frames and an out-of-order chunked JPEG
// preview reach the fan-out and the preview texture; malformed datagrams are dropped and counted; the
// receiver listens only while the developer source is selected; the exact start-failure log texts; a
// stop that ends the thread within its bound and closes the socket afterwards; previews decoded off the
// frame loop: one over the limits refused with a warning, a disable with a decode in flight.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/image_conversion.hpp"
#include "platform/engine/jpeg_decode_worker.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "platform/net/udp_socket.hpp"
#include "pmp_datagram_builder.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace Tolvane {
namespace {

using namespace pmptest;
using Router = MediaPipeInputSourceController;
using Source = Router::InputSource;

class ScaleRecorder : public AvatarBody2 {
public:
    void SetVerticalScale(float v) override { scales.push_back(v); }
    std::vector<float> scales;
};

class CountingRecorder : public MediaPipeKeypointRecorder {
public:
    void RecordPythonFrame(std::uint32_t seq, std::int64_t, std::span<const float>, std::span<const float>,
                           std::span<const float>, std::span<const float>, std::span<const float>) override {
        sequences.push_back(seq);
    }
    std::vector<std::uint32_t> sequences;
};

struct SeenFrame {
    std::uint32_t sequence;
    bool preMirrored;
    float landmark11X;  // -1 without a pose
    float yAspect;
};

// Pose landmark i at (0.1 + 0.01 i, 0.2, 0.3, vis 0.9), world pose all 0.5; frame size 640 x 480.
std::vector<std::uint8_t> Frame(std::uint32_t sequence) {
    Bytes d = FrameHeader(2, kPose | kWorld | kSize, sequence, 1000 * sequence);
    for (int i = 0; i < 33; ++i) d.F32(0.1f + 0.01f * i).F32(0.2f).F32(0.3f).F32(0.9f);
    for (int i = 0; i < 132; ++i) d.F32(0.5f);
    d.F32(640.0f).F32(480.0f);
    return d.b;
}

std::vector<std::uint8_t> Jpeg(int width, int height) {
    engine::Texture2D texture(width, height, engine::TextureFormat::RGB24, false);
    auto pixels = texture.GetRawTextureData();
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    texture.Apply(false);
    return engine::ImageConversion::EncodeToJPG(texture, 90);
}

// Pseudo-random pixels: nothing compresses, so the image is slow to decode.
std::vector<std::uint8_t> NoiseJpeg(int width, int height) {
    engine::Texture2D texture(width, height, engine::TextureFormat::RGB24, false);
    std::uint32_t seed = 7;
    for (std::uint8_t& v : texture.GetRawTextureData()) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    texture.Apply(false);
    return engine::ImageConversion::EncodeToJPG(texture, 90);
}

// Splits a JPEG into `count` chunk datagrams of (nearly) equal size.
std::vector<std::vector<std::uint8_t>> Chunks(std::uint32_t sequence, const std::vector<std::uint8_t>& jpeg,
                                              int count) {
    std::vector<std::vector<std::uint8_t>> out;
    const std::size_t step = (jpeg.size() + count - 1) / count;
    for (int i = 0; i < count; ++i) {
        const std::size_t begin = std::min(jpeg.size(), i * step), end = std::min(jpeg.size(), begin + step);
        out.push_back(Chunk(sequence, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(count),
                            {jpeg.begin() + static_cast<std::ptrdiff_t>(begin),
                             jpeg.begin() + static_cast<std::ptrdiff_t>(end)}));
    }
    return out;
}

// Threads of this process running under `name`, and the inodes of its open sockets.
int ThreadsNamed(const std::string& name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++n;
    }
    return n;
}
std::vector<std::string> OpenSockets() {
    std::vector<std::string> out;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.rfind("socket:", 0) == 0) out.push_back(target);
    }
    return out;
}

// Errors the router logs (the legacy solver on the bare fixture rig logs its own binding failure).
std::size_t RouterErrors(const engine::LogCapture& log) {
    std::size_t n = 0;
    for (const auto& e : log.entries())
        if (e.level == engine::LogLevel::Error && e.message.find("[MediaPipeInput]") != std::string::npos) ++n;
    return n;
}

class PythonUdpSourceTest : public ::testing::Test {
protected:
    PythonUdpSourceTest() {
        rig = engine::GameObject::Create("rig");
        body2 = rig->AddComponent<ScaleRecorder>();
        body = rig->AddComponent<AvatarBody>();
        left = rig->AddComponent<AvatarHandLeft>();
        right = rig->AddComponent<AvatarHandRight>();
        visibility = rig->AddComponent<VisibilityManager>();
        recorder = rig->AddComponent<CountingRecorder>();
        router = MakeRouter(Source::PythonMediaPipe, "127.0.0.1", 0);
        rawToken = Router::RawFrameReceived().Add([this](HolisticFrame& f, bool pre) {
            seen.push_back({f.sequence, pre, f.pose.empty() ? -1.0f : f.pose[11 * 4], f.yAspect});
        });
        previewToken = router->PreviewUpdated().Add([this](engine::Texture2D* t) { previews.push_back(t); });
        EXPECT_TRUE(sender.Open(net::AddressFamily::IPv4));
        EXPECT_TRUE(sender.Bind(*net::Endpoint::Parse("127.0.0.1", 0)));
    }
    ~PythonUdpSourceTest() override { Router::RawFrameReceived().Remove(rawToken); }

    Router* MakeRouter(Source source, const std::string& address, int port) {
        Router* r = engine::GameObject::Create("router")->AddComponent<Router>();
        r->avatarReceiver = body2;
        r->avatarBody = body;
        r->leftHand = left;
        r->rightHand = right;
        r->visibilityManager = visibility;
        r->keypointRecorder = recorder;
        r->inputSource = source;
        r->bindAddress = address;
        r->port = port;
        return r;
    }

    // Starts the scene; the router binds at its start.
    void Start() {
        world.Step(1.0 / 60.0);
        ASSERT_TRUE(router->receiving());
        ASSERT_TRUE(router->receiverEndpoint().has_value());
        target = *router->receiverEndpoint();
    }
    void Send(const std::vector<std::uint8_t>& datagram) {
        ASSERT_EQ(sender.SendTo(target, std::span<const std::uint8_t>(datagram)), net::SendStatus::Sent);
    }
    // Steps frames until `done` holds, for at most two seconds of real time.
    template <class Pred>
    bool StepUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            world.Step(1.0 / 60.0);
        }
        return true;
    }

    engine::World world;
    engine::LogCapture log;
    engine::GameObject* rig = nullptr;
    ScaleRecorder* body2 = nullptr;
    AvatarBody* body = nullptr;
    AvatarHandLeft* left = nullptr;
    AvatarHandRight* right = nullptr;
    VisibilityManager* visibility = nullptr;
    CountingRecorder* recorder = nullptr;
    Router* router = nullptr;
    engine::EventToken rawToken, previewToken;
    std::vector<SeenFrame> seen;
    std::vector<engine::Texture2D*> previews;
    net::UdpSocket sender;
    net::Endpoint target;
};

TEST_F(PythonUdpSourceTest, AFrameAndAnOutOfOrderChunkedPreviewReachTheRouterAndTheTexture) {
    Start();
    const auto chunks = Chunks(77, Jpeg(64, 48), 3);
    Send(chunks[2]);
    Send(chunks[0]);
    Send(chunks[0]);  // a repeat is ignored
    Send(chunks[1]);
    Send(Frame(5));
    ASSERT_TRUE(StepUntil([&] { return !seen.empty() && !previews.empty(); }));

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sequence, 5u);
    EXPECT_FALSE(seen[0].preMirrored);
    EXPECT_FLOAT_EQ(seen[0].landmark11X, 0.1f + 0.01f * 11);  // the raw event sees the frame as sent
    EXPECT_FLOAT_EQ(seen[0].yAspect, 0.75f);
    // MirrorInput is on and developer frames are not pre-mirrored: the solvers get the mirror image,
    // landmark 11 as 12 at 1 - x.
    EXPECT_FLOAT_EQ(body->PoseLandmarks[12].x, 1.0f - (0.1f + 0.01f * 11));
    EXPECT_EQ(body2->scales, std::vector<float>{0.75f});
    EXPECT_EQ(recorder->sequences, std::vector<std::uint32_t>{5u});
    EXPECT_TRUE(router->PersonPresent());

    ASSERT_EQ(previews.size(), 1u);
    engine::Texture2D* texture = router->PreviewTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(previews[0], texture);
    EXPECT_EQ(texture->width(), 64);
    EXPECT_EQ(texture->height(), 48);
    EXPECT_EQ(texture->format(), engine::TextureFormat::RGB24);
    EXPECT_EQ(texture->name, "Pelm Python Preview (JPEG)");
    EXPECT_EQ(texture->wrapMode, engine::TextureWrapMode::Clamp);
    EXPECT_FALSE(router->PreviewRow0IsTop());

    const PythonUdpStats s = router->pythonUdpStats();
    EXPECT_EQ(s.datagrams, 5u);
    EXPECT_EQ(s.chunks.duplicates, 1u);
    EXPECT_EQ(s.chunks.completed, 1u);
    EXPECT_EQ(s.framesApplied, 1u);
    EXPECT_EQ(s.previewsDecoded, 1u);
    EXPECT_EQ(RouterErrors(log), 0u);
}

TEST_F(PythonUdpSourceTest, MalformedDatagramsAreDroppedAndCounted) {
    Start();
    auto resized = [](std::vector<std::uint8_t> d, std::size_t n) {
        d.resize(n);
        return d;
    };
    auto withFloat = [](std::vector<std::uint8_t> d, std::size_t offset, float v) {
        std::memcpy(d.data() + offset, &v, 4);
        return d;
    };
    const std::vector<std::uint8_t> one = {0x01};
    const std::vector<std::vector<std::uint8_t>> bad = {
        resized(Frame(1), 1083),                                                 // truncated
        resized(Frame(1), 1085),                                                 // trailing byte
        FrameHeader(3, 0).b,                                                     // version 3
        FrameHeader(2, 0, 1, 1, "PMP2").b,                                       // magic
        Chunk(1, 0, 1, {}),                                                      // 20-byte ORVP: a frame
        withFloat(Frame(1), 20 + 4 * 5, std::numeric_limits<float>::quiet_NaN()),  // NaN in the pose
        Chunk(1, 0, 1, one, 3),                                                  // chunk version 3
        Chunk(1, 0, 0, one),                                                     // chunk count 0
        Chunk(1, 1, 1, one),                                                     // index == count
        Chunk(1, 0, 2000, one),                                                  // too many chunks
        Chunk(2, 0, 1, {0xFF, 0xD8, 0x00, 0x01}),                                // complete but no JPEG
    };
    for (const auto& d : bad) Send(d);
    Send(Frame(99));
    // The broken JPEG fails on the decode thread, which counts it in its own time.
    ASSERT_TRUE(StepUntil([&] { return !seen.empty() && router->pythonUdpStats().previewsFailed == 1; }));

    ASSERT_EQ(seen.size(), 1u);  // only the well-formed frame
    EXPECT_EQ(seen[0].sequence, 99u);
    const PythonUdpStats s = router->pythonUdpStats();
    EXPECT_EQ(s.datagrams, bad.size() + 1);
    EXPECT_EQ(s.frameDropCount(PythonFrameDrop::Truncated), 1u);
    EXPECT_EQ(s.frameDropCount(PythonFrameDrop::TrailingBytes), 1u);
    EXPECT_EQ(s.frameDropCount(PythonFrameDrop::BadVersion), 1u);
    EXPECT_EQ(s.frameDropCount(PythonFrameDrop::BadMagic), 2u);
    EXPECT_EQ(s.frameDropCount(PythonFrameDrop::NonFinite), 1u);
    EXPECT_EQ(s.chunkDropCount(PreviewChunkDrop::BadVersion), 1u);
    EXPECT_EQ(s.chunkDropCount(PreviewChunkDrop::ZeroCount), 1u);
    EXPECT_EQ(s.chunkDropCount(PreviewChunkDrop::IndexOutOfRange), 1u);
    EXPECT_EQ(s.chunkDropCount(PreviewChunkDrop::TooManyChunks), 1u);
    EXPECT_EQ(s.previewsFailed, 1u);
    EXPECT_TRUE(previews.empty());
    EXPECT_EQ(s.framesDecoded, 1u);
    EXPECT_EQ(RouterErrors(log), 0u);  // dropped silently
}

TEST_F(PythonUdpSourceTest, TheReceiverListensOnlyWhileTheDeveloperSourceIsSelected) {
    router->inputSource = static_cast<Source>(5);  // not the native source: no adapter in this test
    world.Step(1.0 / 60.0);
    EXPECT_FALSE(router->receiving());
    EXPECT_FALSE(router->receiverEndpoint().has_value());

    router->inputSource = Source::PythonMediaPipe;
    world.Step(1.0 / 60.0);
    ASSERT_TRUE(router->receiving());
    target = *router->receiverEndpoint();
    EXPECT_EQ(target.address, net::IpAddress::LoopbackV4());
    Send(Frame(3));
    ASSERT_TRUE(StepUntil([&] { return !seen.empty(); }));

    router->inputSource = static_cast<Source>(5);
    world.Step(1.0 / 60.0);
    EXPECT_FALSE(router->receiving());
    EXPECT_EQ(RouterErrors(log), 0u);
}

TEST_F(PythonUdpSourceTest, StartFailuresLogTheirExactTextOnce) {
    router->inputSource = static_cast<Source>(5);
    net::UdpSocket blocker;
    ASSERT_TRUE(blocker.Open(net::AddressFamily::IPv4));
    ASSERT_TRUE(blocker.Bind(*net::Endpoint::Parse("127.0.0.1", 0)));
    const int taken = blocker.localEndpoint()->port;

    struct Case {
        std::string address;
        int port;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", 5052, "[MediaPipeInput] Invalid bind address: abc"},
        {"localhost", 5052, "[MediaPipeInput] Invalid bind address: localhost"},
        {"127.0.0.1", 65536, "[MediaPipeInput] Invalid UDP port: 65536"},
        {"127.0.0.1", -1, "[MediaPipeInput] Invalid UDP port: -1"},
        {"127.0.0.1", taken,
         "[MediaPipeInput] Failed to bind udp://127.0.0.1:" + std::to_string(taken) + ": Address already in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        log.Clear();
        Router* r = MakeRouter(Source::PythonMediaPipe, c.address, c.port);
        world.Step(1.0 / 60.0);
        world.Step(1.0 / 60.0);  // a failed start is not retried every frame
        EXPECT_FALSE(r->receiving());
        ASSERT_EQ(RouterErrors(log), 1u);
        for (const auto& e : log.entries())
            if (e.level == engine::LogLevel::Error && e.message.find("[MediaPipeInput]") != std::string::npos) {
                EXPECT_EQ(e.message, c.expected);
            }
        engine::Object::Destroy(r->gameObject());
    }

    // Once the port is free, selecting the source again retries.
    Router* r = MakeRouter(Source::PythonMediaPipe, "127.0.0.1", taken);
    world.Step(1.0 / 60.0);
    EXPECT_FALSE(r->receiving());
    blocker.Close();
    r->inputSource = static_cast<Source>(5);
    world.Step(1.0 / 60.0);
    r->inputSource = Source::PythonMediaPipe;
    world.Step(1.0 / 60.0);
    EXPECT_TRUE(r->receiving());
}

TEST_F(PythonUdpSourceTest, DisablingStopsWithinTheBoundAndClosesTheSocketAfterTheThread) {
    const std::vector<std::string> before = OpenSockets();
    Start();
    const std::string threadName = "Python MediaPip";  // the 29-byte name cut to the system's 15
    // The thread names itself as it begins.
    EXPECT_TRUE(StepUntil([&] { return ThreadsNamed(threadName) == 1; }));
    std::vector<std::string> added;
    for (const auto& s : OpenSockets())
        if (std::find(before.begin(), before.end(), s) == before.end()) added.push_back(s);
    ASSERT_EQ(added.size(), 1u);

    for (const auto& chunk : Chunks(1, Jpeg(8, 8), 1)) Send(chunk);
    ASSERT_TRUE(StepUntil([&] { return router->PreviewTexture() != nullptr; }));

    const auto t0 = std::chrono::steady_clock::now();
    router->SetEnabled(false);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, Router::ReceiverStopBound);
    EXPECT_FALSE(router->receiving());
    EXPECT_EQ(ThreadsNamed(threadName), 0);
    const std::vector<std::string> after = OpenSockets();
    EXPECT_EQ(std::find(after.begin(), after.end(), added[0]), after.end());
    EXPECT_EQ(router->PreviewTexture(), nullptr);  // destroyed with the disable

    router->SetEnabled(true);
    EXPECT_TRUE(router->receiving());
}

TEST_F(PythonUdpSourceTest, APreviewOverTheSizeLimitIsRefusedWithAWarningAndTheNextOneShows) {
    Start();
    // 4100 x 1024 is over the 2048 x 2048 pixel cap.
    const std::vector<std::uint8_t> large = Jpeg(4100, 1024);
    for (const auto& chunk : Chunks(1, large, static_cast<int>(large.size() / 60000 + 1))) Send(chunk);
    ASSERT_TRUE(StepUntil([&] { return router->pythonUdpStats().previewsRefused == 1; }));
    world.Step(1.0 / 60.0);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning,
                             "[MediaPipeInput] Preview JPEG refused: image of 4100 x 1024 pixels is over the limit "
                             "of 4194304 pixels"));
    EXPECT_TRUE(previews.empty());

    for (const auto& chunk : Chunks(2, Jpeg(32, 16), 1)) Send(chunk);
    ASSERT_TRUE(StepUntil([&] { return previews.size() == 1; }));
    EXPECT_EQ(router->PreviewTexture()->width(), 32);
    const PythonUdpStats s = router->pythonUdpStats();
    EXPECT_EQ(s.previewsFailed, 1u);
    EXPECT_EQ(s.previewsDecoded, 1u);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
}

// Holds every decode until the gate opens or the worker is stopped.
std::atomic<bool> decodeGateOpen{false};
void HoldDecode(const std::atomic<bool>& cancel) {
    while (!decodeGateOpen.load() && !cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(PythonUdpSourceTest, FramesAreAppliedWhileAPreviewDecodesAndADisableCancelsIt) {
    decodeGateOpen = false;
    engine::JpegDecodeWorker::SetBeforeDecodeHookForTests(HoldDecode);
    struct Unhook {
        ~Unhook() { engine::JpegDecodeWorker::SetBeforeDecodeHookForTests(nullptr); }
    } unhook;
    Start();
    const std::string decoderName = "Preview JPEG De";  // the decode thread's name cut to 15 bytes
    EXPECT_EQ(ThreadsNamed(decoderName), 1);
    const std::vector<std::uint8_t> slow = NoiseJpeg(2048, 1024);
    for (const auto& chunk : Chunks(1, slow, static_cast<int>(slow.size() / 60000 + 1))) Send(chunk);
    ASSERT_TRUE(StepUntil([&] { return router->pythonUdpStats().chunks.completed == 1; }));
    world.Step(1.0 / 60.0);  // the JPEG goes to the decode thread
    Send(Frame(3));
    ASSERT_TRUE(StepUntil([&] { return !seen.empty(); }));
    EXPECT_TRUE(previews.empty());  // the image is still decoding (held)

    router->SetEnabled(false);
    EXPECT_EQ(ThreadsNamed(decoderName), 0);
    EXPECT_EQ(router->PreviewTexture(), nullptr);
    router->SetEnabled(true);
    for (int i = 0; i < 3; ++i) world.Step(1.0 / 60.0);
    EXPECT_TRUE(previews.empty());  // the cancelled image never shows after the new start
    EXPECT_EQ(router->pythonUdpStats().previewsDecoded, 0u);
}

}  // namespace
}  // namespace Tolvane

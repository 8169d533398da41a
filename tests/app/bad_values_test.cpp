// Bad values at the intakes of the main scene: a recording, and developer frames, carrying NaN,
// infinities, finite values too large to add up (3e38) and denormals in every block. Whatever reaches
// the solvers, every float each output sends must be finite, and the visibilities the outputs stream
// stay within 0..1. The outputs are pointed at receivers of this test (port 0), decoded by independent
// readers of their wire layouts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/main_scene.hpp"
#include "app/template_outputs.hpp"
#include "filters/visibility_manager.hpp"
#include "output/osc_test_support.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/android/replay_file.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "platform/net/udp_socket.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/pmp_datagram_builder.hpp"

namespace Tolvane {
namespace {

using android::FrameImage;
using engine::GameObject;

constexpr double kFrame = 1.0 / 30.0;
const float kBadValues[] = {
    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, std::numeric_limits<float>::denorm_min(), -1e-40f,
};
constexpr int kBadCount = static_cast<int>(std::size(kBadValues));

// ---- readers of what the outputs send ----

float BigEndianFloat(const std::uint8_t* p) {
    const std::uint32_t bits = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::uint32_t BigEndianU32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// OSC outputs: every float argument; the visibility messages ("/VMC/Ext/visibility",
// "/Tolvane/Ext/Visibility", the "_LeftHandVisibility" and "_RightHandVisibility" weights) also in 0..1.
void CollectOsc(const std::vector<std::uint8_t>& d, std::vector<float>& out, std::vector<std::string>& problems) {
    const auto packet = osctest::Decode(d);
    if (!packet) {
        problems.push_back("undecodable OSC datagram");
        return;
    }
    for (const osctest::Msg& m : packet->messages) {
        const bool visibility = m.address.find("isibility") != std::string::npos ||
                                (!m.args.empty() && m.args[0].text.find("HandVisibility") != std::string::npos);
        for (const float f : m.floats()) {
            out.push_back(f);
            if (visibility && !(f >= 0.0f && f <= 1.0f))
                problems.push_back(m.address + " " + (m.args.empty() ? "" : m.args[0].text) + " carries " +
                                   std::to_string(f));
        }
    }
}

// Live Link Face: u8 6, u32 id length, id, u32 subject length, subject, 4 x u32, u8 61, 61 f32, big endian.
void CollectLiveLinkFace(const std::vector<std::uint8_t>& d, std::vector<float>& out,
                         std::vector<std::string>& problems) {
    std::size_t at = 1;
    for (int text = 0; text < 2; ++text) {
        if (d.size() < at + 4) return problems.push_back("short Live Link Face datagram");
        at += 4 + BigEndianU32(d.data() + at);
    }
    at += 16 + 1;
    if (d.size() != at + 61 * 4) return problems.push_back("Live Link Face datagram of the wrong size");
    for (int i = 0; i < 61; ++i) out.push_back(BigEndianFloat(d.data() + at + i * 4));
}

// SteamVR: "TMVR", version, sequence, then 4-byte fields (device records and the finger block) up to 576.
void CollectSteamVr(const std::vector<std::uint8_t>& d, std::vector<float>& out, std::vector<std::string>& problems) {
    if (d.size() != 576) return problems.push_back("SteamVR datagram of the wrong size");
    for (std::size_t at = 12; at < d.size(); at += 4) {
        float f;
        std::memcpy(&f, d.data() + at, 4);
        out.push_back(f);
    }
}

void CollectJson(const std::vector<std::uint8_t>& d, std::vector<float>& out, std::vector<std::string>& problems) {
    const nlohmann::json j = nlohmann::json::parse(d.begin(), d.end(), nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return problems.push_back("JSON skeleton datagram that does not parse");
    auto walk = [&](auto&& self, const nlohmann::json& v) -> void {
        if (v.is_number_float()) out.push_back(v.get<float>());
        if (v.is_null()) problems.push_back("null in the JSON skeleton");
        if (v.is_structured())
            for (const auto& e : v) self(self, e);
    };
    walk(walk, j);
}

// The main scene with every output of the shipped settings on, each pointed at a receiver of the test.
class BadValuesTest : public ::testing::Test {
protected:
    using Collect = void (*)(const std::vector<std::uint8_t>&, std::vector<float>&, std::vector<std::string>&);
    // Per output of the template, in its order.
    static constexpr Collect kCollect[] = {CollectOsc, CollectOsc, CollectLiveLinkFace, CollectJson, CollectSteamVr, CollectOsc};
    static constexpr int kOutputCount = apptest::kTemplateOutputCount;
    static_assert(std::size(kCollect) == kOutputCount);

    BadValuesTest() {
        engine::Application::ResetForTests();
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::NativeHolisticTracker::ResetForTests();
        android::Permission::ResetForTests();
        dataDir = std::filesystem::temp_directory_path() / ("tolvane_bad_values_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        engine::Application::SetPersistentDataPath(dataDir.string());
    }
    ~BadValuesTest() override {
        setup.Finish();
        std::filesystem::remove_all(dataDir);
        android::NativeHolisticTracker::ResetForTests();
        engine::Application::ResetForTests();
    }

    void LoadScene() {
        outputs.WriteSettings(dataDir, "127.0.0.1");
        RegisterScenes(world.sceneManager());
        world.sceneManager().LoadScene(kMainSceneName);
        world.Step(kFrame);
    }

    // Takes what every output sent since the last call and checks each float; also the smoothed
    // visibilities the outputs stream.
    void CheckOutputs() {
        for (int i = 0; i < kOutputCount; ++i) {
            std::vector<std::string> problems;
            std::vector<float> floats;
            for (const auto& d : outputs.receivers[i]->Drain()) {
                kCollect[i](d, floats, problems);
                ++datagrams[i];
            }
            for (const std::string& p : problems) ADD_FAILURE() << apptest::kTemplateOutputs[i].name << ": " << p;
            for (const float f : floats) {
                if (std::isfinite(f)) continue;
                ADD_FAILURE() << apptest::kTemplateOutputs[i].name << " sent " << f;
                break;
            }
        }
        auto* vm = GameObject::Find("robotKRB")->GetComponent<VisibilityManager>();
        for (const float v : {vm->VisibilityNose, vm->VisibilityLeftHand, vm->VisiblityRightHand, vm->VisibilityHip,
                              vm->VisibilityLeftLeg, vm->VisibilityRightLeg}) {
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << "visibility " << v;
        }
    }

    void ExpectEveryOutputHeard() const {
        for (int i = 0; i < kOutputCount; ++i) EXPECT_GT(datagrams[i], 0) << apptest::kTemplateOutputs[i].name << " sent nothing";
    }

    std::filesystem::path dataDir;
    android::TrackerSetup setup;
    engine::World world;
    apptest::TemplateReceivers outputs;
    int datagrams[kOutputCount] = {};
};

// Writes value `v` over a block's floats: every float of landmark `landmark` of each landmark block (x,
// y, z, visibility and presence), one weight, one face-transform element and the header scores.
void Spoil(std::span<std::byte> image, int landmark, float v) {
    const std::size_t landmarkBlocks[][2] = {
        {FrameImage::PoseImage, 33},     {FrameImage::PoseWorld, 33},      {FrameImage::LeftHandImage, 21},
        {FrameImage::LeftHandWorld, 21}, {FrameImage::RightHandImage, 21}, {FrameImage::RightHandWorld, 21},
        {FrameImage::FacePoints, 4},
    };
    for (const auto& [offset, count] : landmarkBlocks) {
        const std::size_t i = static_cast<std::size_t>(landmark) % count;
        FrameImage::PutLandmark(image, offset, i, v, v, v, v, v);
    }
    FrameImage::Put<float>(image, FrameImage::BlendShapes + 4 * (landmark % 52), v);
    FrameImage::Put<float>(image, FrameImage::FaceTransform + 4 * (landmark % 16), v);
    FrameImage::Put<float>(image, FrameImage::ComparisonBlendShapes + 4 * (landmark % 52), v);
    FrameImage::Put<float>(image, FrameImage::LeftHandednessScore, v);
    FrameImage::Put<float>(image, FrameImage::Uprightness, v);
}

TEST_F(BadValuesTest, ARecordingWithBadValuesInEveryBlockSendsOnlyFiniteValues) {
    // Five seconds of the performer, every other frame spoiled with the next bad value; the frames in
    // between carry visibilities far outside 0..1 for landmarks the outputs stream.
    const std::string path = (dataDir / "spoiled.rec").string();
    {
        android::SyntheticPerformer performer;
        ASSERT_TRUE(performer.ok());
        android::ReplayWriter writer;
        ASSERT_TRUE(writer.Open(path)) << writer.error();
        std::vector<std::byte> image(FrameImage::Size);
        android::PreviewImage preview;
        for (int i = 0; i < 150; ++i) {
            android::FeedRequest request;
            request.captureTimeSeconds = i * kFrame;
            std::fill(image.begin(), image.end(), std::byte{0});
            ASSERT_TRUE(performer.FillFrame(request, image, preview));
            if (i % 2 == 1) {
                Spoil(image, i, kBadValues[(i / 2) % kBadCount]);
            } else {
                for (const std::size_t landmark : {0u, 15u, 16u, 23u, 24u, 27u, 28u}) {
                    const std::size_t at = FrameImage::PoseWorld + landmark * FrameImage::LandmarkSize + 12;
                    FrameImage::Put<float>(image, at, i % 4 == 0 ? 1e5f : -50.0f);
                    FrameImage::Put<float>(image, at - FrameImage::PoseWorld + FrameImage::PoseImage, 9.0f);
                }
            }
            ASSERT_TRUE(writer.Write(static_cast<std::int64_t>(i) * 33'333, image, nullptr)) << writer.error();
        }
    }
    std::string error;
    ASSERT_TRUE(setup.Replay(path, /*loop=*/false, error)) << error;
    engine::LogCapture log;
    LoadScene();
    for (int frame = 0; frame < 170; ++frame) {
        world.Step(kFrame);
        if (frame % 10 == 9) CheckOutputs();
        if (::testing::Test::HasFailure()) break;
    }
    CheckOutputs();
    ExpectEveryOutputHeard();
    // The spoiled blocks were reported, held back to one line per interval.
    const std::size_t reports = [&] {
        std::size_t n = 0;
        for (const auto& e : log.entries()) n += e.message.find("non-finite or out-of-range") != std::string::npos;
        return n;
    }();
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, 2u);
}

// A developer frame datagram from a performer frame: pose, world pose, the four face points in a full
// face, both hands, weights, the face transform (row after row) and the frame size.
std::vector<std::uint8_t> DeveloperFrame(std::span<const std::byte> image, std::uint32_t sequence) {
    pmptest::Bytes d = pmptest::FrameHeader(2, 0x1FF, sequence, sequence * 33'333LL);
    auto landmarks = [&](std::size_t offset, std::size_t count, bool withVisibility) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = offset + i * FrameImage::LandmarkSize;
            for (std::size_t k = 0; k < (withVisibility ? 4u : 3u); ++k)
                d.F32(FrameImage::Get<float>(image, at + 4 * k));
        }
    };
    landmarks(FrameImage::PoseImage, 33, true);
    landmarks(FrameImage::PoseWorld, 33, true);
    const int facePoints[] = {13, 14, 133, 362};
    for (int p = 0; p < 468; ++p) {
        int slot = -1;
        for (int k = 0; k < 4; ++k) slot = facePoints[k] == p ? k : slot;
        if (slot < 0) {
            d.F32(0).F32(0).F32(0);
            continue;
        }
        for (int k = 0; k < 3; ++k)
            d.F32(FrameImage::Get<float>(image, FrameImage::FacePoints + slot * FrameImage::LandmarkSize + 4 * k));
    }
    landmarks(FrameImage::LeftHandImage, 21, false);
    landmarks(FrameImage::RightHandImage, 21, false);
    for (int i = 0; i < 52; ++i) d.F32(FrameImage::Get<float>(image, FrameImage::BlendShapes + 4 * i));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) d.F32(FrameImage::Get<float>(image, FrameImage::FaceTransform + 4 * (c * 4 + r)));
    d.F32(480.0f).F32(640.0f);
    return d.b;
}

// Float offsets (from the first block) of the first float of each block of a frame with every block,
// and the floats of one landmark or entry there (the frame size has two).
constexpr int kBlockStarts[] = {0, 132, 264, 1668, 1731, 1794, 1846, 1862};
constexpr int kEntryFloats[] = {4, 4, 3, 3, 3, 1, 1, 2};

TEST_F(BadValuesTest, DeveloperFramesWithBadValuesInEveryBlockSendOnlyFiniteValues) {
    LoadScene();
    auto* router = GameObject::Find("MediaPipeInput")->GetComponent<MediaPipeInputSourceController>();
    router->port = 0;
    router->SetSource(MediaPipeInputSourceController::InputSource::PythonMediaPipe);
    world.Step(kFrame);
    ASSERT_TRUE(router->receiving());
    const net::Endpoint target = *router->receiverEndpoint();
    net::UdpSocket sender;
    ASSERT_TRUE(sender.Open(net::AddressFamily::IPv4));

    android::SyntheticPerformer performer;
    ASSERT_TRUE(performer.ok());
    std::vector<std::byte> image(FrameImage::Size);
    android::PreviewImage preview;
    engine::LogCapture log;
    std::uint64_t sent = 0;
    for (int frame = 0; frame < 150; ++frame) {
        android::FeedRequest request;
        request.captureTimeSeconds = frame * kFrame;
        request.mirror = false;
        std::fill(image.begin(), image.end(), std::byte{0});
        ASSERT_TRUE(performer.FillFrame(request, image, preview));
        std::vector<std::uint8_t> d = DeveloperFrame(image, static_cast<std::uint32_t>(frame + 1));
        if (frame % 2 == 1) {
            // The next bad value, into every float of one landmark (or entry) of the next block.
            const float v = kBadValues[(frame / 2) % kBadCount];
            const int block = (frame / 2 / kBadCount) % 8;
            for (int k = 0; k < kEntryFloats[block]; ++k)
                std::memcpy(d.data() + 20 + 4 * (kBlockStarts[block] + k), &v, 4);
        } else {
            // Visibilities far outside 0..1: clamped at the decoder.
            for (const int landmark : {0, 15, 16, 23, 24, 27, 28}) {
                const float v = frame % 4 == 0 ? 3e5f : -50.0f;
                std::memcpy(d.data() + 20 + 4 * (landmark * 4 + 3), &v, 4);
                std::memcpy(d.data() + 20 + 4 * (132 + landmark * 4 + 3), &v, 4);
            }
        }
        ASSERT_EQ(sender.SendTo(target, std::span<const std::uint8_t>(d)), net::SendStatus::Sent);
        ++sent;
        // The frame is taken by the receive thread before the display frame that applies it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (router->pythonUdpStats().datagrams < sent && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        world.Step(kFrame);
        if (frame % 10 == 9) CheckOutputs();
        if (::testing::Test::HasFailure()) break;
    }
    CheckOutputs();
    ExpectEveryOutputHeard();
    const PythonUdpStats stats = router->pythonUdpStats();
    EXPECT_GT(stats.framesApplied, 70u);
    EXPECT_GT(stats.frameDropCount(PythonFrameDrop::NonFinite), 0u);
    EXPECT_GT(stats.frameDropCount(PythonFrameDrop::OutOfRange), 0u);
}

}  // namespace
}  // namespace Tolvane

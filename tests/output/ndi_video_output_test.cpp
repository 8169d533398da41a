// NDI video output: the naming and sizing rules, the configuration file, pacing and the buffer cycle on
// the injected clock, the hidden camera's picture, and starts with and without an NDI runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "app/tracking_status.hpp"
#include "output/ndi_video_output.hpp"
#include "platform/android/build.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/debug.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/render/gpu_readback.hpp"
#include "platform/engine/render/render_test_support.hpp"
#include "platform/ndi/fake_ndi_library.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"

namespace {

namespace fs = std::filesystem;
using engine::Application;
using engine::GpuReadback;
using Adapter = Tolvane::NativeHolisticSceneAdapter;
using State = NdiRawSender::BufferState;

// ---- rules ----

TEST(NdiRules, SourceNames) {
    // Blanks at both ends are cut, blanks inside stay. A name with nothing left falls back to
    // "Pelm", so the source is never announced without a name.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{" x ", "x"}, {"", "Pelm"}, {"   ", "Pelm"}, {"Studio A", "Studio A"}};
    for (const auto& c : cases) EXPECT_EQ(NdiSourceName(c.in), c.out) << '"' << c.in << '"';
}

// Arguments are width, height and the camera's size. A width of 0 is derived from the camera's
// aspect: 1080 * 640 / 480 = 1440. Height goes down to a multiple of 8 (719 gives 712) but not
// below 8, while width goes to the nearest multiple of 16 (1285 gives 1280) but not below 16. In
// the last case 8 / 1000 is far below one pixel, so the minimum decides.
TEST(NdiRules, OutputSizes) {
    const struct {
        int w, h, camW, camH;
        NdiSize out;
    } cases[] = {
        {0, 1080, 640, 480, {1440, 1080}},   // desktop width from a 4:3 camera
        {1280, 719, 1, 1, {1280, 712}},      // height down to a multiple of 8
        {1280, 5, 1, 1, {1280, 8}},          // below 9: 8
        {1285, 720, 1, 1, {1280, 720}},      // width to the nearest multiple of 16
        {1920, 1080, 1, 1, {1920, 1080}},    // desktop defaults
        {1280, 720, 1, 1, {1280, 720}},      // mobile defaults
        {0, 8, 1, 1000, {16, 8}},            // at least 16 wide
    };
    for (const auto& c : cases)
        EXPECT_EQ(NdiOutputSize(c.w, c.h, c.camW, c.camH), c.out) << c.w << " x " << c.h;
}

// The result is the cleaned model, a "-" and four characters of the identifier. Each run of other
// characters in the model becomes one "-", none is kept at either end, the rest is cut at 24
// characters, and an empty rest becomes "Device". The suffix takes the first four letters or
// digits in upper case and fills up with zeros: "a-b" gives AB00. "n/a" counts as no identifier,
// otherwise it would give NA00.
TEST(NdiRules, MachineNames) {
    const struct {
        const char* model;
        const char* id;
        const char* out;
    } cases[] = {
        {"Phone 7 Pro", "ab-cd-ef01", "Phone-7-Pro-ABCD"},
        {"  (+) !! ", "ab-cd-ef01", "Device-ABCD"},
        {"Phone 7 Pro", "n/a", "Phone-7-Pro-0000"},
        {"Phone 7 Pro", "", "Phone-7-Pro-0000"},
        {"Phone 7 Pro", "ab", "Phone-7-Pro-AB00"},
        {"Phone 7 Pro", "a-b", "Phone-7-Pro-AB00"},
        {"abcdefghijklmnopqrstuvwxyzABCD", "1234", "abcdefghijklmnopqrstuvwx-1234"},
        {"abcdefghijklmnopqrstuvw xyz", "1234", "abcdefghijklmnopqrstuvw-1234"},  // cut, then no trailing "-"
        {"-Pixel--8-", "1234", "Pixel-8-1234"},
    };
    for (const auto& c : cases) EXPECT_EQ(NdiMachineName(c.model, c.id), c.out) << c.model << " / " << c.id;
}

// The name is placed inside a JSON string, so a quote or a backslash in it must be escaped or the
// file would no longer parse.
TEST(NdiRules, ConfigurationText) {
    EXPECT_EQ(NdiConfigJson("Phone-7-Pro-ABCD"), R"({"ndi":{"machinename":"Phone-7-Pro-ABCD"}})");
    EXPECT_EQ(NdiConfigJson(R"(a"b\c)"), R"({"ndi":{"machinename":"a\"b\\c"}})");
}

// ---- configuration file ----

class NdiConfigFile : public testing::Test {
protected:
    // The platform, the device model and the "already configured" mark are process-wide. Without
    // the resets, a case that runs after another in the same process would find the name already
    // set and write no file.
    void SetUp() override {
        Application::ResetForTests();
        android::Build::ResetForTests();
        NdiRawSender::ResetMachineNameForTests();
        // One folder per test process: ctest runs the cases of a suite side by side.
        root = fs::path(TOLVANE_TEST_DATA_HOME) / ("ndi-config-" + std::to_string(::getpid()));
        // A folder left by an earlier process with the same number could hold a configuration file
        // and spoil the checks that none was written.
        fs::remove_all(root);
        fs::create_directories(root / "home");
        fs::create_directories(root / "data");
        const char* h = std::getenv("HOME");
        // getenv returns null for an unset variable, which a std::string cannot be built from. The
        // text is copied because setenv below may invalidate the pointer.
        oldHome = h ? h : "";
        ::setenv("HOME", (root / "home").c_str(), 1);
        Application::SetPersistentDataPath((root / "data").string());
    }
    // Environment variables outlive the fixture, so HOME is put back and NDI_CONFIG_DIR, which
    // configuring sets, is removed before the next case.
    void TearDown() override {
        ::setenv("HOME", oldHome.c_str(), 1);
        ::unsetenv("NDI_CONFIG_DIR");
        NdiRawSender::ResetMachineNameForTests();
        android::Build::ResetForTests();
        Application::ResetForTests();
    }
    // A missing file reads as an empty string, so a comparison with the expected text fails
    // normally instead of throwing.
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    fs::path File() const { return root / "data" / ".ndi" / "ndi-config.v1.json"; }
    fs::path root;
    std::string oldHome;
};

// Two guarantees matter here: the file goes to the persistent data folder and NDI_CONFIG_DIR
// points at that folder, which is how the NDI library learns of it. The temporary home folder
// exists only to show that it stays untouched.
TEST_F(NdiConfigFile, MobileWritesTheNameOnceUnderTheDataFolderNeverUnderHome) {
    Application::SetPlatform(engine::RuntimePlatform::Android);
    android::Build::SetModel("Phone 7 \"Pro\\");
    // The facts are copied and put back with one field changed, so the other device facts keep
    // their values.
    auto facts = engine::SystemInfo::facts();
    facts.deviceUniqueIdentifier = "ab-cd-1234";
    engine::SystemInfo::SetFacts(facts);

    NdiVideoOutput::ConfigureNdiMachineName();
    // The quote and the backslash of the model are already gone here: the cleaning turned them
    // into separators and dropped the ones at the end. The suffix comes from the first four
    // letters or digits of "ab-cd-1234".
    EXPECT_EQ(Read(File()), R"({"ndi":{"machinename":"Phone-7-Pro-ABCD"}})");
    ASSERT_NE(std::getenv("NDI_CONFIG_DIR"), nullptr);
    EXPECT_EQ(fs::path(std::getenv("NDI_CONFIG_DIR")), root / "data" / ".ndi");
    EXPECT_FALSE(fs::exists(root / "home" / ".ndi"));

    // Removing the file separates the two possible guards: if the code looked for an existing
    // file, the second call would write it again.
    fs::remove(File());
    NdiVideoOutput::ConfigureNdiMachineName();  // once per process
    EXPECT_FALSE(fs::exists(File()));
}

// Calling the sender directly skips NdiMachineName, which would have replaced these characters, so
// the escaping is seen in the file itself. The blanks around the name are trimmed here too.
TEST_F(NdiConfigFile, EscapesQuoteAndBackslashInTheFile) {
    NdiRawSender::ConfigureMachineName(R"( a"b\c )");
    EXPECT_EQ(Read(File()), R"({"ndi":{"machinename":"a\"b\\c"}})");
}

// A failed read of the Android model must not leave the device without a name. The engine's own
// model text goes through the same cleaning and gets the same kind of suffix.
TEST_F(NdiConfigFile, ABlankOrFailingModelFallsBackToTheEnginesDeviceModel) {
    Application::SetPlatform(engine::RuntimePlatform::Android);
    android::Build::SetReadFailure("no bridge");
    NdiVideoOutput::ConfigureNdiMachineName();
    EXPECT_EQ(Read(File()), R"({"ndi":{"machinename":"Tolvane-Desktop-0000"}})");
}

TEST_F(NdiConfigFile, DesktopWritesNothing) {
    Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
    NdiVideoOutput::ConfigureNdiMachineName();
    EXPECT_FALSE(fs::exists(root / "data" / ".ndi"));
}

// ---- streaming ----

constexpr int kW = 64, kH = 32;

// A main camera at the origin looking along +z into a kW x kH target over a transparent background, and
// the output on the manager's object, at kW x kH in both profiles, sending to a fake library.
class NdiStream : public testing::Test {
protected:
    // The fake library must be current before any stream starts, because the sender is created
    // through it. A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        ::setenv("LP_NUM_THREADS", "4", 1);
        Application::ResetForTests();
        NdiRawSender::ResetMachineNameForTests();
        Application::SetPersistentDataPath((fs::path(TOLVANE_TEST_DATA_HOME) / ("ndi-stream-" + std::to_string(::getpid()))).string());
        std::string reason;
        ASSERT_TRUE(engine::Render::Available(&reason)) << reason;
        ndi::Library::SetCurrent(fake);
        mainTarget = std::make_shared<engine::RenderTexture>(kW, kH, 24);
        engine::GameObject* camObject = engine::GameObject::Create("Main Camera");
        // The tag is what makes this camera the one Camera::main() returns, and the output takes
        // its picture from the main camera.
        camObject->SetTag("MainCamera");
        mainCamera = camObject->AddComponent<engine::Camera>();
        mainCamera->SetTargetTexture(mainTarget);
        mainCamera->SetBackgroundColor(engine::Color(0, 0, 0, 0));
        // Any value other than the default would do. The hidden camera is expected one below it,
        // at 2.
        mainCamera->SetDepth(3.0f);
        output = engine::GameObject::Create("TolvaneManager")->AddComponent<NdiVideoOutput>();
        // Both profiles get the same size, so the platform does not matter unless a case changes
        // it. 64 is a multiple of 16 and 32 a multiple of 8, so rounding leaves them alone.
        output->outputWidth = output->mobileOutputWidth = kW;
        output->outputHeight = output->mobileOutputHeight = kH;
    }
    // The order counts. Stopping flushes and destroys the sender through the current library, so
    // the library is taken away only afterwards. output is still null when SetUp ended early.
    void TearDown() override {
        GpuReadback::SetTestDelayFrames(0);
        if (output) output->StopStreaming();
        GpuReadback::WaitAllRequests();
        ndi::Library::SetCurrent(nullptr);
        // The presentation values are static members of the adapter. A roll or field of view left
        // behind would change the picture of the next case.
        Adapter::PresentationRollDegrees = 0.0f;
        Adapter::PresentationBaseFov = -1.0f;
        NdiRawSender::ResetMachineNameForTests();
        Application::ResetForTests();
    }

    // The square is unlit pure red, so its pixels keep that colour in any scene and RedCentre can
    // find them by the red channel alone.
    engine::GameObject* Marker(engine::Vector3 at, int layer = 0) {
        engine::GameObject* go = render_test::MeshObject("marker", render_test::Square(0.3f),
                                                         render_test::MaterialOf("Unlit/Color", engine::Color(1, 0, 0, 1)), at);
        go->SetLayer(layer);
        return go;
    }
    // Pixel of the last sent frame, rows from the top.
    render_test::Rgba Sent(int x, int yFromTop) const {
        // At least one frame must have been sent, since back() on an empty vector is undefined.
        const auto& p = fake->sent.back().pixels;
        // Rows are packed without padding, four bytes a pixel: the lower left pixel, Sent(0, 31),
        // starts at byte 31 * 64 * 4 = 7936.
        const std::size_t i = (static_cast<std::size_t>(yFromTop) * kW + x) * 4;
        return {p[i], p[i + 1], p[i + 2], p[i + 3]};
    }
    // Red pixels of the last sent frame: centre of mass, or (-1, -1) when none.
    std::pair<double, double> RedCentre() const {
        // The threshold of 200 leaves out dim edge pixels. Coordinates are pixel indices, so a
        // picture symmetric across the width has its centre at 31.5, not 32.
        double sx = 0, sy = 0;
        int n = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (Sent(x, y).r > 200) sx += x, sy += y, ++n;
        return n ? std::pair{sx / n, sy / n} : std::pair{-1.0, -1.0};
    }
    // The default step is 1/60 s while the default output rate is 30, so after the first frames
    // only every second step requests a picture.
    void Steps(int n, double dt = 1.0 / 60.0) {
        for (int i = 0; i < n; ++i) world.Step(dt);
    }

    engine::World world;
    // Shared with ndi::Library, so the recorded calls and frames can still be read after the
    // sender is destroyed.
    std::shared_ptr<ndi_test::FakeNdiLibrary> fake = std::make_shared<ndi_test::FakeNdiLibrary>();
    std::shared_ptr<engine::RenderTexture> mainTarget;
    engine::Camera* mainCamera = nullptr;
    NdiVideoOutput* output = nullptr;
};

// Frame indices (0-based) whose end of frame requested a read-back.
std::vector<int> RequestingFrames(NdiStream& t, engine::World& world, const std::vector<double>& dts) {
    // A request made at the end of a frame is still pending when Step returns and is delivered
    // during the next step. This relies on a read-back delay of 0: with a longer one, a request
    // would still be pending a frame later and be counted twice.
    std::vector<int> frames;
    for (std::size_t i = 0; i < dts.size(); ++i) {
        world.Step(dts[i]);
        if (GpuReadback::pendingCount() > 0) frames.push_back(static_cast<int>(i));
    }
    (void)t;
    return frames;
}

TEST_F(NdiStream, PacingOnTheFrameClock) {
    // The accumulator starts at one interval, so the first frame sends at once.
    ASSERT_TRUE(output->StartStreaming("Studio"));
    // Each step of 1/30 s pays for exactly one interval, so every frame is due.
    EXPECT_EQ(RequestingFrames(*this, world, std::vector<double>(30, 1.0 / 30.0)).size(), 30u);  // 30 fps at 30

    ASSERT_TRUE(output->StartStreaming("Studio"));
    const std::vector<int> at60 = RequestingFrames(*this, world, std::vector<double>(60, 1.0 / 60.0));
    // Frame 0 has 1/30 + 1/60 s, sends and keeps 1/60. Frame 1 brings that to 1/30, sends and
    // keeps nothing. From there it takes two frames to fill an interval, which gives 0, 1, 3, 5
    // and so on up to 59.
    std::vector<int> expected{0};
    for (int f = 1; f < 60; f += 2) expected.push_back(f);
    EXPECT_EQ(at60, expected);  // 31 of 60

    ASSERT_TRUE(output->StartStreaming("Studio"));
    std::vector<double> stall(60, 1.0 / 60.0);
    // Frame 20 sends and would keep about 0.47 s, which is cut to 1/30. That pays for frames 21
    // and 22, then every second frame from 24 to 58 follows: 11 + 3 + 18 = 32. Without the cut, a
    // long burst of sends would follow the stall.
    stall[20] = 0.5;  // at most one interval of debt is carried
    EXPECT_EQ(RequestingFrames(*this, world, stall).size(), 32u);
}

// The lower of the two rates wins, and the frame announces that rate rather than the configured
// one, so a receiver is not promised frames that the application never draws.
TEST_F(NdiStream, RateIsCappedByTheTargetFrameRate) {
    output->outputFrameRate = 60;
    Application::SetTargetFrameRate(30);
    ASSERT_TRUE(output->StartStreaming("Studio"));
    Steps(3);
    GpuReadback::WaitAllRequests();
    ASSERT_FALSE(fake->sent.empty());
    EXPECT_EQ(fake->sent.back().frame.frame_rate_N, 30);
}

TEST_F(NdiStream, DelayedReadBacksKeepTheBufferCycle) {
    // Rate 60 at 60 fps: every frame is due. Two frames of delay fit in the four buffers; three do not,
    // and the frames without a Free buffer are dropped.
    output->outputFrameRate = 60;
    // With a delay of 2, up to three requests are pending after a step and one buffer is held as
    // Sent, which uses all four. A delay of 3 would need a fifth.
    for (int delay : {2, 3}) {
        GpuReadback::SetTestDelayFrames(delay);
        ASSERT_TRUE(output->StartStreaming("Studio"));
        // Taken after the start, because each start creates a new sender and a pointer from the
        // previous round would dangle.
        NdiRawSender* s = output->sender();
        for (int i = 0; i < 20; ++i) {
            world.Step(1.0 / 60.0);
            if (delay == 2) {
                EXPECT_LE(s->Count(State::Pending), 3) << "frame " << i;
            }
            // The last sent buffer stays in Sent until the next send replaces it, so two at once
            // would mean that one was never given back.
            EXPECT_LE(s->Count(State::Sent), 1) << "frame " << i;
            fake->CheckHeldNow();
        }
        // The last requests are still on their way when the loop ends. Without the wait, they
        // would be missing from the count of 20.
        GpuReadback::WaitAllRequests();
        if (delay == 2) {
            EXPECT_EQ(s->FramesSent(), 20);
        } else {
            EXPECT_LT(s->FramesSent(), 20);  // frames without a Free buffer were dropped
        }
    }
}

// After two steps the first picture is sent and the second is pending. The third step delivers the
// second and makes the request that fails. The failed one must go from Pending to Free without a
// send, or each error would cost one of the four buffers for good.
TEST_F(NdiStream, AReadBackErrorFreesItsBuffer) {
    ASSERT_TRUE(output->StartStreaming("Studio"));
    Steps(2);
    NdiRawSender* s = output->sender();
    const std::int64_t sent = s->FramesSent();
    GpuReadback::ScriptErrorOnNextRequest();
    output->outputFrameRate = 60;
    // The accumulator is empty after frame 1, so a step of 1/30 s is needed to make this frame due
    // at either rate.
    Steps(1, 1.0 / 30.0);  // requests with the scripted error
    EXPECT_EQ(s->Count(State::Pending), 1);
    GpuReadback::WaitAllRequests();
    EXPECT_EQ(s->FramesSent(), sent + 1);  // the earlier request only
    EXPECT_EQ(s->Count(State::Pending), 0);
    EXPECT_EQ(s->Count(State::Sent), 1);
    EXPECT_EQ(s->Count(State::Free), 3);
}

TEST_F(NdiStream, TheFrameFieldsAndTheStopSequence) {
    for (bool alpha : {true, false}) {
        // Cleared in each round so that the first recorded call is this round's create.
        fake->calls.clear();
        fake->sent.clear();
        output->keepAlpha = alpha;
        ASSERT_TRUE(output->StartStreaming(" Studio "));
        Steps(4, 1.0 / 30.0);
        ASSERT_GE(fake->sent.size(), 2u);
        // A reference into the vector of sent frames: the next step may add a frame and invalidate
        // it, so it is read completely before that.
        const ndi::VideoFrameV2& f = fake->sent.back().frame;
        EXPECT_EQ(f.FourCC, alpha ? 0x41424752u : 0x58424752u);
        EXPECT_EQ(f.xres, kW);
        EXPECT_EQ(f.yres, kH);
        EXPECT_EQ(f.line_stride_in_bytes, kW * 4);
        EXPECT_EQ(f.timecode, INT64_MAX);
        EXPECT_EQ(f.picture_aspect_ratio, 0.0f);
        EXPECT_EQ(f.frame_format_type, 1);
        EXPECT_EQ(f.frame_rate_N, 30);
        EXPECT_EQ(f.frame_rate_D, 1);
        EXPECT_EQ(f.p_metadata, nullptr);
        EXPECT_EQ(f.timestamp, 0);
        EXPECT_EQ(fake->calls.front(), "create Studio");
        // Stop: pending read-backs are waited for, then a flush, then destroy, and nothing after.
        GpuReadback::SetTestDelayFrames(2);
        // The longer delay leaves a read-back pending at the moment of the stop, so the stop
        // really has something to wait for.
        Steps(1, 1.0 / 30.0);
        output->StopStreaming();
        GpuReadback::SetTestDelayFrames(0);
        ASSERT_GE(fake->calls.size(), 3u);
        EXPECT_EQ(fake->calls[fake->calls.size() - 2], "flush");
        EXPECT_EQ(fake->calls.back(), "destroy");
        // The number of calls must stay the same over further steps: a late read-back or a due
        // frame must not reach the destroyed sender.
        const std::size_t n = fake->calls.size();
        Steps(3);
        EXPECT_EQ(fake->calls.size(), n);
        EXPECT_FALSE(output->IsStreaming());
    }
    EXPECT_TRUE(fake->groupsWereNull);
    // The component paces the sends by its own accumulator. A clocked NDI sender would also hold
    // back the calling thread.
    EXPECT_FALSE(fake->clockedVideo || fake->clockedAudio);
}

TEST_F(NdiStream, HiddenCameraFollowsTheMainCamera) {
    Adapter::PresentationBaseFov = -1.0f;
    mainCamera->SetFieldOfView(50.0f);
    ASSERT_TRUE(output->StartStreaming("Studio"));
    Steps(1);
    engine::Camera* cam = output->ndiCamera();
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->gameObject()->name(), "NDI Camera");
    EXPECT_EQ(cam->transform()->parent(), mainCamera->transform());
    EXPECT_EQ(cam->transform()->localPosition(), engine::Vector3::zero());
    // One below the main camera's 3, so the hidden camera is drawn before it.
    EXPECT_EQ(cam->depth(), 2.0f);
    EXPECT_EQ(cam->cullingMask(), 0xFFFFFFFFu & ~(1u << 29));
    EXPECT_EQ(cam->fieldOfView(), 50.0f);  // -1: the source's
    EXPECT_EQ(cam->targetTexture()->name, "NDI Output RT");
    // The hidden camera must not become the main camera, or the next start would take its own
    // output as the source.
    EXPECT_EQ(engine::Camera::main(), mainCamera);
    // The value is read again in each frame, so a change during a stream takes effect with the
    // next step and needs no restart.
    Adapter::PresentationBaseFov = 40.0f;
    Steps(1);
    EXPECT_EQ(cam->fieldOfView(), 40.0f);
}

TEST_F(NdiStream, HiddenLayerAndTopRowAndRoll) {
    Marker({0, 0.4f, 2});                         // above the centre
    Marker({-1.2f, -0.4f, 2}, NdiVideoOutput::HiddenLayer);  // lower left, hidden from NDI
    ASSERT_TRUE(output->StartStreaming("Studio"));
    Steps(3);
    engine::Texture2D main(1, 1, engine::TextureFormat::RGBA32);
    ASSERT_TRUE(mainTarget->ReadPixels(main));
    int hiddenInMain = 0, hiddenInSent = 0;
    // Covers the lower left part, 21 columns by 16 rows, in both pictures. The rows run in
    // opposite directions, so y = 0 is row 31 of the sent frame.
    for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 3; ++x) {
            hiddenInMain += render_test::Pixel(main, x, y).r > 200;   // texture rows bottom up
            hiddenInSent += Sent(x, kH - 1 - y).r > 200;             // sent rows top down
        }
    // Shows that the marker really is in view. Without this, the zero below could also mean that
    // it lies outside the picture.
    EXPECT_GT(hiddenInMain, 0);
    EXPECT_EQ(hiddenInSent, 0);
    const auto [x0, y0] = RedCentre();
    EXPECT_NEAR(x0, kW / 2.0 - 0.5, 1.5);
    EXPECT_LT(y0, kH / 2.0);  // above the centre is in the first rows
    EXPECT_EQ(Sent(0, kH - 1).a, 0);  // the background stays transparent

    Adapter::PresentationRollDegrees = 90.0f;
    // Three steps are enough: the first of them is due and requests a picture with the new roll,
    // and the next one delivers it.
    Steps(3);
    const auto [x1, y1] = RedCentre();
    EXPECT_GT(x1, kW / 2.0);  // the camera's right now points at the main view's up
    EXPECT_NEAR(y1, kH / 2.0 - 0.5, 1.5);
}

TEST_F(NdiStream, PausedStopsDrawingWhileSendsGoOn) {
    engine::GameObject* marker = Marker({0, 0, 2});
    ASSERT_TRUE(output->StartStreaming("Studio"));
    Steps(3, 1.0 / 30.0);
    output->SetPaused(true);
    EXPECT_FALSE(output->ndiCamera()->enabled());
    // Switched off only after the pause, so a redraw would lose the red centre and an unchanged
    // picture keeps it.
    marker->SetActive(false);
    const std::size_t before = fake->sent.size();
    Steps(3, 1.0 / 30.0);
    EXPECT_GT(fake->sent.size(), before);
    EXPECT_GT(Sent(kW / 2, kH / 2).r, 200);  // the last picture, not redrawn without the marker
    output->SetPaused(false);
    EXPECT_TRUE(output->ndiCamera()->enabled());
}

TEST_F(NdiStream, ASecondStartReplacesTheSender) {
    ASSERT_TRUE(output->StartStreaming("One"));
    Steps(2);
    ASSERT_TRUE(output->StartStreaming("Two"));
    Steps(2);
    ASSERT_GE(fake->calls.size(), 4u);
    std::vector<std::string> creates;
    for (const auto& c : fake->calls)
        if (c.rfind("create", 0) == 0) creates.push_back(c);
    EXPECT_EQ(creates, (std::vector<std::string>{"create One", "create Two"}));
    const auto destroy = std::find(fake->calls.begin(), fake->calls.end(), "destroy");
    const auto second = std::find(fake->calls.begin(), fake->calls.end(), "create Two");
    // Two senders must never exist at once. If no destroy were recorded, find would return the end
    // of the list and this check would fail as well.
    EXPECT_LT(destroy, second);
    EXPECT_EQ(output->SourceName(), "Two");
}

TEST_F(NdiStream, DesktopAndMobileSizes) {
    output->outputWidth = 0;  // desktop: from the camera's 2:1 aspect
    output->outputHeight = 36;
    output->mobileOutputWidth = 48;
    output->mobileOutputHeight = 20;
    // The platform is looked at when a stream starts, so each profile needs its own start. The
    // desktop height of 36 comes down to 32 and the width is twice that; the mobile height of 20
    // comes down to 16.
    Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
    ASSERT_TRUE(output->StartStreaming("Studio"));
    EXPECT_EQ(output->streamWidth(), 64);
    EXPECT_EQ(output->streamHeight(), 32);
    Application::SetPlatform(engine::RuntimePlatform::Android);
    ASSERT_TRUE(output->StartStreaming("Studio"));
    EXPECT_EQ(output->streamWidth(), 48);
    EXPECT_EQ(output->streamHeight(), 16);
    EXPECT_EQ(output->renderTexture()->width(), 48);
}

// The camera is looked for before the library is used, so a failed start leaves no sender behind.
TEST_F(NdiStream, NoCameraGivesFalse) {
    mainCamera->gameObject()->SetActive(false);
    EXPECT_FALSE(output->StartStreaming("Studio"));
    EXPECT_TRUE(fake->calls.empty());
}

TEST_F(NdiStream, TheSwitchboardStreamsThroughTheRuntimeLibrary) {
    // Replaces the in-process fake before any start, so the calls go through a runtime loaded from
    // a library file. The records in fake stay empty here.
    ndi::Library::SetCurrent(std::make_shared<ndi::RuntimeLibrary>(std::vector<std::string>{TOLVANE_FAKE_NDI_RUNTIME}));
    auto* manager = output->gameObject()->AddComponent<TolvaneManager>();
    manager->SetNdi(true, "Studio");
    EXPECT_TRUE(manager->syncNdi);
    EXPECT_EQ(manager->ndiOutput.get(), output);
    Steps(3);
    EXPECT_GT(output->sender()->FramesSent(), 0);
    manager->SetNdi(false, "Studio");
    EXPECT_FALSE(output->IsStreaming());
}

TEST_F(NdiStream, WithoutARuntimeNothingStartsAndTheStartSaysWhy) {
    ndi::Library::SetCurrent(std::make_shared<ndi::RuntimeLibrary>(std::vector<std::string>{"libndi-not-installed.so.6"}));
    auto* manager = output->gameObject()->AddComponent<TolvaneManager>();
    engine::LogCapture log;
    manager->SetNdi(true, "Studio");
    // The manager takes its switch back after a failed start, so it does not show an output that
    // is not running.
    EXPECT_FALSE(manager->syncNdi);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "[NDI] start failed: NDIlib_send_create 失败（NDI 原生库未加载？）"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "libndi-not-installed.so.6"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "--ndi-sink"));
    // The camera and its texture are made before the sender, so they exist after the failure. The
    // camera is off and costs no drawing, and switching off releases the texture although nothing
    // was streaming.
    ASSERT_NE(output->ndiCamera(), nullptr);
    EXPECT_FALSE(output->ndiCamera()->enabled());
    EXPECT_NE(output->renderTexture(), nullptr);  // kept until the next stop
    manager->SetNdi(false, "Studio");
    EXPECT_EQ(output->renderTexture(), nullptr);
}

TEST_F(NdiStream, AMissingMulticastLockWarnsInDevelopmentBuildsAndStreamsOn) {
    // A reference to the script shared by the whole process, so its old state is copied and
    // restored at the end. The checks in between are EXPECT, not ASSERT: a fatal one would return
    // before the restore.
    auto& script = android::NativeHolisticTracker::DefaultScript();
    const android::TrackerScript kept = script;
    engine::Debug::SetIsDebugBuild(true);
    engine::LogCapture log;
    script.multicastLockResult = false;
    EXPECT_TRUE(output->StartStreaming("Studio"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "[NDI] multicast lock not held; OBS may not discover this source"));
    // An exception while taking the lock is logged as an error, unlike a plain refusal, but it
    // does not stop the start either.
    script.throws[android::TrackerMember::acquireMulticastLock] = "no Wi-Fi";
    EXPECT_TRUE(output->StartStreaming("Studio"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[NDI] multicast lock failed: no Wi-Fi"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "[NDI] streaming \"Studio\" 64x32@30 (render 64x32)"));
    script = kept;
}

TEST_F(NdiStream, TheStatusLineNamesTheSink) {
    auto* manager = output->gameObject()->AddComponent<TolvaneManager>();
    // Set directly, without starting a stream: the text follows the switch and the kind of the
    // current library, not a running sender. The second call replaces the text of the first
    // instead of adding to it.
    manager->syncNdi = true;
    std::string text;
    Tolvane::OutputStatus::OutputsText(manager, text);
    EXPECT_EQ(text, "NDI");
    ndi::Library::SetCurrent(std::make_shared<ndi::SinkLibrary>((fs::path(TOLVANE_TEST_DATA_HOME) / ("ndi-status-" + std::to_string(::getpid()))).string()));
    Tolvane::OutputStatus::OutputsText(manager, text);
    EXPECT_EQ(text, "NDI(sink)");
}

}  // namespace

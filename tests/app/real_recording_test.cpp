// A real holistic tracker's recording (tests/fixtures/real-holistic) replayed into the main scene through
// the developer UDP input: a person who stands still, filmed by a camera that sways (roll, shift, zoom)
// for ten seconds and then holds still for two. Every frame goes out as a developer frame datagram over
// loopback to the scene's router, which listens on a port the system picks, and the scene steps once per
// frame. The outputs are on (the shipped settings, aimed at loopback receivers on system-chosen ports).
// Checked: every output bone and every sent value stays finite; while the camera holds still the output
// head, spine and forearms hold still within the tracker's own noise; the head rolls with the face in
// the image.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_scene.hpp"
#include "output/osc_test_support.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"
#include "platform/net/udp_socket.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/pmp_datagram_builder.hpp"

namespace Tolvane {
namespace {

namespace fs = std::filesystem;
using engine::HumanBodyBones;
using engine::Quaternion;

// ---- the recording ----

struct RecordedFrame {
    int frame = 0;
    bool still = false;          // the camera holds still (segment "static")
    std::int64_t timestampUs = 0;
    float cameraRollDeg = 0.0f;
    std::vector<float> pose;     // 33 x (x, y, z, visibility); empty when not tracked
    std::vector<float> world;    // 33 x (x, y, z, visibility), metres
    std::vector<float> face;     // 468 x (x, y, z)
};

constexpr int kPoseCount = 33, kFaceCount = 468;
constexpr float kWidth = 640.0f, kHeight = 480.0f;

// `count` rows of `width` finite numbers into `out`; a null value leaves `out` empty. An error text else.
std::optional<std::string> ReadRows(const nlohmann::json& value, int count, int width, std::vector<float>& out) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_array() || static_cast<int>(value.size()) != count) return "wrong row count";
    for (const auto& row : value) {
        if (!row.is_array() || static_cast<int>(row.size()) != width) return "wrong row width";
        for (const auto& v : row) {
            if (!v.is_number() || !std::isfinite(v.get<double>())) return "not a finite number";
            out.push_back(v.get<float>());
        }
    }
    return std::nullopt;
}

// The whole recording in frame order, or an error text naming the first bad line.
std::optional<std::string> LoadRecording(const fs::path& path, std::vector<RecordedFrame>& frames) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return "cannot open " + path.string();
    std::string text;
    std::vector<char> buffer(1 << 16);
    int n = 0;
    while ((n = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
        text.append(buffer.data(), static_cast<std::size_t>(n));
    gzclose(file);
    if (n < 0) return "cannot decompress " + path.string();

    int line = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        const std::string_view row(text.data() + begin, end - begin);
        begin = end + 1;
        ++line;
        if (row.empty()) continue;
        const auto bad = [line](const std::string& why) { return "line " + std::to_string(line) + ": " + why; };
        const nlohmann::json j = nlohmann::json::parse(row, nullptr, /*allow_exceptions=*/false);
        if (!j.is_object() || !j.contains("frame") || !j["frame"].is_number_integer() || !j.contains("segment") ||
            !j.contains("timestampUs") || !j["timestampUs"].is_number_integer() || !j.contains("camera") ||
            !j["camera"].contains("rotDeg") || !j["camera"]["rotDeg"].is_number())
            return bad("not a frame record");
        RecordedFrame f;
        f.frame = j["frame"].get<int>();
        f.still = j["segment"] == "static";
        f.timestampUs = j["timestampUs"].get<std::int64_t>();
        f.cameraRollDeg = j["camera"]["rotDeg"].get<float>();
        const nlohmann::json none;
        if (auto e = ReadRows(j.value("poseLandmarks", none), kPoseCount, 4, f.pose)) return bad("pose: " + *e);
        if (auto e = ReadRows(j.value("poseWorldLandmarks", none), kPoseCount, 4, f.world)) return bad("world: " + *e);
        if (auto e = ReadRows(j.value("faceLandmarks", none), kFaceCount, 3, f.face)) return bad("face: " + *e);
        if (f.frame != static_cast<int>(frames.size())) return bad("frame out of order");
        frames.push_back(std::move(f));
    }
    return std::nullopt;
}

// The frame as a desktop sender delivers it: version 2, the tracked blocks and the frame size.
std::vector<std::uint8_t> Datagram(const RecordedFrame& f) {
    using namespace pmptest;
    std::uint16_t flags = kSize;
    if (!f.pose.empty()) flags |= kPose;
    if (!f.world.empty()) flags |= kWorld;
    if (!f.face.empty()) flags |= kFace;
    Bytes d = FrameHeader(2, flags, static_cast<std::uint32_t>(f.frame), f.timestampUs);
    for (const auto* block : {&f.pose, &f.world, &f.face})
        for (float v : *block) d.F32(v);
    d.F32(kWidth).F32(kHeight);
    return d.b;
}

// ---- the replay ----

// What one scene frame left on the output avatar.
struct Sample {
    int frame = 0;
    bool still = false, tracked = false;
    float cameraRollDeg = 0.0f;
    Quaternion headWorld, neck, spine, chest, leftLowerArm, rightLowerArm;
};

// What one output sent over the whole replay.
struct SentStats {
    const char* name = "";
    int datagrams = 0;
    int undecodable = 0;  // not in the output's wire layout
    int nonFinite = 0;    // values that were not finite
};

struct Replay {
    std::string error;            // empty when every frame was received and applied
    std::vector<Sample> samples;  // one per recorded frame
    int nonFiniteBones = 0;       // output bone values (local position or rotation) that were not finite
    std::string firstNonFinite;
    std::vector<SentStats> sent;
};

bool Finite(Quaternion q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
bool Finite(engine::Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Every number of a JSON document, in document order.
void JsonNumbers(const nlohmann::json& j, std::vector<float>& out) {
    if (j.is_number()) out.push_back(j.get<float>());
    if (j.is_structured())
        for (const auto& v : j) JsonNumbers(v, out);
}

float FloatAt(const std::vector<std::uint8_t>& d, std::size_t at, bool bigEndian) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t{d[at + (bigEndian ? 3 - i : i)]} << (8 * i);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The floats of a face-capture datagram (big endian: version byte, device id and subject each as a u32
// length and bytes, frame, sub-frame and rate as four u32, a count byte, that many floats, nothing after).
std::optional<std::vector<float>> LiveLinkFaceFloats(const std::vector<std::uint8_t>& d) {
    std::size_t at = 1;
    auto u32 = [&](std::uint32_t& v) {
        if (d.size() < at + 4) return false;
        v = (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) | (std::uint32_t{d[at + 2]} << 8) |
            d[at + 3];
        at += 4;
        return true;
    };
    std::uint32_t n = 0, skip = 0;
    for (int text = 0; text < 2; ++text) {
        if (!u32(n) || d.size() < at + n) return std::nullopt;
        at += n;
    }
    for (int i = 0; i < 4; ++i)
        if (!u32(skip)) return std::nullopt;
    if (d.size() < at + 1) return std::nullopt;
    const std::size_t count = d[at++];
    if (d.size() != at + 4 * count) return std::nullopt;
    std::vector<float> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(FloatAt(d, at + 4 * i, true));
    return out;
}

// The floats of a driver packet (576 bytes, little endian: a 12-byte header, 11 devices of a valid flag,
// position, rotation and 12 padding bytes, then four blocks of five finger values).
std::optional<std::vector<float>> SteamVrFloats(const std::vector<std::uint8_t>& d) {
    if (d.size() != 576) return std::nullopt;
    std::vector<float> out;
    for (std::size_t device = 0; device < 11; ++device)
        for (std::size_t i = 0; i < 7; ++i) out.push_back(FloatAt(d, 12 + 44 * device + 4 + 4 * i, false));
    for (std::size_t i = 0; i < 20; ++i) out.push_back(FloatAt(d, 496 + 4 * i, false));
    return out;
}

// One loopback receiver per output, reading the values of what it receives.
struct OutputReceiver {
    enum class Kind { Osc, Json, LiveLinkFace, SteamVr };
    OutputReceiver(const char* key, Kind k) : settingsKey(key), kind(k) { stats.name = key; }

    const char* settingsKey;
    Kind kind;
    osctest::Receiver socket;
    SentStats stats;

    void Take() {
        for (const auto& d : socket.Drain()) {
            ++stats.datagrams;
            std::optional<std::vector<float>> floats;
            switch (kind) {
                case Kind::Osc:
                    if (const auto packet = osctest::Decode(d)) {
                        floats.emplace();
                        for (const auto& m : packet->messages)
                            for (float v : m.floats()) floats->push_back(v);
                    }
                    break;
                case Kind::Json: {
                    // A value that is not finite has no JSON form: such a document does not parse.
                    const auto j = nlohmann::json::parse(d.begin(), d.end(), nullptr, /*allow_exceptions=*/false);
                    if (!j.is_discarded()) JsonNumbers(j, floats.emplace());
                    break;
                }
                case Kind::LiveLinkFace: floats = LiveLinkFaceFloats(d); break;
                case Kind::SteamVr: floats = SteamVrFloats(d); break;
            }
            if (!floats) {
                ++stats.undecodable;
                continue;
            }
            for (float v : *floats) stats.nonFinite += std::isfinite(v) ? 0 : 1;
        }
    }
};

class RealRecordingReplay {
public:
    static constexpr double kFrame = 1.0 / 30.0;

    // A private data folder holding the shipped settings with every output aimed at a receiver here,
    // so the manager reads and writes no one's files and nothing reaches a user's receivers.
    RealRecordingReplay() {
        engine::Application::ResetForTests();
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::NativeHolisticTracker::ResetForTests();
        dataDir_ = fs::temp_directory_path() / ("tolvane_real_recording_" + std::to_string(::getpid()));
        fs::remove_all(dataDir_);
        fs::create_directories(dataDir_);
        engine::Application::SetPersistentDataPath(dataDir_.string());
    }
    ~RealRecordingReplay() {
        SetMainSceneOptions({});
        fs::remove_all(dataDir_);
        engine::Application::ResetForTests();
    }

    Replay Run(const std::vector<RecordedFrame>& frames) {
        Replay out;
        if (!WriteSettings()) return Fail(out, "cannot write the settings file");
        // The scene as the host builds it for the developer input, its router moved off the well-known
        // port before it binds (at its start, in the scene's first frame).
        SetMainSceneOptions({.developerUdpInput = true});
        RegisterScenes(world_.sceneManager());
        world_.sceneManager().LoadScene(kMainSceneName);
        world_.Step(kFrame);
        auto* router = Find<MediaPipeInputSourceController>("MediaPipeInput");
        auto* output = Find<engine::Animator>("robot");
        if (router == nullptr || output == nullptr) return Fail(out, "the scene lacks the router or the output avatar");
        router->port = 0;
        world_.Step(kFrame);
        if (!router->receiving() || !router->receiverEndpoint()) return Fail(out, "the router is not receiving");
        net::UdpSocket sender;
        if (!sender.Open(net::AddressFamily::IPv4) || !sender.Bind(*net::Endpoint::Parse("127.0.0.1", 0)))
            return Fail(out, "no sender socket");

        for (const RecordedFrame& f : frames) {
            const PythonUdpStats before = router->pythonUdpStats();
            const auto datagram = Datagram(f);
            if (sender.SendTo(*router->receiverEndpoint(), std::span<const std::uint8_t>(datagram)) !=
                net::SendStatus::Sent)
                return Fail(out, "send failed at frame " + std::to_string(f.frame));
            // One recorded frame per scene frame: wait until the receive thread holds it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (router->pythonUdpStats().framesDecoded == before.framesDecoded) {
                if (std::chrono::steady_clock::now() > deadline)
                    return Fail(out, "frame " + std::to_string(f.frame) + " was not decoded");
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            world_.Step(kFrame);
            if (router->pythonUdpStats().framesApplied != before.framesApplied + 1)
                return Fail(out, "frame " + std::to_string(f.frame) + " was not applied");
            CheckFinite(*output, f.frame, out);
            for (auto& r : receivers_) r.Take();
            out.samples.push_back(SampleOf(*output, f));
        }
        for (auto& r : receivers_) out.sent.push_back(r.stats);
        return out;
    }

private:
    // The shipped settings (every output but NDI on, towards 127.0.0.1) with each output's port
    // replaced by its receiver's.
    bool WriteSettings() {
        std::ifstream in(fs::path(engine::Application::streamingAssetsPath()) / "data_template" / "settings.json");
        nlohmann::json settings = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        if (!settings.is_object()) return false;
        for (auto& r : receivers_) settings[r.settingsKey] = r.socket.port();
        std::ofstream(dataDir_ / "settings.json") << settings.dump(2);
        return true;
    }

    static Sample SampleOf(engine::Animator& output, const RecordedFrame& f) {
        auto bone = [&output](HumanBodyBones b) { return output.GetBoneTransform(b); };
        Sample s;
        s.frame = f.frame;
        s.still = f.still;
        s.tracked = !f.pose.empty() && !f.face.empty();
        s.cameraRollDeg = f.cameraRollDeg;
        s.headWorld = bone(HumanBodyBones::Head)->rotation();
        s.neck = bone(HumanBodyBones::Neck)->localRotation();
        s.spine = bone(HumanBodyBones::Spine)->localRotation();
        s.chest = bone(HumanBodyBones::Chest)->localRotation();
        s.leftLowerArm = bone(HumanBodyBones::LeftLowerArm)->localRotation();
        s.rightLowerArm = bone(HumanBodyBones::RightLowerArm)->localRotation();
        return s;
    }
    static void CheckFinite(engine::Animator& output, int frame, Replay& out) {
        for (int b = 0; b < static_cast<int>(HumanBodyBones::LastBone); ++b) {
            engine::Transform* t = output.GetBoneTransform(static_cast<HumanBodyBones>(b));
            if (t == nullptr || (Finite(t->localRotation()) && Finite(t->localPosition()))) continue;
            if (out.nonFiniteBones++ == 0)
                out.firstNonFinite = "bone " + std::to_string(b) + " at frame " + std::to_string(frame);
        }
    }
    template <class T>
    static T* Find(const char* object) {
        engine::GameObject* go = engine::GameObject::Find(object);
        return go != nullptr ? go->GetComponent<T>() : nullptr;
    }
    static Replay& Fail(Replay& out, std::string why) {
        out.error = std::move(why);
        return out;
    }

    fs::path dataDir_;
    using Kind = OutputReceiver::Kind;
    OutputReceiver receivers_[6] = {
        {"port", Kind::Osc},          {"portUE", Kind::Osc},                {"portOSCTracker", Kind::Osc},
        {"portLLPlugin", Kind::Json}, {"portLiveLink", Kind::LiveLinkFace}, {"portSteamVR", Kind::SteamVr},
    };
    engine::World world_;
};

// One replay per test process, shared by the tests below.
const Replay& TheReplay() {
    static const Replay replay = [] {
        std::vector<RecordedFrame> frames;
        const fs::path file =
            fs::path(__FILE__).parent_path().parent_path() / "fixtures" / "real-holistic" / "camera-man.jsonl.gz";
        if (auto error = LoadRecording(file, frames)) return Replay{*error, {}, 0, {}, {}};
        if (frames.size() != 360u) return Replay{"expected 360 frames", {}, 0, {}, {}};
        RealRecordingReplay scene;
        return scene.Run(frames);
    }();
    return replay;
}

// ---- measures ----

// Largest angle in degrees between any two rotations `pick` reads from the samples `use` selects.
template <class Pick, class Use>
float Spread(const std::vector<Sample>& samples, Pick pick, Use use) {
    float worst = 0.0f;
    for (const Sample& a : samples) {
        if (!use(a)) continue;
        for (const Sample& b : samples)
            if (use(b)) worst = std::max(worst, Quaternion::Angle(pick(a), pick(b)));
    }
    return worst;
}

float SignedDegrees(float degrees) { return degrees > 180.0f ? degrees - 360.0f : degrees; }

TEST(RealRecordingTest, EveryFrameArrivesAndEveryOutputStaysFinite) {
    const Replay& r = TheReplay();
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.samples.size(), 360u);
    EXPECT_EQ(r.nonFiniteBones, 0) << "first: " << r.firstNonFinite;
    ASSERT_EQ(r.sent.size(), 6u);
    for (const SentStats& s : r.sent) {
        // The outputs turn on 1.5 s into the scene and then send every frame.
        EXPECT_GT(s.datagrams, 300) << s.name;
        EXPECT_EQ(s.undecodable, 0) << s.name;
        EXPECT_EQ(s.nonFinite, 0) << s.name;
    }
}

// The person does not move and the camera holds still for the last 60 frames: what is left is the
// tracker's noise. The spine follows the five-frame mean of the image shoulder line, which wanders by
// 9 degrees over these frames in this recording (its height difference and, at a tenth, its depth
// difference), and the blender's smoothing only narrows that; the head follows the face mesh, whose
// measured yaw and pitch wander by 4.5 and 6 degrees, on top of the torso. Measured here: head (world)
// 5.9, spine 7.1, neck 1.7 degrees.
TEST(RealRecordingTest, WhileTheCameraHoldsStillTheHeadAndSpineHoldStill) {
    const Replay& r = TheReplay();
    ASSERT_EQ(r.error, "");
    auto still = [](const Sample& s) { return s.still; };
    const struct {
        const char* bone;
        Quaternion Sample::*rotation;
        float boundDegrees;
    } bones[] = {
        {"head (world)", &Sample::headWorld, 8.0f},
        {"neck", &Sample::neck, 3.0f},
        {"spine", &Sample::spine, 9.0f},
        {"chest", &Sample::chest, 1.0f},
    };
    for (const auto& b : bones) {
        const float spread = Spread(r.samples, [&](const Sample& s) { return s.*b.rotation; }, still);
        EXPECT_LE(spread, b.boundDegrees) << b.bone;
    }
}

// No hand is ever tracked, so the tracked rig's forearms hold their rest (75 degrees of pronation about
// the forearm), and the legacy hips, turned or leaned by 20 degrees or more in this side-on view, keep
// every arm bone fully on the tracked rig: the forearms hold still while the camera sways, whatever the
// wrists' visibility.
TEST(RealRecordingTest, TheForearmsHoldStillWithoutTrackedHands) {
    const Replay& r = TheReplay();
    ASSERT_EQ(r.error, "");
    auto settled = [](const Sample& s) { return s.tracked && s.frame >= 110; };
    EXPECT_LE(Spread(r.samples, [](const Sample& s) { return s.leftLowerArm; }, settled), 1.0f);
    EXPECT_LE(Spread(r.samples, [](const Sample& s) { return s.rightLowerArm; }, settled), 1.0f);
}

// The camera's roll turns the face in the (unmirrored) image by -rotDeg, counter-clockwise on screen when
// positive. The avatar shows the performer's mirror image, so on screen its head turns the other way,
// clockwise; and seen from the front (from +z) a positive turn about z, the engine's Euler z, looks
// clockwise. So the head's Euler z follows -rotDeg with a positive gain. Measured: gain 1.2 (the torso
// rolls with the image shoulder line as well), correlation 0.84.
TEST(RealRecordingTest, TheHeadRollsWithTheFaceInTheImage) {
    const Replay& r = TheReplay();
    ASSERT_EQ(r.error, "");
    // Tracked camera motion, once the smoothing has caught up with the first tracked frame (77).
    std::vector<double> faceRoll, headRoll;
    for (const Sample& s : r.samples) {
        if (!s.tracked || s.still || s.frame < 110) continue;
        faceRoll.push_back(-s.cameraRollDeg);
        headRoll.push_back(SignedDegrees(s.headWorld.eulerAngles().z));
    }
    ASSERT_GT(faceRoll.size(), 150u);
    const double n = static_cast<double>(faceRoll.size());
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < faceRoll.size(); ++i) mx += faceRoll[i] / n, my += headRoll[i] / n;
    double sxx = 0, sxy = 0, syy = 0;
    for (std::size_t i = 0; i < faceRoll.size(); ++i) {
        sxx += (faceRoll[i] - mx) * (faceRoll[i] - mx);
        sxy += (faceRoll[i] - mx) * (headRoll[i] - my);
        syy += (headRoll[i] - my) * (headRoll[i] - my);
    }
    const double gain = sxy / sxx, correlation = sxy / std::sqrt(sxx * syy);
    EXPECT_GT(gain, 0.6);
    EXPECT_LT(gain, 1.6);
    EXPECT_GT(correlation, 0.7);
}

}  // namespace
}  // namespace Tolvane

// One display frame of the main scene, whole: the holistic tracker stand-in fed by the synthetic
// performer, the frame adapter and router, both half-body solver lines, the blender, the face line and
// all six UDP outputs (VMC, OSC bone, Live Link Face, JSON skeleton, VRChat OSC trackers, SteamVR)
// streaming to 127.0.0.1, each to a socket of its own that the benchmark binds and never reads, as a
// listening PC would take them (a port nobody listens on costs the kernel an ICMP reply per datagram).
// Manual clock, 30 frames a second.
//
// Reported per frame: the wall time of World::Step (the benchmark's time), split into
//   send_us          time inside the send system calls (the socket layer's send-timing observer),
//   compute_us       everything else,
//   sendto_floor_us  bare sendto calls of the same frame's datagrams (captured as they were sent),
//                    replayed right after the frame from one plain socket per family,
//   allocs           heap allocations per frame after the warm-up (120 frames at least, and until the
//                    start-up is over, see below).
// Each runs with the tracker's preview images (the performer's drawn bones, shown by the heads-up
// display's card) and without them (/preview:1 and /preview:0), so the preview's share can be read off.
// The synthetic performer stands in for the camera, so its cost is not the application's: its first
// kLoopFrames tracker frames (made during the warm-up) are kept and then replayed from memory, in a
// loop, through the tracker stand-in's feed interface, so the measured frame shows the application's
// work (the tracker stand-in, adapter, router, solvers, blender, face line and senders).
// The outputs are switched on here through each sender's own calls; the application manager stays
// disabled (the settings file and the output switchboard take no part) and the benchmark applies a
// record of default settings to the solving lines as the manager's start-up would.
//
// BM_FullBodySceneFrame is the same frame in full-body mode (the manager's record set to full body before
// the body-mode switch's first apply): the performer plays its full-body loop through its full-body
// camera, the body model sees it too, and both the tracker frames and the body-model results are
// replayed from memory after the warm-up. The frame then also runs the full-body tracking solution, the
// pose feed, the puppets' solvers and late passes, the full-body blender and the muscle clamp, with the
// half-body line stopped. Read its compute_us beside BM_MainSceneFrame's from the same run.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "app/main_scene.hpp"
#include "app/ip_settings.hpp"
#include "app/tolvane_manager.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "filters/filter_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/mo_cap_mode.hpp"
#include "halfbody/spine_combiner.hpp"
#include "output/external_sender.hpp"
#include "output/live_link_sender.hpp"
#include "output/osc_client.hpp"
#include "output/osc_tracker_sender.hpp"
#include "output/steam_vr_sender.hpp"
#include "output/tolvane_mo_cap_sender.hpp"
#include "output/zelm_sender.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/android/permission.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"
#include "platform/net/udp_socket.hpp"
#include "tracking/native_holistic_android.hpp"

namespace {

constexpr double kFrame = 1.0 / 30.0;
constexpr int kWarmUpFrames = 120;
constexpr int kOutputCount = 6;
constexpr const char* kOutputNames[kOutputCount] = {"VMC", "OSC bone", "Live Link Face", "JSON skeleton",
                                                    "VRChat trackers", "SteamVR"};

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

constexpr int kLoopFrames = 90;  // 3 s of tracker frames at 30 per second

// The performer's first kLoopFrames frames, then those frames again in a loop; counts the tracker frames
// it is asked for (shows the tracker runs every frame). Storage is taken before measuring.
class LoopFeed final : public android::HolisticFeed {
public:
    LoopFeed(android::HolisticFeed& inner, bool previews) : inner_(inner), previews_(previews) {}
    bool FillFrame(const android::FeedRequest& request, std::span<std::byte> image,
                   android::PreviewImage& preview) override {
        ++frames;
        if (recorded_.size() < static_cast<std::size_t>(kLoopFrames)) {
            Frame& f = recorded_.emplace_back();
            f.made = inner_.FillFrame(request, image, preview);
            if (!previews_) preview.present = false;
            f.image.assign(image.begin(), image.end());
            f.preview = preview;
            return f.made;
        }
        const Frame& f = recorded_[next_];
        next_ = (next_ + 1) % recorded_.size();
        if (!f.made) return false;
        std::copy_n(f.image.begin(), std::min(f.image.size(), image.size()), image.begin());
        preview.present = f.preview.present;
        if (f.preview.present) {
            preview.width = f.preview.width;
            preview.height = f.preview.height;
            preview.orientation = f.preview.orientation;
            preview.rgba.assign(f.preview.rgba.begin(), f.preview.rgba.end());
        }
        return true;
    }
    bool looping() const { return recorded_.size() >= static_cast<std::size_t>(kLoopFrames); }
    void Restart() override {
        inner_.Restart();
        next_ = 0;
    }
    long frames = 0;

private:
    struct Frame {
        bool made = false;
        std::vector<std::byte> image;
        android::PreviewImage preview;
    };
    android::HolisticFeed& inner_;
    bool previews_;
    std::vector<Frame> recorded_;
    std::size_t next_ = 0;
};

// The body model's first kLoopFrames results, then those results again in a loop (the request's time is
// not looked at once looping). Storage is taken before measuring.
class LoopBodyFeed final : public android::BodyModelFeed {
public:
    explicit LoopBodyFeed(android::BodyModelFeed& inner) : inner_(inner) { recorded_.reserve(kLoopFrames); }
    bool FillResult(const android::BodyModelRequest& request, android::BodyModelResult& result) override {
        ++results;
        if (recorded_.size() < static_cast<std::size_t>(kLoopFrames)) {
            Result& r = recorded_.emplace_back();
            r.made = inner_.FillResult(request, result);
            r.result = result;
            return r.made;
        }
        const Result& r = recorded_[next_];
        next_ = (next_ + 1) % recorded_.size();
        if (r.made) result = r.result;
        return r.made;
    }
    void Restart() override {
        inner_.Restart();
        next_ = 0;
    }
    bool looping() const { return recorded_.size() >= static_cast<std::size_t>(kLoopFrames); }
    long results = 0;

private:
    struct Result {
        bool made = false;
        android::BodyModelResult result;
    };
    android::BodyModelFeed& inner_;
    std::vector<Result> recorded_;
    std::size_t next_ = 0;
};

// One bound loopback socket per output (ports chosen by the system); they stay open while the outputs
// send and are never read, so the kernel queues and then drops the datagrams quietly.
bool ListeningPorts(std::array<net::UdpSocket, kOutputCount>& listeners, std::array<int, kOutputCount>& ports) {
    for (int i = 0; i < kOutputCount; ++i) {
        if (!listeners[i].Open(net::AddressFamily::IPv4) ||
            !listeners[i].Bind(*net::Endpoint::Parse("127.0.0.1", 0)))
            return false;
        ports[i] = listeners[i].localEndpoint()->port;
    }
    return true;
}

template <class T>
T* Find(const char* object) {
    engine::GameObject* go = engine::GameObject::Find(object);
    return go != nullptr ? go->GetComponent<T>() : nullptr;
}

// Switches every output on towards 127.0.0.1 with the sender's own calls. False when an object of the
// main scene is missing.
bool StartOutputs(const std::array<int, kOutputCount>& ports, std::string& missing) {
    const std::string ip = "127.0.0.1";
    auto* vmc = Find<ExternalSender>("VMC");
    auto* zelm = Find<ZelmSender>("OscBone");
    auto* zelmClient = Find<osc::OscClient>("OscBone");
    auto* face = Find<LiveLinkSender>("LiveLinkFace");
    auto* json = Find<TolvaneMoCapSender>("JsonSkeleton");
    auto* trackers = Find<OSCTrackerSender>("VRChatTrackers");
    auto* steam = Find<SteamVRSender>("SteamVR");
    auto* robot = Find<engine::Animator>("robot");
    const void* parts[] = {vmc, zelm, zelmClient, face, json, trackers, steam, robot};
    for (const void* p : parts)
        if (p == nullptr) {
            missing = "an output object of the main scene";
            return false;
        }
    vmc->SetEnabled(true);
    vmc->ChangeOSCAddress(ip, ports[0]);
    zelm->SetEnabled(true);
    zelm->ChangeOSCAddress(ip, ports[1]);
    zelmClient->SetEnabled(true);
    face->subjectname = "Bench_Face";
    face->SetEnabled(true);
    face->InitConnection(ip, ports[2]);
    face->isSending = true;
    json->SetEnabled(true);
    json->Configure(ip, ports[3], "Bench_Body");
    // The VRChat trackers follow the anchors the scene placed at the hips, feet and head.
    trackers->SetTarget(ip, ports[4]);
    trackers->SetSending(true);
    steam->SetEnabled(true);
    steam->SetTarget(ip, ports[5]);
    return true;
}

// What the manager's start-up applies to the tracking and solving lines, for a record of defaults:
// the filter banks at the default sensitivity, the default capture mode and the mirroring. (The
// start-up itself reads and writes the user's settings file and turns the outputs on at the
// settings' targets, so the benchmark does these steps itself.)
void ApplyDefaultSettings(TolvaneManager& manager) {
    const TolvaneManagerIPSettings defaults;
    if (auto* bank = Find<Tolvane::FilterManager>("robotKRB")) bank->init(defaults.sensitivity);
    const auto mode = static_cast<Tolvane::MoCapMode>(defaults.mode);
    if (SpineCombiner* spine = SpineCombiner::ActiveInstance()) {
        spine->InitFilter(defaults.sensitivity);
        spine->SetMoCapMode(mode);
    }
    if (auto* legacy = Find<Tolvane::AvatarBody>("robotKRB")) legacy->SetMoCapMode(mode);
    manager.SetMirrored(defaults.flipped == 1);
}

// Plain sockets and ready-made addresses for replaying one frame's captured datagrams. The address
// table grows to the largest frame during the warm-up and is reused after that.
class Replayer {
public:
    bool Open() { return v4_.Open(net::AddressFamily::IPv4) && v6_.Open(net::AddressFamily::IPv6); }

    // Sends every captured datagram again with bare sendto calls; returns the time spent in them.
    Clock::duration Replay(const net::SendCapture& capture) {
        const std::size_t n = capture.datagrams.size();
        if (addresses_.size() < n) {
            addresses_.resize(n);
            lengths_.resize(n);
        }
        for (std::size_t i = 0; i < n; ++i) {
            const net::CapturedDatagram& d = capture.datagrams[i];
            lengths_[i] = net::ToSockaddr(d.destination, d.socketFamily, addresses_[i]);
        }
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            const net::CapturedDatagram& d = capture.datagrams[i];
            const int fd = d.socketFamily == net::AddressFamily::IPv6 ? v6_.fd() : v4_.fd();
            const std::span<const std::uint8_t> bytes = capture.payload(d);
            ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addresses_[i]),
                     lengths_[i]);
        }
        return Clock::now() - start;
    }

private:
    net::UdpSocket v4_, v6_;
    std::vector<sockaddr_storage> addresses_;
    std::vector<socklen_t> lengths_;
};

void MainSceneFrame(benchmark::State& state, bool fullBody) {
    const bool previews = state.range(0) != 0;
    engine::Application::ResetForTests();
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::NativeHolisticTracker::ResetForTests();
    android::Permission::ResetForTests();
    android::AModeBodyAndroid::ResetForTests();
    android::SyntheticPerformer performer;
    if (!performer.ok()) {
        state.SkipWithError("default avatar missing");
        return;
    }
    if (fullBody) {
        performer.SetScript(android::SyntheticPerformer::Script::FullBody);
        performer.SetCamera(android::FullBodyCamera());
    }
    LoopFeed feed(performer, previews);
    // The body model sees the same performer through the same camera, as in the host.
    android::SyntheticBodyModelFeed bodyModel(performer);
    LoopBodyFeed bodyFeed(bodyModel);
    android::BodyModelScript& bodyScript = android::AModeBodyAndroid::Script();
    struct DetachBodyFeed {
        android::BodyModelScript& script;
        ~DetachBodyFeed() { script.feed = nullptr; }
    } detachBodyFeed{bodyScript};
    if (fullBody) {
        bodyScript.feed = &bodyFeed;
        bodyScript.mirror = true;
        bodyModel.SetTimeOffset(bodyScript.modelsReadySeconds);
    }
    android::TrackerSetup setup;
    setup.UseFeed(&feed);
    std::array<net::UdpSocket, kOutputCount> listeners;
    std::array<int, kOutputCount> ports{};
    Replayer replayer;
    if (!ListeningPorts(listeners, ports) || !replayer.Open()) {
        state.SkipWithError("no loopback sockets");
        return;
    }

    engine::World world(/*manualClock=*/true);
    Tolvane::RegisterScenes(world.sceneManager());
    world.sceneManager().LoadScene(Tolvane::kMainSceneName);
    world.Step(kFrame);  // the scene is built at the end of this frame
    auto* manager = Find<TolvaneManager>("TolvaneManager");
    std::string missing;
    if (manager == nullptr || !StartOutputs(ports, missing)) {
        state.SkipWithError(("main scene incomplete: " + missing).c_str());
        return;
    }
    manager->SetEnabled(false);  // still found by the senders; its own start-up never runs
    ApplyDefaultSettings(*manager);
    if (fullBody) manager->SetFullBody(true);  // before the body-mode switch's first apply

    net::SendCapture capture;
    capture.bytes.reserve(64 * 1024);
    capture.datagrams.reserve(256);
    net::SendTiming::Enable(&capture);
    std::array<bool, kOutputCount> heard{};
    // The warm-up also lasts until the performer's loop is recorded (and a pass of its replay made) and
    // until the application's start-up is over: the avatar loader's start routine looks for the older
    // canvas UI for up to 120 frames and then checks once for a stored avatar (a one-off that builds
    // its path), one frame past the plain warm-up when no such UI exists.
    const auto* loader = engine::Object::FindObjectOfType<Pelm::NativeHolistic::VrmAvatarLoader>();
    const auto startingUp = [&] {
        return !feed.looping() || (fullBody && !bodyFeed.looping()) || (loader != nullptr && !loader->StartRoutineDone());
    };
    for (int i = 0; i < kWarmUpFrames || (startingUp() && i < 10 * kWarmUpFrames); ++i) {
        capture.Clear();
        world.Step(kFrame);
        for (const net::CapturedDatagram& d : capture.datagrams)
            for (int o = 0; o < kOutputCount; ++o) heard[o] = heard[o] || d.destination.port == ports[o];
        replayer.Replay(capture);
    }
    for (int o = 0; o < kOutputCount; ++o)
        if (!heard[o]) {
            net::SendTiming::Disable();
            state.SkipWithError((std::string(kOutputNames[o]) + " sent nothing").c_str());
            return;
        }
    if (feed.frames < kWarmUpFrames / 2) {
        net::SendTiming::Disable();
        state.SkipWithError("the tracker stand-in made almost no frames");
        return;
    }
    auto* solution = engine::Object::FindObjectOfType<Orvat::HolisticTrackingSolution>();
    if (fullBody && (solution == nullptr || solution->LastFeed().trackedPoses == 0)) {
        net::SendTiming::Disable();
        state.SkipWithError("the full-body line handed on no tracked pose");
        return;
    }
    const long feedBefore = feed.frames;
    const long bodyBefore = bodyFeed.results;

    double sendUs = 0.0, computeUs = 0.0, floorUs = 0.0, datagrams = 0.0;
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            capture.Clear();
            const std::int64_t sendBefore = net::SendTiming::totals().nanoseconds;
            const Clock::time_point start = Clock::now();
            world.Step(kFrame);
            const Clock::duration frame = Clock::now() - start;
            const double send = 1e-3 * static_cast<double>(net::SendTiming::totals().nanoseconds - sendBefore);
            sendUs += send;
            computeUs += Microseconds(frame) - send;
            datagrams += static_cast<double>(capture.datagrams.size());
            floorUs += Microseconds(replayer.Replay(capture));
            state.SetIterationTime(std::chrono::duration<double>(frame).count());
        }
    }
    net::SendTiming::Disable();
    const double trackerFrames = static_cast<double>(feed.frames - feedBefore);
    const double bodyResults = static_cast<double>(bodyFeed.results - bodyBefore);

    using benchmark::Counter;
    state.counters["compute_us"] = Counter(computeUs, Counter::kAvgIterations);
    state.counters["send_us"] = Counter(sendUs, Counter::kAvgIterations);
    state.counters["sendto_floor_us"] = Counter(floorUs, Counter::kAvgIterations);
    state.counters["datagrams"] = Counter(datagrams, Counter::kAvgIterations);
    state.counters["tracker_frames"] = Counter(trackerFrames, Counter::kAvgIterations);
    if (fullBody) state.counters["body_results"] = Counter(bodyResults, Counter::kAvgIterations);
    setup.Finish();
}

void BM_MainSceneFrame(benchmark::State& state) { MainSceneFrame(state, /*fullBody=*/false); }
void BM_FullBodySceneFrame(benchmark::State& state) { MainSceneFrame(state, /*fullBody=*/true); }
// On a shared machine other load only ever adds time, so with --benchmark_repetitions=N the least
// repetition (the "_min" rows, counters included) is the figure to read against the targets.
BENCHMARK(BM_MainSceneFrame)
    ->ArgName("preview")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
BENCHMARK(BM_FullBodySceneFrame)
    ->ArgName("preview")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace

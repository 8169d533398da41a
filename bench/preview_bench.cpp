// Preview JPEGs against the frame loop. Worst-case previews are 2048 x 2048 pictures of pseudo-random
// pixels (nothing compresses, so entropy decoding is as long as it gets), 4:4:4, quality 90 (about
// 7 MB, under the 8 MiB a chunked image may hold), made here with libjpeg's encoder:
//   baseline      one scan;
//   simple        libjpeg's standard progressive script, 10 scans;
//   at the cap    a custom script of exactly the router's PreviewMaxScans (32) scans: the whole AC band
//                 of each component coded bit by bit (successive approximation over 8 bits), the costliest
//                 script found under the cap;
//   over the cap  a custom script of 242 scans (seven AC bands per component, 11 bits each): refused
//                 once scan 33 begins.
//
// BM_PreviewDecode/<kind>: one decode with the router's limits (ImageConversion::DecodeJpeg, as the
// decode thread runs it); the time per iteration is the decode time per image.
//
// BM_DeveloperSourceFrame/<previews>: one display frame (World::Step, manual clock, 30 per second) of a
// scene with the input router on the developer UDP source, a landmark frame datagram sent before each
// frame. With previews = 1 a sender thread streams the "at the cap" image over loopback, chunked, 20
// images a second (more than one thread decodes, so the newest wins). The time is the frame's wall time;
// counters:
//   max_frame_us     the slowest frame of the run,
//   previews_shown   previews that reached PreviewTexture, per frame,
//   decode_ms        wall time of the run per preview shown (the decode thread's pace),
//   allocs           heap allocations per frame (every thread) after the warm-up.
// Read previews = 1 against previews = 0: the frame time stays the same while the decode thread works.
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "alloc_counter.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "filters/visibility_manager.hpp"
#include "platform/engine/image_conversion.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "platform/net/udp_socket.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/python_media_pipe_frame.hpp"

namespace {

using Router = Tolvane::MediaPipeInputSourceController;
using Clock = std::chrono::steady_clock;

constexpr int kSide = 2048;
constexpr double kFrame = 1.0 / 30.0;
constexpr int kWarmUpFrames = 60;

enum class Kind { Baseline, Simple, AtTheCap, OverTheCap };

// Progressive script: the DC of all components, then per component `bands` AC bands, each coded over
// `bits` bits (a first scan, then one refinement scan per lower bit).
std::vector<jpeg_scan_info> Script(int bands, int bits) {
    std::vector<jpeg_scan_info> scans;
    const int top = bits - 1;
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, top});
    for (int al = top; al > 0; --al) scans.push_back({3, {0, 1, 2, 0}, 0, 0, al, al - 1});
    for (int c = 0; c < 3; ++c) {
        for (int b = 0; b < bands; ++b) {
            const int ss = 1 + b * 63 / bands, se = (b + 1) * 63 / bands;
            scans.push_back({1, {c, 0, 0, 0}, ss, se, 0, top});
            for (int al = top; al > 0; --al) scans.push_back({1, {c, 0, 0, 0}, ss, se, al, al - 1});
        }
    }
    return scans;
}

std::vector<std::uint8_t> WorstCaseJpeg(Kind kind) {
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(kSide) * kSide * 3);
    std::uint32_t seed = 1;
    for (std::uint8_t& v : rows) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kSide;
    c.image_height = kSide;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    std::vector<jpeg_scan_info> scans;
    switch (kind) {
        case Kind::Baseline: break;
        case Kind::Simple: jpeg_simple_progression(&c); break;
        case Kind::AtTheCap: scans = Script(1, 8); break;      // 8 + 3 x 8 = 32 scans
        case Kind::OverTheCap: scans = Script(7, 11); break;   // 11 + 3 x 7 x 11 = 242 scans
    }
    if (!scans.empty()) {
        c.scan_info = scans.data();
        c.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = rows.data() + static_cast<std::size_t>(c.next_scanline) * kSide * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Baseline: return "baseline";
        case Kind::Simple: return "simple progressive, 10 scans";
        case Kind::AtTheCap: return "32 scans (at the cap)";
        case Kind::OverTheCap: return "242 scans (refused)";
    }
    return "";
}

void BM_PreviewDecode(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    state.SetLabel(KindName(kind));
    const std::vector<std::uint8_t> jpeg = WorstCaseJpeg(kind);
    const engine::JpegLimits limits{Router::PreviewMaxPixels, Router::PreviewMaxScans};
    std::vector<std::uint8_t> pixels;
    std::string error;
    int width = 0, height = 0;
    engine::JpegDecodeStatus status = engine::JpegDecodeStatus::Failed;
    for (auto _ : state) {
        status = engine::ImageConversion::DecodeJpeg(jpeg, engine::TextureFormat::RGB24, limits, pixels, width, height,
                                                     error);
        benchmark::DoNotOptimize(pixels.data());
    }
    const bool expected = kind == Kind::OverTheCap ? status == engine::JpegDecodeStatus::Refused
                                                   : status == engine::JpegDecodeStatus::Decoded;
    if (!expected) state.SkipWithError(("unexpected decode result: " + error).c_str());
    state.counters["jpeg_mb"] = static_cast<double>(jpeg.size()) / 1e6;
}
BENCHMARK(BM_PreviewDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);

void PutU16(std::vector<std::uint8_t>& d, std::uint16_t v) {
    d.push_back(static_cast<std::uint8_t>(v));
    d.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& d, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A version-2 frame datagram with the image and world pose (the fields the fan-out reads first).
std::vector<std::uint8_t> FrameDatagram() {
    std::vector<std::uint8_t> d = {'P', 'M', 'P', '1'};
    PutU16(d, 2);
    PutU16(d, 1 | 2);
    PutU32(d, 1);
    d.resize(20, 0);
    while (d.size() < Tolvane::PythonMediaPipeFrameLength(2, 1 | 2)) {
        const float v = 0.25f + 0.001f * static_cast<float>(d.size() % 97);
        std::uint8_t bits[4];
        std::memcpy(bits, &v, 4);
        d.insert(d.end(), bits, bits + 4);
    }
    return d;
}

// The chunk datagrams of one image (sequence at bytes 8..11, patched per image).
std::vector<std::vector<std::uint8_t>> ChunkDatagrams(const std::vector<std::uint8_t>& jpeg) {
    constexpr std::size_t kPayload = 60000;
    const std::size_t count = (jpeg.size() + kPayload - 1) / kPayload;
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> d = {'O', 'R', 'V', 'P'};
        PutU16(d, 4);
        PutU16(d, 0);
        PutU32(d, 0);
        PutU16(d, static_cast<std::uint16_t>(i));
        PutU16(d, static_cast<std::uint16_t>(count));
        PutU16(d, kSide);
        PutU16(d, kSide);
        const std::size_t begin = i * kPayload, end = std::min(jpeg.size(), begin + kPayload);
        d.insert(d.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(begin), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(std::move(d));
    }
    return out;
}

// Streams the chunked image, a new sequence every kStreamIntervalMs: faster than it decodes, so the
// decode thread always has work and the newest image replaces a waiting one. Paced within an image so
// the 4 MiB receive buffer never overflows. Allocates nothing.
constexpr int kStreamIntervalMs = 50;

class PreviewStreamer {
public:
    PreviewStreamer(std::vector<std::vector<std::uint8_t>> chunks, net::Endpoint target)
        : chunks_(std::move(chunks)), target_(target) {}
    ~PreviewStreamer() { Stop(); }

    bool Start() {
        if (!socket_.Open(net::AddressFamily::IPv4) || !socket_.Bind(*net::Endpoint::Parse("127.0.0.1", 0)))
            return false;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::uint64_t imagesSent() const { return sent_.load(); }

private:
    void Run() {
        std::uint32_t sequence = 0;
        while (running_) {
            ++sequence;
            for (std::size_t i = 0; i < chunks_.size() && running_; ++i) {
                std::vector<std::uint8_t>& d = chunks_[i];
                for (int b = 0; b < 4; ++b) d[8 + b] = static_cast<std::uint8_t>(sequence >> (8 * b));
                socket_.SendTo(target_, std::span<const std::uint8_t>(d));
                if (i % 16 == 15) std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            sent_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(kStreamIntervalMs));
        }
    }

    std::vector<std::vector<std::uint8_t>> chunks_;
    net::Endpoint target_;
    net::UdpSocket socket_;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::atomic<std::uint64_t> sent_{0};
};

void BM_DeveloperSourceFrame(benchmark::State& state) {
    const bool withPreviews = state.range(0) != 0;
    engine::LogCapture quiet;  // the bare rig's solvers report their missing avatar
    engine::World world(/*manualClock=*/true);
    engine::GameObject* rig = engine::GameObject::Create("rig");
    Router* router = engine::GameObject::Create("router")->AddComponent<Router>();
    router->avatarReceiver = rig->AddComponent<AvatarBody2>();
    router->avatarBody = rig->AddComponent<Tolvane::AvatarBody>();
    router->leftHand = rig->AddComponent<Tolvane::AvatarHandLeft>();
    router->rightHand = rig->AddComponent<Tolvane::AvatarHandRight>();
    router->visibilityManager = rig->AddComponent<Tolvane::VisibilityManager>();
    router->inputSource = Router::InputSource::PythonMediaPipe;
    router->bindAddress = "127.0.0.1";
    router->port = 0;
    world.Step(kFrame);
    if (!router->receiving() || !router->receiverEndpoint()) {
        state.SkipWithError("the developer source did not bind");
        return;
    }
    const net::Endpoint target = *router->receiverEndpoint();
    net::UdpSocket frames;
    if (!frames.Open(net::AddressFamily::IPv4) || !frames.Bind(*net::Endpoint::Parse("127.0.0.1", 0))) {
        state.SkipWithError("no loopback socket");
        return;
    }
    const std::vector<std::uint8_t> frame = FrameDatagram();

    PreviewStreamer streamer(withPreviews ? ChunkDatagrams(WorstCaseJpeg(Kind::AtTheCap))
                                          : std::vector<std::vector<std::uint8_t>>{},
                             target);
    if (withPreviews && !streamer.Start()) {
        state.SkipWithError("no loopback socket");
        return;
    }
    auto step = [&] {
        frames.SendTo(target, std::span<const std::uint8_t>(frame));
        world.Step(kFrame);
    };
    // The warm-up lasts until two previews were shown, so every buffer has reached its size.
    const auto warmUpLimit = Clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < kWarmUpFrames || (withPreviews && router->pythonUdpStats().previewsDecoded < 2); ++i) {
        if (Clock::now() > warmUpLimit) {
            state.SkipWithError("no previews were shown");
            return;
        }
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const std::uint64_t shownBefore = router->pythonUdpStats().previewsDecoded;
    const Clock::time_point runStart = Clock::now();
    double maxFrameUs = 0.0;
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            step();
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            maxFrameUs = std::max(maxFrameUs, us);
            state.SetIterationTime(us * 1e-6);
            // A display frame is 33 ms; a short pause lets the stream and the decode thread run between
            // frames as they would.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const double runMs = std::chrono::duration<double, std::milli>(Clock::now() - runStart).count();
    streamer.Stop();
    const double shown = static_cast<double>(router->pythonUdpStats().previewsDecoded - shownBefore);

    using benchmark::Counter;
    state.counters["max_frame_us"] = maxFrameUs;
    state.counters["previews_shown"] = Counter(shown, Counter::kAvgIterations);
    state.counters["decode_ms"] = shown > 0 ? runMs / shown : 0.0;
    state.counters["images_sent"] = static_cast<double>(streamer.imagesSent());
}
// On a shared machine other load only ever adds time: with --benchmark_repetitions=N read the "_min"
// rows.
BENCHMARK(BM_DeveloperSourceFrame)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(1000)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

}  // namespace

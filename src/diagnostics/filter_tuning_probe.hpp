#pragma once
// Filter-tuning probe: a developer recorder for choosing filter parameters. While it records, every fed
// signal runs through a grid of candidate filters side by side (Kalman, and One Euro with deadband and
// median variants); on stop it writes one CSV table of each candidate's jitter, deviation and lag to
// <data folder>/Diagnostics/filter_tuning_yyyyMMdd_HHmmss.csv (a new file; a taken name gets "_2" ...)
// and composes a ranking report per sensitivity (logged).
//
// Off unless the static switch Enabled is set: then AutoSpawn creates no probe, a probe in a scene does
// nothing, and every feed returns after one test without allocating. Enabled, a probe starts recording
// on F10 (recordKey) or by itself after autoStartDelay (autoRecord), stops and exports on F10 again or
// when maxSeconds have passed with at least minFramesToExport frames, and shows its status as a label
// (composed every frame, see label()).
//
// Feeds (main thread): the count is clamped to the array's length; a channel is sized by its first feed
// and a later feed with another point count is refused (logged once per channel); a frame equal to the
// previous one is dropped; the first frame of a channel only primes the filters. Median windows above 9
// are used as 9. Allocation happens when a channel is made and when its lists outgrow 2048 frames.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filters/kalman_filter.hpp"
#include "filters/one_euro_filter.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class FilterTuningProbe : public engine::Component {
public:
    enum class GridKind : int { Normalized = 0, Metre = 1, Blendshape = 2 };

    static constexpr int SmplxStartId = 179;
    static constexpr int SmplxJointCount = 42;
    static constexpr int MaxMedianWindow = 9;
    static constexpr int ListCapacity = 2048;
    static constexpr float KalmanQ = 0.001f;

    // The switch of the whole probe; false in normal use.
    static inline bool Enabled = false;

    // Settings.
    bool autoRecord = false;
    float autoStartDelay = 3.0f;  // seconds after start-up
    engine::KeyCode recordKey = engine::KeyCode::F10;
    float maxSeconds = 0.0f;  // 0: no limit
    int minFramesToExport = 60;
    float stillSpeedThreshold = 0.0f;  // 0: each channel's median speed
    std::array<float, 5> latencyTargetsMs = {10.0f, 6.0f, 3.0f, 2.0f, 1.5f};
    std::array<float, 5> kalmanR = {0.12f, 0.04f, 0.0135f, 0.0045f, 0.0015f};
    std::vector<float> euroMinCutoff = {0.5f, 1.0f};
    std::vector<float> euroBeta = {6.0f, 8.0f, 11.0f, 15.0f, 21.0f, 30.0f, 45.0f, 64.0f, 90.0f};
    std::vector<float> euroDCutoff = {30.0f};
    std::vector<float> euroMinCutoffBs = {0.5f};
    std::vector<float> euroBetaBs = {50.0f};
    std::vector<float> euroDCutoffBs = {30.0f};
    std::vector<int> medianWindowBs = {0};
    std::vector<float> deadbandBs = {0.0f, 0.003f, 0.008f, 0.015f, 0.025f, 0.04f};
    std::vector<float> euroMinCutoffM = {0.25f, 0.5f};
    std::vector<float> euroBetaM = {55.0f};
    std::vector<float> euroDCutoffM = {30.0f, 10.0f, 3.0f, 1.0f, 0.5f};
    std::vector<float> deadbandM = {0.0f, 0.002f, 0.004f, 0.008f, 0.012f, 0.016f};

    // One candidate filter of a channel.
    struct Bank {
        bool kalman = false;
        float r = 0.0f, minCutoff = 0.0f, beta = 0.0f, dCutoff = 0.0f, deadband = 0.0f;
        int medianWindow = 0;
        Tolvane::KalmanFilter kal{KalmanQ, 0.0f};
        std::vector<Tolvane::KalmanFilter::Measurement<engine::Vector3>> kmeas;
        std::vector<Tolvane::OneEuroFilter3> euro;
        std::vector<engine::Vector3> dbHold;
        bool dbPrimed = false;
        std::vector<std::array<engine::Vector3, MaxMedianWindow>> medRing;
        std::vector<int> medCount;
        std::vector<engine::Vector3> prevOut;
        bool hasPrev = false;
        std::vector<float> jitter, dev;  // per frame with statistics
    };

    struct Channel {
        std::string name;
        int pointCount = 0;
        GridKind grid = GridKind::Normalized;
        std::vector<Bank> banks;
        std::vector<engine::Vector3> prevRaw, curRaw;
        bool hasPrev = false;
        std::vector<float> speeds, rawSteps, centroidSteps, relSteps, eyeLookSteps, blinkLevels;
        std::vector<int> eyeLookIdx, eyeBlinkIdx;
        int frames = 0;
        std::vector<double> perPointSlowJitter;
        int perPointSlowFrames = 0;
        float lastTimestamp = -1.0f;
        bool refusalLogged = false;
    };

    // The probe exists and records.
    static bool IsRecording() { return instance_ != nullptr && instance_->recording_; }
    // One hand's landmarks (at least 21; the first 21 are used): channel "left" or "right", image units,
    // at the engine's unscaled time.
    static void FeedHand(bool isLeft, std::span<const engine::Vector3> landmarks);
    // The pose feed's joints in millimetres; count (clamped to the array) must exceed 220: joints 179 to
    // 220 as channel "smplx" in metres at `timestamp`.
    static void FeedSmplx(std::span<const engine::Vector3> joints, int count, float timestamp);
    // The first `count` weights of a face source as channel "bs_" + source (weight i in x of point i).
    static void FeedBlendshapes(std::string_view source, std::span<const float> weights, int count,
                                float timestamp);
    // The same for the filtered output, as channel "out_" + source.
    static void FeedBlendshapeOutput(std::string_view source, std::span<const float> weights, int count,
                                     float timestamp);
    // Once after the first scene has loaded: when Enabled and no probe exists, an object
    // "[FilterTuningProbe]" kept across scene loads with a probe.
    static void AutoSpawn();
    // Makes AutoSpawn run after the first scene load of this process.
    static void RegisterAutoSpawn();
    static FilterTuningProbe* instance() { return instance_; }

    FilterTuningProbe();
    ~FilterTuningProbe() override;

    // Discards every channel and starts recording (nothing unless Enabled).
    void Begin();
    // Stops, writes the table and composes the report; true when the table was written.
    bool StopAndExport();

    bool recording() const { return recording_; }
    const std::vector<std::unique_ptr<Channel>>& channels() const { return channels_; }
    const Channel* FindChannel(std::string_view name) const;
    // The status text of this frame (rich text).
    const std::string& label() const { return label_; }
    const std::string& lastTable() const { return table_; }
    const std::string& lastReport() const { return report_; }
    const std::string& lastExportPath() const { return exportPath_; }

    // The bank grid of a channel kind with these settings, in table order.
    std::vector<Bank> BuildBanks(GridKind grid, int pointCount) const;
    // The table text of the channels recorded so far (what StopAndExport writes).
    std::string ComposeTable() const;

    void Update() override;

    // Shared scratch of the feeds, for tests that check nothing is allocated when off.
    static void ResetForTests();

private:
    enum class Status { Idle, Exported, ExportFailed };

    void Feed(std::string_view name, GridKind grid, std::span<const engine::Vector3> points, float scale,
              float timestamp);
    static void FeedWeights(std::string_view prefix, std::string_view source, std::span<const float> weights,
                            int count, float timestamp, std::vector<engine::Vector3>& scratch);
    void ComposeLabel();
    std::string ComposeReport() const;

    static inline FilterTuningProbe* instance_ = nullptr;
    static inline std::vector<engine::Vector3> bsScratch_, bsOutScratch_;
    static inline std::string nameScratch_;

    std::vector<std::unique_ptr<Channel>> channels_;
    bool recording_ = false;
    float startTime_ = 0.0f;
    bool autoDone_ = false;
    Status status_ = Status::Idle;
    std::string label_, table_, report_, exportPath_;
};

}  // namespace Orvat

#pragma once
// Jitter buffer for the native tracker's frames.
//
// The tracker publishes results at its own rate, stamped on its own clock, and they reach the main thread
// in bursts and with gaps. The resampler keeps the last RingSize samples, learns the offset between the
// tracker's clock and the application's unscaled clock, and replays the samples a short adaptive delay
// behind their arrival, interpolating between the two stored samples that straddle the target time.
//
// Units: every time is in seconds. Sample times are on the tracker's clock (frame timestamp ms / 1000),
// arrival and `now` on the application's unscaled clock.
//
// Use: fill the staging sample returned by BeginPush completely (all seven flags, YAspect, FaceRotation
// and the arrays of every part it marks tracked), then Commit. A rejected commit (see Commit) leaves every
// stored sample untouched; the staged data is simply overwritten by the next BeginPush.
//
// Nothing is allocated after construction: the ring, the staging sample and the output sample are reused.
// Resample returns the same output object on every call; copy from it before the next call.
// Plain object: no engine callbacks, no threads; main thread only.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/engine/quaternion.hpp"

namespace Tolvane {

class NativeFrameResampler {
public:
    static constexpr int RingSize = 8;
    static constexpr double MinDelay = 0.035;             // lower bound of the replay delay
    static constexpr double MaxDelay = 0.12;              // upper bound of the replay delay
    static constexpr double DelayFactor = 1.25;           // delay = factor x interval estimate
    static constexpr double IntervalDecay = 0.97;         // per-commit decay of the interval estimate
    static constexpr double OffsetDriftPerSecond = 0.002; // upward creep of the clock offset
    static constexpr double StaleSeconds = 0.5;           // newest sample older than this: no output
    static constexpr double InitialInterval = 0.04;       // interval estimate at start and after Reset
    static constexpr double MaxIntervalStep = 0.12;       // a single gap counts at most this much
    static constexpr double MinPairSpan = 1e-6;           // pairs closer than this interpolate with u = 1

    struct Sample {
        double Time = 0.0;      // tracker clock, seconds
        float YAspect = 0.0f;   // height / width of the upright image
        bool PoseTracked = false;
        bool LeftTracked = false;
        bool RightTracked = false;
        bool FaceArmTracked = false;
        bool BlendTracked = false;
        bool FaceRotTracked = false;
        bool BlendFromFaceRig = false;
        std::vector<float> Pose;       // pose length
        std::vector<float> PoseWorld;  // pose length
        std::vector<float> LeftHand;   // hand length
        std::vector<float> RightHand;  // hand length
        std::vector<float> FaceArm;    // face-point length
        std::vector<float> Blend;      // blendshape count
        engine::Quaternion FaceRotation = engine::Quaternion::identity();
    };

    // Array lengths of every sample (negative values count as 0). The frame adapter passes 132, 63, 12, 52.
    NativeFrameResampler(int poseLength, int handLength, int faceArmLength, int blendCount);

    // The staging sample for the next Commit. It is not a ring slot: when the ring is full the oldest
    // stored sample stays intact until a commit is accepted. Its previous contents are unspecified.
    Sample& BeginPush() { return staging_; }

    // Adds the staged sample with this sample time and arrival time. Returns false, changing nothing
    // stored (ring, head, count, offset, interval estimate, delay), when a time is not finite or when a
    // sample is stored and sampleTime is not after the newest one's. On acceptance the staged sample
    // becomes the newest (replacing the oldest when full); the interval estimate becomes
    // max(estimate x 0.97, min(dt, 0.12)); the offset follows the smallest arrival - sample time seen and
    // creeps up by 0.002 x the arrival time elapsed since the previous commit; the delay becomes
    // clamp(1.25 x estimate, 0.035, 0.12).
    bool Commit(double sampleTime, double arrivalTime);

    // The sample for the unscaled time `now`, a CurrentDelay() behind the newest arrivals on the tracker's
    // clock: null when nothing is stored, before the first offset, or when the newest sample is more than
    // 0.5 s old on the converted clock. A target at or after the newest (at or before the oldest) gives a
    // copy of that sample; otherwise the straddling pair is interpolated (Time = target). A non-finite
    // `now` gives null.
    const Sample* Resample(double now);

    // Empties the ring and forgets the offset; the interval estimate returns to 0.04 s. The offset value,
    // the last arrival and CurrentDelay are kept; the next commit reseeds them.
    void Reset();

    double CurrentDelay() const { return currentDelay_; }
    // Stored samples, 0 to RingSize.
    int count() const { return count_; }
    // The stored sample i, 0 = oldest, count() - 1 = newest. Null out of range.
    const Sample* stored(int i) const;

private:
    const Sample& Newest() const { return ring_[(head_ + RingSize - 1) % RingSize]; }
    const Sample& Oldest() const { return ring_[(head_ - count_ + RingSize) % RingSize]; }
    static void CopySample(const Sample& from, Sample& to);
    void Interpolate(const Sample& a, const Sample& b, double u);

    std::array<Sample, RingSize> ring_;
    Sample staging_;
    Sample output_;
    int count_ = 0;
    int head_ = 0;  // slot the next accepted sample goes to
    double offset_ = 0.0;
    bool hasOffset_ = false;
    double lastArrival_ = 0.0;
    double maxInterval_ = InitialInterval;
    double currentDelay_ = MinDelay;
};

}  // namespace Tolvane

namespace Pelm::NativeHolistic {
using NativeFrameResampler = Tolvane::NativeFrameResampler;
}

/*
 * Smooths timed tracking samples for playback: Commit moves a filled staging sample into a ring,
 * and Resample later builds one output sample for a requested moment. Commit also updates the
 * clock offset and the replay delay, which Resample subtracts from the application time to get its
 * target on the tracker's clock. That target selects a copy of the oldest or newest sample, or a
 * blend of the two around it. The search relies on stored times strictly increasing, which Commit
 * enforces.
 */
#include "tracking/native_frame_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Tolvane {

namespace {

// Gives every array its final length. Later steps only swap whole samples or overwrite elements,
// so these lengths hold as long as callers do not resize the staging arrays.
void SizeSample(NativeFrameResampler::Sample& s, int pose, int hand, int faceArm, int blend) {
    s.Pose.assign(static_cast<std::size_t>(pose), 0.0f);
    s.PoseWorld.assign(static_cast<std::size_t>(pose), 0.0f);
    s.LeftHand.assign(static_cast<std::size_t>(hand), 0.0f);
    s.RightHand.assign(static_cast<std::size_t>(hand), 0.0f);
    s.FaceArm.assign(static_cast<std::size_t>(faceArm), 0.0f);
    s.Blend.assign(static_cast<std::size_t>(blend), 0.0f);
}

// Copies over the destination's length (all samples of one resampler have equal lengths).
void CopyArray(const std::vector<float>& from, std::vector<float>& to) {
    std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
}

// Stops at the shortest of the three arrays, so an unequal length leaves the rest of the output as
// it was.
void LerpArray(const std::vector<float>& a, const std::vector<float>& b, float u, std::vector<float>& o) {
    const std::size_t n = std::min({a.size(), b.size(), o.size()});
    for (std::size_t i = 0; i < n; ++i) o[i] = a[i] + (b[i] - a[i]) * u;
}

}  // namespace

NativeFrameResampler::NativeFrameResampler(int poseLength, int handLength, int faceArmLength, int blendCount) {
    const int pose = std::max(0, poseLength);
    const int hand = std::max(0, handLength);
    const int faceArm = std::max(0, faceArmLength);
    const int blend = std::max(0, blendCount);
    for (Sample& s : ring_) SizeSample(s, pose, hand, faceArm, blend);
    SizeSample(staging_, pose, hand, faceArm, blend);
    SizeSample(output_, pose, hand, faceArm, blend);
}

// The check on the sample time runs before anything is stored: a rejected sample must not land in the
// slot of the oldest stored sample, or the ring would fall out of time order.
bool NativeFrameResampler::Commit(double sampleTime, double arrivalTime) {
    if (!std::isfinite(sampleTime) || !std::isfinite(arrivalTime)) return false;
    double interval = maxInterval_;
    if (count_ > 0) {
        const double dt = sampleTime - Newest().Time;
        if (dt <= 0.0) return false;
        // With an estimate of 0.04 s and dt = 0.033 s, the decayed 0.0388 wins and the delay
        // becomes 0.0485 s. A gap of 0.5 s counts as 0.12 and raises the delay to its upper bound
        // at once; it then shrinks by at most 3 percent per commit.
        interval = std::max(maxInterval_ * IntervalDecay, std::min(dt, MaxIntervalStep));
    }
    maxInterval_ = interval;

    staging_.Time = sampleTime;
    // Once the ring is full, head_ is the oldest slot, so staging_ receives that sample's old
    // contents and vectors for reuse.
    std::swap(ring_[head_], staging_);  // moves the vectors' storage, allocates nothing

    if (hasOffset_) {
        const double drift = std::max(0.0, arrivalTime - lastArrival_) * OffsetDriftPerSecond;
        // The smallest difference belongs to the least delayed arrival, so late samples barely
        // move the offset. From an offset of 10.000 s, one second later, a difference of 10.050
        // gives 10.002, while 9.990 is taken at once.
        offset_ = std::min(offset_ + drift, arrivalTime - sampleTime);
    } else {
        offset_ = arrivalTime - sampleTime;
        hasOffset_ = true;
    }
    lastArrival_ = arrivalTime;
    head_ = (head_ + 1) % RingSize;
    count_ = std::min(count_ + 1, RingSize);
    currentDelay_ = std::min(MaxDelay, std::max(MinDelay, maxInterval_ * DelayFactor));
    return true;
}

const NativeFrameResampler::Sample* NativeFrameResampler::Resample(double now) {
    if (count_ == 0 || !hasOffset_ || !std::isfinite(now)) return nullptr;
    const Sample& newest = Newest();
    // Subtracting offset_ converts now to the tracker's clock. The delay is left out here, so
    // staleness measures the sample's age and not the replay position.
    if (now - offset_ - newest.Time > StaleSeconds) return nullptr;

    const double t = now - offset_ - currentDelay_;
    if (t >= newest.Time) {
        CopySample(newest, output_);
        return &output_;
    }
    const Sample& oldest = Oldest();
    if (t <= oldest.Time) {
        CopySample(oldest, output_);
        return &output_;
    }

    // From here t lies strictly between the oldest and newest times, so at least two samples are
    // stored and the loop finds a neighbouring pair.
    const Sample* a = &oldest;
    const Sample* b = &newest;
    // Adding RingSize keeps the left operand of % from going negative: with head_ = 2 and count_ =
    // 5 the oldest slot is 5.
    const int first = (head_ - count_ + RingSize) % RingSize;
    for (int k = 0; k + 1 < count_; ++k) {
        const Sample& s0 = ring_[(first + k) % RingSize];
        const Sample& s1 = ring_[(first + k + 1) % RingSize];
        if (s0.Time <= t && t <= s1.Time) {
            a = &s0;
            b = &s1;
            break;
        }
    }
    const double span = b->Time - a->Time;
    // For times 1.00 and 1.04 and t = 1.01, u is 0.25, so flags come from a and values move a
    // quarter of the way to b.
    const double u = span > MinPairSpan ? (t - a->Time) / span : 1.0;
    Interpolate(*a, *b, u);
    output_.Time = t;
    return &output_;
}

// Slots keep their data but become unreachable at count_ 0. The next Commit then skips the order
// check, so sample times may restart at a lower value.
void NativeFrameResampler::Reset() {
    count_ = 0;
    head_ = 0;
    hasOffset_ = false;
    maxInterval_ = InitialInterval;
}

const NativeFrameResampler::Sample* NativeFrameResampler::stored(int i) const {
    if (i < 0 || i >= count_) return nullptr;
    return &ring_[(head_ - count_ + i + RingSize) % RingSize];
}

// Copies untracked arrays too, unlike Interpolate. Elements are written in place, so the output
// keeps its storage.
void NativeFrameResampler::CopySample(const Sample& from, Sample& to) {
    to.Time = from.Time;
    to.YAspect = from.YAspect;
    to.PoseTracked = from.PoseTracked;
    to.LeftTracked = from.LeftTracked;
    to.RightTracked = from.RightTracked;
    to.FaceArmTracked = from.FaceArmTracked;
    to.BlendTracked = from.BlendTracked;
    to.FaceRotTracked = from.FaceRotTracked;
    to.BlendFromFaceRig = from.BlendFromFaceRig;
    CopyArray(from.Pose, to.Pose);
    CopyArray(from.PoseWorld, to.PoseWorld);
    CopyArray(from.LeftHand, to.LeftHand);
    CopyArray(from.RightHand, to.RightHand);
    CopyArray(from.FaceArm, to.FaceArm);
    CopyArray(from.Blend, to.Blend);
    to.FaceRotation = from.FaceRotation;
}

// The nearer sample (a below u = 0.5, else b) supplies every flag. A part tracked in both is blended; a
// part tracked only in the nearer one is copied from it; otherwise the output keeps its old arrays (they
// are flagged untracked). Face-rig and holistic-model weights are never blended with each other.
void NativeFrameResampler::Interpolate(const Sample& a, const Sample& b, double u) {
    Sample& o = output_;
    const float uf = static_cast<float>(u);
    const Sample& n = u < 0.5 ? a : b;
    // Taken from the later sample even when a is the nearer one.
    o.YAspect = b.YAspect;

    o.PoseTracked = n.PoseTracked;
    if (a.PoseTracked && b.PoseTracked) {
        LerpArray(a.Pose, b.Pose, uf, o.Pose);
        LerpArray(a.PoseWorld, b.PoseWorld, uf, o.PoseWorld);
    } else if (n.PoseTracked) {
        CopyArray(n.Pose, o.Pose);
        CopyArray(n.PoseWorld, o.PoseWorld);
    }

    o.LeftTracked = n.LeftTracked;
    if (a.LeftTracked && b.LeftTracked) {
        LerpArray(a.LeftHand, b.LeftHand, uf, o.LeftHand);
    } else if (n.LeftTracked) {
        CopyArray(n.LeftHand, o.LeftHand);
    }

    o.RightTracked = n.RightTracked;
    if (a.RightTracked && b.RightTracked) {
        LerpArray(a.RightHand, b.RightHand, uf, o.RightHand);
    } else if (n.RightTracked) {
        CopyArray(n.RightHand, o.RightHand);
    }

    o.FaceArmTracked = n.FaceArmTracked;
    if (a.FaceArmTracked && b.FaceArmTracked) {
        LerpArray(a.FaceArm, b.FaceArm, uf, o.FaceArm);
    } else if (n.FaceArmTracked) {
        CopyArray(n.FaceArm, o.FaceArm);
    }

    o.BlendTracked = n.BlendTracked;
    o.BlendFromFaceRig = n.BlendFromFaceRig;
    // The sources must match as well: with a from the face rig, b from the other model and u =
    // 0.3, the weights are copied from a unblended.
    if (a.BlendTracked && b.BlendTracked && a.BlendFromFaceRig == b.BlendFromFaceRig) {
        LerpArray(a.Blend, b.Blend, uf, o.Blend);
    } else if (n.BlendTracked) {
        CopyArray(n.Blend, o.Blend);
    }

    o.FaceRotTracked = n.FaceRotTracked;
    if (a.FaceRotTracked && b.FaceRotTracked) {
        o.FaceRotation = engine::Quaternion::Slerp(a.FaceRotation, b.FaceRotation, uf);
    } else if (n.FaceRotTracked) {
        o.FaceRotation = n.FaceRotation;
    }
}

}  // namespace Tolvane

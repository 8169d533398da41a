// The full-body pose feed: one cycle of 555 joints (tracking, forearm guards, dead-band, One Euro per
// joint, pelvis depth, snapshot, push to one SMPL-X controller, the blender's smoothing times), and one
// merged frame through the tracking solution's OnSourceFrame (a new pose and a new holistic frame: the
// feed, visibilities, hands and face). Poses are the synthetic performer's body-model results, made
// before measuring (3 s at 30 Hz) and replayed in a loop, so the performer's own cost is not counted.
// Manual clock, one engine frame per pose. "allocs": heap allocations per iteration after a 120-pose
// warm-up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "alloc_counter.hpp"
#include "face/orvat_avatar_face.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "tracking/amode_source.hpp"
#include "tracking/amode_tracking_frame.hpp"

namespace {

using Orvat::AModeNative::NativeTrackingFrame;

// The same period spaces the recorded capture times, the feed's timestamps and the engine clock,
// so changing it moves all of them together.
constexpr double kFrame = 1.0 / 30.0;
constexpr int kLoopPoses = 90;
// Longer than one loop: the 120 steps replay all 90 poses and then 30 more, so the jump from the
// last pose back to the first has already happened once before anything is counted.
constexpr int kWarmUpPoses = 120;

// Owns a copy of one result's joints and its detector box, so it stays valid after the result it
// came from is overwritten.
struct RecordedPose {
    std::vector<float> joints;
    float x1, y1, x2, y2, conf;
};

// kLoopPoses results of the synthetic performer at 640 x 480, mirrored; empty when it has no avatar.
std::vector<RecordedPose> RecordPoses() {
    std::vector<RecordedPose> out;
    android::SyntheticPerformer performer;
    if (!performer.ok()) return out;
    android::SyntheticBodyModelFeed model(performer);
    // One result is reused for every pose; FillResult writes into it again on each pass, which is
    // why the joints are copied out below.
    auto result = std::make_unique<android::BodyModelResult>();
    android::BodyModelRequest request;
    for (int i = 0; i < kLoopPoses; ++i) {
        // Computed from the index rather than summed, so no rounding error builds up: pose 0 is at
        // 0 s and pose 89 at about 2.97 s.
        request.captureTimeSeconds = i * kFrame;
        model.FillResult(request, *result);
        out.push_back({std::vector<float>(result->joints3D.begin(), result->joints3D.end()), result->boxX1,
                       result->boxY1, result->boxX2, result->boxY2, result->detectorConf});
    }
    return out;
}

// Runs `step` through the warm-up, then once per iteration, counting heap allocations; fails when the
// steady state allocated or the controller got no poses.
template <class Step>
void MeasureSteadyState(benchmark::State& state, Step&& step, const Orvat::AvatarControllerSmplx& controller) {
    for (int i = 0; i < kWarmUpPoses; ++i) step();
    // Opened only after the warm-up, so buffers that grow on first use are not charged to the
    // iterations.
    bench::AllocationScope heap(state);
    for (auto _ : state) {
        step();
        // Makes the compiler treat memory as read and changed here, so the writes made by the step
        // can't be optimised away.
        benchmark::ClobberMemory();
    }
    if (heap.count() != 0) state.SkipWithError("a steady-state pose allocated");
    // The bound is the warm-up count because the library chooses the number of iterations; it
    // therefore holds for a run of any length.
    if (controller.PoseSerial() < static_cast<std::uint64_t>(kWarmUpPoses)) state.SkipWithError("no pose was pushed");
}

void BM_PoseFeedCycle(benchmark::State& state) {
    const std::vector<RecordedPose> poses = RecordPoses();
    // Checked before any modulo or indexing into the poses; the return is needed because
    // SkipWithError does not leave the function.
    if (poses.empty()) {
        state.SkipWithError("default avatar not found");
        return;
    }
    engine::World world;
    // Nothing here passes the controller to the feed, so the serial check in MeasureSteadyState is
    // what shows that poses reached it.
    auto* controller =
        engine::GameObject::Create("TolvaneAvatarAMode")->AddComponent<Orvat::AvatarControllerSmplx>();
    engine::GameObject* root = engine::GameObject::Create("OrvatRoot");
    auto* feed = root->AddComponent<Orvat::LandmarkWebcamTestMulti>();
    auto* manager = root->AddComponent<Orvat::TolvaneManager>();
    manager->mcab = root->AddComponent<Orvat::MoCapAnimBlender>();
    // Runs one engine step with every component attached and the blender assigned, before the
    // first pose and outside the measurement.
    world.Step(kFrame);

    // Only the pose index wraps. The sequence and timestamp keep rising, so n = 90 replays pose 0
    // as sequence 90 at 3.0 s instead of going back in time.
    std::int64_t n = 0;
    const auto cycle = [&] {
        const RecordedPose& p = poses[static_cast<std::size_t>(n % kLoopPoses)];
        feed->FeedExternalPose(p.joints, 555, true, p.x1, p.y1, p.x2, p.y2, p.conf, 640, 480, n, n * kFrame);
        ++n;
        world.clock().BeginFrame(kFrame);  // the engine's time moves on as between two poses
    };
    MeasureSteadyState(state, cycle, *controller);
}
BENCHMARK(BM_PoseFeedCycle);

// A frame source that raises what the benchmark hands it.
class ReplaySource : public engine::Component, public Orvat::AModeNative::IAModeSource {
public:
    std::string SourceName() const override { return "replay"; }
    Orvat::AModeNative::NativeStartResult StartResult() const override {
        return Orvat::AModeNative::NativeStartResult::Ok;
    }
    std::string LastError() const override { return {}; }
    engine::EventToken AddFrameUpdated(Orvat::AModeNative::FrameHandler h) override { return frames.Add(std::move(h)); }
    void RemoveFrameUpdated(engine::EventToken t) override { frames.Remove(t); }
    // Previews are not replayed: the handler is dropped and an empty token returned, so the
    // matching remove has nothing to undo.
    engine::EventToken AddPreviewUpdated(Orvat::AModeNative::PreviewHandler) override { return {}; }
    void RemovePreviewUpdated(engine::EventToken) override {}

    // Public so that the benchmark can raise frames directly; the handlers in it are those added
    // through AddFrameUpdated.
    engine::Event<const NativeTrackingFrame&> frames;
};

// Replaces only the creation of the source, so the rest of the tracking solution runs its own code
// on the replayed frames.
class ReplaySolution : public Orvat::HolisticTrackingSolution {
protected:
    Orvat::AModeNative::IAModeSource* CreateSource(engine::GameObject* host) override {
        return host->AddComponent<ReplaySource>();
    }
};

void BM_SolutionOnSourceFrame(benchmark::State& state) {
    const std::vector<RecordedPose> poses = RecordPoses();
    if (poses.empty()) {
        state.SkipWithError("default avatar not found");
        return;
    }
    engine::World world;
    auto* controller =
        engine::GameObject::Create("TolvaneAvatarAMode")->AddComponent<Orvat::AvatarControllerSmplx>();
    engine::GameObject* krb = engine::GameObject::Create("TolvaneAvatarKRB");
    krb->AddComponent<Orvat::Tolvane::FilterManager>();
    auto* left = krb->AddComponent<Orvat::Tolvane::AvatarHandLeft>();
    auto* right = krb->AddComponent<Orvat::Tolvane::AvatarHandRight>();
    krb->AddComponent<Orvat::Tolvane::VisibilityManager>();
    auto* body = krb->AddComponent<Orvat::Tolvane::AvatarBody>();
    krb->AddComponent<Orvat::Tolvane::FaceCapResult>();
    auto* face = krb->AddComponent<Orvat::Tolvane::AvatarFace>();
    engine::GameObject* root = engine::GameObject::Create("OrvatRoot");
    auto* solution = root->AddComponent<ReplaySolution>();
    auto* feed = root->AddComponent<Orvat::LandmarkWebcamTestMulti>();
    auto* manager = root->AddComponent<Orvat::TolvaneManager>();
    manager->mcab = root->AddComponent<Orvat::MoCapAnimBlender>();
    solution->lh = left;
    solution->rh = right;
    solution->krb = body;
    solution->krf = face;
    solution->multiPoseFeed = feed;
    solution->manager = manager;
    // Set before the first world step, so that playback begins with the explicit Play call below,
    // once all the references are in place.
    solution->deferAutoPlay = true;
    // The solution and the manager point at each other and must share the same body and face
    // components.
    manager->solution = solution;
    manager->krb = body;
    manager->krf = face;
    world.Step(kFrame);
    solution->Play();
    world.Step(kFrame);
    // The cast gives null both for a missing source and for one of another type, so the check
    // below covers either case before `source` is used in the step.
    auto* source = dynamic_cast<ReplaySource*>(solution->Source());
    if (!solution->Running() || source == nullptr) {
        state.SkipWithError("the solution did not start");
        return;
    }

    // One frame is allocated up front and reused. Fields that stay constant are filled here once;
    // the step rewrites only joints, box, confidence, sequences and timestamps.
    auto frame = std::make_unique<NativeTrackingFrame>();
    frame->Info.FrameWidth = 640;
    frame->Info.FrameHeight = 480;
    frame->Info.PersonTracked = 1;
    frame->Info.Flags = static_cast<std::uint32_t>(Orvat::AModeNative::NativeFlags::PoseTracked);
    frame->HasMpPose = true;
    // Each of the 33 entries takes five floats and only the one at offset 3 is set, the last at
    // index 5 * 32 + 3 = 163.
    for (int i = 0; i < 33; ++i) frame->MpPose[5 * i + 3] = 0.9f;
    frame->HasFaceBlendshapes = true;
    frame->HandCount = 2;
    for (int slot = 0; slot < 2; ++slot) {
        // A slot holds two leading values and then three floats per joint, so joint 20 ends at
        // index 64 and HandSlotLength must be at least 65.
        float* s = frame->Hands.data() + slot * NativeTrackingFrame::HandSlotLength;
        s[0] = static_cast<float>(slot);
        s[1] = 1.0f;
        for (int j = 0; j < 21; ++j) {
            // Keeps the two hands apart: slot 0 runs from 0.3 to 0.5 and slot 1 from 0.7 to 0.9.
            s[2 + 3 * j] = 0.3f + 0.4f * slot + 0.01f * j;
            s[3 + 3 * j] = 0.5f;
            s[4 + 3 * j] = -0.02f;
        }
    }

    std::uint64_t n = 0;
    const auto step = [&] {
        const RecordedPose& p = poses[n % kLoopPoses];
        // Copies into the frame's existing storage, which must have room for every recorded joint;
        // nothing is resized here.
        std::copy(p.joints.begin(), p.joints.end(), frame->Joints3D.begin());
        frame->Info.BoxX1 = p.x1;
        frame->Info.BoxY1 = p.y1;
        frame->Info.BoxX2 = p.x2;
        frame->Info.BoxY2 = p.y2;
        frame->Info.DetectorConf = p.conf;
        // Incremented after the pose is picked but before the sequences are written, so pose 0
        // goes out as sequence 1 and no frame carries sequence 0.
        ++n;
        frame->Info.FrameSequence = n;
        frame->Info.PoseSequence = n;
        // Moves in step with the pose sequence, so each raised frame brings new hands as well as a
        // new pose.
        frame->HandSequence = n;
        // The cast comes before the multiplication, keeping it in signed 64 bits. Frame 1 is
        // stamped 33 ms, frame 2 66 ms, always increasing.
        frame->Info.FrameTimestampMs = frame->Info.PoseTimestampMs = static_cast<std::int64_t>(n) * 33;
        source->frames.Raise(*frame);
        // Advances only the clock, after the frame has been handled, so the next frame sees a
        // later engine time without a full world step being measured.
        world.clock().BeginFrame(kFrame);
    };
    MeasureSteadyState(state, step, *controller);
}
BENCHMARK(BM_SolutionOnSourceFrame);

}  // namespace

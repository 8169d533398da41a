/*
 * Plays a scripted body model through one shared State. There is no thread or timer: start stamps
 * the clock, makes the buffer and resets the counters, and copyLatest later turns elapsed time
 * into an inference index. When that index has grown and the run is not paused, MakeResult asks
 * the feed for a result and writes it into the buffer through Put. A caller therefore needs start
 * first, then getResultBuffer, and finds new data after copyLatest returns non-zero.
 */
#include "platform/android/amode_body_android.hpp"

#include <algorithm>
#include <cmath>

#include "platform/engine/time.hpp"

namespace android {
namespace {

using BI = BodyResultImage;

struct State {
    BodyModelScript script;
    std::array<int, static_cast<int>(BodyMember::Count)> calls{};
    std::shared_ptr<DirectByteBuffer> buffer;
    BodyModelResult result;  // reused for every inference
    std::optional<Activity> activity;
    bool running = false;
    bool paused = false;
    bool lastTracked = false;
    double startTime = 0.0;
    long long lastTick = -1;  // newest inference index seen in this run
    std::int64_t poseSequence = 0;
};

State& S() {
    static State state;
    return state;
}

// Counts the call before looking for a scripted throw, so a failing call is counted too. Members
// call it first, which leaves the run state untouched when it throws.
void Enter(BodyMember member) {
    State& s = S();
    ++s.calls[static_cast<int>(member)];
    auto it = s.script.throws.find(member);
    if (it != s.script.throws.end()) throw JavaException(it->second);
}

double Now() {
    const State& s = S();
    return s.script.clock ? s.script.clock() : engine::Time::realtimeSinceStartupAsDouble();
}

// Writes `value` at `offset` when it fits whole in the buffer.
template <class T>
void Put(std::size_t offset, const T& value) {
    State& s = S();
    if (!s.buffer || s.buffer->address() == nullptr) return;
    // A value that does not fit is dropped whole: at capacity 6000 the header fields are written,
    // but Joints3D would end at 96 + 6660 = 6756 and is skipped.
    if (static_cast<std::int64_t>(offset + sizeof(T)) > s.buffer->capacity()) return;
    std::memcpy(s.buffer->address() + offset, &value, sizeof(T));
}

std::uint32_t StatusFlags(bool modelsReady) {
    const State& s = S();
    std::uint32_t flags = BI::FlagRunning | BI::FlagCameraFrame;
    if (modelsReady) flags |= BI::FlagModelsReady;
    if (s.paused) flags |= BI::FlagPaused;
    if (s.script.errorFlag) flags |= BI::FlagError;
    if (s.lastTracked) flags |= BI::FlagPoseTracked;
    return flags;
}

// Makes inference `tick` (captured at `captureTime` after the models became ready) and writes it.
bool MakeResult(double captureTime, double rate, long long cameraFrame) {
    State& s = S();
    BodyModelRequest request;
    request.captureTimeSeconds = captureTime;
    request.rate = rate;
    request.frameWidth = s.script.frameWidth;
    request.frameHeight = s.script.frameHeight;
    request.mirror = s.script.mirror;

    s.result.Clear();
    // A false return leaves the buffer and lastTracked as the previous result set them. Without a
    // feed the cleared result stands, which reads as untracked.
    if (s.script.feed && !s.script.feed->FillResult(request, s.result)) return false;

    const double readyAt = s.startTime + s.script.modelsReadySeconds;
    // A start at 10 s, models ready after 0.5 s and a capture time of 0.1 s give 10600 ms.
    const auto timestampMs = static_cast<std::int64_t>(std::llround((readyAt + captureTime) * 1000.0));
    const std::int64_t sequence = s.poseSequence;

    if (s.script.rawWriter) {
        // Without a usable buffer the writer is not called, yet the result still counts and the
        // sequence moves on.
        if (s.buffer && s.buffer->address()) {
            std::memset(s.buffer->address(), 0, static_cast<std::size_t>(s.buffer->capacity()));
            s.script.rawWriter(std::span<std::byte>(s.buffer->address(), static_cast<std::size_t>(s.buffer->capacity())),
                               sequence);
        }
        return true;
    }

    const BodyModelResult& r = s.result;
    s.lastTracked = r.personTracked;
    Put<std::int32_t>(BI::FrameWidth, s.script.frameWidth);
    Put<std::int32_t>(BI::FrameHeight, s.script.frameHeight);
    Put<std::int32_t>(BI::PersonTracked, r.personTracked ? 1 : 0);
    Put<std::int64_t>(BI::PoseSequence, sequence);
    Put<std::int64_t>(BI::FrameSequence, static_cast<std::int64_t>(cameraFrame));
    Put<std::int64_t>(BI::PoseTimestampMs, timestampMs);
    Put<std::int64_t>(BI::FrameTimestampMs, timestampMs);
    Put<float>(BI::CameraFps, static_cast<float>(rate));
    Put<float>(BI::PoseFps, static_cast<float>(rate));
    Put<float>(BI::DetectorMs, AModeBodyAndroid::DetectorMs);
    Put<float>(BI::LandmarkMs, AModeBodyAndroid::LandmarkMs);
    Put<float>(BI::TotalMs, AModeBodyAndroid::TotalMs);
    // One write covers five adjacent floats: the corners fill bytes 68 to 83 and the confidence
    // lands on DetectorConf at 84.
    const std::array<float, 5> box = {r.boxX1, r.boxY1, r.boxX2, r.boxY2, r.detectorConf};
    Put(BI::BoxX1, box);
    Put<std::int32_t>(BI::HasKeypoints, r.hasKeypoints ? 1 : 0);
    Put(BI::Joints3D, r.joints3D);
    Put(BI::Joints2D, r.joints2D);
    Put(BI::Keypoints, r.keypoints);
    return true;
}

}  // namespace

void AModeBodyAndroid::FindClass(std::string_view name) {
    Enter(BodyMember::FindClass);
    if (name != ClassName) throw JavaException("java.lang.ClassNotFoundException: " + std::string(name));
}

int AModeBodyAndroid::start(Activity activity) {
    Enter(BodyMember::start);
    State& s = S();
    s.activity = activity;
    if (s.script.resultBufferCapacity < 0) {
        s.buffer.reset();
    } else {
        // Each run gets a new object, so a holder of the previous run's buffer sees no further
        // writes until it calls getResultBuffer again.
        s.buffer = std::make_shared<DirectByteBuffer>(static_cast<std::size_t>(s.script.resultBufferCapacity));
    }
    s.running = true;
    s.paused = false;
    s.lastTracked = false;
    s.startTime = Now();
    // Starting at -1 makes inference 0 count as new, so a first poll at tick 0 gives sequence 1.
    s.lastTick = -1;
    s.poseSequence = 0;
    if (s.script.feed) s.script.feed->Restart();
    return 0;
}

std::shared_ptr<DirectByteBuffer> AModeBodyAndroid::getResultBuffer() {
    Enter(BodyMember::getResultBuffer);
    return S().buffer;
}

std::int64_t AModeBodyAndroid::copyLatest(std::int64_t lastPoseSequence) {
    Enter(BodyMember::copyLatest);
    State& s = S();
    if (!s.running) return 0;

    const double rate = std::clamp(s.script.inferenceFps, 1.0, 240.0);
    const double sinceReady = Now() - s.startTime - s.script.modelsReadySeconds;
    const bool modelsReady = sinceReady >= 0.0;
    if (modelsReady) {
        // A small allowance keeps a frame that lands exactly on an inference time from missing it by
        // rounding.
        const auto tick = static_cast<long long>(std::floor(sinceReady * rate + 1e-9));
        if (tick > s.lastTick) {
            const long long newInferences = tick - s.lastTick;
            // Moves on even while paused or when the feed has nothing, so those inferences are not
            // counted later.
            s.lastTick = tick;
            if (!s.paused) {
                const std::int64_t before = s.poseSequence;
                // Raised before MakeResult because that function writes s.poseSequence into the
                // buffer; a false return restores the old value. Polls at ticks 0 and 3 take the
                // sequence to 1 and then 4.
                s.poseSequence += newInferences;
                // Counts from start, not from readiness: at rate 30 with models ready after 1 s, a
                // poll at that moment gives frame 31.
                const long long cameraFrame =
                    static_cast<long long>(std::floor((sinceReady + s.script.modelsReadySeconds) * rate + 1e-9)) + 1;
                if (!MakeResult(static_cast<double>(tick) / rate, rate, cameraFrame)) s.poseSequence = before;
            }
        }
    }
    // Comes after MakeResult so that PoseTracked reflects the result just made.
    if (!s.script.rawWriter) Put<std::uint32_t>(BI::Flags, StatusFlags(modelsReady));
    // Sequences restart with each run, so a caller still passing 50 from an earlier run gets 0
    // until the new sequence exceeds 50.
    return s.poseSequence > lastPoseSequence ? s.poseSequence : 0;
}

std::optional<std::string> AModeBodyAndroid::getLastError() {
    Enter(BodyMember::getLastError);
    return S().script.lastError;
}

void AModeBodyAndroid::setPaused(bool paused) {
    Enter(BodyMember::setPaused);
    S().paused = paused;
}

// Keeps the sequence until the next start, so poseSequence() still reports the ended run.
void AModeBodyAndroid::stop() {
    Enter(BodyMember::stop);
    State& s = S();
    s.running = false;
    s.paused = false;
    s.buffer.reset();
}

// Hands out the live script: copyLatest sees edits on its next call, but resultBufferCapacity is
// read only in start.
BodyModelScript& AModeBodyAndroid::Script() { return S().script; }
int AModeBodyAndroid::CallCount(BodyMember member) { return S().calls[static_cast<int>(member)]; }
bool AModeBodyAndroid::running() { return S().running; }
bool AModeBodyAndroid::paused() { return S().paused; }
std::optional<Activity> AModeBodyAndroid::lastStartActivity() { return S().activity; }
std::int64_t AModeBodyAndroid::poseSequence() { return S().poseSequence; }

void AModeBodyAndroid::ResetForTests() { S() = State{}; }

}  // namespace android

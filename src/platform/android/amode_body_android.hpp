#pragma once
// Stand-in for the Java class tech.quenbrook.pelm.nativeholistic.AModeBodyAndroid, the plugin's full-body
// body model: its six static methods over an 11,400-byte direct result buffer, with a scripted model and
// a feed in place of the camera and ONNX Runtime. All static (the Java class is), main thread only.
//
// Behaviour:
// - start(activity) starts a run: the result buffer is (re)made with the script's capacity and zeroed, the
//   sequences restart at 0, and the feed's Restart is called. Returns 0.
// - The models become ready modelsReadySeconds after start. From then on the model infers at
//   inferenceFps (clamped to 1..240): inference k is the camera frame captured k / rate seconds after
//   the models became ready. Results are made on demand: copyLatest reads the clock (the script's, by
//   default the engine's real time) and, when inferences have happened since the last one it made,
//   asks the feed for the newest only. The pose sequence counts every inference, so when the application
//   polls slower than the model the sequence steps by more than 1 (results it never saw). While paused
//   no inferences happen and none are counted.
// - copyLatest(last) returns the newest pose sequence when it is greater than `last`, else 0; 0 too when
//   not running. The flags word at offset 0 is rewritten on every call while running (Running,
//   CameraFrame, ModelsReady, Paused, Error and PoseTracked of the newest result); everything else only
//   when a new result is made. Writes are limited to the buffer's capacity (an undersized buffer gets
//   only the fields that fit whole).
// - A result: person tracked or not, the joints, keypoints, box and confidence from the feed; without a
//   feed every inference is an untracked result with zero joints. Frame size from the script; fixed
//   stage times (DetectorMs, LandmarkMs, TotalMs below); camera and pose rates = the inference rate;
//   timestamps = capture time on the clock, whole milliseconds.
// - stop() ends the run and drops the class's reference to the buffer (a holder of the buffer object
//   keeps its memory, as with a Java object). getResultBuffer returns null before the first start and
//   after stop.
// - Scripted: a member listed in script.throws throws android::JavaException with that message; the class
//   lookup (FindClass) too, and FindClass throws for any name other than ClassName.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/android/java.hpp"

namespace android {

// Byte offsets of the result buffer (the Java side's own copy of the layout), little endian.
struct BodyResultImage {
    static constexpr std::size_t Size = 11400;
    static constexpr int JointCount = 555;

    static constexpr std::size_t Flags = 0;              // i32, bits below
    static constexpr std::size_t FrameWidth = 4;         // i32
    static constexpr std::size_t FrameHeight = 8;        // i32
    static constexpr std::size_t PersonTracked = 12;     // i32, non-zero = yes
    static constexpr std::size_t PoseSequence = 16;      // i64
    static constexpr std::size_t FrameSequence = 24;     // i64
    static constexpr std::size_t PoseTimestampMs = 32;   // i64
    static constexpr std::size_t FrameTimestampMs = 40;  // i64
    static constexpr std::size_t CameraFps = 48;         // f32
    static constexpr std::size_t PoseFps = 52;           // f32
    static constexpr std::size_t DetectorMs = 56;        // f32
    static constexpr std::size_t LandmarkMs = 60;        // f32
    static constexpr std::size_t TotalMs = 64;           // f32
    static constexpr std::size_t BoxX1 = 68;             // f32 x4: x1, y1, x2, y2
    static constexpr std::size_t DetectorConf = 84;      // f32
    static constexpr std::size_t HasKeypoints = 88;      // i32, non-zero = yes
    static constexpr std::size_t Joints3D = 96;          // f32[1665]: 555 x (x, y, z), mm
    static constexpr std::size_t Joints2D = 6756;        // f32[1110]: 555 x (u, v), pixels
    static constexpr std::size_t Keypoints = 11196;      // f32[51]: 17 x (u, v, confidence)

    static constexpr std::uint32_t FlagRunning = 1u << 0;
    static constexpr std::uint32_t FlagCameraFrame = 1u << 1;
    static constexpr std::uint32_t FlagModelsReady = 1u << 2;
    static constexpr std::uint32_t FlagPoseTracked = 1u << 3;
    static constexpr std::uint32_t FlagPaused = 1u << 5;
    static constexpr std::uint32_t FlagError = 1u << 31;

    template <class T>
    static T Get(std::span<const std::byte> image, std::size_t offset) {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, image.data() + offset, sizeof(T));
        return value;
    }
};

// What the model is asked for.
struct BodyModelRequest {
    double captureTimeSeconds = 0.0;  // camera frame time since the models became ready (0, 1/rate, ...)
    double rate = 30.0;               // inferences per second
    std::int32_t frameWidth = 640;    // the camera image the model sees, pixels
    std::int32_t frameHeight = 480;
    // The camera frames are shared with the holistic tracker, which the application starts pre-mirrored
    // (selfie view): the joints must be in that same image, so a feed uses the holistic feed's camera and
    // mirroring.
    bool mirror = true;
};

// One inference result as a feed writes it. Everything is zeroed before each request.
//
// Conventions: joints3D holds 555 joints x (x, y, z) in millimetres in camera space, x right, y down,
// z away from the camera; the avatar is driven by the SMPL-X block only, joints 179 to 220 in the order
// of Orvat::AModeNative::AModeConstants::SmplxJointNames, and a feed that models only that block leaves
// the other joints 0. joints2D holds the same joints' (u, v) in pixels of the request's frame size;
// keypoints 17 x (u, v, confidence) in pixels; the box corners in pixels.
struct BodyModelResult {
    bool personTracked = false;
    std::array<float, BodyResultImage::JointCount * 3> joints3D{};
    std::array<float, BodyResultImage::JointCount * 2> joints2D{};
    bool hasKeypoints = false;
    std::array<float, 51> keypoints{};
    float boxX1 = 0.0f, boxY1 = 0.0f, boxX2 = 0.0f, boxY2 = 0.0f;
    float detectorConf = 0.0f;

    void Clear() { *this = BodyModelResult{}; }
};

class BodyModelFeed {
public:
    virtual ~BodyModelFeed() = default;
    // Fills `result` (zeroed) for the camera frame of `request`. Returns false when the feed has no result
    // for that time (not yet, or exhausted): nothing is published and the pose sequence does not move.
    // Main thread; must not allocate in steady state.
    virtual bool FillResult(const BodyModelRequest& request, BodyModelResult& result) = 0;
    // Called at every start, before the first FillResult of that run.
    virtual void Restart() {}
};

enum class BodyMember { FindClass, start, getResultBuffer, copyLatest, getLastError, setPaused, stop, Count };

struct BodyModelScript {
    double modelsReadySeconds = 0.0;  // after start
    double inferenceFps = 30.0;
    std::int32_t frameWidth = 640;
    std::int32_t frameHeight = 480;
    bool mirror = true;                    // passed on in every request
    bool errorFlag = false;                // the flags word carries the Error bit
    std::optional<std::string> lastError;  // getLastError's answer; nullopt: null
    std::map<BodyMember, std::string> throws;
    // Capacity of the buffer made at start: 0 gives a buffer whose address is null, a negative value a
    // null buffer object, a value under Size an undersized buffer.
    std::int64_t resultBufferCapacity = static_cast<std::int64_t>(BodyResultImage::Size);
    // Clock in seconds; empty: engine real time since start-up.
    std::function<double()> clock;
    BodyModelFeed* feed = nullptr;  // not owned
    // When set, replaces the composed result: for each new result the zeroed buffer (its whole capacity)
    // is handed over with the new pose sequence and published as written, flags word included; the flags
    // word is then not rewritten by later calls either (boundary tests).
    std::function<void(std::span<std::byte> buffer, std::int64_t poseSequence)> rawWriter;
};

class AModeBodyAndroid {
public:
    static constexpr const char* ClassName = "tech.quenbrook.pelm.nativeholistic.AModeBodyAndroid";
    static constexpr float DetectorMs = 6.0f;
    static constexpr float LandmarkMs = 14.0f;
    static constexpr float TotalMs = 22.0f;

    // The class lookup the application does before calling the statics. Throws JavaException
    // ("java.lang.ClassNotFoundException: <name>") for another name, or the scripted message.
    static void FindClass(std::string_view name);

    static int start(Activity activity);
    static std::shared_ptr<DirectByteBuffer> getResultBuffer();
    static std::int64_t copyLatest(std::int64_t lastPoseSequence);
    static std::optional<std::string> getLastError();
    static void setPaused(bool paused);
    static void stop();

    // --- Script and inspection (not part of the Java class) ---
    static BodyModelScript& Script();
    static int CallCount(BodyMember member);
    static bool running();
    static bool paused();
    static std::optional<Activity> lastStartActivity();
    // The newest pose sequence made in this run (0 before the first result).
    static std::int64_t poseSequence();
    // Script, counters, run state and buffer back to the start state.
    static void ResetForTests();
};

}  // namespace android

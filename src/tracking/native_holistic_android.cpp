/*
 * Bridges the application to the Java tracker on Android, passing control calls through and
 * copying results out of the tracker's direct byte buffers. One shared state holds the tracker,
 * both buffers and their raw addresses. The tracker is created on first need, but the buffers
 * become available only through Start, so frame and preview reads report nothing before it. Each
 * read first asks the tracker to refresh its buffer and then copies the bytes. Every copied frame
 * also updates the comparison weights and the statistics.
 */
#include "tracking/native_holistic_android.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

#include "diagnostics/media_pipe_compare.hpp"
#include "platform/android/java.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/log.hpp"
#include "tracking/native_holistic_stats.hpp"
#include "tracking/native_tracking_frame.hpp"

namespace Pelm::NativeHolistic {
namespace {

using Layout = NativeFrameBufferLayout;

// The Java-side layout and this one must be the same bytes.
static_assert(Layout::Size == android::FrameImage::Size);
// PublishFrameSideInfo reads these two blocks by offset, outside NativeTrackingFrame, so the
// record's own assertions further down do not cover them.
static_assert(Layout::ComparisonBlendShapes == android::FrameImage::ComparisonBlendShapes);
static_assert(Layout::FaceFps == android::FrameImage::FaceFps);

// Shared by all the methods here. Each address points into the buffer object beside it, so replace
// the two together; a kept address would dangle once its buffer is released.
struct State {
    std::unique_ptr<android::NativeHolisticTracker> tracker;
    // The buffer objects are kept so their contents stay alive; the addresses are null when missing.
    std::shared_ptr<android::DirectByteBuffer> frameBuffer;
    // Null also when the buffer exists but is too small, so readers test this address and not
    // frameBuffer.
    const std::byte* frameAddress = nullptr;
    std::shared_ptr<android::DirectByteBuffer> previewBuffer;
    const std::byte* previewAddress = nullptr;
    // Bytes available at previewAddress; 0 whenever that address is null.
    std::int64_t previewCapacity = 0;
    std::string bufferError;  // why a buffer counts as missing since the last Start
};

// Built on the first call, so no tracker state exists before something uses it.
State& S() {
    static State state;
    return state;
}

// Creates the tracker if there is none. Methods that should do nothing without a tracker test
// S().tracker instead, because calling this would construct one.
android::NativeHolisticTracker& Tracker() {
    State& s = S();
    if (!s.tracker) {
        // The activity handle is only needed for the construction.
        const android::Activity activity = android::CurrentActivity();
        s.tracker = std::make_unique<android::NativeHolisticTracker>(activity);
    }
    return *s.tracker;
}

// Reads through memcpy because the base is raw bytes: this needs neither an aligned offset nor a
// real T object at that address. T must be trivially copyable.
template <class T>
T ReadAt(const std::byte* base, int offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof(T));
    return value;
}

// What every copied frame also passes on: the comparison weights and the rates for the statistics.
void PublishFrameSideInfo(const NativeFrameInfo& info, const std::byte* base) {
    // The weights are handed over even when their flag is clear; the second argument tells the
    // receiver whether they are valid.
    MediaPipeCompare::Publish(std::span<const std::byte, MediaPipeCompare::ByteCount>(
                                  base + Layout::ComparisonBlendShapes, MediaPipeCompare::ByteCount),
                              info.Has(ComparisonWeightsValid));
    NativeHolisticStats::PoseFps = info.PoseFps;
    NativeHolisticStats::FaceFps = ReadAt<float>(base, Layout::FaceFps);
    // Any frame without the face-rig flag is labelled "MP", including one with no tracked face.
    NativeHolisticStats::FaceSource = info.Has(NativeTrackingFlags::FaceFromFaceRig) ? "FR" : "MP";
}

}  // namespace

std::uint32_t NativeHolisticAndroid::GetAbiVersion() { return static_cast<std::uint32_t>(Tracker().getAbiVersion()); }

std::int32_t NativeHolisticAndroid::GetCameraAuthorizationStatus() { return Tracker().getCameraAuthorizationStatus(); }

// Tracker() sits inside the try as well, so an exception while creating the tracker is swallowed
// too.
void NativeHolisticAndroid::MarkCameraPermissionDenied() {
    try {
        Tracker().markCameraPermissionDenied();
    } catch (...) {
        // The refusal is already known to the controller; the tracker being told is a courtesy.
    }
}

// Starts the tracker and then fetches both buffers again, whatever the result code, replacing
// those of an earlier Start. The code is returned as it came, so a caller may receive a value that
// has no enum member.
NativeStartResult NativeHolisticAndroid::Start(std::string_view modelPath, int maxInferenceFps,
                                               int previewMaxDimension, int previewFps, bool mirrorPreview) {
    android::NativeHolisticTracker& tracker = Tracker();
    const int result =
        tracker.start(std::string(modelPath), maxInferenceFps, previewMaxDimension, previewFps, mirrorPreview);

    State& s = S();
    // Cleared before the new buffers are judged, so GetLastError does not repeat a size problem
    // from an earlier Start.
    s.bufferError.clear();
    s.frameBuffer = tracker.getFrameBuffer();
    s.frameAddress = s.frameBuffer ? s.frameBuffer->address() : nullptr;
    s.previewBuffer = tracker.getPreviewBuffer();
    s.previewAddress = s.previewBuffer ? s.previewBuffer->address() : nullptr;
    s.previewCapacity = s.previewBuffer ? s.previewBuffer->capacity() : 0;

    // A tracker build with a smaller frame buffer would have every frame copy read past its end: such a
    // buffer is treated as missing, and the reason is kept for LastError.
    if (s.frameAddress && s.frameBuffer->capacity() < FrameBufferMinimumSize) {
        s.bufferError = "Native frame buffer too small: " + std::to_string(s.frameBuffer->capacity()) +
                        " bytes, at least " + std::to_string(FrameBufferMinimumSize) + " needed.";
        s.frameAddress = nullptr;
        engine::Log::Error("[NativeHolistic] " + s.bufferError);
    }
    if (!s.previewAddress) s.previewCapacity = 0;
    return static_cast<NativeStartResult>(result);
}

// Does nothing without a tracker. The same holds for SetPaused and SetOrientation, whose values
// are not remembered for a tracker created later.
void NativeHolisticAndroid::Stop() {
    if (S().tracker) S().tracker->stop();
}

void NativeHolisticAndroid::SetPaused(bool paused) {
    if (S().tracker) S().tracker->setPaused(paused);
}

void NativeHolisticAndroid::SetOrientation(NativeDisplayOrientation orientation) {
    if (S().tracker) S().tracker->setOrientation(static_cast<int>(orientation));
}

// Unlike the setters above, this creates the tracker when needed, so the choice reaches it even
// before Start.
void NativeHolisticAndroid::SetFaceRigEnabled(bool on) { Tracker().setFaceRigEnabled(on); }

// Gives an empty string for no tracker, no summary and an exception alike, so callers cannot tell
// these apart.
std::string NativeHolisticAndroid::GetConfigSummary() {
    if (!S().tracker) return "";
    try {
        std::optional<std::string> summary = S().tracker->getConfigSummary();
        return summary ? std::move(*summary) : std::string();
    } catch (...) {
        return "";
    }
}

// Puts the buffer error from Start before the tracker's own text, separated by one space. Either
// may be absent; with neither the result is empty.
std::string NativeHolisticAndroid::GetLastError() {
    State& s = S();
    std::string text = s.bufferError;
    if (!s.tracker) return text;
    std::optional<std::string> trackerText = s.tracker->getLastError();
    if (trackerText && !trackerText->empty()) {
        if (!text.empty()) text += " ";
        text += *trackerText;
    }
    return text;
}

// Returns 1 after copying a frame, 0 when there is no tracker, usable buffer or frame, and -2 when
// a destination span is too short. The spans are checked before the tracker is asked for a frame,
// so a call with short spans leaves every output untouched.
int NativeHolisticAndroid::GetLatestFrame(NativeFrameInfo& info, std::span<NativeLandmark> poseImage,
                                          std::span<NativeLandmark> poseWorld, std::span<NativeLandmark> leftHandImage,
                                          std::span<NativeLandmark> leftHandWorld,
                                          std::span<NativeLandmark> rightHandImage,
                                          std::span<NativeLandmark> rightHandWorld, std::span<NativeLandmark> facePoints,
                                          std::span<float> blendShapes, std::span<float> faceTransform) {
    State& s = S();
    if (!s.tracker || !s.frameAddress) return 0;
    if (poseImage.size() < 33 || poseWorld.size() < 33 || leftHandImage.size() < 21 || leftHandWorld.size() < 21 ||
        rightHandImage.size() < 21 || rightHandWorld.size() < 21 || facePoints.size() < 4 || blendShapes.size() < 52 ||
        faceTransform.size() < 16)
        return -2;
    // Must come before any read from frameAddress: the bytes are used only after the tracker
    // reports at least 1.
    if (s.tracker->copyLatestFrame() < 1) return 0;

    const std::byte* base = s.frameAddress;
    std::memcpy(&info, base + Layout::Info, sizeof(NativeFrameInfo));
    // CopyLandmarks checks the buffer's capacity again for each block and skips one that would run
    // past the end, leaving that destination with its earlier values.
    CopyLandmarks(Layout::PoseImage, poseImage, 33);
    CopyLandmarks(Layout::PoseWorld, poseWorld, 33);
    CopyLandmarks(Layout::LeftHandImage, leftHandImage, 21);
    CopyLandmarks(Layout::LeftHandWorld, leftHandWorld, 21);
    CopyLandmarks(Layout::RightHandImage, rightHandImage, 21);
    CopyLandmarks(Layout::RightHandWorld, rightHandWorld, 21);
    CopyLandmarks(Layout::FacePoints, facePoints, 4);
    std::memcpy(blendShapes.data(), base + Layout::BlendShapes, 52 * sizeof(float));
    std::memcpy(faceTransform.data(), base + Layout::FaceTransform, 16 * sizeof(float));

    PublishFrameSideInfo(info, base);
    return 1;
}

// The frame record is laid out exactly as bytes 0 to 3487 of the buffer (header, the seven landmark
// blocks, weights, transform), so a buffer that holds them all is copied in one piece; the result is the
// same as the copies one by one above.
static_assert(std::is_standard_layout_v<NativeTrackingFrame> && std::is_trivially_copyable_v<NativeTrackingFrame>);
// The sum works out as 136 header bytes, 154 landmarks of 20 bytes (3080), 52 weights (208) and 16
// transform floats (64), together 3488. The preview sequence starts right after them.
static_assert(sizeof(NativeTrackingFrame) == Layout::PreviewSequence);
static_assert(offsetof(NativeTrackingFrame, Info) == Layout::Info && sizeof(NativeFrameInfo) == Layout::PoseImage);
static_assert(offsetof(NativeTrackingFrame, PoseImage) == Layout::PoseImage &&
              offsetof(NativeTrackingFrame, PoseWorld) == Layout::PoseWorld &&
              offsetof(NativeTrackingFrame, LeftHandImage) == Layout::LeftHandImage &&
              offsetof(NativeTrackingFrame, LeftHandWorld) == Layout::LeftHandWorld &&
              offsetof(NativeTrackingFrame, RightHandImage) == Layout::RightHandImage &&
              offsetof(NativeTrackingFrame, RightHandWorld) == Layout::RightHandWorld &&
              offsetof(NativeTrackingFrame, FaceArmImage) == Layout::FacePoints &&
              offsetof(NativeTrackingFrame, FaceBlendShapes) == Layout::BlendShapes &&
              offsetof(NativeTrackingFrame, FaceTransform) == Layout::FaceTransform);

// Same results as the overload above. Without a tracker, a buffer or enough capacity for the whole
// record it hands over to that overload, which returns 0 or copies block by block. The address
// test must precede the capacity test, because frameBuffer may be null when the address is.
int NativeHolisticAndroid::GetLatestFrame(NativeTrackingFrame& frame) {
    State& s = S();
    if (!s.tracker || !s.frameAddress || s.frameBuffer->capacity() < static_cast<std::int64_t>(sizeof(NativeTrackingFrame))) {
        return GetLatestFrame(frame.Info, frame.PoseImage, frame.PoseWorld, frame.LeftHandImage, frame.LeftHandWorld,
                              frame.RightHandImage, frame.RightHandWorld, frame.FaceArmImage, frame.FaceBlendShapes,
                              frame.FaceTransform);
    }
    if (s.tracker->copyLatestFrame() < 1) return 0;
    std::memcpy(static_cast<void*>(&frame), s.frameAddress, sizeof(NativeTrackingFrame));
    PublishFrameSideInfo(frame.Info, s.frameAddress);
    return 1;
}


// Copies count landmarks of 20 bytes each. A bad argument or a block past the buffer's end copies
// nothing and is not reported, so the destination keeps its old contents.
void NativeHolisticAndroid::CopyLandmarks(int byteOffset, std::span<NativeLandmark> destination, int count) {
    const State& s = S();
    if (!s.frameAddress || count < 0 || byteOffset < 0 || static_cast<std::size_t>(count) > destination.size()) return;
    // Computed in 64 bits so the sum cannot overflow an int. The pose image block starts at 136
    // and holds 33 landmarks, so it ends at 796.
    const std::int64_t end = static_cast<std::int64_t>(byteOffset) + static_cast<std::int64_t>(count) * 20;
    if (end > s.frameBuffer->capacity()) return;
    if (count > 0) std::memcpy(destination.data(), s.frameAddress + byteOffset, static_cast<std::size_t>(count) * 20);
}

int NativeHolisticAndroid::GetPreviewInfo(NativePreviewInfo& info) {
    State& s = S();
    if (!s.tracker || !s.frameAddress) return 0;
    // Runs before the reads below, which take the preview fields from the frame buffer. They are
    // filled in whatever the result is, so callers must check the returned value before using
    // them.
    const int result = s.tracker->getPreviewInfo();
    info.Sequence = ReadAt<std::uint64_t>(s.frameAddress, Layout::PreviewSequence);
    info.Width = ReadAt<std::int32_t>(s.frameAddress, Layout::PreviewWidth);
    info.Height = ReadAt<std::int32_t>(s.frameAddress, Layout::PreviewHeight);
    info.ByteCount = ReadAt<std::int32_t>(s.frameAddress, Layout::PreviewByteCount);
    info.Orientation = static_cast<NativeDisplayOrientation>(ReadAt<std::int32_t>(s.frameAddress, Layout::PreviewOrientation));
    return result;
}

// Returns the number of bytes copied, 0 when no preview fits or is available, and -1 for bad
// arguments or a missing tracker or preview buffer.
int NativeHolisticAndroid::CopyPreviewRgba(void* destination, int capacity, std::uint64_t expectedSequence) {
    State& s = S();
    if (!s.tracker || capacity <= 0 || destination == nullptr || !s.previewAddress) return -1;
    // The cast is needed because Java's long is signed; the 64 bits stay the same.
    const int n = s.tracker->copyPreview(static_cast<std::int64_t>(expectedSequence));
    // An image is copied whole or not at all. A 640 x 480 RGBA preview needs 1,228,800 bytes, so a
    // capacity of 1,000,000 gives 0 and leaves the destination unchanged.
    if (n <= 0 || n > capacity || n > s.previewCapacity) return 0;
    std::memcpy(destination, s.previewAddress, static_cast<std::size_t>(n));
    return n;
}

// Uses a static call with the current activity, so it works without a tracker and creates none.
// Failures are logged and do not reach the caller.
void NativeHolisticAndroid::OpenAppSettings() {
    try {
        android::NativeHolisticTracker::openAppSettings(android::CurrentActivity());
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("[NativeHolistic] OpenAppSettings failed: ") + e.what());
    } catch (...) {
        engine::Log::Warning("[NativeHolistic] OpenAppSettings failed: unknown exception");
    }
}

// Only looks; asking never creates the tracker.
bool NativeHolisticAndroid::HasTracker() { return S().tracker != nullptr; }

// Replaces the whole state at once, so no address outlives its buffer. The next Tracker() call
// builds a new tracker, and frames need another Start.
void NativeHolisticAndroid::ResetForTests() { S() = State{}; }

}  // namespace Pelm::NativeHolistic

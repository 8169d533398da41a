/*
 * Chooses at each call between the Android tracker and a fixed empty result, so callers need no
 * platform test of their own. The forwarding methods keep no state here. Error text takes a longer
 * path: CopyLastError cuts the tracker's text to the caller's byte capacity, GetLastError supplies
 * a fixed local buffer for it, and DecodeUtf8 turns those bytes into well-formed UTF-8.
 */
#include "tracking/native_holistic_bridge.hpp"

#include <algorithm>
#include <cstring>

#include "platform/engine/application.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_tracking_frame.hpp"

namespace Pelm::NativeHolistic {
namespace {

bool OnAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }

// UTF-8 decoding that never fails: an invalid byte becomes U+FFFD; a sequence cut off by the end of the
// bytes (the 1024-byte limit can split a character) is dropped.
std::string DecodeUtf8(const std::uint8_t* bytes, int count) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    // Only a starting size: an invalid byte grows from one byte to the three of U+FFFD, so the
    // result can be longer than the input.
    out.reserve(static_cast<std::size_t>(count));
    int i = 0;
    while (i < count) {
        const std::uint8_t lead = bytes[i];
        int length = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, minimum = 0x10000;
        } else {
            // Reached by a continuation byte with no lead before it, by C0 and C1, which could
            // only start overlong forms of ASCII, and by F5 to FF, which start no valid character.
            out += kReplacement;
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E2 82 AC the code goes from 0x2 to 0x82 to 0x20AC.
        std::uint32_t code = lead & (0xFF >> (length + 1));
        int j = 1;
        for (; j < length && i + j < count; ++j) {
            const std::uint8_t c = bytes[i + j];
            if ((c & 0xC0) != 0x80) break;
            code = (code << 6) | (c & 0x3F);
        }
        // Reaching count is what tells a cut from a wrong byte: E2 82 as the last two of 1024
        // bytes stops with j = 2 and i + j = 1024.
        if (j < length && i + j == count) break;  // cut at the end: drop the partial character
        // The minimum refuses overlong forms such as E0 80 80, whose code 0 is under 0x800. Only
        // the lead byte is skipped, so the bytes after it are read afresh: E2 41 gives U+FFFD and
        // then the letter A.
        if (j < length || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(reinterpret_cast<const char*>(bytes + i), static_cast<std::size_t>(length));
        i += length;
    }
    return out;
}

}  // namespace

std::int32_t NativeHolisticBridge::GetCameraAuthorizationStatus() {
    return OnAndroid() ? NativeHolisticAndroid::GetCameraAuthorizationStatus() : 0;
}

std::uint32_t NativeHolisticBridge::GetAbiVersion() { return OnAndroid() ? NativeHolisticAndroid::GetAbiVersion() : 0; }

NativeStartResult NativeHolisticBridge::Start(std::string_view modelPath, int maxInferenceFps, int previewMaxDimension,
                                              int previewFps, bool mirrorPreview) {
    if (!OnAndroid()) return NativeStartResult::InvalidArguments;
    return NativeHolisticAndroid::Start(modelPath, maxInferenceFps, previewMaxDimension, previewFps, mirrorPreview);
}

void NativeHolisticBridge::Stop() {
    if (OnAndroid()) NativeHolisticAndroid::Stop();
}

void NativeHolisticBridge::SetPaused(bool paused) {
    if (OnAndroid()) NativeHolisticAndroid::SetPaused(paused);
}

void NativeHolisticBridge::SetOrientation(NativeDisplayOrientation orientation) {
    if (OnAndroid()) NativeHolisticAndroid::SetOrientation(orientation);
}

int NativeHolisticBridge::GetLatestFrame(NativeFrameInfo& info, std::span<NativeLandmark> poseImage,
                                         std::span<NativeLandmark> poseWorld, std::span<NativeLandmark> leftHandImage,
                                         std::span<NativeLandmark> leftHandWorld, std::span<NativeLandmark> rightHandImage,
                                         std::span<NativeLandmark> rightHandWorld, std::span<NativeLandmark> facePoints,
                                         std::span<float> blendShapes, std::span<float> faceTransform) {
    if (!OnAndroid()) return 0;
    return NativeHolisticAndroid::GetLatestFrame(info, poseImage, poseWorld, leftHandImage, leftHandWorld,
                                                 rightHandImage, rightHandWorld, facePoints, blendShapes, faceTransform);
}

int NativeHolisticBridge::GetLatestFrame(NativeTrackingFrame& frame) {
    return OnAndroid() ? NativeHolisticAndroid::GetLatestFrame(frame) : 0;
}

int NativeHolisticBridge::GetPreviewInfo(NativePreviewInfo& info) {
    return OnAndroid() ? NativeHolisticAndroid::GetPreviewInfo(info) : 0;
}

int NativeHolisticBridge::GetExternalPreviewInfo(NativeExternalPreviewInfo&) { return 0; }

int NativeHolisticBridge::CopyPreviewRgba(void* destination, int capacity, std::uint64_t expectedSequence) {
    return OnAndroid() ? NativeHolisticAndroid::CopyPreviewRgba(destination, capacity, expectedSequence) : -1;
}

int NativeHolisticBridge::CopyLastError(std::uint8_t* destination, int capacity) {
    if (!OnAndroid() || destination == nullptr || capacity <= 0) return 0;
    const std::string text = NativeHolisticAndroid::GetLastError();
    // The limit is applied in size_t, before narrowing to int, so a very long text cannot wrap. No
    // terminator is written, so the caller must rely on the returned length.
    const int n = static_cast<int>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity)));
    if (n > 0) std::memcpy(destination, text.data(), static_cast<std::size_t>(n));
    return n;
}

std::string NativeHolisticBridge::GetLastError() {
    std::uint8_t buffer[LastErrorCapacity];
    const int n = CopyLastError(buffer, LastErrorCapacity);
    if (n <= 0) return "";
    return DecodeUtf8(buffer, n);
}

}  // namespace Pelm::NativeHolistic

#pragma once
// Store of the tracker's comparison face weights (the holistic model's own 52 weights, next to the ones
// that drive the avatar) and of whether the router mirrored the last frame. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Pelm::NativeHolistic {

class MediaPipeCompare {
public:
    static constexpr int WeightCount = 52;

    // Last published weights, in the order of NativeHolisticConstants::FaceBlendShapeNames.
    static inline std::array<float, WeightCount> Values{};
    // The last copied frame carried comparison weights.
    static inline bool Tracked = false;
    // +1 on every publish with weights; 0 at first.
    static inline std::uint64_t Version = 0;
    // The router mirrored the last frame it handed to the solvers.
    static inline bool Mirrored = false;

    static constexpr std::size_t ByteCount = sizeof(float) * WeightCount;

    // Sets Tracked to `tracked`; when tracked, copies the 52 little-endian f32 of the view (cut from the
    // frame buffer, whose size the tracker boundary checks) into Values and increments Version.
    static void Publish(std::span<const std::byte, ByteCount> weights, bool tracked);
    // The same for weights already in floats.
    static void Publish(std::span<const float, WeightCount> weights, bool tracked) {
        Publish(std::as_bytes(weights), tracked);
    }
    // A frame without a weight block: only Tracked changes.
    static void Publish(std::nullptr_t, bool tracked) { Tracked = tracked; }

    static void ResetForTests();
};

}  // namespace Pelm::NativeHolistic

#pragma once
// Store of the tracker's comparison face weights (the holistic model's own 52 weights, next to the ones
// that drive the avatar) and of whether the router mirrored the last frame. Main thread only.
// Stand-in: the full component comes with its own subsystem.
#include <array>
#include <cstdint>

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

    // Sets Tracked to `tracked`; when tracked and `weights` is given, copies the 52 f32 at that address into Values and
    // increments Version.
    static void Publish(const void* weights, bool tracked);

    static void ResetForTests();
};

}  // namespace Pelm::NativeHolistic

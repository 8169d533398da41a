#pragma once
// Finger-spread measure of the full-body hand solvers: how far index, middle, ring and little finger
// fan out, from the signed angles between neighbouring knuckle segments in the palm plane.
//
// Inout(landmarks): 0 with fewer than 21 landmarks or before a frame size is known (SizeOverride when
// both its values are positive, else SourceFrameSize). The landmarks (normalised image x, y and depth in
// width units) are scaled to pixels, (x w, y h, z w); palm normal n = (Q5 - Q0) x (Q17 - Q0) (0 when its
// squared length is below 1e-8). The three signed angles index->middle, middle->ring, ring->little about
// n sum to v, clamped to 9..71.7 degrees and mapped linearly onto 0..1.5.
// Signed(a, b, n): the angle from a to b in degrees after removing their components along n (not when n
// is zero), negative when n . (a x b) < 0; 0 for segments shorter than about 1e-7.
// Main thread only.
#include <cstdint>
#include <span>

#include "platform/engine/vector.hpp"

namespace Orvat::Tolvane {

struct HandSpreadFrameSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct HandSpread {
    using Size = HandSpreadFrameSize;
    // Width and height of the current source frame, in pixels (written on every source frame).
    static inline Size SourceFrameSize{};
    // Used instead of SourceFrameSize when both values are positive.
    static inline Size SizeOverride{};

    static float Inout(std::span<const engine::Vector3> landmarks);
    static float Signed(engine::Vector3 a, engine::Vector3 b, engine::Vector3 n);
};

}  // namespace Orvat::Tolvane

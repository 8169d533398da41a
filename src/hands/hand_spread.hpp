#pragma once
// The finger-spread measure of the full-body hand solvers.
// Stand-in: only the source frame size the tracking solution publishes on every source frame.
#include <cstdint>

namespace Orvat::Tolvane {

struct HandSpreadFrameSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct HandSpread {
    using Size = HandSpreadFrameSize;
    // Width and height of the current source frame, in pixels. Main thread only.
    static inline Size SourceFrameSize{};
};

}  // namespace Orvat::Tolvane

#pragma once
// Visibility trace of the full-body line: one row per holistic frame with the visibilities the tracking
// solution handed on.
// Stand-in: the trace file comes with its own subsystem; Write records nothing.
#include <span>

namespace Orvat {

namespace AModeNative {
class NativeTrackingFrame;
}
namespace Tolvane {
class VisibilityManager;
}
class TolvaneManager;
class LandmarkWebcamTestMulti;

class VisibilityTrace {
public:
    static void Write(const AModeNative::NativeTrackingFrame& frame, bool sourceTracked, bool gateRaw, bool person,
                      std::span<const float> visibilities, const Tolvane::VisibilityManager* vm,
                      const TolvaneManager* manager, const LandmarkWebcamTestMulti* feed) {}
};

}  // namespace Orvat

#pragma once
// Face channel store: takes the routed face weights of every holistic frame.
// Stand-in: the full component comes with its own subsystem.
//
// The weights are a view valid during the call only (52 values in schema order, or none). Virtual so a
// test can record the calls.
//
// `values` holds the published channels by name (the 61 names of LiveLinkTrackingData, weights 0..1 and
// the head and eye angles); readers look names up with TryGetValue and take 0 for a missing one.
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/engine/object.hpp"

namespace Tolvane {

class FaceCapResult : public engine::Component {
public:
    // Whether the following weights are MediaPipe-style (anti-jitter path) rather than face-rig style.
    virtual void SetExternalBlendShapeSource(bool mediaPipe);
    // The newest weights and whether the face is tracked.
    virtual void SetExternalTrackingData(std::span<const float> sourceValues, bool faceTracked);
    // Drops the outside input; the store goes back to its own fallback.
    virtual void ClearExternalTrackingData();

    // The channels published so far, by name. Lookup by string_view allocates nothing.
    std::map<std::string, float, std::less<>> values;
    // The channel's value; false and 0 when the store does not hold the name.
    bool TryGetValue(std::string_view name, float& value) const {
        auto it = values.find(name);
        value = it != values.end() ? it->second : 0.0f;
        return it != values.end();
    }

    bool externalInputActive() const { return externalInputActive_; }
    bool externalIsMediaPipe() const { return externalIsMediaPipe_; }

private:
    bool externalInputActive_ = false;
    bool externalIsMediaPipe_ = false;
};

}  // namespace Tolvane

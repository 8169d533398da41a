#pragma once
// The interface of a full-body frame source, and the factory of the one the application uses.
//
// Operations, in slot order: SourceName, StartResult, LastError, FrameUpdated add and remove,
// PreviewUpdated add and remove. Every implementation also offers LatestFrame (the one record it
// overwrites), PreviewFps and PreviewRow0IsTop as plain members.
//
// Handlers run on the main thread, synchronously, and receive the producer's single record (or its preview
// texture); they copy what they keep. Add returns a token for Remove; an empty handler adds nothing (the
// token is invalid) and removing an unknown token does nothing. A handler may remove itself while it runs.
#include <functional>
#include <string>

#include "platform/engine/event.hpp"
#include "tracking/amode_frame_info.hpp"
#include "tracking/amode_tracking_frame.hpp"

namespace engine {
class GameObject;
class Texture;
}  // namespace engine

namespace Orvat::AModeNative {

using FrameHandler = std::function<void(const NativeTrackingFrame&)>;
using PreviewHandler = std::function<void(engine::Texture*)>;

class IAModeSource {
public:
    virtual ~IAModeSource() = default;

    // A human-readable description of the source.
    virtual std::string SourceName() const = 0;
    // Ok once the source runs.
    virtual NativeStartResult StartResult() const = 0;
    // The last error text, empty when none.
    virtual std::string LastError() const = 0;
    virtual engine::EventToken AddFrameUpdated(FrameHandler handler) = 0;
    virtual void RemoveFrameUpdated(engine::EventToken token) = 0;
    virtual engine::EventToken AddPreviewUpdated(PreviewHandler handler) = 0;
    virtual void RemovePreviewUpdated(engine::EventToken token) = 0;
};

class AModeSources {
public:
    // Adds an Orvat::PelmSharedSource component to `host` and returns it as the source; it starts at once
    // (the component is enabled on add). Null host, or a host that is already destroyed: nullptr (and
    // nothing is added).
    static IAModeSource* Create(engine::GameObject* host);
};

}  // namespace Orvat::AModeNative

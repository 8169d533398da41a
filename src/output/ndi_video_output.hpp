#pragma once
// Stand-in: the NDI video output with only the calls of the output switchboard; NDI is not available here.
#include <string_view>

#include "platform/engine/object.hpp"

class NdiVideoOutput : public engine::Component {
public:
    // Logs one error that NDI is not available (with the source name) and returns false; nothing streams.
    virtual bool StartStreaming(std::string_view sourceName);
    virtual void StopStreaming() {}
    virtual void SetPaused(bool paused) { (void)paused; }
};

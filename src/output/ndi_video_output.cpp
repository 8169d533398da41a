#include "output/ndi_video_output.hpp"

#include <string>

#include "platform/engine/log.hpp"

bool NdiVideoOutput::StartStreaming(std::string_view sourceName) {
    engine::Log::Error("[NdiVideoOutput] NDI is not available in this build; source \"" + std::string(sourceName) +
                           "\" is not streamed.",
                       this);
    return false;
}

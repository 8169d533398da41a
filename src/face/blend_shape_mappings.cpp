/*
 * Fills a new mapping list from the channel-name table, so a mapping's index equals its channel's
 * index.
 */
#include "face/blend_shape_mappings.hpp"

#include "face/live_link_tracking_data.hpp"

namespace Tolvane {

BlendShapeMappings::BlendShapeMappings() {
    m_Mappings.reserve(LiveLinkTrackingData::Names.size());
    for (std::string_view name : LiveLinkTrackingData::Names) m_Mappings.push_back(Mapping{std::string(name), {}});
}

}  // namespace Tolvane

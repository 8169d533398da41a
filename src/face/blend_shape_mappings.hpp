#pragma once
// Mapping asset: pairs each of the 61 face channel names (LiveLinkTrackingData order) with a target name
// edited into the asset. No code of the application reads it; a scene or tool that does gets the same
// contents.
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Tolvane {

// One pair: the channel name and the target name (empty when none was set).
struct Mapping {
    std::string m_From;
    std::string m_To;

    const std::string& from() const { return m_From; }
    void SetFrom(std::string name) { m_From = std::move(name); }
    const std::string& to() const { return m_To; }
};

class BlendShapeMappings {
public:
    // A new asset: one mapping per channel name, in channel order, with an empty target.
    BlendShapeMappings();
    // An edited asset: keeps the given mappings as they are (names, order and count unchecked).
    explicit BlendShapeMappings(std::vector<Mapping> edited) : m_Mappings(std::move(edited)) {}

    std::span<const Mapping> mappings() const { return m_Mappings; }

private:
    std::vector<Mapping> m_Mappings;
};

}  // namespace Tolvane

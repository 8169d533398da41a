#include "fullbody/holistic_tracking_solution.hpp"

#include <string>
#include <string_view>

#include "face/orvat_avatar_face.hpp"

namespace Orvat {
namespace {

using AModeNative::AModeConstants;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

int SourceIndexOf(std::string_view name) {
    for (int s = 0; s < HolisticTrackingSolution::SourceCount; ++s)
        if (EqualsIgnoringAsciiCase(AModeConstants::FaceBlendshapeNames[s], name)) return s;
    return -1;
}

}  // namespace

const std::array<int, HolisticTrackingSolution::SchemaCount>& HolisticTrackingSolution::FaceSourceIndexOfArkit() {
    static const std::array<int, SchemaCount> table = [] {
        std::array<int, SchemaCount> t{};
        for (int k = 0; k < SchemaCount; ++k) t[k] = SourceIndexOf(::Orvat::Tolvane::FaceBlendShapeSchema::Names[k]);
        return t;
    }();
    return table;
}

const std::array<int, HolisticTrackingSolution::SourceCount>& HolisticTrackingSolution::FacePartner() {
    static const std::array<int, SourceCount> table = [] {
        std::array<int, SourceCount> t{};
        for (int s = 0; s < SourceCount; ++s) {
            t[s] = s;
            const std::string_view name = AModeConstants::FaceBlendshapeNames[s];
            std::string other;
            if (name.ends_with("Left")) {
                other = std::string(name.substr(0, name.size() - 4)) + "Right";
            } else if (name.ends_with("Right")) {
                other = std::string(name.substr(0, name.size() - 5)) + "Left";
            } else {
                continue;
            }
            for (int o = 0; o < SourceCount; ++o)
                if (AModeConstants::FaceBlendshapeNames[o] == other) t[s] = o;
        }
        return t;
    }();
    return table;
}

void HolisticTrackingSolution::ApplyFaceBlendshapes(const AModeNative::NativeTrackingFrame& frame) {
    Tolvane::AvatarFace* face = krf.get();
    if (!blendshape || face == nullptr) return;
    face->received = true;
    face->validInput = false;
    if (!frame.HasFaceBlendshapes) return;
    if (face->cap != Tolvane::FaceCap::none)
        face->cap = frame.FaceBlendshapesFromFaceRig ? Tolvane::FaceCap::qesh : Tolvane::FaceCap::ebrin;
    const auto& sourceOf = FaceSourceIndexOfArkit();
    const auto& partner = FacePartner();
    for (int k = 0; k < SchemaCount; ++k) {
        int s = sourceOf[k];
        if (MirrorAvatar && s >= 0) s = partner[s];
        face->bsv[k] = s < 0 ? 0.0f : frame.FaceBlendshapes[s];
    }
    face->validInput = true;
}

}  // namespace Orvat

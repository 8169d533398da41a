#include "fullbody/tolvane_manager.hpp"

#include <charconv>
#include <string_view>

#include "face/orvat_avatar_face.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "fullbody/holistic_tracking_solution.hpp"

namespace Orvat {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The whole part as a float, or 1.
float ParseCoefficient(std::string_view part) {
    part = Trim(part);
    if (part.size() > 1 && part.front() == '+' && part[1] != '-') part.remove_prefix(1);
    float value = 1.0f;
    const char* end = part.data() + part.size();
    const auto [ptr, ec] = std::from_chars(part.data(), end, value);
    return ec == std::errc() && ptr == end && !part.empty() ? value : 1.0f;
}

}  // namespace

void TolvaneManager::LoadARkitCoef() {
    Tolvane::AvatarFace* face = krf.get();
    if (face == nullptr) return;
    face->arkitcoef.fill(1.0f);
    std::string_view text = ipSettings.arkitcoef;
    if (Trim(text).empty()) return;
    for (std::size_t i = 0; i < face->arkitcoef.size(); ++i) {
        const std::size_t comma = text.find(',');
        face->arkitcoef[i] = ParseCoefficient(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

// An option other than ebrin or qesh counts as none, so an unknown value switches face capture off (and
// zeroes the store) instead of leaving the last face frozen on the avatar.
void TolvaneManager::ApplyFaceCap(int cap, bool /*restartSolution*/) {
    constexpr int none = static_cast<int>(Tolvane::FaceCap::none);
    constexpr int ebrin = static_cast<int>(Tolvane::FaceCap::ebrin);
    constexpr int qesh = static_cast<int>(Tolvane::FaceCap::qesh);
    const int mode = (cap == ebrin || cap == qesh) ? ebrin : none;
    const int previous = facecap;
    facecap = mode;
    if (HolisticTrackingSolution* s = solution.get()) s->blendshape = mode != none;
    Tolvane::AvatarFace* face = krf.get();
    if (face != nullptr) face->cap = static_cast<Tolvane::FaceCap>(mode);
    if (mode == none && previous != none && face != nullptr) {
        if (Tolvane::FaceCapResult* store = face->fcr.get()) store->Reset();
    }
}

void TolvaneManager::CalibrateNow() {
    Tolvane::AvatarFace* face = krf.get();
    if (face == nullptr) return;
    _faceNeutral = face->bsv;
    face->Calibrate(_faceNeutral);
}

}  // namespace Orvat

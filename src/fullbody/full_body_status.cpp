#include "fullbody/full_body_status.hpp"

#include <cstdio>

#include "app/tolvane_manager.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"

namespace Orvat {

void FullBodyStatus::Report(double now, std::string& out) {
    const ::TolvaneManager* manager = engine::Object::FindObjectOfType<::TolvaneManager>(/*includeInactive=*/true);
    const char* mode = manager == nullptr ? "?" : (manager->FullBody() ? "full" : "half");
    const HolisticTrackingSolution* solution =
        engine::Object::FindObjectOfType<HolisticTrackingSolution>(/*includeInactive=*/true);
    const LandmarkWebcamTestMulti* feed =
        solution != nullptr ? solution->multiPoseFeed.get() : nullptr;
    char buf[160];
    if (solution == nullptr || feed == nullptr || !solution->isActiveAndEnabled()) {
        std::snprintf(buf, sizeof buf, "mode %s", mode);
        out.assign(buf);
        return;
    }
    const std::uint64_t poses = solution->LastFeed().trackedPoses;
    const double span = lastReportTime_ < 0 ? 0.0 : now - lastReportTime_;
    const double rate = span > 0 ? static_cast<double>(poses - posesAtLastReport_) / span : 0.0;
    lastReportTime_ = now;
    posesAtLastReport_ = poses;
    const int tracks = static_cast<int>(feed->tracker().liveTracks().size());
    const int primary = feed->tracker().primaryTrackId();
    if (feed->PrimaryValid()) {
        const engine::Vector3 p = feed->RawPrimaryPelv();
        std::snprintf(buf, sizeof buf, "mode %s results %.1f/s tracks %d primary %d pelvis (%.2f,%.2f,%.2f)", mode,
                      rate, tracks, primary, p.x, p.y, p.z);
    } else {
        std::snprintf(buf, sizeof buf, "mode %s results %.1f/s tracks %d primary %d pelvis -", mode, rate, tracks,
                      primary);
    }
    out.assign(buf);
}

}  // namespace Orvat

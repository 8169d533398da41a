#include "fullbody/body_mode_switch.hpp"

#include "app/tolvane_manager.hpp"
#include "fullbody/holistic_tracking_solution.hpp"

namespace Orvat {

void BodyModeSwitch::Start() {
    if (HolisticTrackingSolution* s = solution.get()) s->deferAutoPlay = true;
    StartCoroutine(FirstApply());
}

engine::Routine BodyModeSwitch::FirstApply() {
    co_await engine::NextFrame{};
    const ::TolvaneManager* manager = engine::Object::FindObjectOfType<::TolvaneManager>(/*includeInactive=*/true);
    appliedFullBody_ = manager != nullptr && manager->FullBody();
    applied_ = true;
    if (appliedFullBody_) {
        if (HolisticTrackingSolution* s = solution.get()) s->Play();
    } else if (engine::GameObject* root = orvatRoot.get()) {
        root->SetActive(false);
    }
}

}  // namespace Orvat

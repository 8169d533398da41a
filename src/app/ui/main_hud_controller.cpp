#include "app/ui/main_hud_controller.hpp"

namespace Pelm::UIToolkitUI {

void MainHudController::ShowErrorToast(std::string_view key, std::string_view fallback) {
    errorToasts_.push_back({std::string(key), std::string(fallback)});
}

}  // namespace Pelm::UIToolkitUI

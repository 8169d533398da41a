#pragma once
// Stand-in: the heads-up display with only what the application manager calls; toasts are recorded, not shown.
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/object.hpp"

namespace Pelm::UIToolkitUI {

class MainHudController : public engine::Component {
public:
    struct Toast {
        std::string key;       // localisation key
        std::string fallback;  // text shown when the key has no entry
    };

    // Shows an error toast with the localised text of `key`, else `fallback`. Recorded in call order.
    virtual void ShowErrorToast(std::string_view key, std::string_view fallback);

    const std::vector<Toast>& errorToasts() const { return errorToasts_; }

private:
    std::vector<Toast> errorToasts_;
};

}  // namespace Pelm::UIToolkitUI

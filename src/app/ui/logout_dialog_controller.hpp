#pragma once
// The main scene's logout confirmation on its own markup document (assets/ui/logout.json): "confirm"
// closes the overlay and then logs out through the application manager (which saves the preferences and
// quits), "cancel" closes it. It shows, hides and turns like the settings dialog (OverlayDialog) and
// closes itself when the screen turns or the presentation changes; the document's texts are left as
// written. Main thread only.
#include "app/ui/settings_dialog_controller.hpp"

namespace Pelm::UIToolkitUI {

class LogoutDialogController : public OverlayDialog {
public:
    void OnEnable() override;

    void Open() override;
    void Close() override;
    // Closes, then (with a manager, found by type when unset) logs out.
    void ConfirmLogout();
};

}  // namespace Pelm::UIToolkitUI

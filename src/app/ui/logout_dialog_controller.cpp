/*
 * Binds the two buttons of the logout confirmation when it is enabled: both hide the overlay, and
 * the confirming one then asks the manager to log out.
 */
#include "app/ui/logout_dialog_controller.hpp"

#include "app/tolvane_manager.hpp"

namespace Pelm::UIToolkitUI {
namespace {

enum Slot : int { kSlotCancel = 1, kSlotConfirm };

}  // namespace

void LogoutDialogController::OnEnable() {
    // Without a bound document there is no root to query, so nothing below may run.
    if (!BindDocument()) return;
    if (auto* cancel = _root->Q("cancel"))
        cancel->RegisterCallback(ui::EventType::Click, Key(kSlotCancel), [this](ui::Event&) { Close(); });
    if (auto* confirm = _root->Q("confirm"))
        confirm->RegisterCallback(ui::EventType::Click, Key(kSlotConfirm), [this](ui::Event&) { ConfirmLogout(); });
    BindOverlay();
}

void LogoutDialogController::Open() { ShowOverlay(); }

void LogoutDialogController::Close() { HideOverlay(); }

void LogoutDialogController::ConfirmLogout() {
    TolvaneManager* m = Manager();
    Close();
    if (m != nullptr) m->Logout();
}

}  // namespace Pelm::UIToolkitUI

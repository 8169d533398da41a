#pragma once
// The older login form on the canvas UI: the login screen's account logic (log in, register, recovery
// e-mail, remember-me in the encrypted preferences) with one feedback label instead of the banner and
// its scopes. Failures without a key of their own show the backend's message as it stands (a canvas
// text draws no markup). At start a remembered login fills the two inputs; the toggle is left as the
// scene set it. Every field but stringTable is set in the scene: with one missing the panel logs one
// error naming it at start and does nothing. One request at a time, as on the login screen; replies
// after the panel is gone do nothing. Main thread only.
#include <string>
#include <string_view>

#include "app/ui/login_account.hpp"
#include "platform/engine/object.hpp"
#include "platform/ui/canvas/button.hpp"
#include "platform/ui/canvas/graphic.hpp"
#include "platform/ui/canvas/input_field.hpp"
#include "platform/ui/canvas/toggle.hpp"

namespace engine {
class StringTable;
}

class LoginPanel : public engine::Component {
public:
    engine::Ref<ui::canvas::InputField> userNameInput;
    engine::Ref<ui::canvas::InputField> passwordInput;
    engine::Ref<ui::canvas::Button> loginButton;
    engine::Ref<ui::canvas::Button> registerButton;
    engine::Ref<ui::canvas::Button> forgotButton;
    engine::Ref<ui::canvas::Text> errorMessageText;
    engine::Ref<ui::canvas::Toggle> saveUserPassToggle;

    ~LoginPanel() override;
    void Start() override;
    void OnDestroy() override;

    void Login();
    void Register();
    void ForgotPassword();
    void SaveAuthInfo();
    void BlockInput() { SetInteractable(false); }
    void UnblockInput() { SetInteractable(true); }
    bool isInputValid() const;
    bool isEmailValid() const;

    // The table's text for the key; the key itself without table or entry.
    std::string Localized(std::string_view key) const;
    // False when a scene field was missing at start (then nothing is wired).
    bool ready() const { return ready_; }

private:
    void SetInteractable(bool interactable);
    bool BeginAccountRequest();
    void Show(std::string_view text);
    void Unbind();

    const engine::StringTable* stringTable_ = nullptr;
    Pelm::Account::RequestGuard requests_;
    engine::EventToken loginToken_, registerToken_, forgotToken_;
    bool ready_ = false;
};

/*
 * Connects an account form's inputs and buttons to the account backend. Start checks the scene
 * fields, subscribes the buttons and fills in a remembered login; the button handlers do nothing
 * until it has set ready_. Each handler validates what it needs, blocks the form and sends its
 * request through requests_. A failed reply shows a message and unblocks the form, while a
 * successful login or registration saves the login and asks for the main scene with the form still
 * blocked.
 */
#include "app/ui/login_panel.hpp"

#include "app/tolvane_manager.hpp"
#include "platform/engine/localization.hpp"
#include "platform/engine/log.hpp"

LoginPanel::~LoginPanel() { Unbind(); }

void LoginPanel::Unbind() {
    // The handlers capture this, so they must leave the buttons before the panel goes. OnDestroy
    // and the destructor both come here, and a button may be unset, hence the tests.
    if (loginButton) loginButton->onClick.Remove(loginToken_);
    if (registerButton) registerButton->onClick.Remove(registerToken_);
    if (forgotButton) forgotButton->onClick.Remove(forgotToken_);
    loginToken_ = registerToken_ = forgotToken_ = {};
}

void LoginPanel::Start() {
    const std::pair<const char*, bool> fields[] = {
        {"userNameInput", static_cast<bool>(userNameInput)},   {"passwordInput", static_cast<bool>(passwordInput)},
        {"loginButton", static_cast<bool>(loginButton)},       {"registerButton", static_cast<bool>(registerButton)},
        {"forgotButton", static_cast<bool>(forgotButton)},     {"errorMessageText", static_cast<bool>(errorMessageText)},
        {"saveUserPassToggle", static_cast<bool>(saveUserPassToggle)},
    };
    for (const auto& [name, set] : fields) {
        if (!set) {
            engine::Log::Error(std::string("[LoginPanel] the scene field ") + name + " is not set; the panel does nothing", this);
            return;
        }
    }
    ready_ = true;
    loginToken_ = loginButton->onClick.Add([this] { Login(); });
    registerToken_ = registerButton->onClick.Add([this] { Register(); });
    forgotToken_ = forgotButton->onClick.Add([this] { ForgotPassword(); });
    stringTable_ = engine::Localization::GetTable("New Table");
    TolvaneManager::ApplyFrameRate(TolvaneManager::NormalFrameRate());
    const Pelm::Account::RememberedLogin saved = Pelm::Account::ReadRememberedLogin();
    if (saved.remembered) {
        userNameInput->SetText(saved.email);
        passwordInput->SetText(saved.password);
    }
}

void LoginPanel::OnDestroy() { Unbind(); }

std::string LoginPanel::Localized(std::string_view key) const {
    const engine::StringTableEntry* entry = stringTable_ != nullptr ? stringTable_->GetEntry(key) : nullptr;
    return entry != nullptr ? entry->localizedValue : std::string(key);
}

// Leaves forgotButton alone; the request methods disable it themselves and enable it again in the
// replies that keep the form open.
void LoginPanel::SetInteractable(bool interactable) {
    if (!ready_) return;
    userNameInput->interactable = interactable;
    passwordInput->interactable = interactable;
    loginButton->interactable = interactable;
    registerButton->interactable = interactable;
}

void LoginPanel::Show(std::string_view text) {
    if (errorMessageText) errorMessageText->text.assign(text);
}

// Checked as typed, untrimmed, because the password is sent and stored that way.
bool LoginPanel::isInputValid() const { return passwordInput && Pelm::Account::IsPasswordLongEnough(passwordInput->text()); }

bool LoginPanel::isEmailValid() const { return userNameInput && Pelm::Account::IsEmailAcceptable(userNameInput->text()); }

void LoginPanel::SaveAuthInfo() {
    if (!ready_) return;
    Pelm::Account::SaveAuthInfo(saveUserPassToggle->isOn(), Pelm::Account::Trim(userNameInput->text()), passwordInput->text());
}

// The checks a log-in or registration starts with (none while another request runs; refused input shows
// its message); when the request may go out, the inputs are blocked until its reply.
bool LoginPanel::BeginAccountRequest() {
    // A pending request is tested first, so a second press changes neither the message nor the
    // blocked inputs.
    if (!ready_ || requests_.pending()) return false;
    if (!isInputValid() || !isEmailValid()) {
        Show(Localized("InputNotValid"));
        UnblockInput();
        return false;
    }
    BlockInput();
    forgotButton->interactable = false;
    return true;
}

void LoginPanel::Login() {
    if (!BeginAccountRequest()) return;
    // BeginAccountRequest has ruled out a pending request, so the guard does not refuse this one
    // and its result is not needed. Capturing this relies on requests_ being a member: its
    // callbacks stop once the panel is destroyed.
    requests_.Login(
        Pelm::Account::Trim(userNameInput->text()), passwordInput->text(),
        [this] {
            // Reads the inputs again; they have been blocked since sending, to keep the user from
            // editing them. The toggle is not blocked and counts as it stands when the reply
            // comes.
            SaveAuthInfo();
            requests_.LoadMainSceneOnce();
        },
        [this](const backend::BackendError& e) {
            if (e.code == backend::AccountNotFound) Show(Localized("AccountNotFound"));
            else if (e.code == backend::InvalidEmailOrPassword) Show(Localized("InvalidEmailOrPassword"));
            else Show(e.message);
            UnblockInput();
            forgotButton->interactable = true;
        });
}

void LoginPanel::Register() {
    if (!BeginAccountRequest()) return;
    // Trimmed once for both uses, the address and the display name cut from it: a 30-character
    // ASCII address gives its first 25 characters as the name.
    const std::string email = Pelm::Account::Trim(userNameInput->text());
    requests_.Register(
        Pelm::Account::DisplayNameFor(email), email, passwordInput->text(),
        [this] {
            SaveAuthInfo();
            requests_.LoadMainSceneOnce();
        },
        [this](const backend::BackendError& e) {
            // A taken name and a taken address share one message, since the name is derived from
            // the address.
            if (e.code == backend::NameNotAvailable || e.code == backend::EmailAddressNotAvailable) Show(Localized("NameNotAvailable"));
            else Show(e.message);
            UnblockInput();
            forgotButton->interactable = true;
        });
}

void LoginPanel::ForgotPassword() {
    // Does not go through BeginAccountRequest, because recovery needs an address but no password.
    if (!ready_ || requests_.pending()) return;
    if (!isEmailValid()) {
        Show(Localized("EmailnotValid"));
        UnblockInput();
        return;
    }
    BlockInput();
    forgotButton->interactable = false;
    requests_.Recover(
        Pelm::Account::Trim(userNameInput->text()),
        [this] {
            // Success is reported in the error label too, and the form is unblocked because no
            // scene change follows.
            Show(Localized("RecoveryEmailsent"));
            UnblockInput();
            forgotButton->interactable = true;
        },
        [this](const backend::BackendError& e) {
            if (e.code == backend::InvalidParams) Show(Localized("InvalidParams"));
            else if (e.code == backend::InvalidEmailAddress) Show(Localized("InvalidEmailAddress"));
            else Show(e.message);
            UnblockInput();
            forgotButton->interactable = true;
        });
}

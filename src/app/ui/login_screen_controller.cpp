/*
 * Drives the login form and the onboarding pages over one UI tree. Start looks up the elements,
 * hooks their events, then fills in texts and the saved login. A click on the form passes
 * validation, blocks the inputs and sends a request; the reply either saves the login and loads
 * the main scene or shows an error and unblocks. Onboarding keeps the current page in one body and
 * slides a second body beside it, through delayed steps that a newer turn cancels by raising
 * _onbTurnToken. Because Start resolves the element pointers and the string table, it has to run
 * before the other methods have an effect.
 */
#include "app/ui/login_screen_controller.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <utility>

#include "app/tolvane_manager.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/localization.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/engine/time.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/ui_resources.hpp"

namespace Pelm::UIToolkitUI {
namespace {

// Each value is combined with this object's address to form a callback key, so OnDestroy can
// remove exactly what SetupUI and AttachPlaceholder registered. OnDestroy walks from kSlotLogin up
// to kSlotLast, so a new slot belongs between those two or its callback stays behind in the tree.
enum Slot : int {
    kSlotLogin = 1,
    kSlotRegister,
    kSlotForgot,
    kSlotEmailFocus,
    kSlotEmailBlur,
    kSlotPasswordFocus,
    kSlotPasswordBlur,
    kSlotToggleChange,
    kSlotCheckboxClick,
    kSlotLabelClick,
    kSlotPointerDown,
    kSlotPointerMove,
    kSlotPointerUp,
    kSlotClose,
    kSlotPrev,
    kSlotNext,
    kSlotRootGeometry,
    kSlotEmailPlaceholder,
    kSlotPasswordPlaceholder,
    kSlotLast,
};

// Tells ErrorFor which request failed, because the same backend code can be worded differently per
// request. kRecovery has no case of its own there and is handled by the default branch.
enum Request : int { kLogin, kRegister, kRecovery };

constexpr std::string_view kPlaceholderName = "placeholder-overlay";

// Trailing carriage returns and line feeds removed.
std::string_view TrimLineEnds(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// The vertical offset is written as zero each time, so pages move along x only.
void SetTranslateX(ui::VisualElement* e, float x) {
    if (e != nullptr) e->style().Set(ui::Property::Translate, ui::StyleValue(ui::Length::Px(x), ui::Length::Px(0.0f)));
}

void SetDisplayed(ui::VisualElement* e, bool displayed) {
    if (e != nullptr) e->style().Set(ui::Property::Display, ui::StyleValue(displayed ? ui::Display::Flex : ui::Display::None));
}

void SetBackground(ui::VisualElement* e, const engine::Texture2D* texture) {
    if (e != nullptr) e->style().Set(ui::Property::BackgroundImage, ui::StyleValue(static_cast<const engine::Texture*>(texture)));
}

// The key's message and scope for a failed request.
struct Shown {
    const char* key;
    LoginScreenController::ErrorScope scope;
};

// InvalidParams is tested first because it means the same for each request. A code that the
// request's own case does not list falls through to UnknownError with scope None, which shows the
// banner without framing a field: AccountNotFound marks the e-mail on a login but ends as
// UnknownError on a registration.
Shown ErrorFor(int request, int code) {
    using S = LoginScreenController::ErrorScope;
    if (code == backend::InvalidParams) return {"InvalidParams", S::Email};
    switch (request) {
        case kLogin:
            if (code == backend::InvalidEmailOrPassword) return {"InvalidEmailOrPassword", S::Both};
            if (code == backend::AccountNotFound) return {"AccountNotFound", S::Email};
            break;
        case kRegister:
            if (code == backend::NameNotAvailable || code == backend::EmailAddressNotAvailable) return {"NameNotAvailable", S::Email};
            break;
        default:
            if (code == backend::InvalidEmailAddress) return {"InvalidEmailAddress", S::Email};
            break;
    }
    return {"UnknownError", S::None};
}

}  // namespace

// Rows are indexed by page and must stay in step with OnbPages. Each holds folder, file prefix,
// frame count and frames per second; the first clip, 180 frames at 60 per second, nominally lasts
// three seconds.
const std::array<LoginScreenController::ArtClip, LoginScreenController::PageCount> LoginScreenController::OnbArtClips = {{
    {"streaming", "streaming_", 180, 60},
    {"upload", "upload_", 62, 25},
    {"connected", "connected_", 50, 25},
    {"hour", "hour_", 180, 60},
    {"docu", "docu_", 50, 25},
}};

// Row order is the page order, whatever the numbers in the keys suggest: t5 is the second page.
// The English texts appear when the string table has no entry, or an empty one, for the key.
const std::array<LoginScreenController::OnbPageText, LoginScreenController::PageCount> LoginScreenController::OnbPages = {{
    {"t1", "c1", "Set Up Your Device",
     "Place your device in front of your body. Choose your preferred orientation and keep it from tilting. Keep as "
     "much of your upper body in frame as possible."},
    {"t5", "c5", "Load Your Own VRM",
     "Load your own VRM model to better adapt motion to its body shape. Load it from the main screen button."},
    {"t2", "c2", "Connect to Your Computer",
     "Receive motion data on your PC, and perform with your favorite VTuber software. Or stream your avatar video "
     "via NDI."},
    {"t3", "c3", "Experience It All",
     "Face, hands and upper body are tracked together from one camera, with no markers and no extra hardware."},
    {"t4", "c4", "More Features",
     "Tap Help at the bottom right of the main screen to open the documentation site and unlock advanced features "
     "and tips."},
}};

LoginScreenController::LoginScreenController() = default;
LoginScreenController::~LoginScreenController() { Unsubscribe(); }

// Runs from Start, OnDestroy and the destructor, so it can be called several times. Clearing the
// token keeps a later call from passing one that was already removed.
void LoginScreenController::Unsubscribe() {
    engine::Localization::SelectedLocaleChanged().Remove(_localeToken);
    _localeToken = {};
}

void LoginScreenController::Start() {
    TolvaneManager::ApplyFrameRate(TolvaneManager::NormalFrameRate());
    // Elements must be found before the localization and error calls below, which skip elements
    // that are still null.
    SetupUI();
    _stringTable = engine::Localization::GetTable(StringTableName);
    // Dropping an earlier subscription first keeps a repeated Start from leaving a second handler
    // that its token no longer reaches.
    Unsubscribe();
    _localeToken = engine::Localization::SelectedLocaleChanged().Add([this] { HandleLocaleChanged(); });
    ApplyLocalization();
    HideError();
    // An absent preference reads as 0, so a first run opens the overlay. CloseOnboarding writes 1,
    // which keeps it closed from then on.
    const bool open = engine::PlayerPrefs::GetInt(OnboardSeenKey, 0) == 0;
    if (_onbOverlay != nullptr) _onbOverlay->EnableInClassList("is-open", open);
    // ApplyLocalization fills the page only if the overlay is already open, and the class was set
    // just now, so the first page is filled here.
    if (open) ApplyOnbPage(0);
    // The toggle is restored whenever something was stored, even a refusal to be remembered; the
    // fields are filled only if the user had agreed. The placeholders were evaluated before this
    // point, and their deferred check in AttachPlaceholder reads the fields again.
    const Account::RememberedLogin saved = Account::ReadRememberedLogin();
    if (saved.stored) {
        if (saved.remembered) {
            if (_emailField != nullptr) _emailField->SetValue(saved.email);
            if (_passwordField != nullptr) _passwordField->SetValue(saved.password);
        }
        if (_rememberToggle != nullptr) _rememberToggle->SetValue(saved.remembered);
    }
}

void LoginScreenController::OnDestroy() {
    Unsubscribe();
    // The tree may outlive this component: nothing in it may call back here.
    if (_docRoot != nullptr) {
        // Which element holds which slot is not recorded, so each slot is removed for each event
        // type on each element. Button clicks live in a separate list and need their own pass.
        _docRoot->ForEachDepthFirst([this](ui::VisualElement& e) {
            for (int s = kSlotLogin; s < kSlotLast; ++s)
                for (std::size_t t = 0; t < ui::kEventTypeCount; ++t) e.UnregisterCallback(static_cast<ui::EventType>(t), Key(s));
            if (auto* b = dynamic_cast<ui::Button*>(&e))
                for (int s = kSlotLogin; s < kSlotLast; ++s) b->clicked.Remove(Key(s));
        });
    }
    // Steps queued by After hold a weak reference to this object, so releasing it turns those
    // still waiting into no-ops.
    _life.reset();
    _docRoot.reset();
    _root = nullptr;
}

void LoginScreenController::SetupUI() {
    // An explicitly assigned document wins over the component on the same object. With no tree the
    // method returns early and the element pointers stay null, which the other methods check for.
    ui::UIDocument* doc = document ? document.get() : GetComponent<ui::UIDocument>();
    ui::VisualElement* docRoot = doc != nullptr ? doc->rootVisualElement() : nullptr;
    if (docRoot == nullptr) return;
    // Owning the root keeps the tree alive, and the raw element pointers taken below depend on
    // that.
    _docRoot = docRoot->self();
    _root = docRoot->Q("login-root");
    ui::VisualElement& r = *docRoot;
    _emailField = r.Q<ui::TextField>("emailField");
    _passwordField = r.Q<ui::TextField>("passwordField");
    _rememberToggle = r.Q<ui::Toggle>("rememberToggle");
    _loginButton = r.Q<ui::Button>("loginButton");
    _registerButton = r.Q<ui::Button>("registerButton");
    _forgotButton = r.Q<ui::Button>("forgotButton");
    _formRow = r.Q("formRow");
    _formStack = r.Q("login-stack");
    _emailWrap = r.Q("emailWrap");
    _passwordWrap = r.Q("passwordWrap");
    _errorBanner = r.Q("errorBanner");
    _errorLabel = r.Q<ui::Label>("errorLabel");
    _checkboxVisual = r.Q("checkboxVisual");

    // A field without its frame, or a frame without its field, gets no focus styling. The
    // callbacks capture the frame rather than this object.
    auto focusFrame = [this](ui::TextField* field, ui::VisualElement* wrap, int focusSlot, int blurSlot) {
        if (field == nullptr || wrap == nullptr) return;
        field->RegisterCallback(ui::EventType::Focus, Key(focusSlot), [wrap](ui::Event&) { wrap->AddToClassList("is-focused"); });
        field->RegisterCallback(ui::EventType::Blur, Key(blurSlot), [wrap](ui::Event&) { wrap->RemoveFromClassList("is-focused"); });
    };
    focusFrame(_emailField, _emailWrap, kSlotEmailFocus, kSlotEmailBlur);
    focusFrame(_passwordField, _passwordWrap, kSlotPasswordFocus, kSlotPasswordBlur);

    // The old error is cleared before the request method runs, since that method may at once show
    // a new one for refused input.
    if (_loginButton != nullptr) _loginButton->clicked.Add(Key(kSlotLogin), [this] {
        HideError();
        Login();
    });
    if (_registerButton != nullptr) _registerButton->clicked.Add(Key(kSlotRegister), [this] {
        HideError();
        Register();
    });
    if (_forgotButton != nullptr) _forgotButton->clicked.Add(Key(kSlotForgot), [this] {
        HideError();
        ForgotPassword();
    });

    if (_rememberToggle != nullptr) {
        ui::Toggle* toggle = _rememberToggle;
        if (_checkboxVisual != nullptr) {
            ui::VisualElement* box = _checkboxVisual;
            // The toggle may already be on in the markup, and no Change event announces that, so
            // the drawn box is matched once by hand.
            box->EnableInClassList("is-checked", toggle->value());
            toggle->RegisterCallback(ui::EventType::Change, Key(kSlotToggleChange),
                                     [box](ui::Event& e) { box->EnableInClassList("is-checked", e.newBool); });
            // A click flips the toggle and leaves the box alone; the box follows through the
            // toggle's Change callback, so the toggle stays the one source of the state.
            box->RegisterCallback(ui::EventType::Click, Key(kSlotCheckboxClick), [toggle](ui::Event&) { toggle->SetValue(!toggle->value()); });
        }
        if (ui::VisualElement* label = r.Q("rememberLabel"))
            label->RegisterCallback(ui::EventType::Click, Key(kSlotLabelClick), [toggle](ui::Event&) { toggle->SetValue(!toggle->value()); });
    }

    _onbOverlay = r.Q("onbOverlay");
    _onbArt = r.Q("onbArt");
    _onbBody = r.Q("onbBody");
    _onbTitle = r.Q<ui::Label>("onbTitle");
    _onbPara = r.Q<ui::Label>("onbPara");
    _onbArt2 = r.Q("onbArt2");
    _onbBody2 = r.Q("onbBody2");
    _onbTitle2 = r.Q<ui::Label>("onbTitle2");
    _onbPara2 = r.Q<ui::Label>("onbPara2");
    _onbPrev = r.Q<ui::Button>("onbPrev");
    _onbNext = r.Q<ui::Button>("onbNext");
    // Cleared so that a repeated setup does not append a second set of dots.
    _onbDots.clear();
    for (int i = 0; i < PageCount; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "onbDot%d", i);
        // A dot that is not found is still stored, as null, so that a dot's position keeps
        // matching its page number and the list length keeps matching the page count.
        _onbDots.push_back(r.Q(name));
    }
    if (_onbOverlay != nullptr) {
        // Listening on the whole overlay lets a swipe start outside the page body. OnPointerDown
        // sorts out presses that land on a button.
        _onbOverlay->RegisterCallback(ui::EventType::PointerDown, Key(kSlotPointerDown), [this](ui::Event& e) { OnPointerDown(e); });
        _onbOverlay->RegisterCallback(ui::EventType::PointerMove, Key(kSlotPointerMove), [this](ui::Event& e) { OnPointerMove(e); });
        _onbOverlay->RegisterCallback(ui::EventType::PointerUp, Key(kSlotPointerUp), [this](ui::Event& e) { OnPointerUp(e); });
    }
    if (auto* close = r.Q<ui::Button>("onbClose")) close->clicked.Add(Key(kSlotClose), [this] { CloseOnboarding(); });
    if (_onbPrev != nullptr)
        _onbPrev->clicked.Add(Key(kSlotPrev), [this] {
            if (_onbPage > 0) TurnOnbPage(_onbPage - 1, -1);
        });
    if (_onbNext != nullptr)
        _onbNext->clicked.Add(Key(kSlotNext), [this] {
            // With five pages the last index is 4; there the same button ends the onboarding
            // instead of turning.
            if (_onbPage < PageCount - 1)
                TurnOnbPage(_onbPage + 1, +1);
            else
                CloseOnboarding();
        });

    if (_root != nullptr) {
        _root->EnableInClassList("touch", engine::Application::isMobilePlatform());
        ApplyLocaleFont(engine::Localization::SelectedLocale());
        ui::VisualElement* root = _root;
        // The layout class is recomputed on each size change, so rotating a device switches it:
        // 400 by 800 turns "narrow" on, 800 by 400 turns it off, and a square counts as not
        // narrow.
        root->RegisterCallback(ui::EventType::GeometryChanged, Key(kSlotRootGeometry), [root](ui::Event&) {
            root->EnableInClassList("narrow", root->resolvedStyle().height > root->resolvedStyle().width);
        });
    }
}

void LoginScreenController::ApplyLocaleFont(std::string_view locale) {
    if (_root == nullptr) return;
    // Only the first two letters count, in either case, so "ja", "JA" and "ja-JP" all match. The
    // cast is needed because tolower is undefined for negative char values.
    const bool ja = locale.size() >= 2 && std::tolower(static_cast<unsigned char>(locale[0])) == 'j' &&
                    std::tolower(static_cast<unsigned char>(locale[1])) == 'a';
    _root->EnableInClassList("lang-ja", ja);
}

void LoginScreenController::HandleLocaleChanged() {
    // The table belongs to one locale, so it is fetched again before the texts are read from it.
    _stringTable = engine::Localization::GetTable(StringTableName);
    ApplyLocalization();
    ApplyLocaleFont(engine::Localization::SelectedLocale());
}

// A missing entry yields the key itself, which makes the gap visible on screen instead of leaving
// a blank. The stored value is returned untrimmed, unlike in LocalizedOr.
std::string LoginScreenController::Localized(std::string_view key) const {
    const engine::StringTableEntry* entry = _stringTable != nullptr ? _stringTable->GetEntry(key) : nullptr;
    return entry != nullptr ? entry->localizedValue : std::string(key);
}

std::string LoginScreenController::LocalizedOr(std::string_view key, std::string_view fallback) const {
    const engine::StringTableEntry* entry = _stringTable != nullptr ? _stringTable->GetEntry(key) : nullptr;
    if (entry == nullptr || entry->localizedValue.empty()) return std::string(fallback);
    std::string out;
    // Trailing line ends go first, then the carriage returns inside the text, while inner line
    // feeds stay: "a\r\nb\r\n" becomes "a\nb".
    for (char c : TrimLineEnds(entry->localizedValue))
        if (c != '\r') out.push_back(c);
    return out;
}

std::string LoginScreenController::HighlightProductName(std::string_view title) {
    // A title that already carries a colour tag is returned untouched, so tags written by a
    // translator are not nested.
    if (title.empty() || title.find("<color=") != std::string_view::npos) return std::string(title);
    constexpr std::string_view name = "Pelm";
    std::string out;
    std::size_t from = 0;
    // Text between matches is copied unchanged and each match is replaced by its coloured form.
    // With the four-letter name at index 17, the first 17 characters are copied and the search
    // resumes at 21, past the match, so the loop advances each time. The name is also spelled out
    // in the replacement, so both places must change together.
    for (std::size_t at = title.find(name); at != std::string_view::npos; at = title.find(name, from)) {
        out.append(title.substr(from, at - from)).append("<color=#3366CC>Pelm</color>");
        from = at + name.size();
    }
    return out.append(title.substr(from));
}

void LoginScreenController::ApplyLocalization() {
    if (_stringTable == nullptr || _docRoot == nullptr) return;
    // Several key constants end in a carriage return. That character is part of the key in the
    // lookup, so removing it would ask for a different entry.
    static constexpr std::pair<const char*, const char*> kElements[] = {
        {"brandTitle", KeyBrandTitle},   {"brandSub", KeyBrandSub},       {"loginFoot", KeyFooter},
        {"rememberLabel", KeySavePassword}, {"forgotButton", KeyResetPassword}, {"loginButton", KeyLogin},
        {"registerButton", KeyRegister},
    };
    for (const auto& [name, key] : kElements) {
        const engine::StringTableEntry* entry = _stringTable->GetEntry(key);
        // Without an entry the element keeps the text from its markup.
        if (entry == nullptr) continue;
        std::string text(TrimLineEnds(entry->localizedValue));
        if (std::string_view(name) == "brandTitle") text = HighlightProductName(text);
        // Labels and buttons both show text (a button is a text element).
        if (auto* e = _docRoot->Q<ui::TextElement>(name); e != nullptr && (e->typeName() == "Label" || e->typeName() == "Button"))
            e->SetText(text);
    }
    AttachPlaceholder(_emailField, LocalizedOr("email", "Email"));
    AttachPlaceholder(_passwordField, LocalizedOr(KeyPassword, "Password (at least 6 Chars)"));
    if (auto* brand = _docRoot->Q<ui::Label>("onbBrand"))
        brand->SetText(HighlightProductName(LocalizedOr("Onb.GetStarted", "Get Started with Pelm")));
    // Reapplying the current page rewrites its texts in the new language; it also restarts the
    // page's art from the first frame.
    if (OverlayOpen()) ApplyOnbPage(_onbPage);
}

// The overlay label is created once per field. Later calls, such as after a locale change, find it
// by name and replace its text, so neither labels nor Change callbacks pile up.
void LoginScreenController::AttachPlaceholder(ui::TextField* field, const std::string& text) {
    if (field == nullptr) return;
    ui::Label* label = nullptr;
    for (const auto& child : field->children())
        if (child->name() == kPlaceholderName)
            if ((label = dynamic_cast<ui::Label*>(child.get())) != nullptr) break;
    if (label != nullptr) {
        label->SetText(text);
    } else {
        auto made = std::make_shared<ui::Label>(std::string(kPlaceholderName), text);
        made->AddToClassList("login-input-placeholder");
        // The label lies over the field, so it must not take the pointer or a click on it would
        // miss the input.
        made->SetPickingMode(ui::PickingMode::Ignore);
        // The raw pointer is taken before ownership moves to the field, because the moved-from
        // pointer is empty afterwards.
        label = made.get();
        field->Add(std::move(made));
        const int slot = field == _emailField ? kSlotEmailPlaceholder : kSlotPasswordPlaceholder;
        field->RegisterCallback(ui::EventType::Change, Key(slot),
                                [field, label](ui::Event&) { SetDisplayed(label, field->value().empty()); });
    }
    SetDisplayed(label, field->value().empty());
    // The check is repeated once from the scheduler to catch a value set right after this call, as
    // Start does with the saved login. The weak handle drops the check if the label has gone by
    // then.
    field->schedule()
        .Execute([weak = std::weak_ptr<ui::VisualElement>(label->self()), field] {
            if (auto l = weak.lock()) SetDisplayed(l.get(), field->value().empty());
        })
        .StartingIn(0);
}

// ---- account requests ----

bool LoginScreenController::IsInputValid() const {
    // Despite the name this covers the password length alone. Requests that need both fields also
    // call IsEmailValid.
    return _passwordField != nullptr && Account::IsPasswordLongEnough(_passwordField->value());
}

bool LoginScreenController::IsEmailValid() const {
    return _emailField != nullptr && Account::IsEmailAcceptable(_emailField->value());
}

void LoginScreenController::SetInteractiveEnabled(bool enabled) {
    // The forgot button is not in this list and has its own switch, so BlockInput and UnblockInput
    // leave it as it is. The casts give the list one element type.
    for (ui::VisualElement* e : {static_cast<ui::VisualElement*>(_emailField), static_cast<ui::VisualElement*>(_passwordField),
                                 static_cast<ui::VisualElement*>(_loginButton), static_cast<ui::VisualElement*>(_registerButton), _formRow})
        if (e != nullptr) e->SetEnabled(enabled);
}

void LoginScreenController::SetForgotEnabled(bool enabled) {
    if (_forgotButton != nullptr) _forgotButton->SetEnabled(enabled);
}

// The checks a log-in or registration starts with: none while another request runs; refused input shows
// its error. When the request may go out, the form is blocked until its reply.
bool LoginScreenController::BeginAccountRequest() {
    // This must come before the validation: the refusal branch enables the form, which would
    // unblock it while a request is still out.
    if (_requests.pending()) return false;
    if (!IsInputValid() || !IsEmailValid()) {
        ShowError(Localized("InputNotValid"), ErrorScope::Both);
        SetInteractiveEnabled(true);
        return false;
    }
    // ShowBackendError lifts the block again after a failed request. After a success the form
    // stays blocked while the main scene is requested.
    SetInteractiveEnabled(false);
    SetForgotEnabled(false);
    return true;
}

void LoginScreenController::Login() {
    if (!BeginAccountRequest()) return;
    // The fields are dereferenced without a check because BeginAccountRequest returns true only
    // when both exist. The e-mail is trimmed, but the password goes out exactly as typed, since
    // spaces may belong to it.
    _requests.Login(
        Account::Trim(_emailField->value()), _passwordField->value(), [this] { FinishAccountSuccess(); },
        [this](const backend::BackendError& e) { ShowBackendError(kLogin, e); });
}

void LoginScreenController::Register() {
    if (!BeginAccountRequest()) return;
    // The trimmed address is used both as the account's e-mail and as the source of its display
    // name.
    const std::string email = Account::Trim(_emailField->value());
    _requests.Register(
        Account::DisplayNameFor(email), email, _passwordField->value(), [this] { FinishAccountSuccess(); },
        [this](const backend::BackendError& e) { ShowBackendError(kRegister, e); });
}

void LoginScreenController::ForgotPassword() {
    if (_requests.pending()) return;
    // Recovery needs the address alone, so a short or empty password does not stop it.
    if (!IsEmailValid()) {
        ShowError(Localized("EmailnotValid"), ErrorScope::Email);
        SetInteractiveEnabled(true);
        return;
    }
    SetInteractiveEnabled(false);
    SetForgotEnabled(false);
    _requests.Recover(
        Account::Trim(_emailField->value()),
        [this] {
            // Success is reported through the error banner, with the Info scope giving it the
            // notice style and no field frames. The form is opened again because the user still
            // has to log in.
            ShowError(Localized("RecoveryEmailsent"), ErrorScope::Info);
            SetInteractiveEnabled(true);
            SetForgotEnabled(true);
        },
        [this](const backend::BackendError& e) { ShowBackendError(kRecovery, e); });
}

void LoginScreenController::FinishAccountSuccess() {
    // The fields are read again when the reply arrives; they were disabled when the request went
    // out, so they normally still hold what was sent. A missing toggle counts as not remembering.
    const bool remember = _rememberToggle != nullptr && _rememberToggle->value();
    Account::SaveAuthInfo(remember, _emailField != nullptr ? Account::Trim(_emailField->value()) : std::string(),
                          _passwordField != nullptr ? std::string_view(_passwordField->value()) : std::string_view());
    _requests.LoadMainSceneOnce();
}

void LoginScreenController::ShowBackendError(int request, const backend::BackendError& error) {
    // Both the form and the forgot button are enabled again for each failure, including codes that
    // have no message of their own, so the user can retry.
    const Shown shown = ErrorFor(request, error.code);
    ShowError(Localized(shown.key), shown.scope);
    SetInteractiveEnabled(true);
    SetForgotEnabled(true);
}

void LoginScreenController::After(int delayMs, std::function<void()> step) {
    // The step needs an element whose scheduler can carry it: the overlay if found, else the login
    // root, else the document root. Without one the step is dropped, not run at once.
    ui::VisualElement* host = _onbOverlay != nullptr ? _onbOverlay : _root;
    if (host == nullptr && _docRoot != nullptr) host = _docRoot.get();
    if (host == nullptr) return;
    host->schedule()
        .Execute([life = std::weak_ptr<char>(_life), step = std::move(step)] {
            if (!life.expired()) step();
        })
        .StartingIn(delayMs);
}

void LoginScreenController::ShowError(std::string_view message, ErrorScope scope) {
    if (_errorLabel != nullptr) _errorLabel->SetText(message);
    if (_errorBanner != nullptr) _errorBanner->RemoveFromClassList("error-hidden");
    if (_errorBanner != nullptr && _formStack != nullptr && _errorLabel != nullptr) {
        // The label's height reflects the new text only after a layout pass, so the measurement
        // waits 16 ms.
        After(SettleDelayMs, [this] {
            if (_errorLabel == nullptr || _formStack == nullptr) return;
            // The height of one character gives the height of a line, and a label taller than one
            // and a half lines has wrapped. With 20 px lines the limit is 30 px: one line leaves
            // the form in place, two lines at 40 px lift it.
            const float line = _errorLabel->MeasureTextSize("一", 0.0f, 0.0f).y;
            if (line > 0.0f) _formStack->EnableInClassList("form-lifted", _errorLabel->resolvedStyle().height > line * 1.5f);
        });
    }
    // The class is switched both ways, so a new error also clears the frame left on a field by an
    // earlier one.
    if (_emailWrap != nullptr) _emailWrap->EnableInClassList("input-wrap-error", scope == ErrorScope::Email || scope == ErrorScope::Both);
    if (_passwordWrap != nullptr)
        _passwordWrap->EnableInClassList("input-wrap-error", scope == ErrorScope::Password || scope == ErrorScope::Both);
    if (_errorBanner != nullptr) _errorBanner->EnableInClassList("notification-info", scope == ErrorScope::Info);
}

// The banner is hidden through its class and the label keeps its old text, which the next
// ShowError overwrites.
void LoginScreenController::HideError() {
    if (_errorBanner != nullptr) {
        _errorBanner->AddToClassList("error-hidden");
        _errorBanner->RemoveFromClassList("notification-info");
    }
    if (_formStack != nullptr) _formStack->RemoveFromClassList("form-lifted");
    if (_emailWrap != nullptr) _emailWrap->RemoveFromClassList("input-wrap-error");
    if (_passwordWrap != nullptr) _passwordWrap->RemoveFromClassList("input-wrap-error");
}

// ---- onboarding ----

void LoginScreenController::CloseOnboarding() {
    // Saved at once rather than left for later, so the overlay stays closed at the next start even
    // if the app ends abruptly.
    engine::PlayerPrefs::SetInt(OnboardSeenKey, 1);
    engine::PlayerPrefs::Save();
    if (_onbOverlay != nullptr) _onbOverlay->RemoveFromClassList("is-open");
}

// The "is-open" class is the state itself; no separate flag has to be kept in step with it.
bool LoginScreenController::OverlayOpen() const { return _onbOverlay != nullptr && _onbOverlay->ClassListContains("is-open"); }

std::size_t LoginScreenController::onbFrameCount() const {
    const auto& frames = _onbFrames[static_cast<std::size_t>(_onbPage)];
    return frames ? frames->size() : 0;
}

const std::vector<std::shared_ptr<engine::Texture2D>>& LoginScreenController::LoadOnbFrames(int page) {
    // A page's frames are loaded on first use and kept. An empty list also counts as loaded, so a
    // page whose art is missing is not searched for again.
    auto& slot = _onbFrames[static_cast<std::size_t>(page)];
    if (slot) return *slot;
    slot = std::make_unique<std::vector<std::shared_ptr<engine::Texture2D>>>();
    const ArtClip& clip = OnbArtClips[static_cast<std::size_t>(page)];
    // Files are numbered from 1 with three digits, so k = 7 on the second page asks for
    // "upload/upload_007". Frames that fail to load are skipped, and the list can be shorter than
    // clip.count.
    for (int k = 1; k <= clip.count; ++k) {
        char number[16];
        std::snprintf(number, sizeof number, "%03d", k);
        if (auto sprite = ui::UiResources::LoadSprite(std::string(clip.folder) + "/" + clip.prefix + number))
            slot->push_back(std::move(sprite));
    }
    return *slot;
}

// Serves both the current body and the neighbour body, so a page looks the same before and after
// the swap at the end of a slide. With no frames the previous background stays.
void LoginScreenController::FillPage(int page, ui::VisualElement* art, ui::Label* title, ui::Label* para) {
    const auto& frames = LoadOnbFrames(page);
    if (art != nullptr && !frames.empty()) SetBackground(art, frames.front().get());
    const OnbPageText& text = OnbPages[static_cast<std::size_t>(page)];
    if (title != nullptr) title->SetText(LocalizedOr(text.titleKey, text.titleFb));
    if (para != nullptr) para->SetText(std::string(OnbLineHeight) + LocalizedOr(text.bodyKey, text.bodyFb));
}

void LoginScreenController::ApplyOnbPage(int index) {
    // The dot list sets the page count once SetupUI has filled it; PageCount covers the time
    // before. With five pages, -1 is clamped to 0 and 7 to 4.
    const int pages = static_cast<int>(_onbDots.size()) > 0 ? static_cast<int>(_onbDots.size()) : PageCount;
    index = index < 0 ? 0 : index > pages - 1 ? pages - 1 : index;
    _onbPage = index;
    _onbFrameIndex = 0;
    _onbFrameTimer = 0.0f;
    FillPage(index, _onbArt, _onbTitle, _onbPara);
    for (std::size_t i = 0; i < _onbDots.size(); ++i)
        if (_onbDots[i] != nullptr) _onbDots[i]->EnableInClassList("onb-dot-on", static_cast<int>(i) == index);
    if (_onbPrev != nullptr) {
        // Hidden visibility keeps the button's place in the layout, so the rest of the row does
        // not shift on the first page.
        _onbPrev->style().Set(ui::Property::Visibility, ui::StyleValue(index == 0 ? ui::Visibility::Hidden : ui::Visibility::Visible));
        _onbPrev->SetText(LocalizedOr("prev", "Prev"));
    }
    if (_onbNext != nullptr)
        _onbNext->SetText(index == pages - 1 ? LocalizedOr("finish", "Let's Go") : LocalizedOr("next", "Next"));
}

void LoginScreenController::Update() {
    if (_onbArt == nullptr || !OverlayOpen()) return;
    const auto& slot = _onbFrames[static_cast<std::size_t>(_onbPage)];
    if (!slot || slot->empty()) return;
    _onbFrameTimer += engine::Time::deltaTime();
    const ArtClip& clip = OnbArtClips[static_cast<std::size_t>(_onbPage)];
    // At most one frame is advanced per update, and the timer restarts from zero, so a clip does
    // not run faster than its rate. At 25 frames per second the threshold is 0.04 s; with updates
    // every 0.0167 s it is reached on the third one.
    if (_onbFrameTimer >= 1.0f / static_cast<float>(clip.fps)) {
        _onbFrameTimer = 0.0f;
        // Wraps at the number of frames actually loaded rather than clip.count, which keeps the
        // index inside the list when some are missing.
        _onbFrameIndex = (_onbFrameIndex + 1) % static_cast<int>(slot->size());
        SetBackground(_onbArt, (*slot)[static_cast<std::size_t>(_onbFrameIndex)].get());
    }
}

void LoginScreenController::ShowOnbNeighbor(int index, float base) {
    if (_onbBody2 == nullptr) return;
    // Remembered so that ResetOnbBody can send the neighbour back to the side it came from.
    _onbNeighborBase = base;
    SetDisplayed(_onbBody2, true);
    // This runs for each pointer move of a drag, so texts and art are set only when the neighbour
    // is a different page.
    if (index != _onbNeighborPage) {
        _onbNeighborPage = index;
        FillPage(index, _onbArt2, _onbTitle2, _onbPara2);
    }
}

void LoginScreenController::HideOnbNeighbor() {
    SetDisplayed(_onbBody2, false);
    // -1 means no neighbour is prepared. The next ShowOnbNeighbor then fills the body afresh, and
    // TurnOnbPage does not mistake it for one already in place.
    _onbNeighborPage = -1;
}

void LoginScreenController::SetOnbBodyTransition(bool enabled) {
    for (ui::VisualElement* body : {_onbBody, _onbBody2}) {
        if (body == nullptr) continue;
        // Enabling removes the inline value so that the stylesheet's duration applies again;
        // disabling sets an inline zero so that moves take effect at once.
        if (enabled)
            body->style().Reset(ui::Property::TransitionDuration);
        else
            body->style().Set(ui::Property::TransitionDuration, ui::StyleValue(0.0f));
    }
}

void LoginScreenController::ResetOnbBody() {
    SetTranslateX(_onbBody, 0.0f);
    if (_onbBody != nullptr) _onbBody->style().Set(ui::Property::Opacity, ui::StyleValue(1.0f));
    // Without a neighbour only the current body has to return to zero. Otherwise the second body
    // slides back out too, and is hidden 200 ms later unless a newer turn or press has raised the
    // token.
    if (_onbNeighborPage < 0) return;
    const int token = ++_onbTurnToken;
    SetTranslateX(_onbBody2, _onbNeighborBase);
    After(SlideDelayMs, [this, token] {
        if (token == _onbTurnToken) HideOnbNeighbor();
    });
}

void LoginScreenController::TurnOnbPage(int index, int dir) {
    const float width = _onbBody != nullptr ? _onbBody->resolvedStyle().width : 0.0f;
    // A width of 1 or less means there is no usable layout to slide across, so the page is
    // switched directly.
    if (_onbBody == nullptr || width <= 1.0f) {
        ApplyOnbPage(index);
        return;
    }
    const int token = ++_onbTurnToken;
    // The neighbour is already on screen after a swipe, so the slide goes on from where it stands.
    // A second click on Next during a slide also lands here, because _onbPage changes only when
    // the slide ends and the same page is asked for again.
    if (_onbNeighborPage == index) {
        SetOnbBodyTransition(true);
        SlideOnbPages(index, dir, width, token);
        return;
    }
    // The neighbour must jump to its starting side unanimated. The 16 ms wait lets that position
    // take effect before transitions return; otherwise it would not slide in from the edge.
    SetOnbBodyTransition(false);
    const float base = dir > 0 ? width : -width;
    ShowOnbNeighbor(index, base);
    SetTranslateX(_onbBody2, base);
    After(SettleDelayMs, [this, index, dir, width, token] {
        if (token != _onbTurnToken) return;
        SetOnbBodyTransition(true);
        SlideOnbPages(index, dir, width, token);
    });
}

void LoginScreenController::SlideOnbPages(int index, int dir, float width, int token) {
    // Both bodies move together: for dir = +1 and a width of 600, the current one goes from 0 to
    // -600 while the neighbour goes from 600 to 0.
    SetTranslateX(_onbBody, -static_cast<float>(dir) * width);
    SetTranslateX(_onbBody2, 0.0f);
    After(SlideDelayMs, [this, index, token] {
        if (token != _onbTurnToken) return;
        // Order matters here. With transitions off, the main body takes over the new page and
        // jumps to zero, where the neighbour already shows the same content, and the neighbour is
        // hidden only after that. With transitions on, the old body would visibly slide back.
        SetOnbBodyTransition(false);
        ApplyOnbPage(index);
        SetTranslateX(_onbBody, 0.0f);
        if (_onbBody != nullptr) _onbBody->style().Set(ui::Property::Opacity, ui::StyleValue(1.0f));
        HideOnbNeighbor();
        // Transitions return one short step later, so that the jump to zero is not animated.
        After(SettleDelayMs, [this, token] {
            if (token == _onbTurnToken) SetOnbBodyTransition(true);
        });
    });
}

void LoginScreenController::OnPointerDown(ui::Event& e) {
    _onbSwipeStart = e.position;
    _onbSwipePointer = e.pointerId;
    _onbSwipeFromButton = e.target != nullptr && e.target->SelfOrAncestor<ui::Button>() != nullptr;
    // A press on a button is left to that button's click and does not disturb a running slide.
    if (_onbSwipeFromButton) return;
    // Cancels waiting steps, including one that would turn transitions back on in the middle of
    // the drag. A slide cut off here has not changed _onbPage yet, so the drag starts from the old
    // page.
    ++_onbTurnToken;
    SetOnbBodyTransition(false);
    HideOnbNeighbor();
}

void LoginScreenController::OnPointerMove(ui::Event& e) {
    if (e.pointerId != _onbSwipePointer || _onbSwipeFromButton || _onbBody == nullptr) return;
    float dx = e.position.x - _onbSwipeStart.x;
    const int target = dx < 0.0f ? _onbPage + 1 : _onbPage - 1;
    // Beyond the first or last page there is nothing to reveal, so the body follows at a quarter
    // of the distance as resistance: 80 px of drag moves it by 20.
    if (target < 0 || target >= PageCount) {
        HideOnbNeighbor();
        dx *= 0.25f;
    } else if (const float width = _onbBody->resolvedStyle().width; width > 1.0f) {
        // The neighbour stays exactly one width away from the current body. At a width of 600 and
        // dx = -100 the current page sits at -100 and the next one at 500.
        const float base = target > _onbPage ? width : -width;
        ShowOnbNeighbor(target, base);
        SetTranslateX(_onbBody2, dx + base);
    }
    SetTranslateX(_onbBody, dx);
}

void LoginScreenController::OnPointerUp(ui::Event& e) {
    if (e.pointerId != _onbSwipePointer) return;
    // Ends the swipe, so later moves of this pointer are ignored until another press.
    _onbSwipePointer = -1;
    if (_onbSwipeFromButton) return;
    // The drag ran with transitions off; the slide or the spring-back that follows needs them on.
    SetOnbBodyTransition(true);
    const float dx = e.position.x - _onbSwipeStart.x;
    const float dy = e.position.y - _onbSwipeStart.y;
    // A turn needs at least 120 px sideways and 1.5 times as much horizontal as vertical travel.
    // With dx = -150, a dy of 90 gives a limit of 135 and turns the page; a dy of 110 gives 165
    // and the page springs back.
    if (std::fabs(dx) < OnbSwipeMinX || std::fabs(dx) < std::fabs(dy) * OnbSwipeMaxSlope) {
        ResetOnbBody();
    } else if (dx < 0.0f && _onbPage < PageCount - 1) {
        TurnOnbPage(_onbPage + 1, +1);
    } else if (dx > 0.0f && _onbPage > 0) {
        TurnOnbPage(_onbPage - 1, -1);
    } else {
        // Reached by a full swipe past the first or last page, where the body only has to return
        // from its damped offset.
        ResetOnbBody();
    }
}

}  // namespace Pelm::UIToolkitUI

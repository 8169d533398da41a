#pragma once
// The login scene's screen on its markup document (assets/ui/login.json): log in, register and ask for
// a password-recovery e-mail through the game backend, remember-me in the encrypted preferences, and
// the five-page onboarding overlay shown until it was closed once ("onboardingSeen" in the plain
// preferences). A login or registration that succeeds stores the remember-me choice and opens the main
// scene through the kept LoadingManager.
//
// Elements are found by name once at start; a missing one only skips what uses it. One account request
// is out at a time: while it is pending the inputs and the forgot button are disabled, and a reply that
// arrives after this component is gone does nothing. Texts come from the "New Table" string table of the
// selected locale and follow locale changes. Delayed steps (16 ms, 200 ms) run on the overlay's UI
// scheduler and are guarded by a turn token. Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/login_account.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/vector.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/element.hpp"

namespace engine {
class StringTable;
}

namespace Pelm::UIToolkitUI {

class LoginScreenController : public engine::Component {
public:
    enum class ErrorScope : int { None = 0, Email = 1, Password = 2, Both = 3, Info = 4 };

    struct ArtClip {
        const char* folder;
        const char* prefix;
        int count;
        int fps;
    };
    struct OnbPageText {
        const char* titleKey;
        const char* bodyKey;
        const char* titleFb;
        const char* bodyFb;
    };
    static constexpr int PageCount = 5;
    static const std::array<ArtClip, PageCount> OnbArtClips;
    static const std::array<OnbPageText, PageCount> OnbPages;

    static constexpr float OnbSwipeMinX = 120.0f;
    static constexpr float OnbSwipeMaxSlope = 1.5f;
    static constexpr const char* OnboardSeenKey = "onboardingSeen";
    static constexpr const char* OnbLineHeight = "<line-height=135%>";
    static constexpr const char* StringTableName = "New Table";
    static constexpr int SettleDelayMs = 16;
    static constexpr int SlideDelayMs = 200;

    static constexpr const char* KeyPassword = "password\r";
    static constexpr const char* KeySavePassword = "savepassword\r";
    static constexpr const char* KeyResetPassword = "resetpassword\r";
    static constexpr const char* KeyLogin = "login\r";
    static constexpr const char* KeyRegister = "register\r";
    static constexpr const char* KeyBrandTitle = "tolvane\r";
    static constexpr const char* KeyBrandSub = "markerless\r";
    static constexpr const char* KeyFooter = "quenbrook\r";

    engine::Ref<ui::UIDocument> document;  // unset: the document on this object

    LoginScreenController();
    ~LoginScreenController() override;

    void Start() override;
    void Update() override;
    void OnDestroy() override;

    void Login();
    void Register();
    void ForgotPassword();
    void CloseOnboarding();
    void BlockInput() { SetInteractiveEnabled(false); }
    void UnblockInput() { SetInteractiveEnabled(true); }
    void SetInteractiveEnabled(bool enabled);

    std::string Localized(std::string_view key) const;
    std::string LocalizedOr(std::string_view key, std::string_view fallback) const;
    static std::string HighlightProductName(std::string_view title);

    bool IsInputValid() const;
    bool IsEmailValid() const;
    void ShowError(std::string_view message, ErrorScope scope);
    void HideError();

    void ApplyOnbPage(int index);
    void TurnOnbPage(int index, int dir);
    void ApplyLocaleFont(std::string_view locale);

    int onbPage() const { return _onbPage; }
    int onbNeighborPage() const { return _onbNeighborPage; }
    int onbFrameIndex() const { return _onbFrameIndex; }
    bool requestPending() const { return _requests.pending(); }
    bool mainSceneRequested() const { return _requests.mainSceneRequested(); }
    // The current page's loaded art frames (empty before the page was shown).
    std::size_t onbFrameCount() const;

private:
    ui::CallbackKey Key(int slot) const { return {this, slot}; }
    void SetupUI();
    void ApplyLocalization();
    void AttachPlaceholder(ui::TextField* field, const std::string& text);
    void HandleLocaleChanged();
    void Unsubscribe();
    void FinishAccountSuccess();
    void ShowBackendError(int request, const backend::BackendError& error);
    void SetForgotEnabled(bool enabled);
    bool BeginAccountRequest();
    void After(int delayMs, std::function<void()> step);

    const std::vector<std::shared_ptr<engine::Texture2D>>& LoadOnbFrames(int page);
    void FillPage(int page, ui::VisualElement* art, ui::Label* title, ui::Label* para);
    void ShowOnbNeighbor(int index, float base);
    void HideOnbNeighbor();
    void SetOnbBodyTransition(bool enabled);
    void ResetOnbBody();
    void SlideOnbPages(int index, int dir, float width, int token);
    void OnPointerDown(ui::Event& e);
    void OnPointerMove(ui::Event& e);
    void OnPointerUp(ui::Event& e);
    bool OverlayOpen() const;

    std::shared_ptr<ui::VisualElement> _docRoot;
    ui::VisualElement* _root = nullptr;  // "login-root"
    const engine::StringTable* _stringTable = nullptr;
    ui::TextField* _emailField = nullptr;
    ui::TextField* _passwordField = nullptr;
    ui::Toggle* _rememberToggle = nullptr;
    ui::Button* _loginButton = nullptr;
    ui::Button* _registerButton = nullptr;
    ui::Button* _forgotButton = nullptr;
    ui::VisualElement* _formRow = nullptr;
    ui::VisualElement* _formStack = nullptr;
    ui::VisualElement* _emailWrap = nullptr;
    ui::VisualElement* _passwordWrap = nullptr;
    ui::VisualElement* _errorBanner = nullptr;
    ui::Label* _errorLabel = nullptr;
    ui::VisualElement* _checkboxVisual = nullptr;
    ui::VisualElement* _onbOverlay = nullptr;
    ui::VisualElement* _onbArt = nullptr;
    ui::VisualElement* _onbBody = nullptr;
    ui::Label* _onbTitle = nullptr;
    ui::Label* _onbPara = nullptr;
    ui::VisualElement* _onbArt2 = nullptr;
    ui::VisualElement* _onbBody2 = nullptr;
    ui::Label* _onbTitle2 = nullptr;
    ui::Label* _onbPara2 = nullptr;
    ui::Button* _onbPrev = nullptr;
    ui::Button* _onbNext = nullptr;
    std::vector<ui::VisualElement*> _onbDots;

    int _onbPage = 0;
    int _onbNeighborPage = -1;
    float _onbNeighborBase = 0.0f;
    int _onbTurnToken = 0;
    engine::Vector2 _onbSwipeStart{};
    int _onbSwipePointer = -1;
    bool _onbSwipeFromButton = false;
    std::array<std::unique_ptr<std::vector<std::shared_ptr<engine::Texture2D>>>, PageCount> _onbFrames;
    int _onbFrameIndex = 0;
    float _onbFrameTimer = 0.0f;

    Account::RequestGuard _requests;
    std::shared_ptr<char> _life = std::make_shared<char>();
    engine::EventToken _localeToken;
};

}  // namespace Pelm::UIToolkitUI

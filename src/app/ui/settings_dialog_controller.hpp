#pragma once
// The main scene's modal settings dialog on a markup document (assets/ui/settings.json): on opening it
// takes a copy of the manager's settings record and shows it in switches and text fields on three tabs
// (capture, transport, licences). Every edit goes into the copy only, through character filters and
// range checks; "confirm" hands the copy to the manager (only the outputs whose switch, address, port
// or subject changed are restarted), "cancel", a screen turn or a presentation change throws it away.
//
// Switches are plain elements: on exactly while they carry "is-checked"; a click flips the class.
// A text field whose text fails its check keeps the text it shows and leaves the copy unchanged; it
// carries "is-invalid" until a text passes or the values are loaded again, and "confirm" is disabled
// while any field carries it, so a refused value can never look applied.
// The NDI switch shows the record's choice; while that is on and the stream did not start it carries
// "is-unavailable", and confirming starts it again.
//
// Numbers: whole numbers and the metres text are read in the invariant form (ASCII digits, "." as the
// decimal point); a number too large for its type fails its check, it never wraps. Roundings are half to
// even; the metres text is written with exactly two decimals.
//
// Showing, hiding and turning are OverlayDialog's (below). Elements are looked up by name at each enable;
// a missing one skips what needs it. Main thread only.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ip_settings.hpp"
#include "app/ui/main_hud_controller.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/screen.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/element.hpp"

class TolvaneManager;

namespace Pelm::UIToolkitUI {

// The preview presenter's published turn (degrees) and its change event (kept apart from the presenter's
// header, which brings the older canvas UI).
namespace DialogOverlay {
int PresentationDelta();
engine::EventToken SubscribePresentationDelta(std::function<void(int)> handler);
void UnsubscribePresentationDelta(engine::EventToken token);
}  // namespace DialogOverlay

// What both dialogs share: a document whose element "overlay" is the dialog, hidden by display none and
// the class "closed"; the 16 ms reveal and the 260 ms hide (the later of an open and a close wins); the
// turn with the presentation (at 90 or 270 over a root of W x H the overlay is H x W at
// ((W - H) / 2, (H - W) / 2)), "narrow" while taller than wide, "touch" on a mobile platform, "lang-ja"
// for a Japanese locale; and closing on a screen turn (checked every 120 ms) or a presentation change.
// Scheduled steps and the tree's handlers never call back once the component is gone.
class OverlayDialog : public engine::Component, public HudDialog {
public:
    static constexpr int RevealDelayMs = 16;
    static constexpr int HideDelayMs = 260;
    static constexpr int NarrowDelayMs = 16;
    static constexpr int RotationCheckMs = 120;

    engine::Ref<ui::UIDocument> document;        // unset: the document on this object
    engine::Ref<TolvaneManager> tolvaneManager;  // unset: found by type when needed

    ~OverlayDialog() override;
    void OnDisable() override;
    void OnDestroy() override;

    virtual void Close() = 0;
    // The overlay is displayed (display set to shown) and does not carry "closed".
    bool IsOpen() const;
    void ApplyPresentationDelta(int delta);
    void ApplyPresentationTransform();
    void UpdateNarrow();
    void CheckRotation();
    virtual void ApplyLocaleFont(std::string_view locale);

    int presentationDelta() const { return _presentationDelta; }
    ui::VisualElement* overlay() const { return _overlay; }
    ui::VisualElement* root() const { return _root; }

protected:
    // Slots below this are the dialog's own.
    static constexpr int kBaseSlot = 64;
    ui::CallbackKey Key(int slot) const { return {this, slot}; }
    TolvaneManager* Manager();
    // Takes the document's root (pointer input passes through it) and "overlay"; false without a root.
    bool BindDocument();
    // After the dialog's own wiring: touch class, geometry handlers, the current turn and orientation, the
    // turn check, closed, and the presentation and locale subscriptions (each removed first).
    void BindOverlay();
    // Turned as the presentation is now, displayed, and "closed" removed 16 ms later.
    void ShowOverlay();
    // "closed" at once, display none 260 ms later.
    void HideOverlay();
    void ForgetOverlay();
    static void SetDisplayed(ui::VisualElement* element, bool shown);

    std::shared_ptr<ui::VisualElement> _docRoot;  // held: the element handles stay valid
    ui::VisualElement* _root = nullptr;
    ui::VisualElement* _overlay = nullptr;
    int _presentationDelta = 0;

private:
    void RemoveSubscriptions();
    void ScheduleStep(int delayMs, void (OverlayDialog::*step)());
    void RevealStep();
    void HideStep();
    template <class F>
    std::function<void()> Guarded(F f);

    engine::ScreenOrientation _screenOrientation = engine::ScreenOrientation::Portrait;
    std::uint64_t _transitionSerial = 0;  // bumped by every show and hide: stale steps do nothing
    ui::Schedule _rotationItem;
    std::shared_ptr<char> _life = std::make_shared<char>();  // held weakly by scheduled steps
    engine::EventToken _presentationToken;
    engine::EventToken _localeToken;
};

class SettingsDialogController : public OverlayDialog {
public:
    using IPSettings = TolvaneManagerIPSettings;

    struct LocalizedElement {
        std::string_view element;
        std::string_view key;
    };
    static constexpr std::string_view StringTableName = "New Table";
    static constexpr std::array<LocalizedElement, 22> LocalizedElements = {{
        {"settingsTitle", "settingsTitle"},
        {"tabCaptureLabel", "tabcapture"},
        {"tabCaptureGhost", "tabcapture"},
        {"tabTransportLabel", "tabstream"},
        {"tabTransportGhost", "tabstream"},
        {"tabLicensesLabel", "tablicenses"},
        {"tabLicensesGhost", "tablicenses"},
        {"showVideoLabel", "showvideo"},
        {"mirrorLabel", "mirror"},
        {"fullBodyLabel", "fullbody"},
        {"fullBodyHint", "FullBody.NeedIOS16"},
        {"qeshFaceCapLabel", "QeshFaceCap"},
        {"eyeOutLabel", "RightEyeOutMax"},
        {"eyeDownLabel", "RightEyeDownMax"},
        {"ipLabel", "ip"},
        {"syncUELabel", "syncue"},
        {"ndiLabel", "ndioutput"},
        {"inzoiLabel", "zoi"},
        {"steamVRModeLabel", "Main.Settings.SteamVRMode"},
        {"realHeightLabel", "Main.Settings.RealHeight"},
        {"cancel", "cancel"},
        {"confirm", "confirm"},
    }};
    static constexpr std::array<std::string_view, 2> SteamVRModeKeys = {"Main.SteamVR.Mode.Virtual",
                                                                       "Main.SteamVR.Mode.Hybrid"};
    static constexpr std::array<std::string_view, 2> SteamVRModeFallbacks = {"虚拟", "混合"};
    // Text fields that carry "is-placeholder" while empty, in this order.
    static constexpr std::array<std::string_view, 11> PlaceholderFields = {
        "eyeOut", "eyeDown", "ip", "portUnity", "portUE", "portLLPlugin",
        "portLLF", "llfSubject", "ndiName", "portSteamVR", "portOSCTracker"};
    static constexpr std::string_view FullBodyHintText = "（iOS 16 以上）";
    static constexpr std::string_view DefaultNdiName = "Pelm";
    static constexpr std::string_view LicensesResource = "ThirdPartyNotices";
    static constexpr std::string_view LicensesSectionSeparator = "\n++++++\n";
    static constexpr std::string_view LicensesChunkSeparator = "\n\n\n";
    static constexpr std::size_t LicensesChunkLimit = 6000;  // UTF-16 code units
    static constexpr float MetersPerInch = 0.0254f;
    static constexpr int EyeLimitMax = 90;
    static constexpr int PortMin = 1;
    static constexpr int PortMax = 65534;
    static constexpr float DropdownGap = 8.0f;

    SettingsDialogController();
    ~SettingsDialogController() override;

    void OnEnable() override;
    void OnDestroy() override;

    // ---- opening, closing, confirming ----
    void Open() override;
    // Also closes the mode list and drops the copy.
    void Close() override;
    // Applies the copy through the manager's setters (only what changed), saves it and closes.
    void Confirm();

    // ---- fields ----
    void SetTab(int index);
    void LoadValues();
    static IPSettings Clone(const IPSettings& settings);
    // A whole number from 1 to 65534 is stored into `assign` (true); anything else leaves it (false).
    static bool ParsePort(std::string_view text, std::int32_t& assign);
    // Four decimal parts 0..255 separated by dots, no leading zero (a lone 0 is allowed).
    static bool IsIp(std::string_view text);
    // A whole number from 0 to 90 (invariant digits only), or none.
    static std::optional<int> ParseEyeLimit(std::string_view text);
    // The metres field's cleaning: digits and at most one ".", at most two digits after it.
    static std::string CleanMetersText(std::string_view text);
    // Metres text -> height: above 0 and finite, else 0.
    static float ParseMeters(std::string_view text);
    // Feet and inches texts (digits; unparsable counts 0) -> height in metres, 0 when not above 0.
    static float HeightFromImperial(std::string_view feet, std::string_view inches);
    // "F2" text of a height above 0, else "".
    static std::string HeightMetersText(float meters);
    // Whole inches of a height (halves to even), or 0 when not above 0 or beyond an int.
    static int HeightTotalInches(float meters);

    // ---- mode list, licences, localisation, presentation ----
    void OpenSteamVRModeDropdown();
    void CloseDropdown();
    int SteamVRModeIndex() const;
    void UpdateSteamVRModeText();
    void ShowHeightMeters();
    void ShowHeightImperial();
    void RefreshPlaceholders();
    void ApplyLocalization();
    // "lang-ja", then the localised texts.
    void ApplyLocaleFont(std::string_view locale) override;
    void BuildLicensesPage(ui::VisualElement& container);
    // The key's text in "New Table" (trailing CR and LF removed), or `fallback`.
    static std::string Localize(std::string_view key, std::string_view fallback);

    // ---- state, for tests ----
    const std::optional<IPSettings>& temp() const { return _temp; }
    bool tempFps60() const { return _tempFps60; }
    ui::VisualElement* dropdownPopup() const { return _dropdownPopup.get(); }
    // A field of the document carries "is-invalid".
    bool AnyFieldInvalid() const;

private:
    struct Switch {
        std::string_view name;
        std::int32_t IPSettings::*field;  // null: handled by hand
        ui::VisualElement* element = nullptr;
    };
    struct NumberField {
        std::string_view name;
        ui::TextField* element = nullptr;
    };

    void ForgetElements();
    ui::VisualElement* Find(std::string_view name) const;
    void WireSwitch(ui::VisualElement* element, int slot, void (SettingsDialogController::*handler)(bool));
    void WireRecordSwitch(Switch& s, int slot);
    static void SetSwitch(ui::VisualElement* element, bool on);
    static bool GetSwitch(const ui::VisualElement* element);
    void WireField(ui::TextField* field, int slot, void (SettingsDialogController::*check)(ui::TextField&));
    void ConfigureNumeric(ui::TextField* field, bool allowDot);
    void OnFieldChanged(ui::TextField& field, bool (*allowed)(char),
                        void (SettingsDialogController::*check)(ui::TextField&));
    void MarkField(ui::TextField& field, bool valid);
    void UpdateConfirmEnabled();
    void UpdateNdiAvailability();
    void CheckEyeOut(ui::TextField& field);
    void CheckEyeDown(ui::TextField& field);
    void CheckIp(ui::TextField& field);
    void CheckPort(ui::TextField& field);
    void CheckSubject(ui::TextField& field);
    void CheckNdiName(ui::TextField& field);
    void OnMetersChanged(ui::TextField& field);
    void OnImperialChanged(ui::TextField& field);
    void SetFieldText(ui::TextField* field, std::string_view text);
    void OnShowVideo(bool on);
    void OnMirror(bool on);
    void OnFullBody(bool on);
    void OnFps60(bool on);

    // Elements.
    ui::ScrollView* _formScroll = nullptr;
    std::vector<Switch> _switches;
    ui::VisualElement* _showVideo = nullptr;
    ui::VisualElement* _mirror = nullptr;
    ui::VisualElement* _fullBody = nullptr;
    ui::VisualElement* _fullBodyRow = nullptr;
    ui::VisualElement* _qeshFaceCapRow = nullptr;
    ui::VisualElement* _fps60 = nullptr;
    ui::VisualElement* _fps60Row = nullptr;
    ui::TextField* _eyeOut = nullptr;
    ui::TextField* _eyeDown = nullptr;
    ui::TextField* _ip = nullptr;
    std::array<NumberField, 6> _ports{{{"portUnity"}, {"portUE"}, {"portLLPlugin"}, {"portLLF"}, {"portSteamVR"},
                                       {"portOSCTracker"}}};
    ui::TextField* _llfSubject = nullptr;
    ui::TextField* _ndiName = nullptr;
    ui::VisualElement* _steamVRMode = nullptr;
    ui::TextElement* _steamVRModeText = nullptr;
    ui::TextField* _heightMeters = nullptr;
    ui::TextField* _heightFeet = nullptr;
    ui::TextField* _heightInches = nullptr;
    std::array<ui::VisualElement*, 3> _tabs{};
    std::array<ui::VisualElement*, 3> _pages{};
    ui::VisualElement* _licensesText = nullptr;
    ui::VisualElement* _cancel = nullptr;
    ui::VisualElement* _confirm = nullptr;
    std::vector<ui::TextField*> _checkedFields;  // fields whose refusal marks "is-invalid"
    std::shared_ptr<ui::VisualElement> _dropdownCatcher;
    std::shared_ptr<ui::VisualElement> _dropdownPopup;

    // State.
    std::optional<IPSettings> _temp;
    bool _tempFps60 = false;
    std::string _scratch;
};

}  // namespace Pelm::UIToolkitUI

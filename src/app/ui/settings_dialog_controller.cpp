/*
 * Runs a settings dialog laid over a UI document, split into a shared overlay part and the
 * settings form itself. Enabling looks up the elements and registers their callbacks. Opening
 * copies the manager's settings into a working record, _temp, and fills the fields from it; every
 * edit then changes that record. Confirming compares the record with the live settings, calls the
 * manager's setters for what differs, saves the record and closes. Closing drops the record, which
 * turns most handlers into no-ops. Showing and hiding go through the "closed" class and delayed
 * steps, with a serial number that makes outdated steps do nothing.
 */
#include "app/ui/settings_dialog_controller.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "app/tolvane_manager.hpp"
#include "output/external_sender.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/localization.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/ui/ui_resources.hpp"

namespace Pelm::UIToolkitUI {
namespace {

// Numbers that tell this dialog's callbacks apart once passed through Key.
// OverlayDialog::OnDestroy unregisters 0 to kBaseSlot + 1, so each value here has to stay below
// kBaseSlot. Tabs take 9 to 11 and switches start at 12, of which 13 are used. Fields start at 28
// and need 14 slots at most: three for height and eleven for the checked fields.
enum Slot : int {
    kSlotCancel = 1,
    kSlotConfirm,
    kSlotSteamVRMode,
    kSlotHeightMetersBlur,
    kSlotHeightFeetBlur,
    kSlotHeightInchesBlur,
    kSlotDropdownCatcher,
    kSlotDropdownItem,
    kSlotTab0,  // three tabs
    kSlotSwitch0 = kSlotTab0 + 3,  // up to 16 switches
    kSlotField0 = kSlotSwitch0 + 16,
};

// Compares plain bytes, independent of the locale. Every byte of a multi-byte UTF-8 character lies
// outside '0' to '9', so filtering a text byte by byte drops such a character whole and never
// leaves half of it behind.
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigitOrDot(char c) { return IsAsciiDigit(c) || c == '.'; }

// A whole number in the invariant form (optional "-", ASCII digits), the whole text; none when it does
// not parse or does not fit an int32.
std::optional<std::int32_t> ParseWhole(std::string_view text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // "12a" parses as 12 but stops at the "a", so ptr != end rejects it. "3000000000" is too large
    // for an int32 and comes back with an error code instead of a wrapped value.
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// Used for localised strings: line breaks at the end go, those at the start and inside the text
// stay.
std::string_view TrimTrailingLineBreaks(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Only '\n' needs handling, because BuildLicensesPage has already reduced each "\r\n" to "\n"
// before it cuts the text into sections.
std::string_view TrimLineFeeds(std::string_view s) {
    while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return s;
}

// White space at either end: ASCII blanks, no-break space and ideographic space.
std::string_view TrimWhite(std::string_view s) {
    // Both helpers return the byte length of one blank at their end of the text, or 0 when there
    // is none, which ends the loops below.
    auto leading = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        const char c = t.front();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
        if (t.starts_with("\xC2\xA0")) return 2;
        if (t.starts_with("\xE3\x80\x80")) return 3;
        return 0;
    };
    auto trailing = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        const char c = t.back();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
        // The whole sequence is compared, not just the last byte: "à" is C3 A0 in UTF-8 and also
        // ends in A0, and cutting on that byte alone would break it.
        if (t.ends_with("\xC2\xA0")) return 2;
        if (t.ends_with("\xE3\x80\x80")) return 3;
        return 0;
    };
    for (std::size_t n; (n = leading(s)) != 0;) s.remove_prefix(n);
    for (std::size_t n; (n = trailing(s)) != 0;) s.remove_suffix(n);
    return s;
}

// Length in UTF-16 code units of UTF-8 text (a four-byte sequence is a surrogate pair).
std::size_t Utf16Length(std::string_view s) {
    std::size_t n = 0;
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        // Continuation bytes (10xxxxxx) add nothing, so each character counts at its lead byte.
        // "é" has two bytes and counts 1; an emoji of four bytes has a lead byte of at least F0
        // and counts 2.
        if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
    }
    return n;
}

}  // namespace

// ---- the shared overlay ---------------------------------------------------------------------------

OverlayDialog::~OverlayDialog() { RemoveSubscriptions(); }

TolvaneManager* OverlayDialog::Manager() {
    // Searches on first use and again on each later call until a manager is found. Methods that
    // read tolvaneManager directly do not search, so they have to cope with null.
    if (!tolvaneManager) tolvaneManager = engine::Ref<TolvaneManager>(engine::Object::FindObjectOfType<TolvaneManager>());
    return tolvaneManager.get();
}

// Writes the inline display style, which IsOpen reads back. A null element is ignored, so callers
// can pass the result of a lookup unchecked.
void OverlayDialog::SetDisplayed(ui::VisualElement* element, bool shown) {
    if (element != nullptr) element->style().Set(ui::Property::Display, shown ? ui::Display::Flex : ui::Display::None);
}

// Wraps a member function for the scheduler, which may still run it after this component is
// destroyed. The closure holds only a weak reference to _life; OnDestroy resets _life, and from
// then on the call does nothing and does not touch `this`.
template <class F>
std::function<void()> OverlayDialog::Guarded(F f) {
    return [this, f, life = std::weak_ptr<char>(_life)] {
        if (!life.expired()) (this->*f)();
    };
}

bool OverlayDialog::BindDocument() {
    // Clears the previous binding first, so a failed bind leaves _root and _overlay null, the
    // state the other methods test for.
    ForgetOverlay();
    ui::UIDocument* doc = document ? document.get() : GetComponent<ui::UIDocument>();
    ui::VisualElement* docRoot = doc != nullptr ? doc->rootVisualElement() : nullptr;
    if (docRoot == nullptr) return false;
    _docRoot = docRoot->self();
    _root = docRoot;
    // The root spans the panel above the display: only the overlay, while shown, takes pointer input.
    _root->SetPickingMode(ui::PickingMode::Ignore);
    // The result may be null. Binding still counts as successful then, and the methods that work
    // on the overlay return early.
    _overlay = _root->Q("overlay");
    return true;
}

// Expects BindDocument to have succeeded. Derived dialogs call it after finding their own
// elements, because the locale step at the end may already write texts into them.
void OverlayDialog::BindOverlay() {
    if (_overlay != nullptr) {
        _overlay->EnableInClassList("touch", engine::Application::isMobilePlatform());
        _overlay->RegisterCallback(ui::EventType::GeometryChanged, Key(kBaseSlot),
                                   [this](ui::Event&) { UpdateNarrow(); });
    }
    if (_root != nullptr)
        _root->RegisterCallback(ui::EventType::GeometryChanged, Key(kBaseSlot + 1),
                                [this](ui::Event&) { ApplyPresentationTransform(); });
    _presentationDelta = DialogOverlay::PresentationDelta();
    _screenOrientation = engine::Screen::orientation();
    if (_overlay != nullptr) {
        // Polls the screen orientation every RotationCheckMs for as long as the item is active;
        // ForgetOverlay pauses it.
        _rotationItem = _overlay->schedule().Execute(Guarded(&OverlayDialog::CheckRotation));
        _rotationItem.StartingIn(0).Every(RotationCheckMs);
        // Starts hidden in both senses: not displayed, and classed "closed". ShowOverlay undoes
        // the first at once and the second after a delay.
        SetDisplayed(_overlay, false);
        _overlay->AddToClassList("closed");
    }
    // Drops the subscriptions of an earlier enable before making new ones, otherwise each further
    // enable would add one more handler for the same event.
    RemoveSubscriptions();
    _presentationToken = DialogOverlay::SubscribePresentationDelta([this](int delta) { ApplyPresentationDelta(delta); });
    _localeToken = engine::Localization::SelectedLocaleChanged().Add(
        [this] { ApplyLocaleFont(engine::Localization::SelectedLocale()); });
    // The subscription reports only later changes, so the current locale is applied once by hand.
    ApplyLocaleFont(engine::Localization::SelectedLocale());
}

void OverlayDialog::ForgetOverlay() {
    // The item is paused before its handle is dropped; afterwards there would be nothing left here
    // to stop the polling with.
    _rotationItem.Pause();
    _rotationItem = {};
    _root = _overlay = nullptr;
    _docRoot.reset();
}

// Runs when binding, disabling, destroying and in the destructor, so it has to bear repetition:
// the tokens are emptied after use, and a second call cannot hand an old token back.
void OverlayDialog::RemoveSubscriptions() {
    DialogOverlay::UnsubscribePresentationDelta(_presentationToken);
    _presentationToken = {};
    engine::Localization::SelectedLocaleChanged().Remove(_localeToken);
    _localeToken = {};
}

void OverlayDialog::OnDisable() { RemoveSubscriptions(); }

void OverlayDialog::OnDestroy() {
    RemoveSubscriptions();
    // The tree may outlive this component: nothing in it may call back here.
    if (_root != nullptr)
        _root->ForEachDepthFirst([this](ui::VisualElement& e) {
            // Goes through each event type this class and the settings dialog register for, with
            // every slot up to the two geometry callbacks at kBaseSlot and kBaseSlot + 1. A
            // callback for a further event type has to be added to this list, or it stays in the
            // tree with a dangling `this`.
            for (auto t : {ui::EventType::Click, ui::EventType::Change, ui::EventType::Blur,
                           ui::EventType::GeometryChanged, ui::EventType::PointerDown})
                for (int s = 0; s < kBaseSlot + 2; ++s) e.UnregisterCallback(t, Key(s));  // own slots and these
        });
    // From here on the delayed steps and guarded callbacks still queued in the scheduler find
    // their weak reference expired and return.
    _life.reset();
    ForgetOverlay();
}

// Open means revealed, not merely displayed: the overlay still carries "closed" between
// ShowOverlay and RevealStep, and has it again as soon as HideOverlay starts, so the result is
// false in both phases.
bool OverlayDialog::IsOpen() const {
    if (_overlay == nullptr || _overlay->ClassListContains("closed")) return false;
    const auto& s = _overlay->style();
    // An inline value wins, since SetDisplayed writes there; only without one does the overlay's
    // own displayed state decide.
    if (s.IsSet(ui::Property::Display))
        return s.Get(ui::Property::Display).keyword == static_cast<int>(ui::Display::Flex);
    return _overlay->displayed();
}

// Runs a step after a delay unless another one has been scheduled meanwhile. If a show takes
// serial 1 and a hide takes serial 2 before the delay is over, the reveal step finds 1 != 2 and
// does nothing, so it cannot reopen a dialog that is being closed. Needs a non-null _overlay.
void OverlayDialog::ScheduleStep(int delayMs, void (OverlayDialog::*step)()) {
    const std::uint64_t serial = ++_transitionSerial;
    _overlay->schedule()
        .Execute([this, serial, step, life = std::weak_ptr<char>(_life)] {
            if (!life.expired() && serial == _transitionSerial) (this->*step)();
        })
        .StartingIn(delayMs);
}

void OverlayDialog::RevealStep() {
    if (_overlay != nullptr) _overlay->RemoveFromClassList("closed");
}

void OverlayDialog::HideStep() {
    // Taking the overlay out of display waits until HideDelayMs has passed, and happens only if
    // "closed" is still set at that point.
    if (_overlay != nullptr && _overlay->ClassListContains("closed")) SetDisplayed(_overlay, false);
}

void OverlayDialog::ShowOverlay() {
    if (_overlay == nullptr) return;
    // The delta is read afresh because it may have changed while no subscription was active.
    // Rotation, size and the "narrow" class are set before the overlay is displayed.
    _presentationDelta = DialogOverlay::PresentationDelta();
    ApplyPresentationTransform();
    UpdateNarrow();
    SetDisplayed(_overlay, true);
    // The overlay is displayed while still classed "closed"; the class comes off only
    // RevealDelayMs later, so the closed look is in place before the change to the open one.
    ScheduleStep(RevealDelayMs, &OverlayDialog::RevealStep);
}

void OverlayDialog::HideOverlay() {
    if (_overlay == nullptr) return;
    // The class goes on at once, so IsOpen is false from here and a rotation during the delay does
    // not start a second close.
    _overlay->AddToClassList("closed");
    ScheduleStep(HideDelayMs, &OverlayDialog::HideStep);
}

void OverlayDialog::ApplyPresentationDelta(int delta) {
    // Compared before the field is overwritten. The transform is applied even when the delta is
    // the same, but only a real change closes an open dialog.
    const bool changed = delta != _presentationDelta;
    _presentationDelta = delta;
    ApplyPresentationTransform();
    if (changed && IsOpen()) Close();
}

// Rotates the overlay about its centre so that it still covers the root. For a quarter turn the
// sides are swapped and the box shifted: with a root of 1080 x 1920 it becomes 1920 x 1080 at left
// (1080 - 1920) / 2 = -420 and top (1920 - 1080) / 2 = 420. Its centre is then (540, 960), the
// centre of the root, and once rotated it fills the root exactly.
void OverlayDialog::ApplyPresentationTransform() {
    if (_overlay == nullptr) return;
    auto& s = _overlay->style();
    s.Set(ui::Property::Rotate, static_cast<float>(_presentationDelta));
    const float w = _root != nullptr ? _root->layout().width : 0.0f;
    const float h = _root != nullptr ? _root->layout().height : 0.0f;
    // Before the first layout the root's size is 0 and the plain branch applies; the root's
    // GeometryChanged callback runs this method again once there is a size.
    if ((_presentationDelta == 90 || _presentationDelta == 270) && w > 0.0f && h > 0.0f) {
        s.Set(ui::Property::Width, ui::Length::Px(h));
        s.Set(ui::Property::Height, ui::Length::Px(w));
        s.Set(ui::Property::Left, ui::Length::Px((w - h) * 0.5f));
        s.Set(ui::Property::Top, ui::Length::Px((h - w) * 0.5f));
        // Right and bottom are released, since left, top, width and height already fix the box;
        // the other branch does the reverse and pins all four edges to 0.
        s.Set(ui::Property::Right, ui::Length::Auto());
        s.Set(ui::Property::Bottom, ui::Length::Auto());
    } else {
        s.Reset(ui::Property::Width);
        s.Reset(ui::Property::Height);
        for (auto p : {ui::Property::Left, ui::Property::Top, ui::Property::Right, ui::Property::Bottom})
            s.Set(p, ui::Length::Px(0.0f));
    }
    // UpdateNarrow reads the resolved size, which reflects the styles set above only after a
    // layout, hence the delayed run.
    _overlay->schedule().Execute(Guarded(&OverlayDialog::UpdateNarrow)).StartingIn(NarrowDelayMs);
}

void OverlayDialog::UpdateNarrow() {
    if (_overlay == nullptr) return;
    const auto& r = _overlay->resolvedStyle();
    // Compares the overlay's own box, before rotation. A portrait root turned by 90 degrees gives
    // a wide box and is not narrow; a square is not narrow either.
    _overlay->EnableInClassList("narrow", r.width < r.height);
}

void OverlayDialog::CheckRotation() {
    const engine::ScreenOrientation now = engine::Screen::orientation();
    if (now == _screenOrientation) return;
    // Stored before closing, so each turn of the screen is handled once, whether or not the dialog
    // is open.
    _screenOrientation = now;
    if (IsOpen()) Close();
}

void OverlayDialog::ApplyLocaleFont(std::string_view locale) {
    // Only the first two letters count, in either case, so "ja", "JA" and "ja-JP" all match.
    const bool ja = locale.size() >= 2 && (locale[0] == 'j' || locale[0] == 'J') && (locale[1] == 'a' || locale[1] == 'A');
    if (_overlay != nullptr) _overlay->EnableInClassList("lang-ja", ja);
}

// ---- settings dialog --------------------------------------------------------------------------------

SettingsDialogController::SettingsDialogController() = default;
SettingsDialogController::~SettingsDialogController() = default;

ui::VisualElement* SettingsDialogController::Find(std::string_view name) const {
    return _root != nullptr ? _root->Q(name) : nullptr;
}

void SettingsDialogController::ForgetElements() {
    // Detaches an open mode list from the tree before the pointers go. The working record is not
    // touched here; OnEnable and Close reset it.
    CloseDropdown();
    _formScroll = nullptr;
    _switches.clear();
    _showVideo = _mirror = _fullBody = _fullBodyRow = _qeshFaceCapRow = _fps60 = _fps60Row = nullptr;
    _eyeOut = _eyeDown = _ip = _llfSubject = _ndiName = nullptr;
    // Only the element pointers are cleared: the names in _ports are needed for the lookup at the
    // next enable.
    for (auto& p : _ports) p.element = nullptr;
    _steamVRMode = nullptr;
    _steamVRModeText = nullptr;
    _heightMeters = _heightFeet = _heightInches = nullptr;
    _tabs = {};
    _pages = {};
    _licensesText = _cancel = _confirm = nullptr;
    _checkedFields.clear();
}

// ---- enable --------------------------------------------------------------------------------------

void SettingsDialogController::OnEnable() {
    ForgetElements();
    _temp.reset();
    if (!BindDocument()) return;

    // 1. Overlay (bound above) and scroll view.
    _formScroll = _root->Q<ui::ScrollView>("form-scroll");
    if (_formScroll != nullptr) _formScroll->SetTouchScrollBehavior(ui::TouchScrollBehavior::Clamped);

    // 2. Switches and rows.
    _showVideo = Find("showVideo");
    // Elements that are not found stay null, and the helpers for displaying, wiring and switching
    // skip null.
    _mirror = Find("mirror");
    _fullBody = Find("fullBody");
    _fullBodyRow = Find("fullBodyRow");
    _qeshFaceCapRow = Find("qeshFaceCapRow");
    _fps60 = Find("fps60");
    _fps60Row = Find("fps60Row");
    // Two different cases: where full body is not supported the whole row disappears; where it is
    // supported but not available the row stays, disabled and with a hint.
    if (_fullBodyRow != nullptr && !TolvaneManager::FullBodySupported()) SetDisplayed(_fullBodyRow, false);
    // The lookup for "fullBodyHint" keeps a second enable on the same tree from inserting the
    // label twice.
    if (_fullBody != nullptr && !TolvaneManager::FullBodyAvailable() && Find("fullBodyHint") == nullptr) {
        auto hint = std::make_shared<ui::Label>("fullBodyHint", std::string(FullBodyHintText));
        hint->AddToClassList("settings-row-hint");
        hint->SetPickingMode(ui::PickingMode::Ignore);
        if (ui::VisualElement* parent = _fullBody->parent())
            parent->Insert(static_cast<std::size_t>(_fullBody->IndexInParent() + 1), std::move(hint));
        if (_fullBodyRow != nullptr) {
            _fullBodyRow->AddToClassList("is-unavailable");
            _fullBodyRow->SetEnabled(false);
        }
    }
    const bool android = engine::Application::platform() == engine::RuntimePlatform::Android;
    SetDisplayed(_qeshFaceCapRow, android);
    SetDisplayed(_fps60Row, android);

    // 3. Fields, the other switches, the mode button and the height fields.
    _eyeOut = _root->Q<ui::TextField>("eyeOut");
    _eyeDown = _root->Q<ui::TextField>("eyeDown");
    _ip = _root->Q<ui::TextField>("ip");
    // Order matters in _ports: CheckPort and LoadValues match its entries to the record's port
    // fields by index.
    for (auto& p : _ports) p.element = _root->Q<ui::TextField>(p.name);
    _llfSubject = _root->Q<ui::TextField>("llfSubject");
    _ndiName = _root->Q<ui::TextField>("ndiName");
    _steamVRMode = Find("steamVRMode");
    _steamVRModeText = _root->Q<ui::TextElement>("steamVRModeText");
    if (_steamVRMode != nullptr)
        _steamVRMode->RegisterCallback(ui::EventType::Click, Key(kSlotSteamVRMode),
                                       [this](ui::Event&) { OpenSteamVRModeDropdown(); });
    _heightMeters = _root->Q<ui::TextField>("heightMeters");
    _heightFeet = _root->Q<ui::TextField>("heightFeet");
    _heightInches = _root->Q<ui::TextField>("heightInches");
    // Runs on through the height fields and the checked fields below, so no two fields share a
    // slot. Missing height fields use no number, whereas a missing checked field does.
    int slot = kSlotField0;
    if (_heightMeters != nullptr) {
        _heightMeters->SetKeyboardType(ui::KeyboardType::NumbersAndPunctuation);
        _heightMeters->RegisterCallback(ui::EventType::Change, Key(slot++),
                                        [this](ui::Event& e) { OnMetersChanged(*static_cast<ui::TextField*>(e.target)); });
        // On leaving the field the stored height is written back in its normal form: "1.7" becomes
        // "1.70". Doing this on each keystroke would change the text under the user's cursor.
        _heightMeters->RegisterCallback(ui::EventType::Blur, Key(kSlotHeightMetersBlur),
                                        [this](ui::Event&) { ShowHeightMeters(); });
    }
    for (auto [field, blurSlot] : {std::pair{_heightFeet, kSlotHeightFeetBlur}, std::pair{_heightInches, kSlotHeightInchesBlur}}) {
        if (field == nullptr) continue;
        field->SetKeyboardType(ui::KeyboardType::NumberPad);
        field->RegisterCallback(ui::EventType::Change, Key(slot++),
                                [this](ui::Event& e) { OnImperialChanged(*static_cast<ui::TextField*>(e.target)); });
        // Leaving the field carries surplus inches over: 5 ft 14 in is 74 inches in total and is
        // shown as 6 ft 2 in.
        field->RegisterCallback(ui::EventType::Blur, Key(blurSlot), [this](ui::Event&) { ShowHeightImperial(); });
    }

    // 4. Tabs, pages and the licences text.
    static constexpr std::array<std::string_view, 3> kTabs = {"tabCapture", "tabTransport", "tabLicenses"};
    static constexpr std::array<std::string_view, 3> kPages = {"page-capture", "page-transport", "page-licenses"};
    for (int i = 0; i < 3; ++i) {
        _tabs[i] = Find(kTabs[i]);
        _pages[i] = Find(kPages[i]);
        if (_tabs[i] != nullptr)
            _tabs[i]->RegisterCallback(ui::EventType::Click, Key(kSlotTab0 + i), [this, i](ui::Event&) { SetTab(i); });
    }
    _licensesText = Find("licensesText");
    if (_licensesText != nullptr) BuildLicensesPage(*_licensesText);

    // 5. and 6. Filters, checks and switches.
    ConfigureNumeric(_eyeOut, false);
    ConfigureNumeric(_eyeDown, false);
    for (auto& p : _ports) ConfigureNumeric(p.element, false);
    if (_ip != nullptr) _ip->SetKeyboardType(ui::KeyboardType::NumbersAndPunctuation);
    // WireField picks the character filter by comparing its argument with _ip, _llfSubject and
    // _ndiName, so these must be looked up before the first call.
    WireField(_eyeOut, slot++, &SettingsDialogController::CheckEyeOut);
    WireField(_eyeDown, slot++, &SettingsDialogController::CheckEyeDown);
    WireField(_ip, slot++, &SettingsDialogController::CheckIp);
    for (auto& p : _ports) WireField(p.element, slot++, &SettingsDialogController::CheckPort);
    WireField(_llfSubject, slot++, &SettingsDialogController::CheckSubject);
    WireField(_ndiName, slot++, &SettingsDialogController::CheckNdiName);

    int switchSlot = kSlotSwitch0;
    WireSwitch(_showVideo, switchSlot++, &SettingsDialogController::OnShowVideo);
    WireSwitch(_mirror, switchSlot++, &SettingsDialogController::OnMirror);
    WireSwitch(_fullBody, switchSlot++, &SettingsDialogController::OnFullBody);
    WireSwitch(_fps60, switchSlot++, &SettingsDialogController::OnFps60);
    // Each entry ties an element name to the int32 in the record that its switch sets to 0 or 1.
    // These switches need no handler of their own; the four above do, because they store their
    // state differently.
    _switches = {
        {"qeshFaceCap", &IPSettings::qeshFaceCap},   {"inzoi", &IPSettings::inZOI},
        {"syncUnity", &IPSettings::syncUnity},       {"syncUE", &IPSettings::syncUE},
        {"syncLLF", &IPSettings::syncLiveLink},      {"syncLLPlugin", &IPSettings::syncLLPlugin},
        {"syncNDI", &IPSettings::ndi},               {"syncSteamVR", &IPSettings::syncSteamVR},
        {"syncOSCTracker", &IPSettings::syncOSCTracker},
    };
    for (auto& s : _switches) {
        s.element = Find(s.name);
        // The callback captures the element and the member pointer by value, not the Switch entry,
        // so clearing or refilling _switches leaves no reference into the vector.
        WireRecordSwitch(s, switchSlot++);
    }

    // 7. Placeholders, cancel and confirm.
    RefreshPlaceholders();
    _cancel = Find("cancel");
    _confirm = Find("confirm");
    if (_cancel != nullptr)
        _cancel->RegisterCallback(ui::EventType::Click, Key(kSlotCancel), [this](ui::Event&) { Close(); });
    if (_confirm != nullptr)
        _confirm->RegisterCallback(ui::EventType::Click, Key(kSlotConfirm), [this](ui::Event& e) {
            if (e.currentTarget != nullptr && e.currentTarget->enabledInHierarchy()) Confirm();
        });

    // 8. to 11. Touch class, geometry, turning, closed, subscriptions and the locale.
    BindOverlay();
}

void SettingsDialogController::OnDestroy() {
    // The base goes first: it walks the tree to unregister callbacks, and an open mode list has to
    // be still attached to be reached. ForgetElements would detach it.
    OverlayDialog::OnDestroy();
    ForgetElements();
}

// ---- switches and fields -------------------------------------------------------------------------

void SettingsDialogController::SetSwitch(ui::VisualElement* element, bool on) {
    if (element != nullptr) element->EnableInClassList("is-checked", on);
}

bool SettingsDialogController::GetSwitch(const ui::VisualElement* element) {
    // The "is-checked" class is the switch's state; there is no separate flag. A missing element
    // reads as off.
    return element != nullptr && element->ClassListContains("is-checked");
}

void SettingsDialogController::WireSwitch(ui::VisualElement* element, int slot,
                                          void (SettingsDialogController::*handler)(bool)) {
    if (element == nullptr) return;
    element->RegisterCallback(ui::EventType::Click, Key(slot), [this, element, handler](ui::Event&) {
        // Toggled first, so that the handler receives the new state rather than the one before the
        // click.
        element->ToggleInClassList("is-checked");
        (this->*handler)(GetSwitch(element));
    });
}

void SettingsDialogController::WireRecordSwitch(Switch& s, int slot) {
    if (s.element == nullptr) return;
    ui::VisualElement* element = s.element;
    const auto field = s.field;
    element->RegisterCallback(ui::EventType::Click, Key(slot), [this, element, field](ui::Event&) {
        element->ToggleInClassList("is-checked");
        // Without a working record the click changes only the look; the next LoadValues sets the
        // switch from the record again.
        if (_temp) (*_temp).*field = GetSwitch(element) ? 1 : 0;
        UpdateNdiAvailability();
    });
}

void SettingsDialogController::UpdateNdiAvailability() {
    ui::VisualElement* ndi = nullptr;
    for (const auto& s : _switches)
        if (s.field == &IPSettings::ndi) ndi = s.element;
    if (ndi == nullptr) return;
    TolvaneManager* m = tolvaneManager.get();
    ndi->EnableInClassList("is-unavailable", _temp && _temp->ndi == 1 && m != nullptr && !m->syncNdi);
}

void SettingsDialogController::OnShowVideo(bool on) {
    // Inverted on purpose of the record's meaning: background 0 is the state in which the video is
    // shown, matching the test in LoadValues.
    if (_temp) _temp->background = on ? 0 : 1;
}
void SettingsDialogController::OnMirror(bool on) {
    if (_temp) _temp->flipped = on ? 1 : 0;
}
void SettingsDialogController::OnFullBody(bool on) {
    if (_temp) _temp->fullbody = on ? 1 : 0;
}
// The frame rate is not part of the settings record, so it waits in its own field until Confirm
// compares it with the manager's value.
void SettingsDialogController::OnFps60(bool on) { _tempFps60 = on; }

void SettingsDialogController::ConfigureNumeric(ui::TextField* field, bool allowDot) {
    if (field == nullptr) return;
    field->SetKeyboardType(allowDot ? ui::KeyboardType::NumbersAndPunctuation : ui::KeyboardType::NumberPad);
}

void SettingsDialogController::WireField(ui::TextField* field, int slot,
                                         void (SettingsDialogController::*check)(ui::TextField&)) {
    if (field == nullptr) return;
    // No filter (null) for the two name fields, digits and dots for the address, digits alone for
    // the rest.
    bool (*allowed)(char) = nullptr;
    if (field == _ip)
        allowed = &IsDigitOrDot;
    else if (field != _llfSubject && field != _ndiName)
        allowed = &IsAsciiDigit;
    // Membership here is what lets a field block the confirm button. The height fields are not
    // wired through this method, so an unusable height counts as 0 and does not block.
    _checkedFields.push_back(field);
    field->RegisterCallback(ui::EventType::Change, Key(slot), [this, allowed, check](ui::Event& e) {
        OnFieldChanged(*static_cast<ui::TextField*>(e.target), allowed, check);
    });
}

void SettingsDialogController::OnFieldChanged(ui::TextField& field, bool (*allowed)(char),
                                              void (SettingsDialogController::*check)(ui::TextField&)) {
    if (allowed != nullptr && !field.value().empty()) {
        _scratch.clear();
        for (const char c : field.value())
            if (allowed(c)) _scratch.push_back(c);
        // Written back without a notification, otherwise the corrected text would raise another
        // Change event and run this handler again. "39x5" ends up as "395".
        if (_scratch != field.value()) field.SetValueWithoutNotify(_scratch);
    }
    // The check reads the text the field shows after filtering.
    if (_temp) (this->*check)(field);
    field.EnableInClassList("is-placeholder", field.value().empty());
}

void SettingsDialogController::MarkField(ui::TextField& field, bool valid) {
    // Every check ends here, so the confirm button follows the marks after each edit.
    field.EnableInClassList("is-invalid", !valid);
    UpdateConfirmEnabled();
}

bool SettingsDialogController::AnyFieldInvalid() const {
    for (const ui::TextField* f : _checkedFields)
        if (f->ClassListContains("is-invalid")) return true;
    return false;
}

void SettingsDialogController::UpdateConfirmEnabled() {
    if (_confirm == nullptr) return;
    const bool enabled = !AnyFieldInvalid();
    _confirm->SetEnabled(enabled);
    _confirm->EnableInClassList("is-disabled", !enabled);
}

// Like the other checks it dereferences _temp, which OnFieldChanged has tested. An invalid text
// marks the field and leaves the last valid value in the record.
void SettingsDialogController::CheckEyeOut(ui::TextField& field) {
    const auto v = ParseEyeLimit(field.value());
    if (v) _temp->righteyeoutmax = static_cast<float>(*v);
    MarkField(field, v.has_value());
}

void SettingsDialogController::CheckEyeDown(ui::TextField& field) {
    const auto v = ParseEyeLimit(field.value());
    if (v) _temp->righteyedownmax = static_cast<float>(*v);
    MarkField(field, v.has_value());
}

void SettingsDialogController::CheckIp(ui::TextField& field) {
    const bool ok = IsIp(field.value());
    if (ok) _temp->ip = field.value();
    MarkField(field, ok);
}

void SettingsDialogController::CheckPort(ui::TextField& field) {
    // Has to list the members in the same order as _ports, and LoadValues builds its array of
    // ports in that order too. Reordering one of the three alone would store a port under the
    // wrong output.
    static constexpr std::array<std::int32_t IPSettings::*, 6> kFields = {
        &IPSettings::port,        &IPSettings::portUE,      &IPSettings::portLLPlugin,
        &IPSettings::portLiveLink, &IPSettings::portSteamVR, &IPSettings::portOSCTracker};
    for (std::size_t i = 0; i < _ports.size(); ++i) {
        if (_ports[i].element != &field) continue;
        MarkField(field, ParsePort(field.value(), (*_temp).*kFields[i]));
        return;
    }
}

void SettingsDialogController::CheckSubject(ui::TextField& field) {
    const bool ok = !field.value().empty();
    if (ok) _temp->llfsubject = field.value();
    MarkField(field, ok);
}

void SettingsDialogController::CheckNdiName(ui::TextField& field) {
    // The record receives the trimmed name while the field keeps what was typed, so a name of
    // blanks alone is invalid and outer blanks vanish the next time the dialog loads.
    const std::string_view trimmed = TrimWhite(field.value());
    const bool ok = !trimmed.empty();
    if (ok) _temp->ndiName.assign(trimmed);
    MarkField(field, ok);
}

std::optional<int> SettingsDialogController::ParseEyeLimit(std::string_view text) {
    const auto v = ParseWhole(text);
    if (!v || *v < 0 || *v > EyeLimitMax) return std::nullopt;
    return *v;
}

bool SettingsDialogController::ParsePort(std::string_view text, std::int32_t& assign) {
    const auto v = ParseWhole(text);
    // Both limits are inclusive. On failure `assign` keeps its value, which lets CheckPort pass
    // the record's field directly.
    if (!v || *v < PortMin || *v > PortMax) return false;
    assign = *v;
    return true;
}

// Accepts exactly four decimal parts from 0 to 255, separated by dots. "0" is valid but "01" is
// not, because of the leading zero. "1.2.3." fails on the empty fourth part, and "1.2.3.4." on the
// dot after the fourth.
bool SettingsDialogController::IsIp(std::string_view text) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        while (i < text.size() && IsAsciiDigit(text[i])) ++i;
        const std::size_t len = i - start;
        // The limit of three digits also keeps the sum below at 999 or less, so it cannot
        // overflow.
        if (len == 0 || len > 3 || (len > 1 && text[start] == '0')) return false;
        int value = 0;
        for (std::size_t k = start; k < i; ++k) value = value * 10 + (text[k] - '0');
        if (value > 255) return false;
        ++parts;
        if (i == text.size()) return parts == 4;
        if (text[i] != '.' || parts == 4) return false;
        ++i;
    }
}

// ---- height ----------------------------------------------------------------------------------------

std::string SettingsDialogController::CleanMetersText(std::string_view text) {
    // Keeps digits, the first dot and two decimals after it. "1.7.55" becomes "1.75": the second
    // dot is skipped and the last 5 would be a third decimal.
    std::string out;
    bool dot = false;
    int decimals = 0;
    for (const char c : text) {
        if (c == '.') {
            if (dot) continue;
            dot = true;
            out.push_back(c);
        } else if (IsAsciiDigit(c)) {
            if (dot && decimals >= 2) continue;
            if (dot) ++decimals;
            out.push_back(c);
        }
    }
    return out;
}

float SettingsDialogController::ParseMeters(std::string_view text) {
    float value = 0.0f;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    // 0 stands for "no height" throughout: empty, unparsable, non-finite and non-positive input
    // all give it, and HeightMetersText turns it back into an empty field.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) || !(value > 0.0f)) return 0.0f;
    return value;
}

float SettingsDialogController::HeightFromImperial(std::string_view feet, std::string_view inches) {
    // An empty or unparsable part counts as 0, so 5 feet with the inches left blank is 60 inches.
    const std::int64_t f = ParseWhole(feet).value_or(0);
    const std::int64_t in = ParseWhole(inches).value_or(0);
    const std::int64_t total = in + 12 * f;  // both fit an int32: no overflow in 64 bits
    if (total <= 0) return 0.0f;
    return static_cast<float>(total) * MetersPerInch;
}

std::string SettingsDialogController::HeightMetersText(float meters) {
    if (!(meters > 0.0f) || !std::isfinite(meters)) return {};
    char buf[64];
    // to_chars ignores the locale, so the separator is a dot, as ParseMeters expects. The largest
    // float needs 39 digits plus ".00", which fits the buffer.
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, meters, std::chars_format::fixed, 2);
    if (ec != std::errc()) return {};
    return std::string(buf, ptr);
}

int SettingsDialogController::HeightTotalInches(float meters) {
    if (!(meters > 0.0f) || !std::isfinite(meters)) return 0;
    // Rounded to whole inches: 1.75 m is about 68.9 inches, so 69, which ShowHeightImperial splits
    // into 5 ft 9 in.
    const float n = engine::Mathf::Round(meters / MetersPerInch);
    // The upper limit is 2 to the power of 31, the first value an int cannot hold; converting it
    // would be undefined.
    if (!(n > 0.0f) || n >= 2147483648.0f) return 0;
    return static_cast<int>(n);
}

void SettingsDialogController::SetFieldText(ui::TextField* field, std::string_view text) {
    // Sets the text without a notification. With one, writing the feet after a change of metres
    // would raise a change that writes the metres again, and so on.
    if (field != nullptr && field->value() != text) field->SetValueWithoutNotify(text);
}

void SettingsDialogController::OnMetersChanged(ui::TextField& field) {
    const std::string cleaned = CleanMetersText(field.value());
    if (cleaned != field.value()) field.SetValueWithoutNotify(cleaned);
    if (!_temp) return;
    // The height lives only in metres in the record. The edited field is left as typed, and only
    // the fields of the other unit are rewritten from it.
    _temp->realHeight = ParseMeters(cleaned);
    ShowHeightImperial();
}

void SettingsDialogController::OnImperialChanged(ui::TextField& field) {
    _scratch.clear();
    for (const char c : field.value())
        if (IsAsciiDigit(c)) _scratch.push_back(c);
    if (_scratch != field.value()) field.SetValueWithoutNotify(_scratch);
    if (!_temp) return;
    // Feet and inches are always read together, whichever of the two was edited, because the
    // stored height is their sum.
    _temp->realHeight = HeightFromImperial(_heightFeet != nullptr ? std::string_view(_heightFeet->value()) : "",
                                           _heightInches != nullptr ? std::string_view(_heightInches->value()) : "");
    ShowHeightMeters();
}

void SettingsDialogController::ShowHeightMeters() {
    if (!_temp) return;
    SetFieldText(_heightMeters, HeightMetersText(_temp->realHeight));
}

void SettingsDialogController::ShowHeightImperial() {
    if (!_temp) return;
    const int n = HeightTotalInches(_temp->realHeight);
    SetFieldText(_heightFeet, n > 0 ? std::to_string(n / 12) : std::string());
    SetFieldText(_heightInches, n > 0 ? std::to_string(n % 12) : std::string());
}

// ---- values and tabs -------------------------------------------------------------------------------

SettingsDialogController::IPSettings SettingsDialogController::Clone(const IPSettings& settings) { return settings; }

// Fills the form from the working record, so Open must create that first. Mirroring and the frame
// rate come from the manager instead.
void SettingsDialogController::LoadValues() {
    if (!_temp) return;
    TolvaneManager* m = tolvaneManager.get();
    IPSettings& t = *_temp;
    SetSwitch(_showVideo, t.background == 0);
    SetSwitch(_mirror, m != nullptr && m->isHorizontallyFlipped);
    // Shown as off where full body is not available, but the record keeps its value, so merely
    // opening and confirming does not change the stored choice.
    SetSwitch(_fullBody, t.fullbody == 1 && TolvaneManager::FullBodyAvailable());
    _tempFps60 = TolvaneManager::AndroidHighFrameRate();
    SetSwitch(_fps60, _tempFps60);
    for (const auto& s : _switches) SetSwitch(s.element, t.*(s.field) == 1);
    UpdateNdiAvailability();
    UpdateSteamVRModeText();
    ShowHeightMeters();
    ShowHeightImperial();
    auto whole = [](float v) {
        // A non-finite value gives an empty field. Otherwise the value is rounded half to even
        // first (2.5 gives 2, 3.5 gives 4), so the format below has no fraction left to round.
        if (!std::isfinite(v)) return std::string();
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", engine::Mathf::RoundHalfEven(v, 0));
        return std::string(buf);
    };
    SetFieldText(_eyeOut, whole(t.righteyeoutmax));
    SetFieldText(_eyeDown, whole(t.righteyedownmax));
    SetFieldText(_ip, t.ip);
    // Same order as _ports and as kFields in CheckPort.
    const std::array<std::int32_t, 6> ports = {t.port, t.portUE, t.portLLPlugin, t.portLiveLink, t.portSteamVR,
                                               t.portOSCTracker};
    for (std::size_t i = 0; i < _ports.size(); ++i) SetFieldText(_ports[i].element, std::to_string(ports[i]));
    SetFieldText(_llfSubject, t.llfsubject);
    // A blank name is replaced in the record too, not only in the field, so Confirm sees it as a
    // changed name and saves the default.
    if (TrimWhite(t.ndiName).empty()) t.ndiName = DefaultNdiName;
    SetFieldText(_ndiName, t.ndiName);
    // The texts above were set without notification, so no check has run. Marks left from the
    // previous session have to be removed here, or they would keep the confirm button disabled.
    for (ui::TextField* f : _checkedFields) f->RemoveFromClassList("is-invalid");
    UpdateConfirmEnabled();
    RefreshPlaceholders();
}

void SettingsDialogController::SetTab(int index) {
    CloseDropdown();
    for (int i = 0; i < 3; ++i) {
        if (_tabs[i] != nullptr) _tabs[i]->EnableInClassList("is-active", i == index);
        if (_pages[i] != nullptr) _pages[i]->EnableInClassList("is-hidden", i != index);
    }
    // The pages share one scroll view, so the position reached on the previous page would
    // otherwise carry over to the new one.
    if (_formScroll != nullptr) _formScroll->SetScrollOffset({0.0f, 0.0f});
}

void SettingsDialogController::RefreshPlaceholders() {
    // Needed after texts have been set by code: without a Change event OnFieldChanged does not
    // update the class.
    if (_root == nullptr) return;
    for (std::string_view name : PlaceholderFields)
        if (auto* f = _root->Q<ui::TextField>(name)) f->EnableInClassList("is-placeholder", f->value().empty());
}

// ---- mode list -------------------------------------------------------------------------------------

int SettingsDialogController::SteamVRModeIndex() const {
    // Any stored value other than 1 maps to 0, so the result can index the key and fallback arrays
    // without a range check. Without a working record the live settings decide.
    if (_temp) return _temp->steamVRMode == 1 ? 1 : 0;
    const TolvaneManager* m = tolvaneManager.get();
    return m != nullptr && m->ipSettings && m->ipSettings->steamVRMode == 1 ? 1 : 0;
}

void SettingsDialogController::UpdateSteamVRModeText() {
    if (_steamVRModeText == nullptr) return;
    const int i = SteamVRModeIndex();
    _steamVRModeText->SetText(Localize(SteamVRModeKeys[i], SteamVRModeFallbacks[i]));
}

void SettingsDialogController::OpenSteamVRModeDropdown() {
    // Removes a list that is still open, so there is at most one catcher and one popup at a time.
    CloseDropdown();
    if (_overlay == nullptr || _steamVRMode == nullptr || !_temp) return;
    // The popup becomes a child of the overlay, so the button's rectangle is converted from its
    // own coordinates to the overlay's. This also holds while the overlay is rotated.
    const ui::model::Rect button = _steamVRMode->ChangeCoordinatesTo(
        *_overlay, ui::model::Rect{0.0f, 0.0f, _steamVRMode->layout().width, _steamVRMode->layout().height});

    _dropdownCatcher = std::make_shared<ui::VisualElement>();
    _dropdownCatcher->AddToClassList("settings-dropdown-catcher");
    auto& area = _dropdownCatcher->style();
    area.Set(ui::Property::Position, ui::Position::Absolute);
    area.Set(ui::Property::Left, ui::Length::Px(0.0f));
    area.Set(ui::Property::Top, ui::Length::Px(0.0f));
    area.Set(ui::Property::Width, ui::Length::Percent(100.0f));
    area.Set(ui::Property::Height, ui::Length::Percent(100.0f));
    _dropdownCatcher->RegisterCallback(ui::EventType::PointerDown, Key(kSlotDropdownCatcher),
                                       [this](ui::Event&) { CloseDropdown(); });
    // Added before the popup, so it lies beneath: a press on an item reaches the item, and a press
    // anywhere else on the overlay reaches the catcher and closes the list.
    _overlay->Add(_dropdownCatcher);

    _dropdownPopup = std::make_shared<ui::VisualElement>();
    _dropdownPopup->AddToClassList("settings-dropdown-popup");
    auto& s = _dropdownPopup->style();
    s.Set(ui::Property::Position, ui::Position::Absolute);
    s.Set(ui::Property::Left, ui::Length::Px(button.xMin()));
    s.Set(ui::Property::Top, ui::Length::Px(button.yMax() + DropdownGap));
    s.Set(ui::Property::Width, ui::Length::Px(button.width));
    const int current = SteamVRModeIndex();
    for (int i = 0; i < static_cast<int>(SteamVRModeKeys.size()); ++i) {
        auto item = std::make_shared<ui::Button>("", Localize(SteamVRModeKeys[i], SteamVRModeFallbacks[i]));
        item->AddToClassList("settings-dropdown-item");
        item->EnableInClassList("is-selected", i == current);
        // The item's index is the mode value stored in the record, so the order of SteamVRModeKeys
        // is part of the saved format. Closing comes last, since it drops this object's hold on
        // the popup that contains the item.
        item->clicked.Add(Key(kSlotDropdownItem), [this, i] {
            if (_temp) _temp->steamVRMode = i;
            UpdateSteamVRModeText();
            CloseDropdown();
        });
        _dropdownPopup->Add(std::move(item));
    }
    _overlay->Add(_dropdownPopup);
}

void SettingsDialogController::CloseDropdown() {
    // Can be called with no list open, which SetTab, Open, Close and ForgetElements rely on. The
    // elements leave the tree before the references to them are released.
    if (_dropdownCatcher) _dropdownCatcher->RemoveFromHierarchy();
    if (_dropdownPopup) _dropdownPopup->RemoveFromHierarchy();
    _dropdownCatcher.reset();
    _dropdownPopup.reset();
}

// ---- licences and localisation ---------------------------------------------------------------------

void SettingsDialogController::BuildLicensesPage(ui::VisualElement& container) {
    // Emptied first, as each enable builds the page again. If the text resource is missing the
    // page stays empty.
    container.Clear();
    const std::optional<std::string> resource = ui::UiResources::LoadText(LicensesResource);
    if (!resource) return;
    std::string text;
    text.reserve(resource->size());
    for (std::size_t i = 0; i < resource->size(); ++i) {
        // Skips the '\r' of each "\r\n", so the searches for separators and the trimming work on
        // plain line feeds. A lone '\r' is kept.
        if ((*resource)[i] == '\r' && i + 1 < resource->size() && (*resource)[i + 1] == '\n') continue;
        text.push_back((*resource)[i]);
    }
    ui::Label* last = nullptr;
    auto addChunk = [&](std::string_view chunk, bool continued) {
        auto label = std::make_shared<ui::Label>("", std::string(TrimLineFeeds(chunk)));
        label->AddToClassList("settings-licenses-section");
        label->SetPickingMode(ui::PickingMode::Ignore);
        if (continued) label->AddToClassList("is-continued");
        last = label.get();
        container.Add(std::move(label));
    };
    // The pieces below are views into `text`, which therefore must not change until the loop is
    // done; each label takes its own copy.
    std::string_view rest = text;
    while (true) {
        const std::size_t cut = rest.find(LicensesSectionSeparator);
        // With no further separator `cut` is npos, and substr then returns all that remains, which
        // is the last section. Empty sections get no label.
        const std::string_view section = TrimLineFeeds(rest.substr(0, cut));
        if (!section.empty()) {
            // A section within the limit becomes one label. A longer one is cut at every chunk
            // separator, not just where the limit falls, and a piece that is itself above the
            // limit is not cut further.
            if (Utf16Length(section) <= LicensesChunkLimit) {
                addChunk(section, false);
            } else {
                std::vector<std::string_view> pieces;
                std::string_view s = section;
                while (true) {
                    const std::size_t p = s.find(LicensesChunkSeparator);
                    if (!s.substr(0, p).empty()) pieces.push_back(s.substr(0, p));
                    if (p == std::string_view::npos) break;
                    s.remove_prefix(p + LicensesChunkSeparator.size());
                }
                // Each piece except the last is marked as continued: of three pieces, the first
                // two carry the class.
                for (std::size_t i = 0; i < pieces.size(); ++i) addChunk(pieces[i], i + 1 < pieces.size());
            }
        }
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + LicensesSectionSeparator.size());
    }
    if (last != nullptr) last->AddToClassList("is-last");
}

std::string SettingsDialogController::Localize(std::string_view key, std::string_view fallback) {
    // The fallback is used in three cases: no table, no entry for the key, or an entry that is
    // empty once its trailing line breaks are removed.
    const engine::StringTable* table = engine::Localization::GetTable(StringTableName);
    if (table != nullptr)
        if (const engine::StringTableEntry* entry = table->GetEntry(key)) {
            const std::string_view text = TrimTrailingLineBreaks(entry->localizedValue);
            if (!text.empty()) return std::string(text);
        }
    return std::string(fallback);
}

void SettingsDialogController::ApplyLocalization() {
    if (_root == nullptr) return;
    const engine::StringTable* table = engine::Localization::GetTable(StringTableName);
    if (table == nullptr) return;
    for (const auto& row : LocalizedElements) {
        const engine::StringTableEntry* entry = table->GetEntry(row.key);
        if (entry == nullptr) continue;
        const std::string_view text = TrimTrailingLineBreaks(entry->localizedValue);
        // A missing or empty translation leaves the element's present text in place instead of
        // blanking it.
        if (text.empty()) continue;
        if (auto* e = _root->Q<ui::TextElement>(row.element)) e->SetText(text);
    }
    // The mode text depends on the selected mode as well as on the locale, so it is set separately
    // from the table of fixed elements.
    UpdateSteamVRModeText();
}

void SettingsDialogController::ApplyLocaleFont(std::string_view locale) {
    OverlayDialog::ApplyLocaleFont(locale);
    ApplyLocalization();
}

// ---- open, close, confirm --------------------------------------------------------------------------

void SettingsDialogController::Open() {
    TolvaneManager* m = Manager();
    if (m == nullptr || _overlay == nullptr) return;
    // A copy, so that edits reach the manager only through Confirm. A manager without settings
    // yields the defaults. This has to precede LoadValues, which does nothing without a record.
    _temp = Clone(m->ipSettings ? *m->ipSettings : IPSettings{});
    CloseDropdown();
    LoadValues();
    SetTab(0);
    ShowOverlay();
}

void SettingsDialogController::Close() {
    if (_overlay == nullptr) return;
    CloseDropdown();
    // Discards the edits. While the overlay is fading out, handlers that test _temp no longer
    // change anything.
    _temp.reset();
    HideOverlay();
}

void SettingsDialogController::Confirm() {
    TolvaneManager* m = Manager();
    if (m == nullptr || !_temp) {
        Close();
        return;
    }
    // Both are copies: the comparisons below stay on the state before the first setter call,
    // whatever the setters do to the manager's own record.
    const IPSettings live = m->ipSettings ? *m->ipSettings : IPSettings{};
    const IPSettings copy = *_temp;
    auto on = [](std::int32_t v) { return v == 1; };
    const bool address = copy.ip != live.ip;
    const bool subject = copy.llfsubject != live.llfsubject;
    // Decides whether an output must be set again: when it is switched on or off, or when it is on
    // and its target changed. An output that stays on with its port going from 9000 to 9001 is
    // set; one that stays off is not, and its new port is only saved.
    auto output = [&](std::int32_t IPSettings::*sw, bool targetChanged) {
        return on(copy.*sw) != on(live.*sw) || (on(copy.*sw) && targetChanged);
    };

    if (copy.background != live.background) m->SetBackground(copy.background);
    if (copy.flipped != live.flipped) m->SetMirrored(copy.flipped == 1);
    if (output(&IPSettings::syncUnity, address || copy.port != live.port))
        m->SetSyncUnity(on(copy.syncUnity), copy.ip, copy.port);
    if (output(&IPSettings::syncUE, address || copy.portUE != live.portUE))
        m->SetSyncUE(on(copy.syncUE), copy.ip, copy.portUE);
    // The subject name is part of the target for this output and the next, so changing it alone
    // also sets them again while they are on.
    if (output(&IPSettings::syncLiveLink, address || subject || copy.portLiveLink != live.portLiveLink))
        m->SetSyncLiveLink(on(copy.syncLiveLink), copy.ip, copy.portLiveLink, copy.llfsubject);
    if (output(&IPSettings::syncLLPlugin, address || subject || copy.portLLPlugin != live.portLLPlugin))
        m->SetSyncLLPlugin(on(copy.syncLLPlugin), copy.ip, copy.portLLPlugin, copy.llfsubject);
    // Also when the stream is switched on but did not start: confirming retries it.
    if (output(&IPSettings::ndi, copy.ndiName != live.ndiName) || (on(copy.ndi) && !m->syncNdi))
        m->SetNdi(on(copy.ndi), copy.ndiName);
    if (output(&IPSettings::syncSteamVR, address || copy.portSteamVR != live.portSteamVR))
        m->SetSyncSteamVR(on(copy.syncSteamVR), copy.ip, copy.portSteamVR);
    if (output(&IPSettings::syncOSCTracker, address || copy.portOSCTracker != live.portOSCTracker))
        m->SetSyncOSCTracker(on(copy.syncOSCTracker), copy.ip, copy.portOSCTracker);
    if (copy.inZOI != live.inZOI) m->SetZOI(copy.inZOI == 1);
    if (copy.fullbody != live.fullbody) m->SetFullBody(copy.fullbody == 1);
    if (copy.qeshFaceCap != live.qeshFaceCap) m->SetQeshFaceCap(copy.qeshFaceCap == 1);
    if (engine::Application::platform() == engine::RuntimePlatform::Android &&
        _tempFps60 != TolvaneManager::AndroidHighFrameRate())
        m->SetAndroidHighFrameRate(_tempFps60);
    // The eye limits are written straight into the sender. Without a sender they are still saved
    // with the record below.
    if ((copy.righteyeoutmax != live.righteyeoutmax || copy.righteyedownmax != live.righteyedownmax) &&
        m->externalMotionSender) {
        m->externalMotionSender->RightEyeOutMax = copy.righteyeoutmax;
        m->externalMotionSender->RightEyeDownMax = copy.righteyedownmax;
    }
    // Saves the whole record, including values that have no setter call above, such as the height,
    // the SteamVR mode and the ports of outputs that are off.
    m->SaveSettings(copy);
    Close();
}

}  // namespace Pelm::UIToolkitUI

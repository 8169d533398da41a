/*
 * Drives the heads-up display over one UI document: enabling looks up the elements, hangs handlers
 * on them and starts two repeating ticks, and disabling takes the subscriptions back. The status
 * tick refreshes battery, camera banner, avatar icon and frame rates; the preview tick decides
 * whether the webcam card shows. Manager, loader and locale events feed the calibration layer and
 * the toast, while LateUpdate drops a dead preview texture and, on Android, watches model loading.
 * Element pointers belong to the current tree and may be null, so a rebuilt tree has to pass
 * through OnEnable again.
 */
#include "app/ui/main_hud_controller.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include "app/tolvane_manager.hpp"
#include "app/ui/drawn_elements.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/localization.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"
#include "platform/ui/panel.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"
#include "tracking/native_holistic_stats.hpp"
#include "tracking/pelm_amode_android_source.hpp"

namespace Pelm::UIToolkitUI {
namespace {

using ui::Length;
using ui::Property;
using ui::StyleValue;
using ui::VisualElement;

// Handler slots of this component (keys on elements and buttons).
enum Slot : int {
    // The button slots run from 1 to 6 without gaps because RemoveSubscriptions uses them as
    // indices into its name table: 1 is btnCalibrate, 6 is campermSettings.
    kSlotCalibrate = 1,
    kSlotLoadVrm,
    kSlotSettings,
    kSlotLogout,
    kSlotHelp,
    kSlotCamPermSettings,
    kSlotBoxGeometry,
    kSlotColumnGeometry,
    kSlotBannerGeometry,
    kSlotToastGeometry,
    kSlotRootGeometry,
    kSlotDocumentGeometry,
};

constexpr std::string_view kHidden = "is-hidden";
constexpr std::string_view kToastHidden = "toast-hidden";
constexpr std::string_view kPickHintHidden = "pick-hint-hidden";

bool SameLength(Length a, Length b) { return a.unit == b.unit && a.value == b.value; }
bool SameColor(engine::Color a, engine::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
// Compares the fields without knowing which of them the property uses; a difference in an unused
// one costs just an extra write. Floats are compared exactly, so a NaN never counts as the same.
bool SameValue(const StyleValue& a, const StyleValue& b) {
    return SameLength(a.length, b.length) && SameLength(a.length2, b.length2) && SameColor(a.color, b.color) &&
           a.number == b.number && a.number2 == b.number2 && a.keyword == b.keyword && a.image == b.image;
}

// Sets an inline value only when it differs, so unchanged ticks do not restyle the panel.
void Set(VisualElement* e, Property p, const StyleValue& v) {
    // Null is accepted, so callers can pass elements that the markup does not have.
    if (e == nullptr) return;
    ui::InlineStyle& s = e->style();
    if (s.IsSet(p) && SameValue(s.Get(p), v)) return;
    s.Set(p, v);
}
void Reset(VisualElement* e, Property p) {
    if (e != nullptr) e->style().Reset(p);
}
void SetDisplayed(VisualElement* e, bool shown) {
    Set(e, Property::Display, shown ? ui::Display::Flex : ui::Display::None);
}
// Displayed by the inline style when it sets display, else by the last computed style.
bool IsDisplayed(const VisualElement* e) {
    if (e == nullptr) return false;
    if (e->style().IsSet(Property::Display))
        return e->style().Get(Property::Display).keyword == static_cast<int>(ui::Display::Flex);
    return e->displayed();
}
void SetClass(VisualElement* e, std::string_view cls, bool on) {
    // Like Set, touches the class list only on a real change.
    if (e != nullptr && e->ClassListContains(cls) != on) e->EnableInClassList(cls, on);
}
// A single NaN would turn a whole layout sum into NaN, so such a part counts as 0.
float NanToZero(float v) { return std::isnan(v) ? 0.0f : v; }
bool StartsWithJa(std::string_view code) {
    // Only the first two letters count: "ja", "JA" and "ja-JP" match. The length test comes first
    // so that a shorter code is never indexed.
    return code.size() >= 2 && (code[0] == 'j' || code[0] == 'J') && (code[1] == 'a' || code[1] == 'A');
}
// Text without trailing carriage returns and line feeds.
std::string_view TrimLineEnds(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    // The result points into the caller's string and must not outlive it.
    return s;
}

}  // namespace

MainHudController::MainHudController() = default;
MainHudController::~MainHudController() = default;

TolvaneManager* MainHudController::Manager() const { return tolvaneManager.get(); }

// ---- enable and disable ---------------------------------------------------------------------------

void MainHudController::OnEnable() {
    // An assigned document wins over the one GetComponent finds.
    ui::UIDocument* doc = document.get();
    if (doc == nullptr) doc = GetComponent<ui::UIDocument>();
    VisualElement* docRoot = doc != nullptr ? doc->rootVisualElement() : nullptr;
    // No tree means nothing to wire, and the method leaves before it touches handles or
    // subscriptions.
    if (docRoot == nullptr) return;
    // 1. The root (a fresh tree after the document was rebuilt: every handle is looked up again).
    if (_docRoot.get() != docRoot) {
        // The old pointers belong to the old tree, as do the toast kind, the pill groups and the
        // card size that are cleared with them.
        ForgetElements();
        _docRoot = docRoot->self();
    }
    _root = docRoot->Q("hud-root");
    // The ticks and the layout classes hang on hud-root, so a document without it stays unwired.
    if (_root == nullptr) return;

    // 2. Status elements; the frame-rate pill on Android.
    _hudBox = docRoot->Q("hud-box");
    _batteryCap = docRoot->QClass("battery-cap");
    _batteryBolt = docRoot->Q("batteryBolt");
    _vrmIcon = docRoot->Q("vrmIcon");
    _batteryValue = docRoot->Q<ui::Label>("batteryValue");
    _batteryIcon = docRoot->Q("batteryIcon");
    _batteryFill = docRoot->Q("batteryFill");
    _batteryBadge = docRoot->Q("batteryBadge");
    // On a tree kept from an earlier enable this finds the existing pill again instead of adding a
    // second one.
    if (engine::Application::platform() == engine::RuntimePlatform::Android && _hudBox != nullptr) BuildFpsPill();

    // 3. Preview card, its geometry handlers, a texture already held.
    _toolColumn = docRoot->Q("tool-column");
    _previewCard = docRoot->Q("webcamPreview");
    _previewImage = docRoot->Q("webcamImage");
    if (_previewCard != nullptr) {
        // The flag is set together with the class, since UpdatePreviewVisible acts only when its
        // result differs from the flag.
        SetClass(_previewCard, kHidden, true);
        _previewShown = false;
    }
    // One handler serves the box, the tool column and the banner, as each of them changes the room
    // that PreviewScale measures.
    auto resize = [this](ui::Event&) { UpdatePreviewSize(); };
    if (_hudBox != nullptr) _hudBox->RegisterCallback(ui::EventType::GeometryChanged, Key(kSlotBoxGeometry), resize);
    if (_toolColumn != nullptr)
        _toolColumn->RegisterCallback(ui::EventType::GeometryChanged, Key(kSlotColumnGeometry), resize);
    // OnDisable keeps the texture, so a new enable, perhaps with a fresh image element, has to
    // apply it again.
    if (LivePreviewTexture() != nullptr) ApplyPreviewTexture();

    // 4. Calibration layer and the manager's countdown.
    _calibLayer = docRoot->Q("calibration-layer");
    _calibCount = docRoot->Q<ui::Label>("calibCount");
    _calibInfo = docRoot->Q<ui::Label>("calibInfo");
    // The old subscription is taken off the manager it was made on, which need not be the one
    // assigned now.
    if (TolvaneManager* old = _calibrationSubscribedTo.get()) old->CalibrationChanged.Remove(_calibrationToken);
    _calibrationToken = {};
    _calibrationSubscribedTo.reset();
    if (TolvaneManager* m = Manager()) {
        _calibrationToken = m->CalibrationChanged.Add([this] { UpdateCalibration(); });
        _calibrationSubscribedTo = tolvaneManager;
    }

    // 5. Locale.
    engine::Localization::SelectedLocaleChanged().Remove(_localeToken);
    _localeToken = engine::Localization::SelectedLocaleChanged().Add(
        [this] { OnLocaleChanged(engine::Localization::SelectedLocale()); });
    ApplyLocaleClass(engine::Localization::SelectedLocale());
    // The countdown may already be running when the display is enabled, so the layer is brought in
    // line at once.
    UpdateCalibration();

    // 6. Camera-permission banner.
    _campermWrap = docRoot->Q("campermWrap");
    SetClass(_campermWrap, kHidden, true);
    _campermBanner = docRoot->Q("campermBanner");
    if (_campermBanner != nullptr)
        _campermBanner->RegisterCallback(ui::EventType::GeometryChanged, Key(kSlotBannerGeometry), resize);
    WireButton("campermSettings", kSlotCamPermSettings, &MainHudController::OnCamPermSettingsClicked);

    // 7. Toast and pick hint; the avatar loader's phases.
    _toast = docRoot->Q("vrmToast");
    _toastWrap = docRoot->Q("toastWrap");
    _toastRoller = docRoot->Q("toastRoller");
    // Row 0 is the row at rest in view; row 1 is the one below it that ShowToast rolls in.
    for (int i = 0; i < 2; ++i) {
        static constexpr std::string_view kRow[2] = {"toastRow0", "toastRow1"};
        static constexpr std::string_view kText[2] = {"toastText0", "toastText1"};
        static constexpr std::string_view kSpinner[2] = {"toastSpinner0", "toastSpinner1"};
        static constexpr std::string_view kCheck[2] = {"toastCheck0", "toastCheck1"};
        static constexpr std::string_view kCross[2] = {"toastCross0", "toastCross1"};
        _rows[i] = {docRoot->Q(kRow[i]), docRoot->Q<ui::Label>(kText[i]), docRoot->Q<SpinnerArc>(kSpinner[i]),
                    docRoot->Q(kCheck[i]), docRoot->Q(kCross[i])};
    }
    _pickHint = docRoot->Q("pickHint");
    _pickHintText = docRoot->Q<ui::Label>("pickHintText");
    if (_toast != nullptr) {
        // Both are needed: the class gives the faded state, and display takes the toast out of the
        // layout.
        SetClass(_toast, kToastHidden, true);
        SetDisplayed(_toast, false);
        _toastKind.clear();
        // Measures again with the last text and family. This does not run in circles, because the
        // width is written only when it is off by more than half a pixel.
        _toast->RegisterCallback(ui::EventType::GeometryChanged, Key(kSlotToastGeometry),
                                 [this](ui::Event&) { EnsureToastTextWidth(_toastWidthText, _toastWidthFamily); });
    }
    if (_pickHint != nullptr) {
        SetClass(_pickHint, kPickHintHidden, true);
        SetDisplayed(_pickHint, false);
    }
    if (auto* old = _loadPhaseSubscribedTo.get()) old->LoadPhaseChanged.Remove(_loadPhaseToken);
    _loadPhaseToken = {};
    _loadPhaseSubscribedTo.reset();
    if (auto* loader = vrmAvatarLoader.get()) {
        // The optional string that comes with a phase is not used; the toast texts come from the
        // string table.
        _loadPhaseToken = loader->LoadPhaseChanged.Add(
            [this](NativeHolistic::VrmAvatarLoader::VrmLoadPhase phase, const std::optional<std::string>&) {
                OnVrmLoadPhase(static_cast<int>(phase));
            });
        _loadPhaseSubscribedTo = vrmAvatarLoader;
    }

    // 8. Tool buttons.
    WireButton("btnCalibrate", kSlotCalibrate, &MainHudController::OnCalibrateClicked);
    WireButton("btnLoadVrm", kSlotLoadVrm, &MainHudController::OnLoadVrmClicked);
    WireButton("btnSettings", kSlotSettings, &MainHudController::OnSettingsClicked);
    WireButton("btnLogout", kSlotLogout, &MainHudController::OnLogoutClicked);
    // The inline value shows the button whatever the style sheet says.
    SetDisplayed(docRoot->Q<ui::Button>("btnLogout"), true);
    WireButton("btnHelp", kSlotHelp, &MainHudController::OnHelpClicked);

    // 9. Ticks on the root's scheduler (the ones of an earlier enable end first).
    _statusItem.Pause();
    _previewItem.Pause();
    _statusItem = _root->schedule().Execute([this] { UpdateStatus(); });
    _statusItem.StartingIn(0).Every(StatusTickMs);
    _previewItem = _root->schedule().Execute([this] { UpdatePreviewVisible(); });
    _previewItem.StartingIn(0).Every(PreviewTickMs);

    // 10. - 12.
    BindPreviewSource();
    if (engine::Application::isMobilePlatform()) SetClass(_root, "touch", true);
    _root->RegisterCallback(ui::EventType::GeometryChanged, Key(kSlotRootGeometry), [this](ui::Event&) { UpdateNarrow(); });
    // Listens on the document root rather than on _root, because the turn computes _root's size
    // from the document's size.
    docRoot->RegisterCallback(ui::EventType::GeometryChanged, Key(kSlotDocumentGeometry),
                              [this](ui::Event&) { ApplyPresentationTransform(); });

    // 13. The presentation's turn.
    using Adapter = Tolvane::NativeHolisticSceneAdapter;
    Adapter::PresentationDeltaChanged.Remove(_presentationToken);
    _presentationToken = Adapter::PresentationDeltaChanged.Add([this](int delta) { ApplyPresentationDelta(delta); });
    // The event tells of later changes, so the turn already in force is read here.
    _presentationDelta = Adapter::PresentationDeltaDegrees;
    ApplyPresentationTransform();
    // The call above queues its own UpdateNarrow for later; this one gives a layout from the sizes
    // known now.
    UpdateNarrow();
}

// Unlike OnDestroy, this leaves the preview texture in place for the next enable.
void MainHudController::OnDisable() { RemoveSubscriptions(); }

void MainHudController::OnDestroy() {
    RemoveSubscriptions();
    ClearPreview();
}

// Undoes what OnEnable hooked up. It can run twice, from OnDisable and then from OnDestroy, so
// tokens and references are reset as they are used.
void MainHudController::RemoveSubscriptions() {
    Tolvane::NativeHolisticSceneAdapter::PresentationDeltaChanged.Remove(_presentationToken);
    _presentationToken = {};
    engine::Localization::SelectedLocaleChanged().Remove(_localeToken);
    _localeToken = {};
    if (TolvaneManager* m = _calibrationSubscribedTo.get()) m->CalibrationChanged.Remove(_calibrationToken);
    _calibrationToken = {};
    _calibrationSubscribedTo.reset();
    if (auto* loader = _loadPhaseSubscribedTo.get()) loader->LoadPhaseChanged.Remove(_loadPhaseToken);
    _loadPhaseToken = {};
    _loadPhaseSubscribedTo.reset();
    if (auto* source = _previewSource.get()) source->PreviewUpdated.Remove(_previewToken);
    _previewToken = {};
    _previewSource.reset();
    // The element handlers and ticks of this component go too.
    _statusItem.Pause();
    _previewItem.Pause();
    if (_docRoot != nullptr) {
        _docRoot->UnregisterCallback(ui::EventType::GeometryChanged, Key(kSlotDocumentGeometry));
        for (VisualElement* e : {_hudBox, _toolColumn, _campermBanner, _toast, _root}) {
            if (e == nullptr) continue;
            // All slots are tried on all elements, so the two lists need not be kept in pairs.
            for (int slot : {kSlotBoxGeometry, kSlotColumnGeometry, kSlotBannerGeometry, kSlotToastGeometry, kSlotRootGeometry})
                e->UnregisterCallback(ui::EventType::GeometryChanged, Key(slot));
        }
        for (int slot : {kSlotCalibrate, kSlotLoadVrm, kSlotSettings, kSlotLogout, kSlotHelp, kSlotCamPermSettings}) {
            static constexpr std::string_view kNames[] = {"", "btnCalibrate", "btnLoadVrm", "btnSettings",
                                                          "btnLogout", "btnHelp", "campermSettings"};
            // The buttons are looked up by name again, since OnEnable keeps no pointers to them.
            if (auto* b = _docRoot->Q<ui::Button>(kNames[slot])) b->clicked.Remove(Key(slot));
        }
    }
}

// Clears the element pointers and the state that mirrors the old tree. The preview texture, its
// pixel size and its owner stay, so that OnEnable can put them on the new elements.
void MainHudController::ForgetElements() {
    _root = _hudBox = _toolColumn = _calibLayer = nullptr;
    _calibCount = _calibInfo = _batteryValue = nullptr;
    _batteryIcon = _batteryFill = _batteryCap = _batteryBolt = _batteryBadge = _vrmIcon = nullptr;
    _campermWrap = _campermBanner = _toast = _toastWrap = _toastRoller = nullptr;
    _rows = {};
    _pickHint = nullptr;
    _pickHintText = nullptr;
    _previewCard = _previewImage = _fpsBadge = nullptr;
    _fps = {};
    _toastKind.clear();
    _previewShown = false;
    // A zero size makes the next UpdatePreviewSize write the size onto the new card.
    _previewSize = {};
}

// Ties a button's click to a member function under the slot's key, by which RemoveSubscriptions
// finds it again. A document without the button is accepted.
void MainHudController::WireButton(std::string_view name, int slot, void (MainHudController::*action)()) {
    auto* button = _docRoot != nullptr ? _docRoot->Q<ui::Button>(name) : nullptr;
    if (button == nullptr) return;
    button->clicked.Add(Key(slot), [this, action] { (this->*action)(); });
}

void MainHudController::OnCalibrateClicked() {
    if (TolvaneManager* m = Manager()) m->calibrate();
}
void MainHudController::OnLoadVrmClicked() {
    if (TolvaneManager* m = Manager()) m->ToggleVrmAvatar();
}
void MainHudController::OnSettingsClicked() {
    // The cast picks the dialog interface; an unset field or a component of another type gives
    // null, and the click does nothing.
    if (auto* d = dynamic_cast<HudDialog*>(settingsDialog.get())) d->Open();
}
void MainHudController::OnLogoutClicked() {
    if (auto* d = dynamic_cast<HudDialog*>(logoutDialog.get())) d->Open();
}
void MainHudController::OnHelpClicked() {
    if (TolvaneManager* m = Manager()) m->GoToHelp();
}
void MainHudController::OnCamPermSettingsClicked() { NativeHolistic::NativeHolisticAndroid::OpenAppSettings(); }

void MainHudController::LateUpdate() {
    // A texture whose owner went (or that was destroyed) is never drawn again.
    if (PreviewTextureGone()) ClearPreview();
    // The model states are plain flags that no event announces here, so they are polled every
    // frame.
    if (engine::Application::platform() == engine::RuntimePlatform::Android) RefreshModelLoadToast();
}

// ---- calibration, locale, text ---------------------------------------------------------------------

void MainHudController::UpdateCalibration() {
    // Called on countdown events, locale changes and enabling, so it reads the whole state from
    // the manager instead of taking it as an argument.
    TolvaneManager* m = Manager();
    if (_calibLayer == nullptr || m == nullptr) return;
    using Phase = TolvaneManager::CalibrationPhase;
    const Phase phase = m->CalibrationState();
    SetClass(_calibLayer, kHidden, phase == Phase::Idle);
    // The layer is hidden now, so its texts can stay as they were.
    if (phase == Phase::Idle) return;
    const bool counting = phase == Phase::CountingDown;
    if (_calibCount != nullptr) {
        const int n = counting ? m->CalibrationSecondsLeft() : 0;
        // to_chars writes no terminating zero, so the length comes from r.ptr: 12 gives a view of
        // two characters.
        auto r = std::to_chars(_numberText, _numberText + sizeof _numberText, n);
        _calibCount->SetText(std::string_view(_numberText, static_cast<std::size_t>(r.ptr - _numberText)));
    }
    if (_calibInfo != nullptr) {
        const std::string_view text =
            counting ? Localize("calibrationready", "准备校准") : Localize("calibrationdone", "校准完成");
        // A copy, because the line breaks are replaced in place and the table's own text must stay
        // as it is.
        _calibText.assign(text);
        // The text for the finished state goes on one line, so "A\nB" becomes "A B"; the countdown
        // text keeps its breaks.
        if (!counting) std::replace(_calibText.begin(), _calibText.end(), '\n', ' ');
        _calibInfo->SetText(_calibText);
    }
}

void MainHudController::OnLocaleChanged(std::string_view locale) {
    // The cached table belongs to the old locale and must be dropped before UpdateCalibration asks
    // for texts.
    _stringTable = nullptr;
    _stringTableLoaded = false;
    UpdateCalibration();
    ApplyLocaleClass(locale);
}

void MainHudController::ApplyLocaleClass(std::string_view locale) { SetClass(_root, "lang-ja", StartsWithJa(locale)); }

// Loads the table on first use and gives an empty view when the table, the entry or its text is
// missing, which lets Localize choose its fallback.
std::string_view MainHudController::TableText(std::string_view key) {
    if (!_stringTableLoaded) {
        _stringTable = engine::Localization::GetTable(StringTableName);
        // A failed load is not remembered, so the next call asks for the table again.
        _stringTableLoaded = _stringTable != nullptr;
    }
    if (_stringTable == nullptr) return {};
    const engine::StringTableEntry* entry = _stringTable->GetEntry(key);
    if (entry == nullptr || entry->localizedValue.empty()) return {};
    // The view points into the table's entry, so callers use it at once or copy it.
    return TrimLineEnds(entry->localizedValue);
}

// The fallback also replaces an entry made up of nothing but line ends, since those are trimmed
// before the test.
std::string_view MainHudController::Localize(std::string_view key, std::string_view fallback) {
    const std::string_view text = TableText(key);
    return text.empty() ? fallback : text;
}

void MainHudController::SetLayerVisible(std::string_view layerName, bool visible) {
    // A layer name that the document does not have is ignored.
    if (_docRoot != nullptr) SetDisplayed(_docRoot->Q(layerName), visible);
}

// ---- presentation and narrow layout ----------------------------------------------------------------

void MainHudController::ApplyPresentationDelta(int delta) {
    _presentationDelta = delta;
    ApplyPresentationTransform();
}

void MainHudController::ApplyPresentationTransform() {
    // Also the outcome before OnEnable has found its elements; the stored turn is then applied by
    // OnEnable itself.
    if (_root == nullptr || _docRoot == nullptr) return;
    const float w = _docRoot->resolvedStyle().width;
    const float h = _docRoot->resolvedStyle().height;
    const int d = _presentationDelta;
    Set(_root, Property::Rotate, static_cast<float>(d));
    // A quarter turn swaps the sides and shifts the box so that its centre stays put. A document
    // of 1920 by 1080 gives a root of 1080 by 1920 at left 420 and top -420, whose centre is still
    // 960, 540; turned, it covers the document exactly. While the size is unknown the other branch
    // runs, and the document's geometry handler calls again later.
    if ((d == 90 || d == 270) && w > 0.0f && h > 0.0f) {
        Set(_root, Property::Width, Length::Px(h));
        Set(_root, Property::Height, Length::Px(w));
        Set(_root, Property::Left, Length::Px((w - h) / 2.0f));
        Set(_root, Property::Top, Length::Px((h - w) / 2.0f));
        // Right and bottom let go, so that the width and height above decide the size.
        Set(_root, Property::Right, Length::Auto());
        Set(_root, Property::Bottom, Length::Auto());
    } else {
        // Here four zero insets stretch the root over the document; a width or height left from a
        // quarter turn would hold it back.
        Reset(_root, Property::Width);
        Reset(_root, Property::Height);
        for (Property p : {Property::Left, Property::Top, Property::Right, Property::Bottom}) Set(_root, p, Length::Px(0));
    }
    // The resolved size follows only after a layout pass, so narrowness is judged a little later.
    _root->schedule().Execute([this] { UpdateNarrow(); }).StartingIn(RestyleDelayMs);
}

// The class on the root is the one record of the narrow state, so code and style sheet cannot
// disagree.
bool MainHudController::Narrow() const { return _root != nullptr && _root->ClassListContains("narrow"); }

void MainHudController::UpdateNarrow() {
    if (_root == nullptr) return;
    const float w = _root->resolvedStyle().width;
    const float h = _root->resolvedStyle().height;
    // A square counts as wide. This is the root's own size before its turn: the 1080 by 1920 root
    // of a turned 1920 by 1080 document is narrow.
    const bool narrow = w < h;
    if (Narrow() != narrow) {
        SetClass(_root, "narrow", narrow);
        // Spacing can differ between the two layouts, so a toast in view is measured again once
        // the new style has settled.
        if (!_toastKind.empty() && _toast != nullptr)
            _toast->schedule()
                .Execute([this] { EnsureToastTextWidth(_toastWidthText, _toastWidthFamily); })
                .StartingIn(ToastRefitMs);
    }
    // A hidden badge also leaves more height to the preview card, because PreviewScale counts it
    // only while displayed.
    if (_batteryBadge != nullptr)
        SetDisplayed(_batteryBadge, !(narrow && engine::Application::platform() == engine::RuntimePlatform::IPhonePlayer));
    ApplyFpsPillLayout();
    UpdateToastPosition();
    if (w > 0.0f && h > 0.0f && _hudBox != nullptr) {
        // Fits the largest 16:9 box into the root, or 9:16 when it is taller than wide. A root of
        // 2400 by 1080 gives min(2400, 1920) by min(1080, 1350), so 1920 by 1080; a root of 1080
        // by 2400 gives 1080 by 1920.
        const float b = w >= h ? 16.0f / 9.0f : 9.0f / 16.0f;
        Set(_hudBox, Property::Width, Length::Px(std::min(w, h * b)));
        Set(_hudBox, Property::Height, Length::Px(std::min(h, w / b)));
    }
}

// ---- status tick -----------------------------------------------------------------------------------

int MainHudController::CameraAuthorizationStatus() {
    try {
        return NativeHolistic::NativeHolisticAndroid::GetCameraAuthorizationStatus();
    } catch (const std::exception&) {
        // UpdateStatus takes 1 and 2 as denied, so these two values hand the present _cameraDenied
        // back to it.
        return _cameraDenied ? 2 : 0;  // no answer: the banner stays as it is
    }
}

void MainHudController::UpdateStatus() {
    // 1. Pill and preview.
    UpdateFpsPill();
    // Picks up a controller that appeared late or took the place of one that has gone.
    if (!_previewSource.alive()) BindPreviewSource();
    // The badge and the single tool buttons have no geometry handler of their own, so changes in
    // them reach the card through this tick.
    UpdatePreviewSize();

    // 2. Avatar icon.
    if (_vrmIcon != nullptr) {
        const auto* loader = vrmAvatarLoader.get();
        const bool loaded = loader != nullptr && loader->HasLoadedVrm();
        // Exactly one of the two icon classes is on.
        SetClass(_vrmIcon, "icon-reset", loaded);
        SetClass(_vrmIcon, "icon-vrm", !loaded);
    }

    // 3. Camera permission.
    const int status = CameraAuthorizationStatus();
    const bool denied = status == 1 || status == 2;
    if (denied != _cameraDenied) {
        // Stored first, because UpdateToastPosition reads it, as PreviewScale does later.
        _cameraDenied = denied;
        SetClass(_campermWrap, kHidden, !denied);
        UpdateToastPosition();
    }

    // 4. Battery.
    float level = engine::SystemInfo::batteryLevel() * 100.0f;
    // A negative level is shown as full: -1 becomes -100 and then 100.
    if (level < 0.0f) level = 100.0f;
    const int n = engine::Mathf::RoundToInt(level);
    const engine::Color color = n >= 60 ? kStatusGreen : n >= 30 ? kStatusAmber : kStatusAlert;
    // The fill moves in the same three steps as the colour, not by percent: 60 fills all of it, 59
    // fills 66 percent and 29 fills 33.
    const float fill = n >= 60 ? 100.0f : n >= 30 ? 66.0f : 33.0f;
    const bool charging = engine::SystemInfo::batteryStatus() == engine::BatteryStatus::Charging;
    if (_batteryValue != nullptr) {
        // The range ends one byte early to keep room for the percent sign, which is written where
        // the digits stop: 87 gives "87%".
        auto r = std::to_chars(_numberText, _numberText + sizeof _numberText - 1, n);
        *r.ptr++ = '%';
        _batteryValue->SetText(std::string_view(_numberText, static_cast<std::size_t>(r.ptr - _numberText)));
        Set(_batteryValue, Property::Color, color);
    }
    if (_batteryFill != nullptr) {
        Set(_batteryFill, Property::Width, Length::Percent(fill));
        Set(_batteryFill, Property::BackgroundColor, color);
        // While charging, the bolt is shown in place of the fill.
        SetDisplayed(_batteryFill, !charging);
    }
    if (_batteryBolt != nullptr) {
        SetDisplayed(_batteryBolt, charging);
        Set(_batteryBolt, Property::Color, color);
        if (charging) _batteryBolt->MarkDirtyRepaint();
    }
    // Icon and cap need no null test of their own, since Set skips null.
    for (Property p : {Property::BorderLeftColor, Property::BorderTopColor, Property::BorderRightColor,
                       Property::BorderBottomColor})
        Set(_batteryIcon, p, color);
    Set(_batteryCap, Property::BackgroundColor, color);
}

// ---- toasts ----------------------------------------------------------------------------------------

void MainHudController::ShowToast(std::string_view kind, std::string_view text, int autoHideMs,
                                  std::span<const std::string_view> family) {
    if (_toast == nullptr) return;
    // 1.
    _toastHideItem.Pause();
    // Any caller takes the toast over from the model-load watch; RefreshModelLoadToast sets the
    // flag again after its own calls.
    _toastByModelLoad = false;
    // The text is copied because the delayed measuring and the geometry handler use it after this
    // call. The family is held as a span, so its array has to live on.
    _toastWidthText.assign(text);
    _toastWidthFamily = family;
    EnsureToastTextWidth(_toastWidthText, _toastWidthFamily);
    // Measured a second time after a delay, when the style of a toast that has just appeared is
    // resolved.
    _toast->schedule()
        .Execute([this] { EnsureToastTextWidth(_toastWidthText, _toastWidthFamily); })
        .StartingIn(ToastRefitMs);
    // A toast that is fading out is still displayed but has the hidden class; it counts as gone
    // and gets a new fade-in.
    const bool visible = IsDisplayed(_toast) && !_toast->ClassListContains(kToastHidden);
    // Only another kind rolls. A new text of the same kind is changed in place by the other
    // branch.
    if (visible && _toastKind != kind) {
        // 2. Roll the new row in from below, then swap it into row 0 unseen.
        _toastKind.assign(kind);
        FillToastRow(1, kind, text);
        const float rowHeight = _rows[0].row != nullptr ? NanToZero(_rows[0].row->resolvedStyle().height) : 56.0f;
        // Lifting the roller by one row puts row 1 where row 0 was: with rows 56 high the offset
        // goes from 0 to -56.
        Set(_toastRoller, Property::Translate, StyleValue(Length::Px(0), Length::Px(-rowHeight)));
        // Copied for the delayed step below. If another kind arrives before it runs, both pending
        // steps fill in the newest text.
        _rollKind.assign(kind);
        _rollText.assign(text);
        _toast->schedule()
            .Execute([this] {
                FillToastRow(0, _rollKind, _rollText);
                if (_toastRoller == nullptr) return;
                // Without a zero duration the jump back to offset 0 would be seen as a second
                // roll. The style sheet's duration returns after a short delay.
                Set(_toastRoller, Property::TransitionDuration, 0.0f);
                Set(_toastRoller, Property::Translate, StyleValue(Length::Px(0), Length::Px(0)));
                _toastRoller->schedule()
                    .Execute([this] { Reset(_toastRoller, Property::TransitionDuration); })
                    .StartingIn(RestyleDelayMs);
            })
            .StartingIn(ToastRollMs);
    } else {
        // 3. Both rows, then fade in; a pending hide step of an earlier hide no longer applies.
        _toastKind.assign(kind);
        FillToastRow(0, kind, text);
        FillToastRow(1, kind, text);
        Set(_toastRoller, Property::Translate, StyleValue(Length::Px(0), Length::Px(0)));
        UpdateToastPosition();
        _toastHideStepItem.Pause();
        SetDisplayed(_toast, true);
        _toastShowItem.Pause();
        // The class goes later than display comes on, because the fade needs the hidden state to
        // have been styled once as its start.
        _toastShowItem = _toast->schedule().Execute([this] { SetClass(_toast, kToastHidden, false); });
        _toastShowItem.StartingIn(RestyleDelayMs);
    }
    // 4.
    if (autoHideMs > 0) {
        // With 0 no hide is queued, and the toast stays until HideToast or a later toast ends it.
        _toastHideItem = _toast->schedule().Execute([this] { HideToast(); });
        _toastHideItem.StartingIn(autoHideMs);
    }
}

// Hides in two steps: the class starts the fade, and display goes off once ToastHideMs have
// passed.
void MainHudController::HideToast() {
    if (_toast == nullptr) return;
    _toastSpinItem.Pause();
    _toastShowItem.Pause();  // a hide after a show wins over the show's fade-in step
    _toastHideItem.Pause();
    // Cleared at once although the fade still runs; an empty kind tells UpdateNarrow that there is
    // no toast to measure.
    _toastKind.clear();
    SetClass(_toast, kToastHidden, true);
    _toastHideStepItem.Pause();
    _toastHideStepItem = _toast->schedule().Execute([this] {
        // If a show took the class off in the meantime, the toast stays displayed.
        if (_toast->ClassListContains(kToastHidden)) SetDisplayed(_toast, false);
    });
    _toastHideStepItem.StartingIn(ToastHideMs);
}

void MainHudController::FillToastRow(int row, std::string_view kind, std::string_view text) {
    // The row has to be 0 or 1, as it indexes the array without a check.
    const ToastRow& r = _rows[static_cast<std::size_t>(row)];
    if (r.text != nullptr) r.text->SetText(text);
    // At most one icon shows, and a kind other than these three leaves the row with text alone.
    SetDisplayed(r.spinner, kind == KindLoading);
    SetDisplayed(r.check, kind == KindSuccess);
    SetDisplayed(r.cross, kind == KindError);
    // One timer turns the spinners of both rows. It stops on each fill and starts again just for
    // loading, so filling the second row does not add another timer.
    _toastSpinItem.Pause();
    if (kind == KindLoading && _toast != nullptr) {
        _toastSpinItem = _toast->schedule().Execute([this] { SpinTick(); });
        _toastSpinItem.StartingIn(SpinnerTickMs).Every(SpinnerTickMs);
    }
}

void MainHudController::SpinTick() {
    for (const ToastRow& r : _rows) {
        if (r.spinner == nullptr) continue;
        float a = r.spinner->angle() + SpinnerStepDegrees;
        // Keeps the angle from growing for as long as a load lasts: 355 plus a step of, say, 10
        // becomes 5.
        if (a >= 360.0f) a -= 360.0f;
        r.spinner->SetAngle(a);
        r.spinner->MarkDirtyRepaint();
    }
}

void MainHudController::ShowErrorToast(std::string_view key, std::string_view fallback) {
    // Hint and toast take turns: this hides the hint, and ShowPickHint hides the toast.
    HidePickHint();
    ShowToast(KindError, Localize(key, fallback), ErrorToastMs);
}

// Makes the toast as wide as the widest text of its family, so that it keeps its width when a
// loading text gives way to a result. If the table has none of the family's texts, the shown text
// alone is measured.
void MainHudController::EnsureToastTextWidth(std::string_view text, std::span<const std::string_view> family) {
    ui::Label* label = _rows[0].text;
    if (label == nullptr || _toast == nullptr) return;
    float widest = 0.0f;
    bool anyCandidate = false;
    for (std::string_view key : family) {
        const std::string_view candidate = TableText(key);
        // Keys without a text in the table take no part; their fallbacks are not known here.
        if (candidate.empty()) continue;
        anyCandidate = true;
        widest = std::max(widest, label->MeasureTextSize(candidate, 0.0f, 0.0f).x);
    }
    if (!anyCandidate && !text.empty()) widest = label->MeasureTextSize(text, 0.0f, 0.0f).x;
    // Written as a negation so that NaN leaves here as well as 0, with the old width kept.
    if (!(widest > 0.0f)) return;
    for (const ToastRow& r : _rows) {
        if (r.text == nullptr) continue;
        // The labels give up fixed widths and wrapping, so the toast's minimum width alone
        // decides.
        Set(r.text, Property::Width, Length::Auto());
        Set(r.text, Property::MinWidth, Length::Auto());
        Set(r.text, Property::WhiteSpace, ui::WhiteSpace::NoWrap);
    }
    float slot = 0.0f;
    // The spinner's parent is measured as the slot for the icon, margins included.
    if (_rows[0].spinner != nullptr && _rows[0].spinner->parent() != nullptr) {
        const ui::ResolvedStyle& s = _rows[0].spinner->parent()->resolvedStyle();
        slot = NanToZero(s.width) + NanToZero(s.marginLeft) + NanToZero(s.marginRight);
    }
    const ui::ResolvedStyle& t = _toast->resolvedStyle();
    const float padding = NanToZero(t.paddingLeft) + NanToZero(t.paddingRight);
    const bool narrow = Narrow();
    // Slot and padding fall back to fixed sizes while the layout gives 0 for them. In the wide
    // layout a text of 180.4 then needs 180.4 + 2 + 34 + 46 = 262.4, rounded up to 263.
    const float required = std::ceil(widest + 2.0f + (slot > 0.0f ? slot : (narrow ? 44.0f : 34.0f)) +
                                     (padding > 0.0f ? padding : (narrow ? 60.0f : 46.0f)));
    Set(_toast, Property::Width, Length::Auto());
    // The inline value is read first, as the resolved one lags until the next layout. The
    // half-pixel tolerance keeps the toast's own geometry handler from setting off endless rounds.
    const ui::InlineStyle& style = _toast->style();
    const float current = style.IsSet(Property::MinWidth) ? style.Get(Property::MinWidth).length.value
                                                          : NanToZero(t.minWidth);
    if (std::fabs(current - required) > 0.5f) Set(_toast, Property::MinWidth, Length::Px(required));
}

void MainHudController::UpdateToastPosition() {
    if (_toastWrap == nullptr) return;
    const bool narrow = Narrow();
    // The toast moves down to make room for the permission banner: from 74 to 240 in the wide
    // layout, from 108 to 272 in the narrow one.
    const float top = _cameraDenied ? (narrow ? 272.0f : 240.0f) : (narrow ? 108.0f : 74.0f);
    Set(_toastWrap, Property::Top, Length::Px(top));
}

void MainHudController::ShowPickHint(std::string_view text, int autoHideMs) {
    // Comes before the null test, so the toast goes even when the document has no pick hint.
    HideToast();
    if (_pickHint == nullptr) return;
    _pickHintHideItem.Pause();
    if (_pickHintText != nullptr) _pickHintText->SetText(text);
    UpdateToastPosition();
    _pickHintHideStepItem.Pause();  // a show during a hide wins
    SetDisplayed(_pickHint, true);
    _pickHintShowItem.Pause();
    _pickHintShowItem = _pickHint->schedule().Execute([this] { SetClass(_pickHint, kPickHintHidden, false); });
    _pickHintShowItem.StartingIn(RestyleDelayMs);
    // With 0 the hint stays until HidePickHint is called.
    if (autoHideMs > 0) {
        _pickHintHideItem = _pickHint->schedule().Execute([this] { HidePickHint(); });
        _pickHintHideItem.StartingIn(autoHideMs);
    }
}

// Uses the same two-step hide as HideToast, and the last step checks the class again so that a
// show in between wins.
void MainHudController::HidePickHint() {
    if (_pickHint == nullptr) return;
    _pickHintShowItem.Pause();
    _pickHintHideItem.Pause();
    SetClass(_pickHint, kPickHintHidden, true);
    _pickHintHideStepItem.Pause();
    _pickHintHideStepItem = _pickHint->schedule().Execute([this] {
        if (_pickHint->ClassListContains(kPickHintHidden)) SetDisplayed(_pickHint, false);
    });
    _pickHintHideStepItem.StartingIn(PickHintHideMs);
}

void MainHudController::OnVrmLoadPhase(int phase) {
    using Phase = NativeHolistic::VrmAvatarLoader::VrmLoadPhase;
    // This first switch handles the phases that use the hint and returns. The remaining phases
    // take the hint away and then work on the toast.
    switch (static_cast<Phase>(phase)) {
        // No time limit: the hint stays up until a later phase arrives.
        case Phase::PickerOpening: ShowPickHint(Localize("VrmPickHint", "请选择角色文件"), 0); return;
        case Phase::ResetDone: ShowPickHint(Localize("VrmResetDone", "已恢复默认角色"), ResetHintMs); return;
        default: break;
    }
    HidePickHint();
    switch (static_cast<Phase>(phase)) {
        // No time limit here either, since a result phase replaces this toast. Passing one family
        // for loading and result keeps the width the same through the roll.
        case Phase::Loading: ShowToast(KindLoading, Localize("VrmLoading", "正在载入角色..."), 0, VrmToastFamily); break;
        case Phase::Succeeded:
            ShowToast(KindSuccess, Localize("VrmLoadOk", "角色载入成功"), SuccessToastMs, VrmToastFamily);
            break;
        case Phase::Failed: ShowToast(KindError, Localize("VrmLoadFail", "角色载入失败"), ErrorToastMs, VrmToastFamily); break;
        case Phase::Cancelled: HideToast(); break;
        default: break;
    }
}

// ---- model-load watch ------------------------------------------------------------------------------

MainHudController::ModelStatus MainHudController::ModelState(int kind) {
    // Kind 1 has static state and needs no object. Kind 0 and the remaining kind ask the
    // controller, for its model and its face rig.
    if (kind == 1) {
        using Source = Orvat::PelmAModeAndroidSource;
        return {Source::ModelLoading(), Source::ModelReady(), Source::ModelLoadFailed()};
    }
    if (!_holisticForToast.alive()) {
        const double now = engine::Time::unscaledTimeAsDouble();
        // This runs every frame, so the search for a controller is held to once a second while
        // none is alive.
        if (now >= _holisticSearchAt) {
            _holisticSearchAt = now + 1.0;
            _holisticForToast = engine::Object::FindObjectOfType<NativeHolistic::NativeHolisticController>();
        }
    }
    const auto* c = _holisticForToast.get();
    // An empty status counts as neither loading nor failed, so the kind does not enter a batch.
    if (c == nullptr) return {};
    if (kind == 0) return {c->ModelLoading(), c->ModelReady(), c->ModelLoadFailed()};
    return {c->FaceRigLoading(), c->FaceRigReady(), c->FaceRigFailed()};
}

// Joins models that load at the same time into one toast. A model enters the batch when it is
// loading or newly failed, and stays in it once ready; when no member is loading any more, the
// batch ends with a single result. If model 0 becomes ready and model 1 then fails, just the error
// is shown.
void MainHudController::RefreshModelLoadToast() {
    bool open = false, stillLoading = false, failure = false;
    for (int k = 0; k < ModelKindCount; ++k) {
        const ModelStatus s = ModelState(k);
        const auto i = static_cast<std::size_t>(k);
        if (s.failed) {
            // A failure flag can stay up for many frames, so it is taken in once and again only
            // after it has dropped.
            if (!_modelFailSeen[i]) {
                _modelFailSeen[i] = true;
                _modelBatchMember[i] = true;
                _modelBatchFailed[i] = true;
            }
        } else {
            _modelFailSeen[i] = false;
        }
        // A member that stops loading without being ready or failed leaves the batch with no
        // message.
        if (s.loading) _modelBatchMember[i] = true;
        else if (_modelBatchMember[i] && !s.ready && !_modelBatchFailed[i]) _modelBatchMember[i] = false;
        if (!_modelBatchMember[i]) continue;
        open = true;
        // A failed member does not hold up the batch, even if it still reports loading.
        if (s.loading && !_modelBatchFailed[i]) stillLoading = true;
        if (_modelBatchFailed[i]) failure = true;
    }
    if (!open) {
        // The batch ran empty without a result. The toast is hidden only if it is still this
        // method's own, as an avatar toast may have replaced it.
        if (_modelToastShown && _toastByModelLoad) HideToast();
        _modelToastShown = false;
        return;
    }
    if (!_modelToastShown) {
        ShowToast(KindLoading, Localize("Main.Model.Loading", "正在载入..."), 0, ModelToastFamily);
        _modelToastShown = true;
        // Has to follow ShowToast, which clears the flag.
        _toastByModelLoad = true;
    }
    // The result waits for the slowest member: loads that end after one and three seconds give one
    // message, after three.
    if (stillLoading) return;
    // A failure takes the toast over from whoever has it; success is shown only while the toast
    // still belongs to this method.
    if (failure) {
        ShowToast(KindError, Localize("Main.Model.LoadFail", "载入失败，请重新安装"), ErrorToastMs, ModelFailToastFamily);
        _toastByModelLoad = true;
    } else if (_toastByModelLoad) {
        ShowToast(KindSuccess, Localize("Main.Model.LoadOk", "已就绪"), SuccessToastMs, ModelToastFamily);
        _toastByModelLoad = true;
    }
    // The batch starts afresh, but _modelFailSeen is kept, or the same failure would open a new
    // batch in the next frame.
    _modelBatchMember = {};
    _modelBatchFailed = {};
    _modelToastShown = false;
}

// ---- preview card ----------------------------------------------------------------------------------

void MainHudController::BindPreviewSource() {
    // A live source is left alone, so it is never subscribed twice; a dead one is replaced.
    if (_previewSource.alive()) return;
    auto* controller = engine::Object::FindObjectOfType<NativeHolistic::NativeHolisticController>();
    if (controller == nullptr) return;
    controller->PreviewUpdated.Remove(_previewToken);
    _previewSource = engine::Ref<NativeHolistic::NativeHolisticController>(controller);
    _previewToken = controller->PreviewUpdated.Add([this](engine::Texture2D* texture) { OnPreviewFrame(texture); });
}

void MainHudController::OnPreviewFrame(engine::Texture2D* texture) {
    // A null frame ends the preview.
    if (texture == nullptr) {
        ClearPreview();
        return;
    }
    // Stamped before the calls below, because UpdatePreviewVisible takes an old stamp as a sign
    // that the stream has stopped.
    _previewFrameTime = engine::Time::unscaledTimeAsDouble();
    // The controller is named as the owner, so its texture counts as gone when the controller
    // does.
    SetPreview(texture, true, engine::Ref<engine::Component>(_previewSource.get()));
    // Shows the card with the first frame instead of waiting for the preview tick.
    if (!_previewShown) UpdatePreviewVisible();
}

// Gives the texture only while it may be drawn. The owner is tested before the texture is touched,
// since the plain pointer may no longer be valid once the owner has gone.
const engine::Texture* MainHudController::LivePreviewTexture() const {
    if (_previewTexture == nullptr) return nullptr;
    if (_previewOwned && !_previewOwner.alive()) return nullptr;
    return _previewTexture->destroyed() ? nullptr : _previewTexture;
}

// Tells a texture that died from one that was never set; only the former calls for ClearPreview.
bool MainHudController::PreviewTextureGone() const { return _previewTexture != nullptr && LivePreviewTexture() == nullptr; }

void MainHudController::SetPreview(engine::Texture* texture, bool flipY, engine::Ref<engine::Component> owner) {
    if (texture == nullptr) return;
    // Called for each frame, so the usual case, the same texture at the same size, ends here. A
    // changed size takes the full path, because the card's proportions depend on it.
    if (texture == LivePreviewTexture() && texture->width() == _previewW && texture->height() == _previewH) {
        const bool changed = flipY != _previewFlipY;
        _previewFlipY = flipY;
        if (changed) ApplyPreviewTexture();
        return;
    }
    _previewTexture = texture;
    // Remembers that an owner was given, since a reference that has died and one that was never
    // set look alike later.
    _previewOwned = owner.alive();
    _previewOwner = owner;
    _previewFlipY = flipY;
    ApplyPreviewTexture();
}

void MainHudController::ApplyPreviewTexture() {
    const engine::Texture* texture = LivePreviewTexture();
    // Texture and elements can arrive in either order; SetPreview or OnEnable, whichever comes
    // second, gets past this test.
    if (_previewCard == nullptr || _previewImage == nullptr || texture == nullptr) return;
    _previewW = texture->width();
    _previewH = texture->height();
    Set(_previewImage, Property::BackgroundImage, StyleValue(texture));
    // A negative vertical scale mirrors the picture without touching its pixels.
    Set(_previewImage, Property::Scale, StyleValue(engine::Vector2(1.0f, _previewFlipY ? -1.0f : 1.0f)));
    UpdatePreviewSize();
    UpdatePreviewVisible();
}

void MainHudController::ClearPreview() {
    _previewTexture = nullptr;
    _previewOwner.reset();
    _previewOwned = false;
    _previewW = _previewH = 0;
    // Marks that no frame has come yet. A stamp of 0 would be a valid time, so
    // UpdatePreviewVisible tests for 0 or more.
    _previewFrameTime = -1.0;
    _previewSize = {};
    Reset(_previewImage, Property::BackgroundImage);
    SetClass(_previewCard, kHidden, true);
    _previewShown = false;
}

void MainHudController::UpdatePreviewVisible() {
    if (_previewCard == nullptr) return;
    if (PreviewTextureGone()) {
        ClearPreview();
        return;
    }
    const TolvaneManager* m = Manager();
    const double now = engine::Time::unscaledTimeAsDouble();
    // No event tells that frames have stopped, so their age decides, and the next tick hides a
    // card whose last frame is too old. Without a manager or its settings the card stays hidden.
    const bool show = _previewFrameTime >= 0.0 && now - _previewFrameTime < PreviewStaleSeconds &&
                      LivePreviewTexture() != nullptr && m != nullptr && m->ipSettings.has_value() &&
                      m->ipSettings->background != 1;
    if (show == _previewShown) return;
    _previewShown = show;
    SetClass(_previewCard, kHidden, !show);
    if (show) UpdatePreviewSize();
}

void MainHudController::UpdatePreviewSize() {
    if (_previewCard == nullptr || LivePreviewTexture() == nullptr || _previewW <= 0 || _previewH <= 0) return;
    const float a = static_cast<float>(_previewW) / static_cast<float>(_previewH);
    // The longer side is fixed and the other follows the proportions: 1280 by 720 gives
    // PreviewLongSide by 0.5625 of it, and 720 by 1280 gives the reverse.
    const engine::Vector2 full =
        a >= 1.0f ? engine::Vector2(PreviewLongSide, PreviewLongSide / a) : engine::Vector2(PreviewLongSide * a, PreviewLongSide);
    // Shrinks to the free room, but not below the minimum height. The inner min caps the lower
    // bound at 1, because std::clamp needs a low bound no greater than the high one: a full height
    // of 100 with a minimum of 120 would give 1.2.
    const float s = std::clamp(PreviewScale(full), std::min(PreviewMinHeight / full.y, 1.0f), 1.0f);
    const engine::Vector2 size(engine::Mathf::Round(full.x * s), engine::Mathf::Round(full.y * s));
    const float dx = size.x - _previewSize.x, dy = size.y - _previewSize.y;
    // Both sizes are rounded, so a real change is at least one unit. Stopping here also ends the
    // round in which a resized card changes the column and the column calls back.
    if (dx * dx + dy * dy < 1e-10f) return;
    _previewSize = size;
    Set(_previewCard, Property::Width, Length::Px(size.x));
    Set(_previewCard, Property::Height, Length::Px(size.y));
}

// Finds how far the full card must shrink to fit between the badge above and the other tools in
// its column, and 1 while nothing can be measured. The result can be very small or negative;
// UpdatePreviewSize sets the lower bound.
float MainHudController::PreviewScale(engine::Vector2 fullSize) {
    if (_toolColumn == nullptr || _previewCard == nullptr || _hudBox == nullptr) return 1.0f;
    const float w = _hudBox->resolvedStyle().width;
    const float h = _hudBox->resolvedStyle().height;
    if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0.0f) || !(h > 0.0f)) return 1.0f;
    // Height left for the card: a box of 1080 with the column 40 above its bottom edge and five
    // children of 120, margins included, leaves 440.
    float avail = h - NanToZero(_toolColumn->resolvedStyle().bottom);
    for (const auto& child : _toolColumn->children()) {
        // The card itself is left out, or its present size would feed back into its own scale.
        if (child.get() == _previewCard || !IsDisplayed(child.get())) continue;
        const ui::ResolvedStyle& r = child->resolvedStyle();
        avail -= NanToZero(r.height) + NanToZero(r.marginTop) + NanToZero(r.marginBottom);
    }
    const float m = NanToZero(_previewCard->resolvedStyle().marginBottom);
    const float badge = _batteryBadge != nullptr && IsDisplayed(_batteryBadge)
                            ? _batteryBadge->layout().y + _batteryBadge->layout().height
                            : 0.0f;
    float s = std::min(1.0f, (avail - m - PreviewTopGap - badge) / fullSize.y);
    // The last distances are the card's right and bottom edges in the box; from there it grows to
    // the left and upwards.
    s = CardLimitedScale(_campermBanner, _cameraDenied, w - NanToZero(_toolColumn->resolvedStyle().right), avail - m,
                         fullSize, s);
    return s;
}

// Shrinks the card until it clears the banner either below it or to its right. With a gap of 10,
// right 1000, bottom 500, a full card of 400 by 300 and a banner ending at 700, 260, the limits
// are 230/300 = 0.767 and 290/400 = 0.725. The larger is enough: the card is then 230 high and
// starts at 270, the gap below the banner.
float MainHudController::CardLimitedScale(ui::VisualElement* banner, bool shown, float right, float bottom,
                                          engine::Vector2 fullSize, float scale) {
    if (banner == nullptr || !shown || _hudBox == nullptr) return scale;
    const float bw = banner->layout().width, bh = banner->layout().height;
    if (!(bw > 0.0f) || !(bh > 0.0f)) return scale;
    // Right and bottom are in box coordinates, so the banner's rectangle is brought into them
    // before it is compared.
    const ui::Rect r = banner->ChangeCoordinatesTo(*_hudBox, ui::Rect{0.0f, 0.0f, bw, bh});
    if (r.xMin() >= right) return scale;
    // The banner ends far enough left of the card at its present scale, so there is nothing to
    // clear.
    if (r.xMax() + PreviewTopGap <= right - fullSize.x * scale) return scale;
    const float limit = std::max((bottom - PreviewTopGap - r.yMax()) / fullSize.y,
                                 (right - PreviewTopGap - r.xMax()) / fullSize.x);
    return std::min(scale, limit);
}

// ---- frame-rate pill -------------------------------------------------------------------------------

void MainHudController::BuildFpsPill() {
    if (_hudBox == nullptr || _fpsBadge != nullptr) return;
    if (VisualElement* existing = _hudBox->Q("fpsBadge")) {
        // Built by an earlier enable on this tree.
        _fpsBadge = existing;
        static constexpr std::string_view kGroups[3] = {"fpsApp", "fpsBody", "fpsFace"};
        for (std::size_t i = 0; i < 3; ++i) {
            VisualElement* g = existing->Q(kGroups[i]);
            // A missing group leaves its pointers null, and the setters skip those.
            _fps[i] = {g, g ? g->Q<ui::Label>({}, "fps-unit") : nullptr, g ? g->Q<ui::Label>({}, "fps-value") : nullptr};
        }
        return;
    }
    auto pill = std::make_shared<VisualElement>("fpsBadge");
    // The pill and its parts are left out of picking, so they do not catch touches meant for what
    // lies beneath.
    pill->SetPickingMode(ui::PickingMode::Ignore);
    pill->AddToClassList("status-pill");
    pill->AddToClassList("fps-pill");
    // Taken before the move below, since AddFpsGroup builds into _fpsBadge and the element keeps
    // its address when the box takes it over.
    _fpsBadge = pill.get();
    _fps[0] = AddFpsGroup("app");
    _fps[1] = AddFpsGroup("body");
    _fps[2] = AddFpsGroup("face");
    _hudBox->Insert(0, std::move(pill));
    // The first rate is counted from here and not from the start of the application.
    _fpsLastFrame = engine::Time::frameCount();
    _fpsLastTime = engine::Time::unscaledTimeAsDouble();
    ApplyFpsPillLayout();
}

MainHudController::FpsGroup MainHudController::AddFpsGroup(std::string_view caption) {
    FpsGroup g;
    if (_fpsBadge == nullptr) return g;
    std::string name = "fps";
    // Makes the first letter upper case by its distance in ASCII, so "body" gives "fpsBody", the
    // name BuildFpsPill looks for on a later enable. The caption must begin with a lower-case
    // letter.
    name += static_cast<char>(caption[0] - 'a' + 'A');
    name.append(caption.substr(1));
    auto& group = _fpsBadge->AddNew<VisualElement>(name);
    group.AddToClassList("fps-group");
    group.SetPickingMode(ui::PickingMode::Ignore);
    auto& unit = group.AddNew<ui::Label>(name + "Unit", std::string(caption));
    unit.AddToClassList("fps-unit");
    unit.SetPickingMode(ui::PickingMode::Ignore);
    auto& value = group.AddNew<ui::Label>(name + "Value", "--");
    value.AddToClassList("fps-value");
    value.SetPickingMode(ui::PickingMode::Ignore);
    value.style().Set(Property::TextAlign, ui::TextAlign::Right);
    g.group = &group;
    g.caption = &unit;
    g.value = &value;
    return g;
}

bool MainHudController::FaceRigFpsShown() const {
    // The source name alone could be left from tracking that has ended, so the figures must be
    // fresh too.
    return NativeHolistic::NativeHolisticStats::IsFresh() && NativeHolistic::NativeHolisticStats::FaceSource == "FR";
}

// Body and face share one figure unless the full body is tracked or the face rig reports a rate of
// its own.
bool MainHudController::FpsMerged() const {
    const TolvaneManager* m = Manager();
    const bool fullBody = m != nullptr && m->FullBody();
    return !fullBody && !FaceRigFpsShown();
}

void MainHudController::ApplyFpsPillLayout() {
    if (_fpsBadge == nullptr) return;
    const float k = Narrow() ? NarrowPillFactor : 1.0f;
    const bool merged = FpsMerged();
    // When merged, the middle group speaks for both and the third is hidden.
    if (_fps[1].caption != nullptr) _fps[1].caption->SetText(merged ? "body\u00B7face" : "body");
    SetDisplayed(_fps[2].group, !merged);
    for (std::size_t i = 0; i < _fps.size(); ++i) {
        // Width and minimum are both fixed, so the pill keeps its size whether the figure is 9 or
        // 60.
        Set(_fps[i].value, Property::MinWidth, Length::Px(28.0f * k));
        Set(_fps[i].value, Property::Width, Length::Px(28.0f * k));
        Set(_fps[i].caption, Property::MarginRight, Length::Px(4.0f * k));
        if (i > 0) Set(_fps[i].caption, Property::MarginLeft, Length::Px(10.0f * k));
    }
    Set(_fpsBadge, Property::Width, Length::Auto());
    Set(_fpsBadge, Property::PaddingLeft, Length::Px(18.0f * k));
    Set(_fpsBadge, Property::PaddingRight, Length::Px(18.0f * k));
}

float MainHudController::FullBodyInferenceFps() { return Orvat::PelmAModeAndroidSource::InferenceFps(); }
bool MainHudController::FullBodyInferenceFresh() { return Orvat::PelmAModeAndroidSource::InferenceFresh(); }

void MainHudController::UpdateFpsPill() {
    if (_fpsBadge == nullptr) return;
    // Comes first, since merging decides which groups are in view for the figures below.
    ApplyFpsPillLayout();
    using Stats = NativeHolistic::NativeHolisticStats;
    const double now = engine::Time::unscaledTimeAsDouble();
    const int frames = engine::Time::frameCount();
    const double elapsed = now - _fpsLastTime;
    // The application's rate is the frames since the last reading over the time they took: 30
    // frames in 0.5 seconds give 60. Too short a time is skipped with the old start kept, which
    // also avoids a division by zero.
    if (elapsed > 0.0001) {
        SetFps(_fps[0].caption, _fps[0].value, true, static_cast<float>((frames - _fpsLastFrame) / elapsed));
        _fpsLastFrame = frames;
        _fpsLastTime = now;
    }
    const TolvaneManager* m = Manager();
    const bool fullBody = m != nullptr && m->FullBody();
    const bool poseValid = Stats::IsFresh() && Stats::PoseFps > 0.0f;
    // In full-body mode the rate and its freshness come from another source than the pose figures.
    if (fullBody) SetFps(_fps[1].caption, _fps[1].value, FullBodyInferenceFresh(), FullBodyInferenceFps());
    else SetFps(_fps[1].caption, _fps[1].value, poseValid, Stats::PoseFps);
    // The third group shows the face rig's rate if there is one. Otherwise it repeats the pose
    // rate in full-body mode, and is left alone when merged, as it is hidden then.
    if (FaceRigFpsShown()) SetFps(_fps[2].caption, _fps[2].value, Stats::FaceFps > 0.0f, Stats::FaceFps);
    else if (!FpsMerged()) SetFps(_fps[2].caption, _fps[2].value, poseValid, Stats::PoseFps);
}

void MainHudController::SetFps(ui::Label* caption, ui::Label* value, bool valid, float rate) {
    if (value == nullptr) return;
    engine::Color color = kDimWhite;
    // A rate that is not finite cannot be turned into an int, so it gets dashes in the dim colour,
    // as an invalid one does.
    if (valid && std::isfinite(rate)) {
        const int n = engine::Mathf::RoundToInt(rate);
        auto r = std::to_chars(_numberText, _numberText + sizeof _numberText, n);
        value->SetText(std::string_view(_numberText, static_cast<std::size_t>(r.ptr - _numberText)));
        // The rounded figure decides the colour: 24.6 becomes 25 and is green, 14.4 becomes 14 and
        // gets the alert colour.
        color = n >= 25 ? kStatusGreen : n >= 15 ? kStatusAmber : kStatusAlert;
    } else {
        value->SetText("--");
    }
    Set(value, Property::Color, color);
    Set(caption, Property::Color, color);
}

}  // namespace Pelm::UIToolkitUI

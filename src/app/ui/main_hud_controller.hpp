#pragma once
// The main scene's heads-up display on a markup document (assets/ui/hud.json): tool buttons wired to the
// application manager and the dialogs, the calibration countdown, the status area (battery, camera
// permission, avatar icon), the wide and narrow layouts and the turn with the camera-preview
// presentation; one toast and one pick hint (avatar load phases, native model start-up, other parts'
// errors); the camera-preview card in the tool column and, on Android, the frame-rate pill.
//
// Elements are looked up by name once per enable; every missing element, button or reference skips
// what needs it, silently. Timed work (status tick 1000 ms, preview check 100 ms, toast and hint steps,
// the spinner) runs on the UI scheduler of the elements, on the panel's unscaled clock.
//
// Every subscription is keyed by this component and removed before it is added, so enabling twice never
// doubles a handler; disable removes them all. The document root is held, so the element handles stay
// valid while the component lives even when the document drops its tree.
//
// The preview texture is owned by the tracker controller: it is held with a handle to that owner and
// used only while the owner lives and the texture is not destroyed.
//
// Per-frame and tick work (the model watch, status texts, the pill, the preview checks) reuses its
// storage: nothing is allocated in steady state. Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/engine/color.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/vector.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/element.hpp"

class TolvaneManager;
namespace engine {
class StringTable;
}
namespace Pelm::NativeHolistic {
class NativeHolisticController;
class VrmAvatarLoader;
}  // namespace Pelm::NativeHolistic

namespace Pelm::UIToolkitUI {

class SpinnerArc;

// What a dialog offers the display: opening it. Dialog components implement it.
class HudDialog {
public:
    virtual ~HudDialog() = default;
    virtual void Open() = 0;
};

class MainHudController : public engine::Component {
public:
    // ---- constants ----
    static constexpr engine::Color kDimWhite{1.0f, 1.0f, 1.0f, 0.45f};
    static constexpr engine::Color kStatusGreen{74.0f / 255.0f, 222.0f / 255.0f, 128.0f / 255.0f, 1.0f};
    static constexpr engine::Color kStatusAmber{251.0f / 255.0f, 191.0f / 255.0f, 36.0f / 255.0f, 1.0f};
    static constexpr engine::Color kStatusAlert{239.0f / 255.0f, 68.0f / 255.0f, 68.0f / 255.0f, 1.0f};

    static constexpr std::string_view StringTableName = "New Table";
    static constexpr std::array<std::string_view, 3> VrmToastFamily = {"VrmLoading", "VrmLoadOk", "VrmLoadFail"};
    static constexpr std::array<std::string_view, 2> ModelToastFamily = {"Main.Model.Loading", "Main.Model.LoadOk"};
    static constexpr std::array<std::string_view, 1> ModelFailToastFamily = {"Main.Model.LoadFail"};
    static constexpr int ModelKindCount = 3;

    static constexpr int StatusTickMs = 1000;
    static constexpr int PreviewTickMs = 100;
    static constexpr int ToastRollMs = 240;
    static constexpr int ToastHideMs = 240;
    static constexpr int PickHintHideMs = 220;
    static constexpr int RestyleDelayMs = 16;
    static constexpr int ToastRefitMs = 32;
    static constexpr int SpinnerTickMs = 33;
    static constexpr float SpinnerStepDegrees = 12.0f;
    static constexpr int ErrorToastMs = 5000;
    static constexpr int SuccessToastMs = 3000;
    static constexpr int ResetHintMs = 1500;

    static constexpr float PreviewLongSide = 480.0f;
    static constexpr float PreviewMinHeight = 120.0f;
    static constexpr float PreviewTopGap = 24.0f;
    static constexpr double PreviewStaleSeconds = 1.5;
    static constexpr float NarrowPillFactor = 1.5238096f;

    // Toast kinds.
    static constexpr std::string_view KindLoading = "loading";
    static constexpr std::string_view KindSuccess = "success";
    static constexpr std::string_view KindError = "error";

    // ---- scene references (each may be missing) ----
    engine::Ref<ui::UIDocument> document;  // unset: the document on this object
    engine::Ref<TolvaneManager> tolvaneManager;
    engine::Ref<Pelm::NativeHolistic::VrmAvatarLoader> vrmAvatarLoader;
    engine::Ref<engine::Component> settingsDialog;  // a HudDialog
    engine::Ref<engine::Component> logoutDialog;    // a HudDialog

    MainHudController();
    ~MainHudController() override;

    void OnEnable() override;
    void OnDisable() override;
    void LateUpdate() override;
    void OnDestroy() override;

    // ---- layout, buttons and status ----
    void UpdateCalibration();
    void ApplyPresentationDelta(int delta);
    void ApplyPresentationTransform();
    void UpdateStatus();
    void UpdateNarrow();
    void OnLocaleChanged(std::string_view locale);
    // The localised text of `key` in "New Table" (trailing CR and LF removed), or `fallback` when the
    // table, the entry or its text is missing. Valid until the next locale change.
    std::string_view Localize(std::string_view key, std::string_view fallback);
    void SetLayerVisible(std::string_view layerName, bool visible);

    // ---- toasts and pick hint ----
    // The manager's error toasts (calibration cancel): hides the pick hint, then an error toast.
    virtual void ShowErrorToast(std::string_view key, std::string_view fallback);
    // Shows or changes the toast; autoHideMs <= 0 keeps it; family: the keys whose texts fix the width.
    void ShowToast(std::string_view kind, std::string_view text, int autoHideMs,
                   std::span<const std::string_view> family = {});
    void HideToast();
    void ShowPickHint(std::string_view text, int autoHideMs);
    void HidePickHint();
    void OnVrmLoadPhase(int phase);
    void RefreshModelLoadToast();
    void EnsureToastTextWidth(std::string_view text, std::span<const std::string_view> family);
    void UpdateToastPosition();

    // ---- preview card and frame-rate pill ----
    void BindPreviewSource();
    void OnPreviewFrame(engine::Texture2D* texture);
    void UpdatePreviewVisible();
    void UpdatePreviewSize();
    void ClearPreview();
    // `owner` is the component that owns the texture (the texture is used only while it lives); unset,
    // the caller guarantees the texture outlives its use here.
    void SetPreview(engine::Texture* texture, bool flipY, engine::Ref<engine::Component> owner = {});
    void ApplyPreviewTexture();
    float PreviewScale(engine::Vector2 fullSize);
    float CardLimitedScale(ui::VisualElement* banner, bool shown, float right, float bottom, engine::Vector2 fullSize,
                           float scale);
    void BuildFpsPill();
    void ApplyFpsPillLayout();
    void UpdateFpsPill();
    void SetFps(ui::Label* caption, ui::Label* value, bool valid, float rate);
    bool FpsMerged() const;
    bool FaceRigFpsShown() const;

    // ---- state, for tests and pictures ----
    std::string_view toastKind() const { return _toastKind; }
    int presentationDelta() const { return _presentationDelta; }
    bool cameraDenied() const { return _cameraDenied; }
    bool previewShown() const { return _previewShown; }
    engine::Vector2 previewSize() const { return _previewSize; }
    const engine::Texture* previewTexture() const { return LivePreviewTexture(); }
    ui::VisualElement* root() const { return _root; }

protected:
    // Hooks onto the device and the trackers (tests script them).
    struct ModelStatus {
        bool loading = false, ready = false, failed = false;
    };
    // Kind 0 the holistic model, 1 the full-body body model, 2 the face rig.
    virtual ModelStatus ModelState(int kind);
    // The tracker's camera authorisation status (1 and 2: denied).
    virtual int CameraAuthorizationStatus();
    // The full-body source's inference rate and whether it is fresh.
    virtual float FullBodyInferenceFps();
    virtual bool FullBodyInferenceFresh();

private:
    struct FpsGroup {
        ui::VisualElement* group = nullptr;
        ui::Label* caption = nullptr;
        ui::Label* value = nullptr;
    };
    struct ToastRow {
        ui::VisualElement* row = nullptr;
        ui::Label* text = nullptr;
        SpinnerArc* spinner = nullptr;
        ui::VisualElement* check = nullptr;
        ui::VisualElement* cross = nullptr;
    };

    ui::CallbackKey Key(int slot) const { return {this, slot}; }
    void ForgetElements();
    void RemoveSubscriptions();
    void ApplyLocaleClass(std::string_view locale);
    void WireButton(std::string_view name, int slot, void (MainHudController::*action)());
    void OnCalibrateClicked();
    void OnLoadVrmClicked();
    void OnSettingsClicked();
    void OnLogoutClicked();
    void OnHelpClicked();
    void OnCamPermSettingsClicked();
    void FillToastRow(int row, std::string_view kind, std::string_view text);
    void SpinTick();
    FpsGroup AddFpsGroup(std::string_view caption);
    bool Narrow() const;
    // The table's text of `key` without trailing line ends; empty when table or entry is missing.
    std::string_view TableText(std::string_view key);
    const engine::Texture* LivePreviewTexture() const;
    bool PreviewTextureGone() const;
    TolvaneManager* Manager() const;

    // Elements.
    std::shared_ptr<ui::VisualElement> _docRoot;
    ui::VisualElement* _root = nullptr;
    ui::VisualElement* _hudBox = nullptr;
    ui::VisualElement* _toolColumn = nullptr;
    ui::VisualElement* _calibLayer = nullptr;
    ui::Label* _calibCount = nullptr;
    ui::Label* _calibInfo = nullptr;
    ui::Label* _batteryValue = nullptr;
    ui::VisualElement* _batteryIcon = nullptr;
    ui::VisualElement* _batteryFill = nullptr;
    ui::VisualElement* _batteryCap = nullptr;
    ui::VisualElement* _batteryBolt = nullptr;
    ui::VisualElement* _batteryBadge = nullptr;
    ui::VisualElement* _vrmIcon = nullptr;
    ui::VisualElement* _campermWrap = nullptr;
    ui::VisualElement* _campermBanner = nullptr;
    ui::VisualElement* _toast = nullptr;
    ui::VisualElement* _toastWrap = nullptr;
    ui::VisualElement* _toastRoller = nullptr;
    std::array<ToastRow, 2> _rows{};
    ui::VisualElement* _pickHint = nullptr;
    ui::Label* _pickHintText = nullptr;
    ui::VisualElement* _previewCard = nullptr;
    ui::VisualElement* _previewImage = nullptr;
    ui::VisualElement* _fpsBadge = nullptr;
    std::array<FpsGroup, 3> _fps{};  // app, body, face

    // Subscriptions.
    engine::Ref<TolvaneManager> _calibrationSubscribedTo;
    engine::EventToken _calibrationToken;
    engine::EventToken _localeToken;
    engine::Ref<Pelm::NativeHolistic::VrmAvatarLoader> _loadPhaseSubscribedTo;
    engine::EventToken _loadPhaseToken;
    engine::EventToken _presentationToken;
    engine::EventToken _previewToken;

    // Layout and status.
    int _presentationDelta = 0;
    bool _cameraDenied = false;
    bool _narrowKnown = false;
    bool _narrow = false;
    const engine::StringTable* _stringTable = nullptr;
    bool _stringTableLoaded = false;
    std::string _calibText;  // calibInfo's text with line feeds replaced
    char _numberText[24]{};

    // Toasts.
    std::string _toastKind;
    std::string _toastWidthText;
    std::span<const std::string_view> _toastWidthFamily;
    std::string _rollKind;
    std::string _rollText;
    ui::Schedule _statusItem;
    ui::Schedule _previewItem;
    ui::Schedule _toastHideItem;
    ui::Schedule _toastSpinItem;
    ui::Schedule _toastShowItem;
    ui::Schedule _toastHideStepItem;
    ui::Schedule _pickHintHideItem;
    ui::Schedule _pickHintShowItem;
    ui::Schedule _pickHintHideStepItem;
    float _spinAngle = 0.0f;
    bool _toastByModelLoad = false;
    std::array<bool, ModelKindCount> _modelBatchMember{};
    std::array<bool, ModelKindCount> _modelBatchFailed{};
    std::array<bool, ModelKindCount> _modelFailSeen{};
    bool _modelToastShown = false;
    engine::Ref<Pelm::NativeHolistic::NativeHolisticController> _holisticForToast;
    double _holisticSearchAt = 0.0;

    // Preview.
    engine::Ref<Pelm::NativeHolistic::NativeHolisticController> _previewSource;
    engine::Texture* _previewTexture = nullptr;
    engine::Ref<engine::Component> _previewOwner;
    bool _previewOwned = false;
    int _previewW = 0;
    int _previewH = 0;
    bool _previewFlipY = false;
    double _previewFrameTime = -1.0;
    bool _previewShown = false;
    engine::Vector2 _previewSize{};

    // Frame-rate pill.
    int _fpsLastFrame = 0;
    double _fpsLastTime = 0.0;
};

}  // namespace Pelm::UIToolkitUI

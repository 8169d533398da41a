// The camera-preview half of the frame adapter: the preview image with the landmark overlay, and the roll
// of the picture, the camera and the scene's 16:9 UI with the display (see the header).
#include <cmath>
#include <utility>

#include "app/tolvane_manager.hpp"
#include "app/ui/canvas16x9_scaler.hpp"
#include "app/ui/native_landmark_overlay.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/time.hpp"
#include "platform/ui/canvas/graphic.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"

namespace Tolvane {

using Pelm::NativeHolistic::NativeHolisticController;
using Pelm::NativeHolistic::NativeLandmarkOverlay;
using engine::Vector2;

namespace {

// Preferred distance of the canvas plane from the camera. CreateRuntimeNativePreview clamps it
// between the clip planes, with kClipMargin to spare on both sides.
constexpr float kCanvasPlaneDistance = 10.0f;
constexpr float kClipMargin = 0.01f;
constexpr Vector2 kReferenceResolution{1280.0f, 1920.0f};
constexpr float kMatchWidthOrHeight = 0.5f;
constexpr engine::Color kPreviewTint{206.0f / 255.0f, 212.0f / 255.0f, 218.0f / 255.0f, 1.0f};
constexpr float kAspect16x9 = 16.0f / 9.0f;
// Rounding slack of the summed frame times when comparing a hold against the debounce time.
constexpr double kHoldSlackSeconds = 1e-6;

// Expects a delta already brought into 0 to 359: -90 would count as no quarter turn, which is why
// UpdatePresentationRoll adds 360 to negative differences first.
bool IsQuarterTurn(int delta) { return delta == 90 || delta == 270; }

engine::Quaternion Roll(float degrees) { return engine::Quaternion::AngleAxis(degrees, engine::Vector3::forward()); }

// The size of the root's parent rectangle; zero without one.
Vector2 CanvasSizeOf(const ui::RectTransform* root) {
    if (root == nullptr) return {};
    const ui::RectTransform* parent = root->parentRect();
    return parent != nullptr ? parent->rect().size() : Vector2{};
}

// Exact comparison is enough here, because the caller assigns the same constant it later compares
// with.
bool SameRect(const ui::Rect& a, const ui::Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Squared, so the caller's threshold of 1e-10 stands for a distance of 1e-5 and no square root is
// needed.
float ColorDistanceSquared(engine::Color a, engine::Color b) {
    const float r = a.r - b.r, g = a.g - b.g, bl = a.b - b.b, al = a.a - b.a;
    return r * r + g * g + bl * bl + al * al;
}

void ConfigureCanvas(ui::Canvas* canvas, engine::Camera* camera, float planeDistance, int sortingOrder) {
    // Without a camera the canvas falls back to the overlay mode, which draws straight to the
    // screen and ignores the plane distance.
    canvas->renderMode = camera != nullptr ? ui::RenderMode::ScreenSpaceCamera : ui::RenderMode::ScreenSpaceOverlay;
    canvas->worldCamera = camera;
    canvas->planeDistance = planeDistance;
    canvas->sortingOrder = sortingOrder;
    auto* scaler = canvas->gameObject()->AddComponent<ui::CanvasScaler>();
    scaler->uiScaleMode = ui::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = kReferenceResolution;
    scaler->matchWidthOrHeight = kMatchWidthOrHeight;
}

ui::AspectRatioFitter* AddFitter(engine::GameObject* go) {
    auto* fitter = go->AddComponent<ui::AspectRatioFitter>();
    // 16:9 is a starting value that holds until ApplyPreview writes the ratio of the real texture.
    fitter->SetAspectRatio(kAspect16x9);
    fitter->SetAspectMode(ui::AspectMode::FitInParent);
    return fitter;
}

}  // namespace

// ---- tables ----

int NativeHolisticSceneAdapter::OrientationDegrees(std::int32_t orientation) {
    // Both the camera frame's orientation and the screen's go through this table, so their
    // difference is a multiple of 90. Upright and unlisted values count as 0.
    switch (orientation) {
        case 2: return 180;  // PortraitUpsideDown
        case 3: return 90;   // LandscapeLeft
        case 4: return 270;  // LandscapeRight
        default: return 0;
    }
}

int NativeHolisticSceneAdapter::ScreenDegrees() {
    return OrientationDegrees(static_cast<std::int32_t>(engine::Screen::orientation()));
}

// Returns the largest 16:9 box that fits the canvas, given in the box's own axes before it is
// rolled. For a quarter turn the box's width runs along the canvas height: a 1000x2000 canvas
// gives min(2000, 1777.8), so about 1777.8x1000. Upright, a 2000x1000 canvas is wider than 16:9
// and also gives about 1777.8x1000.
Vector2 NativeHolisticSceneAdapter::ContainerBoxFor(Vector2 canvas, bool quarterTurn) {
    if (quarterTurn) {
        const float width = std::min(canvas.y, canvas.x * kAspect16x9);
        return {width, width / kAspect16x9};
    }
    // The lower bound of 1 keeps an empty canvas from dividing by zero; a 0x0 canvas then falls
    // through and yields a 0x0 box.
    if (canvas.x / std::max(canvas.y, 1.0f) > kAspect16x9) return {canvas.y * kAspect16x9, canvas.y};
    return {canvas.x, canvas.x / kAspect16x9};
}

// ---- accessors ----

ui::RawImage* NativeHolisticSceneAdapter::nativePreview() const { return _nativePreview.get(); }
NativeLandmarkOverlay* NativeHolisticSceneAdapter::nativeLandmarkOverlay() const { return _nativeLandmarkOverlay.get(); }
ui::RectTransform* NativeHolisticSceneAdapter::previewRotationRoot() const { return _rotRootPreview.get(); }
ui::RectTransform* NativeHolisticSceneAdapter::overlayRotationRoot() const { return _rotRootOverlay.get(); }
ui::AspectRatioFitter* NativeHolisticSceneAdapter::previewAspect() const { return _runtimePreviewAspect.get(); }
ui::AspectRatioFitter* NativeHolisticSceneAdapter::overlayAspect() const { return _runtimeOverlayAspect.get(); }

// ---- preview attachment ----

void NativeHolisticSceneAdapter::EnsureRuntimeNativePreview() {
    if (!applyNativePreview) return;
    // Order of choice: the preview already bound, then the manager's background if it is a
    // RawImage, then a newly created one. A background of another graphic type fails the cast and
    // leads to creation, which replaces it in the manager.
    if (!_nativePreview) {
        if (auto* manager = FindObjectOfType<::TolvaneManager>()) {
            _nativePreview = dynamic_cast<ui::RawImage*>(manager->backgroundImage.get());
        }
    }
    ui::RawImage* image = _nativePreview.get();
    if (image == nullptr) {
        // Creation attaches the overlay itself and stores both fitters, so nothing below is needed
        // on this path.
        CreateRuntimeNativePreview();
        return;
    }
    // A reused image may have no fitter; the handle then stays empty and ApplyPreview skips it.
    // This path makes no rotation roots either.
    if (!_runtimePreviewAspect) _runtimePreviewAspect = image->GetComponent<ui::AspectRatioFitter>();
    EnsureOverlayUnder(image->rectTransform());
}

NativeLandmarkOverlay* NativeHolisticSceneAdapter::EnsureOverlayUnder(ui::RectTransform* parent) {
    NativeLandmarkOverlay* overlay = _nativeLandmarkOverlay.get();
    // An overlay that is already bound is kept even if it sits under another parent. Otherwise an
    // existing child is adopted, inactive ones included, before a new one is made, so repeated
    // calls do not stack overlays.
    if (overlay == nullptr && parent != nullptr) {
        overlay = parent->GetComponentInChildren<NativeLandmarkOverlay>(true);
        if (overlay == nullptr) {
            engine::GameObject* go = ui::CreateUIObject("NativeLandmarkOverlay", parent->transform());
            if (go == nullptr) return nullptr;
            ui::Stretch(ui::RectTransform::Of(go), 0.0f);
            overlay = go->AddComponent<NativeLandmarkOverlay>();
        }
        _nativeLandmarkOverlay = overlay;
    }
    // The overlay holds the controller's frame record through the controller's handle.
    if (overlay != nullptr) overlay->frameOwner = _nativeSource.get();
    return overlay;
}

ui::RectTransform* NativeHolisticSceneAdapter::CreateRotationRoot(engine::Transform* parent) {
    engine::GameObject* go = ui::CreateUIObject("PresentationRotRoot", parent);
    if (go == nullptr) return nullptr;
    ui::RectTransform* r = ui::RectTransform::Of(go);
    // With both anchors on one point, sizeDelta is the full size of the rectangle, as the roll
    // code assumes when it animates it. The central pivot makes the root turn about the middle of
    // the canvas.
    r->anchorMin = r->anchorMax = r->pivot = {0.5f, 0.5f};
    r->anchoredPosition = {};
    // The new root has no fitted size or angle yet. The flag makes the next UpdatePresentationRoll
    // lay it out at once, without an animation.
    _presentationDirty = true;
    return r;
}

void NativeHolisticSceneAdapter::CreateRuntimeNativePreview() {
    engine::Camera* camera = engine::Camera::main();
    if (camera == nullptr) camera = FindObjectOfType<engine::Camera>();
    // Leaves the preview unset, so the next ApplyPreview tries again once a camera exists.
    if (camera == nullptr) return;
    // A canvas plane outside the clip range would not be drawn. With a far plane at 5, for
    // example, the distance drops from 10 to 4.99.
    const float plane = engine::Mathf::Clamp(kCanvasPlaneDistance, camera->nearClipPlane() + kClipMargin,
                                             camera->farClipPlane() - kClipMargin);

    // Preview: its own canvas behind everything else.
    engine::GameObject* root = ui::CreateUIObject("NativeHolisticController", transform());
    if (root == nullptr) return;
    _runtimePreviewRoot = root;
    // Lets SetRuntimeNativePreviewVisible tell a root made here from a preview borrowed from the
    // scene.
    _ownsRuntimePreviewRoot = true;
    ConfigureCanvas(root->AddComponent<ui::Canvas>(), camera, plane, kPreviewSortingOrder);
    ui::RectTransform* previewRot = CreateRotationRoot(root->transform());
    _rotRootPreview = previewRot;
    // The fitter goes on a child, not on the rotation root, because it drives the size of its own
    // rectangle while the roll code writes the root's sizeDelta. On one object the two would
    // overwrite each other. The overlay below is split the same way.
    engine::GameObject* imageGo = ui::CreateUIObject("NativePreviewImage", previewRot->transform());
    ui::Stretch(ui::RectTransform::Of(imageGo), 0.0f);
    auto* image = imageGo->AddComponent<ui::RawImage>();
    // Shown until the first texture arrives; ApplyPreview then sets white so that the picture's
    // colours are not tinted.
    image->color = kPreviewTint;
    image->raycastTarget = false;
    _runtimePreviewAspect = AddFitter(imageGo);
    _nativePreview = image;

    // Overlay: a canvas of its own just above the preview.
    engine::GameObject* overlayRoot = ui::CreateUIObject("NativeLandmarkOverlay", transform());
    _runtimeOverlayRoot = overlayRoot;
    ConfigureCanvas(overlayRoot->AddComponent<ui::Canvas>(), camera, plane, kOverlaySortingOrder);
    ui::RectTransform* overlayRot = CreateRotationRoot(overlayRoot->transform());
    _rotRootOverlay = overlayRot;
    engine::GameObject* fitGo = ui::CreateUIObject("OverlayFit", overlayRot->transform());
    ui::Stretch(ui::RectTransform::Of(fitGo), 0.0f);
    // Mirrors the preview's fitter. ApplyPreview gives both the same ratio, which keeps the
    // landmarks lined up with the picture.
    _runtimeOverlayAspect = AddFitter(fitGo);
    EnsureOverlayUnder(ui::RectTransform::Of(fitGo));

    if (auto* manager = FindObjectOfType<::TolvaneManager>()) {
        manager->backgroundImage = image;
        // The user's show or hide choice holds for the new image.
        if (manager->ipSettings) manager->SetBackground(manager->ipSettings->background);
    }
}

void NativeHolisticSceneAdapter::SetRuntimeNativePreviewVisible(bool visible) {
    // A preview image borrowed from the scene keeps its own visibility; just the root created here
    // is switched. The activeSelf tests avoid needless activation changes, as ApplyPreview calls
    // this for each texture.
    if (_ownsRuntimePreviewRoot) {
        if (engine::GameObject* root = _runtimePreviewRoot.get(); root != nullptr && root->activeSelf() != visible)
            root->SetActive(visible);
    }
    if (engine::GameObject* root = _runtimeOverlayRoot.get(); root != nullptr && root->activeSelf() != visible)
        root->SetActive(visible);
}

void NativeHolisticSceneAdapter::CapturePreviewState() {
    // Captures once. A later capture, after ApplyPreview has run, would record the camera texture
    // as if it were the original.
    if (_hasOriginalPreviewState) return;
    const ui::RawImage* image = _nativePreview.get();
    if (image == nullptr) return;
    _originalPreviewTexture = image->texture;
    const ui::Rect& uv = image->uvRect;
    // The rectangle is packed as x, y, width, height, so z and w carry the size when
    // RestorePreviewState unpacks it.
    _originalPreviewUvRect = {uv.x, uv.y, uv.width, uv.height};
    _hasOriginalPreviewState = true;
}

void NativeHolisticSceneAdapter::RestorePreviewState() {
    ui::RawImage* image = _nativePreview.get();
    // Without a capture there is nothing to put back, and the image is left as it is. The flag
    // stays set, so the same state can be restored again.
    if (!_hasOriginalPreviewState || image == nullptr) return;
    image->texture = _originalPreviewTexture;
    const engine::Vector4& uv = _originalPreviewUvRect;
    image->uvRect = {uv.x, uv.y, uv.z, uv.w};
}

void NativeHolisticSceneAdapter::ApplyPreview(engine::Texture2D* texture) {
    if (!applyNativePreview || !_active || texture == nullptr) return;
    EnsureRuntimeNativePreview();
    ui::RawImage* image = _nativePreview.get();
    if (image == nullptr) return;
    SetRuntimeNativePreviewVisible(true);
    // This and the next writes are skipped when the value is unchanged, since changing a graphic
    // makes its canvas rebuild.
    if (image->texture != texture) image->texture = texture;
    if (ColorDistanceSquared(image->color, engine::Color::white()) >= 1e-10f) image->color = engine::Color::white();
    // Flips the picture vertically: v starts at 1 at the bottom edge and falls to 0 at the top
    // edge.
    constexpr ui::Rect kFlipped{0.0f, 1.0f, 1.0f, -1.0f};
    if (!SameRect(image->uvRect, kFlipped)) image->uvRect = kFlipped;
    if (texture->height() > 0) {
        // The ratio comes from the unrolled texture, for instance 640x480 gives 1.333. The fitters
        // sit inside the rotation roots, so a roll does not change it.
        const float ratio = static_cast<float>(texture->width()) / static_cast<float>(texture->height());
        for (ui::AspectRatioFitter* fitter : {_runtimePreviewAspect.get(), _runtimeOverlayAspect.get()}) {
            if (fitter != nullptr && !engine::Mathf::Approximately(fitter->aspectRatio(), ratio))
                fitter->SetAspectRatio(ratio);
        }
    }
    NativeHolisticController* controller = _nativeSource.get();
    NativeLandmarkOverlay* overlay = _nativeLandmarkOverlay.get();
    // Sequence 0 is treated as no frame yet. The overlay receives a pointer into the controller's
    // record, not a copy of the frame.
    if (overlay != nullptr && controller != nullptr && controller->LatestFrame().Info.FrameSequence != 0)
        overlay->SetFrame(&controller->LatestFrame(), controller->PreviewOrientation());
}

// ---- roll ----

void NativeHolisticSceneAdapter::UpdatePresentationRoll() {
    // Unscaled time keeps the debounce and the roll running while the game's time scale is 0. The
    // method adds one frame's delta time to the animation, so it expects one call per frame.
    const double now = engine::Time::unscaledTimeAsDouble();
    const NativeHolisticController* controller = _nativeSource.get();
    int delta = 0;
    if (_active && controller != nullptr) {
        // The difference lies between -270 and 270, so a single 360 brings it into range: a frame
        // at 0 on a screen at 90 gives -90, then 270. When inactive or without a controller, delta
        // stays 0 and the picture rolls back upright.
        delta = OrientationDegrees(static_cast<std::int32_t>(controller->LatestFrame().Info.Orientation)) -
                ScreenDegrees();
        if (delta < 0) delta += 360;
    }
    // Each change restarts the hold time, so a brief flicker from 0 to 90 and back does not start
    // a roll.
    if (delta != _pendingDelta) {
        _pendingDelta = delta;
        _pendingSince = now;
    }

    const int screenWidth = engine::Screen::width();
    const int screenHeight = engine::Screen::height();
    // The canvas sizes are checked as well as the screen, because a canvas can take its new size
    // after the screen's has already been applied. The layout is then redone with the right size.
    bool sizeChanged = screenWidth != _appliedScreenWidth || screenHeight != _appliedScreenHeight;
    if (const ui::RectTransform* root = _rotRootPreview.get())
        sizeChanged = sizeChanged || (CanvasSizeOf(root) - _previewCanvasApplied).sqrMagnitude() >= 1e-10f;
    if (const ui::RectTransform* root = _rotRootOverlay.get())
        sizeChanged = sizeChanged || (CanvasSizeOf(root) - _overlayCanvasApplied).sqrMagnitude() >= 1e-10f;

    const bool held = now - _pendingSince + kHoldSlackSeconds >= kAnimDebounceSeconds;
    if (sizeChanged || (held && _pendingDelta != _targetDelta) || _presentationDirty) {
        _appliedScreenWidth = screenWidth;
        _appliedScreenHeight = screenHeight;
        // A resize must not bring in a delta that is still being debounced, so until the hold is
        // over the current target is laid out again. Resizes and new roots jump to the end state;
        // a plain orientation change is animated.
        StartPresentationAnimation(held ? _pendingDelta : _targetDelta, sizeChanged || _presentationDirty);
        _presentationDirty = false;
    }

    if (_animT < 1.0f) {
        // Capping at 1 makes the last frame land exactly on the end values. An instant start has
        // already set _animT to 1 and finished, so this block is skipped for it.
        _animT = std::min(1.0f, _animT + engine::Time::unscaledDeltaTime() / kAnimSeconds);
        ApplyPresentationFrame(_animT);
        if (_animT >= 1.0f) FinalizePresentation();
    }
}

void NativeHolisticSceneAdapter::EnsurePresentationTargets() {
    // The base rotation and field of view must be read before the first roll is written to this
    // camera, since later frames and the reset are computed from them. A missing main camera is
    // looked for again on the next start.
    if (!_presentationCamera) {
        if (engine::Camera* camera = engine::Camera::main()) {
            _presentationCamera = camera;
            _presentationCameraBaseRotation = camera->transform()->localRotation();
            _presentationCameraBaseFov = camera->fieldOfView();
            PresentationBaseFov = _presentationCameraBaseFov;
        }
    }
    if (!_sceneUiScalerFound) {
        // Set before the search, so a scene without a scaler is searched once and not at each
        // start.
        _sceneUiScalerFound = true;
        if (auto* scaler = FindObjectOfType<Canvas16x9Scaler>()) {
            _sceneUiScaler = scaler;
            _sceneUiContainer = scaler->GetContainer();
        }
    }
}

void NativeHolisticSceneAdapter::StartPresentationAnimation(int targetDelta, bool instant) {
    EnsurePresentationTargets();
    _targetDelta = targetDelta;
    PublishPresentationDelta(targetDelta);
    const bool quarter = IsQuarterTurn(targetDelta);

    // The shorter way towards kSign * targetDelta.
    _angleFrom = _currentAngle;
    // Repeat gives the forward distance to the goal, and anything above 180 is taken backwards.
    // From 0 to a goal of 270, a becomes -90 and _angleTo is -90, which FinalizePresentation wraps
    // back to 270. Exactly 180 turns forwards.
    float a = engine::Mathf::Clamp(engine::Mathf::Repeat(kSign * static_cast<float>(targetDelta) - _currentAngle, 360.0f),
                                   0.0f, 360.0f);
    if (a > 180.0f) a -= 360.0f;
    _angleTo = _currentAngle + a;

    if (engine::Camera* camera = _presentationCamera.get()) {
        _fovFrom = camera->fieldOfView();
        const float base = _presentationCameraBaseFov;
        _fovTo = base;
        if (quarter) {
            const float ratio = static_cast<float>(engine::Screen::height()) /
                                static_cast<float>(std::max(engine::Screen::width(), 1));
            // After a quarter turn the scene's vertical axis lies along the screen's width, while
            // fieldOfView measures the screen's height. Scaling the tangent by height over width
            // keeps the base angle across the width. With a base of 60 degrees on a 1080x1920
            // screen, 0.577 * 1.778 = 1.026, which gives about 91.5 degrees.
            _fovTo = 2.0f * std::atan(std::tan(base * 0.5f * engine::Mathf::Deg2Rad) * ratio) * engine::Mathf::Rad2Deg;
        }
    }

    // A root rolled by a quarter turn needs swapped sides to cover its canvas: 1080x1920 needs a
    // root of 1920x1080.
    auto target = [quarter](Vector2 canvas) { return quarter ? Vector2{canvas.y, canvas.x} : canvas; };
    // These are the sizes UpdatePresentationRoll compares with to notice a later canvas change.
    _previewCanvasApplied = CanvasSizeOf(_rotRootPreview.get());
    _overlayCanvasApplied = CanvasSizeOf(_rotRootOverlay.get());
    _previewFrom = _rotRootPreview ? _rotRootPreview->sizeDelta : Vector2{};
    _overlayFrom = _rotRootOverlay ? _rotRootOverlay->sizeDelta : Vector2{};
    _previewTo = target(_previewCanvasApplied);
    _overlayTo = target(_overlayCanvasApplied);

    if (ui::RectTransform* container = _sceneUiContainer.get()) {
        if (!_sceneUiFrozen) {
            // The size is read before the anchors change, because the rectangle depends on them.
            // The scaler is disabled so that it does not overwrite the animated size, and writing
            // the old size back keeps the container from jumping. A container that is still frozen
            // skips this and continues from its present size.
            const Vector2 size = container->rect().size();
            if (Canvas16x9Scaler* scaler = _sceneUiScaler.get()) scaler->SetEnabled(false);
            container->anchorMin = container->anchorMax = container->pivot = {0.5f, 0.5f};
            container->anchoredPosition = {};
            container->sizeDelta = size;
            _sceneUiFrozen = true;
        }
        _containerFrom = container->sizeDelta;
        _containerTo = ContainerBoxFor(CanvasSizeOf(container), quarter);
    }

    _animT = instant ? 1.0f : 0.0f;
    if (instant) {
        ApplyPresentationFrame(1.0f);
        FinalizePresentation();
    }
}

void NativeHolisticSceneAdapter::ApplyPresentationFrame(float t) {
    // Smoothstep easing, slow at both ends: t = 0.25 gives 0.156 and t = 0.5 gives 0.5.
    const float s = engine::Mathf::Clamp01(t * t * (3.0f - 2.0f * t));
    _currentAngle = _angleFrom + s * (_angleTo - _angleFrom);
    PresentationRollDegrees = _currentAngle;
    if (engine::Camera* camera = _presentationCamera.get()) {
        // The roll is applied to the stored base rotation, not to the current one, so it does not
        // add up from frame to frame. The camera turns against the UI roots, which take the
        // positive angle below.
        camera->transform()->SetLocalRotation(_presentationCameraBaseRotation * Roll(-_currentAngle));
        camera->SetFieldOfView(_fovFrom + s * (_fovTo - _fovFrom));
    }
    const engine::Quaternion turn = Roll(_currentAngle);
    if (ui::RectTransform* root = _rotRootPreview.get()) {
        root->transform()->SetLocalRotation(turn);
        root->sizeDelta = _previewFrom + (_previewTo - _previewFrom) * s;
    }
    if (ui::RectTransform* root = _rotRootOverlay.get()) {
        root->transform()->SetLocalRotation(turn);
        root->sizeDelta = _overlayFrom + (_overlayTo - _overlayFrom) * s;
    }
    // Once released, the container's size belongs to its scaler again and must not be written
    // here.
    if (ui::RectTransform* container = _sceneUiContainer.get(); container != nullptr && _sceneUiFrozen) {
        container->transform()->SetLocalRotation(turn);
        container->sizeDelta = _containerFrom + (_containerTo - _containerFrom) * s;
    }
}

void NativeHolisticSceneAdapter::FinalizePresentation() {
    // Wraps the end angle, so -90 is stored as 270 and repeated turns do not let the value grow.
    _currentAngle = engine::Mathf::Clamp(engine::Mathf::Repeat(_angleTo, 360.0f), 0.0f, 360.0f);
    // Upright and upside-down layouts have the same sides, so the scaler can take the container
    // back. At 90 and 270 it stays frozen with the swapped fit.
    if (_targetDelta == 0 || _targetDelta == 180) {
        ui::RectTransform* container = _sceneUiContainer.get();
        if (container != nullptr && _sceneUiFrozen) {
            _sceneUiFrozen = false;
            container->transform()->SetLocalRotation(_targetDelta == 180 ? Roll(_currentAngle)
                                                                         : engine::Quaternion::identity());
            if (Canvas16x9Scaler* scaler = _sceneUiScaler.get()) scaler->SetEnabled(true);
        }
        // Drops rounding residue such as 359.99, so that the next turn starts from exactly 0.
        if (_targetDelta == 0) _currentAngle = 0.0f;
    }
    PresentationRollDegrees = _currentAngle;
}

void NativeHolisticSceneAdapter::ResetPresentationInstant() {
    _targetDelta = 0;
    // -1 matches no real delta, so the next UpdatePresentationRoll registers a change and starts
    // the hold time afresh.
    _pendingDelta = -1;
    PublishPresentationDelta(0);
    _currentAngle = 0.0f;
    _animT = 1.0f;
    PresentationRollDegrees = 0.0f;
    if (engine::Camera* camera = _presentationCamera.get()) {
        camera->transform()->SetLocalRotation(_presentationCameraBaseRotation);
        // A base of 0 would mean that no field of view was captured, and writing it would spoil
        // the camera.
        if (_presentationCameraBaseFov > 0.0f) camera->SetFieldOfView(_presentationCameraBaseFov);
    }
    // Just the rotations are reset here. The roots keep their last size until the dirty flag set
    // below triggers a new layout.
    for (ui::RectTransform* r : {_rotRootPreview.get(), _rotRootOverlay.get(), _sceneUiContainer.get()}) {
        if (r != nullptr) r->transform()->SetLocalRotation(engine::Quaternion::identity());
    }
    // The flag must be cleared along with enabling the scaler; otherwise the next start would skip
    // the freeze and animate a container that the scaler is still driving.
    _sceneUiFrozen = false;
    if (Canvas16x9Scaler* scaler = _sceneUiScaler.get()) scaler->SetEnabled(true);
    _presentationDirty = true;
}

}  // namespace Tolvane

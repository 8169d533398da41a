/*
 * Works out UI rectangles in canvas units by recursing from an element up through its parents to
 * the root canvas, whose size is the pixel size divided by its scaler's factor. Nothing is cached,
 * so a changed parent or screen shows in the next rect() call. The aspect ratio fitter differs: it
 * writes its result into the RectTransform and needs another Apply when the parent's size changes.
 */
#include "platform/ui/canvas/canvas.hpp"

#include <cmath>

#include "platform/engine/mathf.hpp"
#include "platform/engine/screen.hpp"

namespace ui {
inline namespace canvas {

RectTransform* RectTransform::Of(engine::GameObject* object) {
    if (object == nullptr) return nullptr;
    if (auto* r = object->GetComponent<RectTransform>()) return r;
    return object->AddComponent<RectTransform>();
}

void RectTransform::SetOffsets(engine::Vector2 min, engine::Vector2 max) {
    // Size comes first because the position depends on it. Offsets (10, 10) and (-10, -10) with a
    // centred pivot give sizeDelta (-20, -20) and anchoredPosition (0, 0).
    sizeDelta = max - min;
    anchoredPosition = min + engine::Vector2::Scale(sizeDelta, pivot);
}

RectTransform* RectTransform::parentRect() const {
    engine::Transform* p = transform()->parent();
    return p != nullptr ? p->gameObject()->GetComponent<RectTransform>() : nullptr;
}

Rect RectTransform::rect() const {
    // The root canvas ends the recursion and ignores its own anchors; a nested canvas is laid out
    // like any other element.
    if (auto* canvas = GetComponent<Canvas>(); canvas != nullptr && canvas->isRootCanvas()) {
        const engine::Vector2 s = canvas->size();
        return {0.0f, 0.0f, s.x, s.y};
    }
    Rect parent;
    if (const RectTransform* p = parentRect()) parent = p->rect();
    const engine::Vector2 boxMin = parent.min() + engine::Vector2::Scale(anchorMin, parent.size());
    const engine::Vector2 boxMax = parent.min() + engine::Vector2::Scale(anchorMax, parent.size());
    // sizeDelta is added to the anchor box, so it is a full size only when the anchors coincide.
    // In an 800x600 parent at the origin, stretched anchors with sizeDelta (-20, -20) give
    // 780x580; a centred pivot at (400, 300) then puts the lower left at (10, 10).
    const engine::Vector2 size = (boxMax - boxMin) + sizeDelta;
    const engine::Vector2 pivotPoint = engine::Vector2(boxMin.x + (boxMax.x - boxMin.x) * pivot.x,
                                       boxMin.y + (boxMax.y - boxMin.y) * pivot.y) +
                               anchoredPosition;
    const engine::Vector2 lowerLeft = pivotPoint - engine::Vector2::Scale(pivot, size);
    return {lowerLeft.x, lowerLeft.y, size.x, size.y};
}

engine::GameObject* CreateUIObject(std::string name, engine::Transform* parent) {
    engine::GameObject* go = engine::GameObject::Create(std::move(name));
    if (go == nullptr) return nullptr;
    if (parent != nullptr) go->transform()->SetParent(parent, false);
    go->SetLayer(UILayer);
    RectTransform::Of(go);
    return go;
}

void Stretch(RectTransform* rect, float inset) {
    if (rect == nullptr) return;
    rect->anchorMin = {0.0f, 0.0f};
    rect->anchorMax = {1.0f, 1.0f};
    // Set before SetOffsets, which reads the pivot.
    rect->pivot = {0.5f, 0.5f};
    rect->SetOffsets({inset, inset}, {-inset, -inset});
}

Canvas::Canvas() {
    if (gameObject() != nullptr) RectTransform::Of(gameObject());
}

engine::Vector2 Canvas::pixelSize() const {
    if (hasSize_) return size_;
    return {static_cast<float>(engine::Screen::width()), static_cast<float>(engine::Screen::height())};
}

float Canvas::scaleFactor() const {
    if (gameObject() == nullptr) return 1.0f;
    const auto* scaler = GetComponent<CanvasScaler>();
    // A disabled scaler counts as absent.
    return scaler != nullptr && scaler->enabled() ? scaler->ScaleFor(pixelSize()) : 1.0f;
}

engine::Vector2 Canvas::size() const {
    const engine::Vector2 pixels = pixelSize();
    const float scale = scaleFactor();
    return {pixels.x / scale, pixels.y / scale};
}

float CanvasScaler::ScaleFor(engine::Vector2 pixelSize) const {
    // A factor of zero or less falls back to 1, so Canvas::size never divides by zero.
    if (uiScaleMode == ScaleMode::ConstantPixelSize) return scaleFactor > 0.0f ? scaleFactor : 1.0f;
    if (pixelSize.x <= 0.0f || pixelSize.y <= 0.0f || referenceResolution.x <= 0.0f || referenceResolution.y <= 0.0f)
        return 1.0f;
    const float logWidth = std::log2(pixelSize.x / referenceResolution.x);
    const float logHeight = std::log2(pixelSize.y / referenceResolution.y);
    // Blending logarithms makes doubling and halving cancel out: a width ratio of 2 and a height
    // ratio of 0.5 at match 0.5 give 1, where a plain average would give 1.25.
    return std::exp2(engine::Mathf::Lerp(logWidth, logHeight, matchWidthOrHeight));
}

AspectRatioFitter::AspectRatioFitter() {
    if (gameObject() != nullptr) RectTransform::Of(gameObject());
}

void AspectRatioFitter::SetAspectMode(AspectMode mode) {
    mode_ = mode;
    Apply();
}

void AspectRatioFitter::SetAspectRatio(float ratio) {
    ratio_ = ratio;
    Apply();
}

void AspectRatioFitter::Apply() {
    if (gameObject() == nullptr || (mode_ != AspectMode::FitInParent && mode_ != AspectMode::EnvelopeParent)) return;
    RectTransform* r = GetComponent<RectTransform>();
    // Written as a negated comparison so that NaN is rejected along with zero and negative ratios.
    if (r == nullptr || !(ratio_ > 0.0f) || !std::isfinite(ratio_)) return;
    engine::Vector2 parent{};
    if (const RectTransform* p = r->parentRect()) parent = p->rect().size();
    r->anchorMin = {0.0f, 0.0f};
    r->anchorMax = {1.0f, 1.0f};
    r->anchoredPosition = {0.0f, 0.0f};
    // Fit: the side that would overflow is shrunk; envelope: the side that would fall short is grown.
    const bool widerThanRatio = parent.y * ratio_ < parent.x;
    engine::Vector2 delta{};
    // With a 400x100 parent and ratio 2, the parent is wider than the ratio. Fit takes the x
    // branch, 200 - 400 = -200, for 200x100; envelope takes the y branch, 200 - 100 = 100, for
    // 400x200.
    if (widerThanRatio != (mode_ == AspectMode::FitInParent))
        delta.y = parent.x / ratio_ - parent.y;
    else
        delta.x = parent.y * ratio_ - parent.x;
    r->sizeDelta = delta;
}

bool Canvas::isRootCanvas() const {
    // Starts at the parent, so the canvas does not count itself, and climbs to the top because
    // other objects may lie between two canvases.
    for (engine::Transform* t = transform()->parent(); t != nullptr; t = t->parent()) {
        if (t->gameObject()->GetComponent<Canvas>() != nullptr) return false;
    }
    return true;
}

}  // namespace canvas
}  // namespace ui

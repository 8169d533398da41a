/*
 * Puts the loader's older canvas controls on screen and keeps them in step with it. The loader
 * knows only the hook table filled here; each hook that takes the loader looks up a companion
 * component on the loader's own game object, which holds the button, the labels and the click
 * token. The build hook has to find a canvas root and succeed first, since state and status
 * updates do nothing until the labels exist. Clicks travel the other way, from the button's event
 * into the loader's toggle.
 */
#include "avatar/vrm_load_button.hpp"

#include <string>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "app/ui/canvas16x9_scaler.hpp"
#include "avatar/vrm_avatar_loader.hpp"

namespace Pelm::NativeHolistic {
namespace {

// Both anchors sit on one point, so sizeDelta is the full size and position is the pivot's offset
// from that point.
void Place(ui::RectTransform* r, engine::Vector2 anchor, engine::Vector2 pivot, engine::Vector2 position,
           engine::Vector2 size) {
    r->anchorMin = anchor;
    r->anchorMax = anchor;
    r->pivot = pivot;
    r->anchoredPosition = position;
    r->sizeDelta = size;
}

ui::Text* TextOn(engine::GameObject* object) {
    if (auto* text = object->GetComponent<ui::Text>()) return text;
    return object->AddComponent<ui::Text>();
}

// The direct child `name` of parent, else a new UI object of that name under it.
engine::GameObject* ChildOrNew(engine::Transform* parent, std::string_view name) {
    if (engine::Transform* found = parent->Find(name)) return found->gameObject();
    return VrmLoadButton::CreateUiObject(name, parent);
}

// The companion beside the loader, or null.
VrmLoadButton* UiOf(VrmAvatarLoader& loader) {
    return loader.gameObject() != nullptr ? loader.GetComponent<VrmLoadButton>() : nullptr;
}

// The root is resolved before the component is added, so frames that find no root leave the
// loader's object unchanged and the call can simply be repeated. A root already set on an existing
// companion wins over the search.
bool TryBuild(VrmAvatarLoader& loader) {
    if (loader.gameObject() == nullptr) return false;
    VrmLoadButton* existing = UiOf(loader);
    engine::Ref<ui::RectTransform> root = existing != nullptr ? existing->uiRoot : nullptr;
    TolvaneManager* manager = loader.tolvaneManager.get();
    VrmLoadButton::ResolveUiRoot(root, manager != nullptr ? manager->mainCanvas.get() : nullptr);
    if (!root) return false;
    VrmLoadButton* legacy = existing != nullptr ? existing : loader.gameObject()->AddComponent<VrmLoadButton>();
    legacy->uiRoot = root;
    legacy->BuildUi(root.get(), engine::Ref<VrmAvatarLoader>(&loader), loader.IsBusy(), loader.HasLoadedVrm());
    return true;
}

void Refresh(VrmAvatarLoader& loader) {
    if (VrmLoadButton* legacy = UiOf(loader)) legacy->RefreshButtonStates(loader.IsBusy(), loader.HasLoadedVrm());
}

void Status(VrmAvatarLoader& loader, std::string_view message, bool isError) {
    if (VrmLoadButton* legacy = UiOf(loader)) legacy->SetStatus(message, isError);
}

void EnsureEvents() { VrmLoadButton::EnsureEventSystem(); }

void Release(VrmAvatarLoader& loader) {
    if (VrmLoadButton* legacy = UiOf(loader)) legacy->ReleaseClickHandler();
}

}  // namespace

// Entries are positional and must follow the field order of LegacyUiHooks. Refresh and Release
// share a signature, so swapping them would still compile.
VrmAvatarLoader::LegacyUiHooks VrmAvatarLoader::LegacyUi{&TryBuild, &Refresh, &Status, &EnsureEvents, &Release};

// Tries candidates from most to least specific and leaves uiRoot unset when none fits. The scene
// button's canvas and the scaler's container are taken as they are; the main canvas and the final
// sweep count only if a known button lies below them.
void VrmLoadButton::ResolveUiRoot(engine::Ref<ui::RectTransform>& uiRoot, engine::GameObject* mainCanvas) {
    if (uiRoot) return;
    if (engine::GameObject* sceneButton = engine::GameObject::Find(SceneVrmButtonName)) {
        if (auto* canvas = sceneButton->GetComponentInParent<ui::Canvas>()) {
            uiRoot = canvas->rectTransform();
            return;
        }
    }
    if (auto* scaler = engine::Object::FindObjectOfType<Canvas16x9Scaler>()) uiRoot = scaler->GetContainer();
    if (!uiRoot && mainCanvas != nullptr) {
        ui::RectTransform* rect = mainCanvas->GetComponent<ui::RectTransform>();
        if (HasLegacyAvatarButton(rect)) uiRoot = rect;
    }
    if (!uiRoot) {
        std::vector<ui::Canvas*> canvases;
        // Inactive canvases are included, so one still hidden at start-up can serve as root; the
        // first match ends the sweep.
        engine::Object::FindObjectsOfType(canvases, /*includeInactive=*/true);
        for (ui::Canvas* canvas : canvases) {
            if (HasLegacyAvatarButton(canvas->rectTransform())) {
                uiRoot = canvas->rectTransform();
                break;
            }
        }
    }
}

bool VrmLoadButton::HasLegacyAvatarButton(const ui::RectTransform* root) {
    if (root == nullptr) return false;
    engine::Transform* t = root->transform();
    return FindDeep(t, SceneVrmButtonName) != nullptr || FindDeep(t, ExistingAvatarButtonName) != nullptr;
}

engine::Transform* VrmLoadButton::FindDeep(engine::Transform* root, std::string_view name) {
    return engine::FindInDescendants(root, name);
}

// A second call returns at once while the button exists, so the click handler is not added twice.
void VrmLoadButton::BuildUi(ui::RectTransform* parent, engine::Ref<VrmAvatarLoader> loader, bool busy, bool vrmShown) {
    if (_loadButton || parent == nullptr) return;
    engine::Transform* parentTransform = parent->transform();

    engine::Transform* buttonObject = FindDeep(parentTransform, SceneVrmButtonName);
    if (buttonObject == nullptr) buttonObject = parentTransform->Find(ExistingAvatarButtonName);
    ui::Button* button = buttonObject != nullptr ? buttonObject->gameObject()->GetComponent<ui::Button>() : nullptr;
    // Reached when no known button was found, and also when the object found carries no Button
    // component.
    if (button == nullptr) button = CreateFallbackAvatarButton(parent);
    if (button == nullptr) return;
    _loadButton = button;
    button->gameObject()->SetActive(true);

    // The scene's own button keeps what the scene wired to it; ours calls only the toggle.
    if (button->name() != SceneVrmButtonName) {
        // A fresh event drops the listeners the button had, so a click no longer triggers its
        // earlier action as well.
        button->onClick = engine::Event<>();
        _toggleHandler = button->onClick.Add([loader] {
            // The reference is tested at click time because the button can outlive the loader.
            if (VrmAvatarLoader* l = loader.get()) l->ToggleVrmAvatar();
        });
    }
    if (engine::Transform* icon = button->transform()->Find(IconName)) icon->gameObject()->SetActive(false);

    engine::GameObject* caption = ChildOrNew(button->transform(), ActionLabelName);
    // The caption's bottom edge hangs 6 units above the button's top edge, so its 52 units of
    // height span 6 to 58 above the button.
    Place(ui::RectTransform::Of(caption), {0.5f, 1.0f}, {0.5f, 0.0f}, {0.0f, 6.0f}, {200.0f, 52.0f});
    _loadLabel = TextOn(caption);
    ConfigureText(_loadLabel.get(), 24, ui::TextAnchor::LowerCenter);

    engine::GameObject* status = ChildOrNew(parentTransform, StatusLabelName);
    // Measured from the parent's bottom right corner, the label covers 37 to 67 units up, just
    // under the fallback button, which starts at 70.
    Place(ui::RectTransform::Of(status), {1.0f, 0.0f}, {0.5f, 0.5f}, {-115.0f, 52.0f}, {220.0f, 30.0f});
    // Later siblings draw on top, which keeps the status readable over the rest of the root.
    status->transform()->SetAsLastSibling();
    _statusLabel = TextOn(status);
    ConfigureText(_statusLabel.get(), 18, ui::TextAnchor::MiddleCenter);
    _statusLabel->text = "Ready";

    // The loader may already be busy or showing a VRM when the controls appear, so they start from
    // its current state.
    RefreshButtonStates(busy, vrmShown);
}

ui::Button* VrmLoadButton::CreateFallbackAvatarButton(ui::RectTransform* parent) {
    engine::Transform* parentTransform = parent != nullptr ? parent->transform() : nullptr;
    engine::GameObject* object = CreateUiObject(ExistingAvatarButtonName, parentTransform);
    if (object == nullptr) return nullptr;
    // Centred 105 units up with a height of 70, so it spans 70 to 140 and leaves 3 units above the
    // status label.
    Place(ui::RectTransform::Of(object), {1.0f, 0.0f}, {0.5f, 0.5f}, {-115.0f, 105.0f}, {190.0f, 70.0f});
    auto* image = object->AddComponent<ui::Image>();
    image->color = ButtonColor;
    auto* button = object->AddComponent<ui::Button>();
    button->targetGraphic = image;
    // The tints are blends of the base colour: a channel of 0.5 becomes 0.59 when highlighted (18%
    // towards white) and 0.36 when pressed (28% towards black).
    button->colors.highlightedColor = engine::Color::Lerp(ButtonColor, engine::Color::white(), 0.18f);
    button->colors.pressedColor = engine::Color::Lerp(ButtonColor, engine::Color::black(), 0.28f);
    button->colors.disabledColor = DisabledColor;
    return button;
}

engine::GameObject* VrmLoadButton::CreateUiObject(std::string_view name, engine::Transform* parent) {
    engine::GameObject* object = engine::GameObject::Create(std::string(name), parent);
    if (object == nullptr) return nullptr;
    // Taking the parent's layer lets cameras that cull by layer treat the new object like its
    // parent.
    if (parent != nullptr) object->SetLayer(parent->gameObject()->layer());
    ui::RectTransform::Of(object);
    return object;
}

void VrmLoadButton::ConfigureText(ui::Text* text, int fontSize, ui::TextAnchor alignment) {
    if (text == nullptr) return;
    text->font = ui::Font::BuiltinDefault();
    text->fontSize = fontSize;
    text->alignment = alignment;
    // Overflow lets a long status or a two-line caption run past its box instead of being cut off.
    text->horizontalOverflow = ui::HorizontalWrapMode::Overflow;
    text->verticalOverflow = ui::VerticalWrapMode::Overflow;
    text->color = engine::Color::white();
    // Labels must not catch pointer hits, or they would block controls beneath them.
    text->raycastTarget = false;
}

void VrmLoadButton::RefreshButtonStates(bool busy, bool vrmShown) {
    if (ui::Button* button = _loadButton.get()) button->interactable = !busy;
    // Busy takes precedence over the shown state, so a reset in progress also reads as waiting.
    if (ui::Text* label = _loadLabel.get()) label->text = busy ? "Please\nwait..." : vrmShown ? "Reset" : "Load\nVRM";
}

void VrmLoadButton::SetStatus(std::string_view message, bool isError) {
    ui::Text* label = _statusLabel.get();
    if (label == nullptr) return;
    label->text = std::string(message);
    // Colour is set on each call, so a normal message after an error turns white again.
    label->color = isError ? ErrorColor : engine::Color::white();
}

// Reuses the current event system, then one found in the scene, and creates one only as a last
// resort.
ui::EventSystem* VrmLoadButton::EnsureEventSystem() {
    ui::EventSystem* system = ui::EventSystem::current();
    if (system == nullptr) system = engine::Object::FindObjectOfType<ui::EventSystem>();
    if (system == nullptr) {
        engine::GameObject* object = engine::GameObject::Create("EventSystem");
        if (object == nullptr) return nullptr;
        system = object->AddComponent<ui::EventSystem>();
    }
    // Checked for reused systems too, since without an input module no clicks reach the button.
    if (system->GetComponent<ui::BaseInputModule>() == nullptr) {
        system->gameObject()->AddComponent<ui::StandaloneInputModule>();
    }
    return system;
}

// The button may already be gone, so it is tested first; the token is cleared either way, so a
// later call holds no stale one.
void VrmLoadButton::ReleaseClickHandler() {
    if (ui::Button* button = _loadButton.get()) button->onClick.Remove(_toggleHandler);
    _toggleHandler = engine::EventToken();
}

}  // namespace Pelm::NativeHolistic

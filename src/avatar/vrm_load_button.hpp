#pragma once
// The loader's own controls on the older canvas UI: a load button whose caption reads Load, Reset or
// Wait, and a one-line status text, white or in the error colour. A scene with that UI gets them once a
// root rectangle is known (scene-set uiRoot, else found, see ResolveUiRoot); a scene without any canvas
// gets nothing, and status messages then go nowhere.
//
// The component sits beside the VrmAvatarLoader on its object. The loader reaches it through its
// LegacyUi hooks (defined with this file): the start routine's build attempt adds it when a root is found
// (a scene may place it beforehand to set uiRoot), and busy changes, statuses and destroy follow.
//
// Layout in canvas units, anchor minimum = maximum:
//   control                         parent      anchor    pivot       position    size      text
//   created button "Pelm VRM Loader"  the root    (1, 0)    (0.5, 0.5)  (-115, 105) 190 x 70  none
//   caption "VrmActionLabel"          the button  (0.5, 1)  (0.5, 0)    (0, 6)      200 x 52  24, lower centre
//   status line "VrmStatus"           the root    (1, 0)    (0.5, 0.5)  (-115, 52)  220 x 30  18, middle centre
// The status line is moved to the end of its siblings, so it draws last.
#include <string_view>

#include "platform/engine/color.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"
#include "platform/ui/canvas/button.hpp"
#include "platform/ui/canvas/canvas.hpp"
#include "platform/ui/canvas/event_system.hpp"
#include "platform/ui/canvas/graphic.hpp"

namespace Pelm::NativeHolistic {

class VrmAvatarLoader;

class VrmLoadButton : public engine::Component {
public:
    static constexpr std::string_view SceneVrmButtonName = "IconButton - LoadVrm";
    static constexpr std::string_view ExistingAvatarButtonName = "Pelm VRM Loader";
    static constexpr std::string_view ActionLabelName = "VrmActionLabel";
    static constexpr std::string_view StatusLabelName = "VrmStatus";
    static constexpr std::string_view IconName = "Icon";
    // The created button's image; its highlighted colour is this moved 18 % toward opaque white, its
    // pressed colour 28 % toward opaque black.
    static constexpr engine::Color ButtonColor{0.08f, 0.42f, 0.82f, 0.94f};
    static constexpr engine::Color DisabledColor{0.25f, 0.25f, 0.25f, 0.75f};
    static constexpr engine::Color ErrorColor{1.0f, 0.42f, 0.42f, 1.0f};

    // Parent of the controls; scene-set, else filled by ResolveUiRoot.
    engine::Ref<ui::RectTransform> uiRoot;

    // Fills uiRoot when unset, first match wins: the canvas on or above an active "IconButton - LoadVrm";
    // the container of the first active Canvas16x9Scaler; mainCanvas (the manager's, may be null) when
    // HasLegacyAvatarButton holds for it; the first canvas in the scene (inactive included) for which it
    // holds. Unset when none.
    static void ResolveUiRoot(engine::Ref<ui::RectTransform>& uiRoot, engine::GameObject* mainCanvas);
    // A scene or created load button lies at or under root. Null: false.
    static bool HasLegacyAvatarButton(const ui::RectTransform* root);
    // First transform named exactly `name` among root and everything below it, inactive included.
    static engine::Transform* FindDeep(engine::Transform* root, std::string_view name);

    // Builds once (nothing when built or parent is null): adopts "IconButton - LoadVrm" under parent
    // (keeping the handlers the scene gave it) or the direct child "Pelm VRM Loader", else creates one;
    // only a button that is not the scene's gets its click event replaced by one calling the loader's
    // ToggleVrmAvatar. Hides the button's "Icon", adopts or creates the caption and the status line
    // ("Ready"), then RefreshButtonStates(busy, vrmShown).
    void BuildUi(ui::RectTransform* parent, engine::Ref<VrmAvatarLoader> loader, bool busy, bool vrmShown);
    static ui::Button* CreateFallbackAvatarButton(ui::RectTransform* parent);
    // New object with a rectangle under parent (identity local pose, parent's layer); parent may be null.
    static engine::GameObject* CreateUiObject(std::string_view name, engine::Transform* parent);
    // Built-in font, the size and alignment, overflow both ways, white, not hit by the pointer.
    static void ConfigureText(ui::Text* text, int fontSize, ui::TextAnchor alignment);

    // Interactable exactly while not busy; caption "Please\nwait..." while busy, else "Reset" while a VRM
    // is shown, else "Load\nVRM". Only controls that exist are touched.
    void RefreshButtonStates(bool busy, bool vrmShown);
    // The status line shows message, white or ErrorColor; nothing without it.
    void SetStatus(std::string_view message, bool isError);
    // The current event system, else the first in the scene, else a new "EventSystem" object; an input
    // module is added when it has none.
    static ui::EventSystem* EnsureEventSystem();
    // Removes the handler BuildUi added to the click event (the loader is going away).
    void ReleaseClickHandler();

    ui::Button* loadButton() const { return _loadButton.get(); }
    ui::Text* loadLabel() const { return _loadLabel.get(); }
    ui::Text* statusLabel() const { return _statusLabel.get(); }

private:
    engine::Ref<ui::Button> _loadButton;
    engine::Ref<ui::Text> _loadLabel;
    engine::Ref<ui::Text> _statusLabel;
    engine::EventToken _toggleHandler;
};

}  // namespace Pelm::NativeHolistic

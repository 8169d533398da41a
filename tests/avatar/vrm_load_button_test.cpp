// The loader's controls on the older canvas UI: where they go, how they are laid out and coloured, what
// the caption reads, which click handlers a button keeps, and that a scene without a canvas gets nothing.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "app/ui/canvas16x9_scaler.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "avatar/vrm_load_button.hpp"
#include "diagnostics/media_pipe_keypoint_recorder.hpp"
#include "halfbody/avatar_fingers.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vector2;
using Pelm::NativeHolistic::VrmAvatarLoader;
using Pelm::NativeHolistic::VrmLoadButton;

void ExpectColor(Color c, Color want) {
    EXPECT_NEAR(c.r, want.r, 1e-6f);
    EXPECT_NEAR(c.g, want.g, 1e-6f);
    EXPECT_NEAR(c.b, want.b, 1e-6f);
    EXPECT_NEAR(c.a, want.a, 1e-6f);
}
void ExpectVec(Vector2 v, Vector2 want) {
    EXPECT_FLOAT_EQ(v.x, want.x);
    EXPECT_FLOAT_EQ(v.y, want.y);
}

// A loader that only records toggles and reports a settable shown state. It sits on an inactive object,
// so none of the real loader's callbacks run.
class RecordingLoader : public VrmAvatarLoader {
public:
    void ToggleVrmAvatar() override { ++toggles; }
    bool HasLoadedVrm() const override { return shown; }
    int toggles = 0;
    bool shown = false;
};

class VrmLoadButtonTest : public ::testing::Test {
protected:
    VrmLoadButtonTest() {
        GameObject* holder = GameObject::Create("VrmAvatarLoader");
        holder->SetActive(false);
        loader = holder->AddComponent<RecordingLoader>();
    }
    static ui::Canvas* MakeCanvas(const char* name = "Canvas") {
        auto* canvas = GameObject::Create(name)->AddComponent<ui::Canvas>();
        canvas->SetSize({1920, 1080});
        return canvas;
    }
    // A scene-made button with an image, a handler of its own and an "Icon" child.
    ui::Button* SceneButton(engine::Transform* parent) {
        GameObject* go = VrmLoadButton::CreateUiObject(VrmLoadButton::SceneVrmButtonName, parent);
        auto* rect = go->GetComponent<ui::RectTransform>();
        rect->anchorMin = rect->anchorMax = rect->pivot = {0, 0};
        rect->sizeDelta = {80, 80};
        auto* button = go->AddComponent<ui::Button>();
        button->targetGraphic = go->AddComponent<ui::Image>();
        button->onClick.Add([this] { ++sceneClicks; });
        VrmLoadButton::CreateUiObject(VrmLoadButton::IconName, go->transform());
        return button;
    }
    static ui::EventSystem* Events() {
        ui::EventSystem* events = VrmLoadButton::EnsureEventSystem();
        EXPECT_NE(events, nullptr);
        return events;
    }
    // Resolves a root and builds on it, as the start routine does.
    VrmLoadButton* Build(GameObject* mainCanvas = nullptr) {
        auto* legacy = loader->gameObject()->AddComponent<VrmLoadButton>();
        VrmLoadButton::ResolveUiRoot(legacy->uiRoot, mainCanvas);
        legacy->BuildUi(legacy->uiRoot.get(), engine::Ref<VrmAvatarLoader>(loader), false, false);
        return legacy;
    }

    engine::World world;
    RecordingLoader* loader = nullptr;
    int sceneClicks = 0;
};

TEST_F(VrmLoadButtonTest, CreatedControlsFollowTheLayoutTableInsideTheContainer) {
    ui::Canvas* canvas = MakeCanvas();
    canvas->gameObject()->AddComponent<Canvas16x9Scaler>();
    GameObject::Create("sibling after", canvas->GetComponent<Canvas16x9Scaler>()->GetContainer()->transform());
    VrmLoadButton* legacy = Build();

    ui::RectTransform* container = legacy->uiRoot.get();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->name(), "Container16x9");
    EXPECT_EQ(container->transform()->parent(), canvas->transform());

    ui::Button* button = legacy->loadButton();
    ASSERT_NE(button, nullptr);
    struct Row {
        engine::GameObject* object;
        const char* name;
        engine::Transform* parent;
        Vector2 anchor, pivot, position, size;
        int fontSize;  // 0: no text
        ui::TextAnchor alignment;
    };
    const std::array<Row, 3> table = {{
        {button->gameObject(), "Pelm VRM Loader", container->transform(), {1, 0}, {0.5f, 0.5f}, {-115, 105}, {190, 70}, 0,
         ui::TextAnchor::UpperLeft},
        {legacy->loadLabel()->gameObject(), "VrmActionLabel", button->transform(), {0.5f, 1}, {0.5f, 0}, {0, 6}, {200, 52},
         24, ui::TextAnchor::LowerCenter},
        {legacy->statusLabel()->gameObject(), "VrmStatus", container->transform(), {1, 0}, {0.5f, 0.5f}, {-115, 52},
         {220, 30}, 18, ui::TextAnchor::MiddleCenter},
    }};
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.object->name(), row.name);
        EXPECT_EQ(row.object->transform()->parent(), row.parent);
        EXPECT_EQ(row.object->layer(), row.parent->gameObject()->layer());
        auto* rect = row.object->GetComponent<ui::RectTransform>();
        ASSERT_NE(rect, nullptr);
        ExpectVec(rect->anchorMin, row.anchor);
        ExpectVec(rect->anchorMax, row.anchor);
        ExpectVec(rect->pivot, row.pivot);
        ExpectVec(rect->anchoredPosition, row.position);
        ExpectVec(rect->sizeDelta, row.size);
        auto* text = row.object->GetComponent<ui::Text>();
        EXPECT_EQ(text != nullptr, row.fontSize != 0);
        if (text == nullptr) continue;
        EXPECT_EQ(text->font, ui::Font::BuiltinDefault());
        EXPECT_EQ(text->fontSize, row.fontSize);
        EXPECT_EQ(text->alignment, row.alignment);
        EXPECT_EQ(text->horizontalOverflow, ui::HorizontalWrapMode::Overflow);
        EXPECT_EQ(text->verticalOverflow, ui::VerticalWrapMode::Overflow);
        ExpectColor(text->color, Color::white());
        EXPECT_FALSE(text->raycastTarget);
    }
    // The status line is drawn last among the container's children, and starts at "Ready".
    const auto& children = container->transform()->children();
    EXPECT_EQ(children.back(), legacy->statusLabel()->transform());
    EXPECT_EQ(legacy->statusLabel()->text, "Ready");
    EXPECT_EQ(legacy->loadLabel()->text, "Load\nVRM");
}

TEST_F(VrmLoadButtonTest, CreatedButtonColoursWorkedByHand) {
    MakeCanvas()->gameObject()->AddComponent<Canvas16x9Scaler>();
    ui::Button* button = Build()->loadButton();
    ASSERT_NE(button, nullptr);
    auto* image = button->GetComponent<ui::Image>();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(button->targetGraphic.get(), image);
    ExpectColor(image->color, {0.08f, 0.42f, 0.82f, 0.94f});
    // 18 % toward (1, 1, 1, 1): 0.08 + 0.92 x 0.18, 0.42 + 0.58 x 0.18, 0.82 + 0.18 x 0.18, 0.94 + 0.06 x 0.18.
    ExpectColor(button->colors.highlightedColor, {0.2456f, 0.5244f, 0.8524f, 0.9508f});
    // 28 % toward (0, 0, 0, 1): 0.72 x the colour channels, 0.94 + 0.06 x 0.28 for alpha.
    ExpectColor(button->colors.pressedColor, {0.0576f, 0.3024f, 0.5904f, 0.9568f});
    ExpectColor(button->colors.disabledColor, {0.25f, 0.25f, 0.25f, 0.75f});
    // Normal and selected colours, multiplier and fade time stay at the toolkit's defaults.
    const ui::ColorBlock defaults;
    ExpectColor(button->colors.normalColor, defaults.normalColor);
    ExpectColor(button->colors.selectedColor, defaults.selectedColor);
    EXPECT_EQ(button->colors.colorMultiplier, defaults.colorMultiplier);
    EXPECT_EQ(button->colors.fadeDuration, defaults.fadeDuration);
}

TEST_F(VrmLoadButtonTest, CaptionAndInteractableFollowBusyAndShownState) {
    MakeCanvas()->gameObject()->AddComponent<Canvas16x9Scaler>();
    VrmLoadButton* legacy = Build();
    struct Case {
        bool busy, shown;
        const char* caption;
    };
    const std::array<Case, 4> cases = {{
        {false, false, "Load\nVRM"},
        {true, false, "Please\nwait..."},
        {true, true, "Please\nwait..."},
        {false, true, "Reset"},
    }};
    for (const Case& c : cases) {
        legacy->RefreshButtonStates(c.busy, c.shown);
        EXPECT_EQ(legacy->loadLabel()->text, c.caption);
        EXPECT_EQ(legacy->loadButton()->interactable, !c.busy);
    }
    // A busy button takes no click.
    ui::EventSystem* events = Events();
    legacy->RefreshButtonStates(true, false);
    EXPECT_FALSE(events->Click(legacy->loadButton()->gameObject()));
    legacy->RefreshButtonStates(false, false);
    EXPECT_TRUE(events->Click(legacy->loadButton()->gameObject()));
    EXPECT_EQ(loader->toggles, 1);

    // The status line: white, or the error colour.
    legacy->SetStatus("Load failed: Please choose a file with the .vrm extension.", true);
    EXPECT_EQ(legacy->statusLabel()->text, "Load failed: Please choose a file with the .vrm extension.");
    ExpectColor(legacy->statusLabel()->color, {1.0f, 0.42f, 0.42f, 1.0f});
    legacy->SetStatus("Ready", false);
    ExpectColor(legacy->statusLabel()->color, Color::white());
}

TEST_F(VrmLoadButtonTest, SceneButtonKeepsItsHandlersAndLosesItsIcon) {
    ui::Canvas* canvas = MakeCanvas();
    canvas->gameObject()->AddComponent<Canvas16x9Scaler>();  // the scene button's canvas wins over it
    GameObject* panel = VrmLoadButton::CreateUiObject("Panel", canvas->transform());
    ui::Button* scene = SceneButton(panel->transform());
    engine::Transform* icon = scene->transform()->Find(VrmLoadButton::IconName);
    VrmLoadButton* legacy = Build();

    EXPECT_EQ(legacy->uiRoot.get(), canvas->rectTransform());
    EXPECT_EQ(legacy->loadButton(), scene);
    EXPECT_FALSE(icon->gameObject()->activeSelf());
    EXPECT_EQ(VrmLoadButton::FindDeep(canvas->transform(), VrmLoadButton::ExistingAvatarButtonName), nullptr);
    // The caption sits on the button's top centre, 6 units up; the status line under the canvas.
    auto* caption = legacy->loadLabel()->GetComponent<ui::RectTransform>();
    EXPECT_EQ(caption->transform()->parent(), scene->transform());
    const ui::Rect b = scene->GetComponent<ui::RectTransform>()->rect(), c = caption->rect();
    EXPECT_FLOAT_EQ(c.y, b.y + b.height + 6);
    EXPECT_FLOAT_EQ(c.center().x, b.center().x);
    EXPECT_EQ(legacy->statusLabel()->transform()->parent(), canvas->transform());

    // A click on it runs the scene's handler only; releasing the loader's handler leaves it alone.
    ui::EventSystem* events = Events();
    EXPECT_TRUE(events->Click(b.center()));
    legacy->ReleaseClickHandler();
    EXPECT_TRUE(events->Click(b.center()));
    EXPECT_EQ(sceneClicks, 2);
    EXPECT_EQ(loader->toggles, 0);
}

TEST_F(VrmLoadButtonTest, CreatedOrLeftoverButtonCallsOnlyTheToggleUntilReleased) {
    // A "Pelm VRM Loader" left from an earlier build, with a stale handler, an icon, a caption and a
    // status line: all adopted, nothing duplicated, the handler replaced.
    ui::Canvas* canvas = MakeCanvas();
    GameObject* old = VrmLoadButton::CreateUiObject(VrmLoadButton::ExistingAvatarButtonName, canvas->transform());
    old->SetActive(false);
    auto* oldButton = old->AddComponent<ui::Button>();
    old->AddComponent<ui::Image>();
    oldButton->onClick.Add([this] { ++sceneClicks; });
    GameObject* oldCaption = VrmLoadButton::CreateUiObject(VrmLoadButton::ActionLabelName, old->transform());
    VrmLoadButton::CreateUiObject(VrmLoadButton::IconName, old->transform());
    GameObject* oldStatus = VrmLoadButton::CreateUiObject(VrmLoadButton::StatusLabelName, canvas->transform());
    GameObject::Create("later sibling", canvas->transform());

    VrmLoadButton* legacy = Build();
    EXPECT_EQ(legacy->uiRoot.get(), canvas->rectTransform());  // the first canvas holding a load button
    EXPECT_EQ(legacy->loadButton(), oldButton);
    EXPECT_TRUE(old->activeSelf());
    EXPECT_EQ(legacy->loadLabel()->gameObject(), oldCaption);
    EXPECT_EQ(legacy->statusLabel()->gameObject(), oldStatus);
    EXPECT_EQ(canvas->transform()->children().back(), oldStatus->transform());
    EXPECT_EQ(canvas->transform()->childCount(), 3);
    EXPECT_EQ(old->transform()->childCount(), 2);

    ui::EventSystem* events = Events();
    EXPECT_TRUE(events->Click(old));
    EXPECT_EQ(loader->toggles, 1);
    EXPECT_EQ(sceneClicks, 0);
    // Built once: a second build changes nothing.
    legacy->BuildUi(canvas->rectTransform(), engine::Ref<VrmAvatarLoader>(loader), true, false);
    EXPECT_EQ(legacy->loadLabel()->text, "Load\nVRM");
    // Released (the loader is going away): the click reaches nobody.
    legacy->ReleaseClickHandler();
    EXPECT_TRUE(events->Click(old));
    EXPECT_EQ(loader->toggles, 1);
    EXPECT_TRUE(oldButton->onClick.empty());
}

TEST_F(VrmLoadButtonTest, RootLookupOrder) {
    // No canvas at all: no root, nothing built, statuses dropped, no object made.
    {
        const std::size_t before = world.gameObjects().size();
        VrmLoadButton* legacy = Build();
        EXPECT_FALSE(legacy->uiRoot);
        EXPECT_EQ(legacy->loadButton(), nullptr);
        legacy->RefreshButtonStates(true, true);
        legacy->SetStatus("Loaded body; no matching ARKit face BS", true);
        EXPECT_EQ(world.gameObjects().size(), before);
        EXPECT_FALSE(VrmLoadButton::HasLegacyAvatarButton(nullptr));
        engine::Object::Destroy(legacy);
    }
    // A canvas without any load button is no root.
    ui::Canvas* plain = MakeCanvas("plain");
    engine::Ref<ui::RectTransform> root;
    VrmLoadButton::ResolveUiRoot(root, plain->gameObject());
    EXPECT_FALSE(root);

    // An inactive canvas whose load button lies deep inside: found by the scene-wide canvas search (the
    // scene button is inactive, so the first rule does not apply).
    ui::Canvas* hidden = MakeCanvas("hidden");
    GameObject* deep = VrmLoadButton::CreateUiObject("a", hidden->transform());
    GameObject* deeper = VrmLoadButton::CreateUiObject("b", deep->transform());
    VrmLoadButton::CreateUiObject(VrmLoadButton::SceneVrmButtonName, deeper->transform());
    hidden->gameObject()->SetActive(false);
    VrmLoadButton::ResolveUiRoot(root, nullptr);
    EXPECT_EQ(root.get(), hidden->rectTransform());

    // The manager's main canvas comes before that search when it holds a load button.
    ui::Canvas* main = MakeCanvas("main");
    VrmLoadButton::CreateUiObject(VrmLoadButton::ExistingAvatarButtonName, main->transform());
    root.reset();
    VrmLoadButton::ResolveUiRoot(root, main->gameObject());
    EXPECT_EQ(root.get(), main->rectTransform());
    // A set root is kept.
    VrmLoadButton::ResolveUiRoot(root, nullptr);
    EXPECT_EQ(root.get(), main->rectTransform());

    // A 16:9 container comes before both; an existing one is reused (the scaler takes it when enabled).
    GameObject* existing = VrmLoadButton::CreateUiObject("Container16x9", plain->transform());
    auto* scaler = plain->gameObject()->AddComponent<Canvas16x9Scaler>();
    root.reset();
    VrmLoadButton::ResolveUiRoot(root, main->gameObject());
    EXPECT_EQ(root.get(), existing->GetComponent<ui::RectTransform>());
    EXPECT_EQ(scaler->GetContainer(), root.get());
    EXPECT_EQ(plain->transform()->childCount(), 1);

    // An active scene button under a canvas comes first of all.
    GameObject* active = MakeCanvas("active")->gameObject();
    SceneButton(active->transform());
    root.reset();
    VrmLoadButton::ResolveUiRoot(root, main->gameObject());
    EXPECT_EQ(root.get(), active->GetComponent<ui::RectTransform>());
}

TEST_F(VrmLoadButtonTest, NewContainerIsTransparentAndPlacedWithoutWorldPose) {
    ui::Canvas* canvas = MakeCanvas();
    canvas->transform()->SetLocalPosition({5, 6, 7});
    auto* scaler = canvas->gameObject()->AddComponent<Canvas16x9Scaler>();
    ui::RectTransform* container = scaler->GetContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->name(), "Container16x9");
    EXPECT_EQ(container->transform()->localPosition(), engine::Vector3(0, 0, 0));
    ExpectColor(container->GetComponent<ui::Image>()->color, {0, 0, 0, 0});
    EXPECT_EQ(scaler->GetContainer(), container);
    EXPECT_EQ(canvas->transform()->childCount(), 1);
}

TEST_F(VrmLoadButtonTest, EnsureEventSystemMakesOneWithAnInputModule) {
    EXPECT_EQ(ui::EventSystem::current(), nullptr);
    ui::EventSystem* made = VrmLoadButton::EnsureEventSystem();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name(), "EventSystem");
    EXPECT_NE(made->GetComponent<ui::StandaloneInputModule>(), nullptr);
    EXPECT_EQ(VrmLoadButton::EnsureEventSystem(), made);

    // A scene's event system without a module gains one and no second system is made.
    engine::Object::Destroy(made->gameObject());
    auto* scene = GameObject::Create("SceneEvents")->AddComponent<ui::EventSystem>();
    EXPECT_EQ(VrmLoadButton::EnsureEventSystem(), scene);
    std::vector<ui::BaseInputModule*> modules;
    scene->GetComponents(modules);
    EXPECT_EQ(modules.size(), 1u);
    std::vector<ui::EventSystem*> systems;
    engine::Object::FindObjectsOfType(systems, true);
    EXPECT_EQ(systems.size(), 1u);
}

TEST_F(VrmLoadButtonTest, LoaderHooksReachTheControls) {
    const VrmAvatarLoader::LegacyUiHooks& hooks = VrmAvatarLoader::LegacyUi;
    ASSERT_NE(hooks.tryBuild, nullptr);
    // No canvas: no root, so no build and no component added.
    EXPECT_FALSE(hooks.tryBuild(*loader));
    EXPECT_EQ(loader->GetComponent<VrmLoadButton>(), nullptr);
    hooks.refresh(*loader);
    hooks.status(*loader, "Avatar rig unavailable", true);
    hooks.release(*loader);

    // A root: built, caption following the loader's shown state.
    MakeCanvas()->gameObject()->AddComponent<Canvas16x9Scaler>();
    loader->shown = true;
    EXPECT_TRUE(hooks.tryBuild(*loader));
    auto* legacy = loader->GetComponent<VrmLoadButton>();
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(legacy->loadLabel()->text, "Reset");
    loader->shown = false;
    hooks.refresh(*loader);
    EXPECT_EQ(legacy->loadLabel()->text, "Load\nVRM");
    hooks.status(*loader, "Avatar rig unavailable", true);
    EXPECT_EQ(legacy->statusLabel()->text, "Avatar rig unavailable");
    ExpectColor(legacy->statusLabel()->color, {1.0f, 0.42f, 0.42f, 1.0f});

    hooks.ensureEventSystem();
    ui::EventSystem* events = ui::EventSystem::current();
    ASSERT_NE(events, nullptr);
    EXPECT_TRUE(events->Click(legacy->loadButton()->gameObject()));
    EXPECT_EQ(loader->toggles, 1);
    hooks.release(*loader);
    EXPECT_TRUE(events->Click(legacy->loadButton()->gameObject()));
    EXPECT_EQ(loader->toggles, 1);
}

// The real loader's start routine builds the controls in the first frame a root is known, shows its
// statuses there, and takes its handler away when destroyed.
TEST(VrmLoadButtonWithLoader, StartRoutineBuildsAndDestroyReleases) {
    engine::World world;
    auto* canvas = GameObject::Create("Canvas")->AddComponent<ui::Canvas>();
    canvas->gameObject()->AddComponent<Canvas16x9Scaler>();
    auto* loader = GameObject::Create("VrmAvatarLoader")->AddComponent<VrmAvatarLoader>();
    ui::EventSystem* events = ui::EventSystem::current();  // made on wake
    ASSERT_NE(events, nullptr);
    EXPECT_NE(events->inputModule(), nullptr);

    world.Step(1.0 / 60);  // Start: the routine waits one frame
    EXPECT_EQ(loader->GetComponent<VrmLoadButton>(), nullptr);
    world.Step(1.0 / 60);
    auto* legacy = loader->GetComponent<VrmLoadButton>();
    ASSERT_NE(legacy, nullptr);
    ASSERT_NE(legacy->loadButton(), nullptr);
    EXPECT_EQ(legacy->loadButton()->transform()->parent()->name(), "Container16x9");
    // No default rig in this scene.
    EXPECT_EQ(legacy->statusLabel()->text, "Avatar rig unavailable");
    ExpectColor(legacy->statusLabel()->color, {1.0f, 0.42f, 0.42f, 1.0f});
    EXPECT_EQ(legacy->loadLabel()->text, "Load\nVRM");

    ui::Button* button = legacy->loadButton();
    EXPECT_EQ(button->onClick.size(), 1u);
    engine::Object::Destroy(loader);
    EXPECT_TRUE(button->onClick.empty());
}

TEST(MediaPipeKeypointRecorderRebind, GenerationCountsRigChanges) {
    engine::World world;
    auto* recorder = GameObject::Create("Recorder")->AddComponent<Tolvane::MediaPipeKeypointRecorder>();
    GameObject* rigs = GameObject::Create("rigs");
    rigs->SetActive(false);  // the finger solver's callbacks stay out of this
    auto* tracked = GameObject::Create("tracked", rigs->transform())->AddComponent<engine::Animator>();
    auto* output = GameObject::Create("output", rigs->transform())->AddComponent<engine::Animator>();
    auto* vrm = GameObject::Create("vrm", rigs->transform())->AddComponent<engine::Animator>();
    auto* fingers = GameObject::Create("fingers", rigs->transform())->AddComponent<AvatarFingers>();

    struct Step {
        engine::Animator* tracked;
        engine::Animator* output;
        AvatarFingers* fingers;
        std::uint32_t generation;
        AvatarFingers* keptFingers;
    };
    const std::array<Step, 6> steps = {{
        {nullptr, nullptr, nullptr, 0, nullptr},  // same as the empty start: no change
        {tracked, output, fingers, 1, fingers},
        {tracked, output, nullptr, 1, fingers},   // no solver given: the kept one stays
        {tracked, vrm, nullptr, 2, fingers},      // output rig differs
        {vrm, vrm, nullptr, 3, fingers},          // tracked rig differs
        {vrm, vrm, fingers, 3, fingers},
    }};
    for (const Step& s : steps) {
        recorder->RebindAvatarSources(s.tracked, s.output, s.fingers);
        EXPECT_EQ(recorder->bindingGeneration(), s.generation);
        EXPECT_EQ(recorder->trackedRig(), s.tracked);  // a change keeps both rigs as given
        EXPECT_EQ(recorder->outputRig(), s.output);
        EXPECT_EQ(recorder->fingerSolver(), s.keptFingers);
    }
    // A destroyed kept rig reads as none, so rebinding to none changes nothing.
    engine::Object::Destroy(vrm->gameObject());
    recorder->RebindAvatarSources(nullptr, nullptr, nullptr);
    EXPECT_EQ(recorder->bindingGeneration(), 3u);
    recorder->RebindAvatarSources(tracked, nullptr, nullptr);
    EXPECT_EQ(recorder->bindingGeneration(), 4u);
    EXPECT_EQ(recorder->trackedRig(), tracked);
}

}  // namespace

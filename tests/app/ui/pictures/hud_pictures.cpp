// Writes the heads-up display's states as standalone HTML pages (the live view's export), for the
// browser script that takes their screenshots. Text is measured with FreeType on Noto Sans CJK SC, the
// preview card shows the synthetic performer's drawn preview, the battery and rates are fixed.
//   hud_pictures OUT_DIR
// Writes OUT_DIR/hud_<state>_<table>.html for every state, with the shipped string table ("table",
// English) and without any table ("none": the built-in Chinese texts), and prints one line per page.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "app/ui/drawn_elements.hpp"
#include "app/ui/main_hud_controller.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/localization.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/ui.hpp"
#include "platform/ui/view/view_export.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"
#include "tracking/native_holistic_stats.hpp"

namespace {

using Hud = Pelm::UIToolkitUI::MainHudController;
using Phase = Pelm::NativeHolistic::VrmAvatarLoader::VrmLoadPhase;

// The loader's events and answers only.
class PictureLoader : public Pelm::NativeHolistic::VrmAvatarLoader {
public:
    // Does nothing, so no load starts from here; the states raise the loader's phase event
    // themselves.
    void ToggleVrmAvatar() override {}
    bool HasLoadedVrm() const override { return false; }
};

// Holds the preview texture as the tracker controller would.
class PreviewOwner : public engine::Component {
public:
    // The HUD gets a raw pointer to this texture together with a reference to this component, so
    // the component has to keep it alive while the HUD shows it.
    std::unique_ptr<engine::Texture2D> texture;
};

// Borrowed pointers into one page's world, filled anew for each page and valid only while that
// world lives.
struct Scene {
    engine::World* world = nullptr;
    TolvaneManager* manager = nullptr;
    PictureLoader* loader = nullptr;
    Hud* hud = nullptr;
    // Steps the world in ticks of 4 ms and drops the remainder: Ms(100) makes 25 steps, Ms(3)
    // none.
    void Ms(int ms) {
        for (int i = 0; i < ms / 4; ++i) world->Step(0.004);
    }
};

// One page to write: the name goes into the file name, the size is set as the screen resolution
// before the HUD exists, and set puts the running scene into the state.
struct State {
    const char* name;
    int width, height;
    std::function<void(Scene&)> set;
};

// The performer's preview, landscape, as the tracker hands it over (first row at the texture's row 0).
std::unique_ptr<engine::Texture2D> PerformerPreview() {
    android::SyntheticPerformer performer;
    if (!performer.ok()) return nullptr;
    std::vector<std::byte> image(android::FrameImage::Size);
    android::PreviewImage preview;
    android::FeedRequest request;
    // A constant instead of a clock reading, so each page asks the performer for the same moment.
    request.captureTimeSeconds = 2.5;
    request.orientation = 3;
    request.previewMaxDimension = 640;
    request.previewFps = 30;
    // A frame without a preview gives null as well; frame() in main then skips the card and the
    // page is still written.
    if (!performer.FillFrame(request, image, preview) || !preview.present) return nullptr;
    auto texture = std::make_unique<engine::Texture2D>(preview.width, preview.height, engine::TextureFormat::RGBA32);
    std::vector<std::uint8_t> pixels(preview.rgba);
    texture->SwapPixels(preview.width, preview.height, pixels);
    texture->Apply(false, false);
    return texture;
}

bool Write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A path that cannot be opened leaves the stream failed, so the write does nothing and the
    // result is false.
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hud_pictures OUT_DIR\n");
        // Exit code 2 means wrong arguments; 1 is kept for a page that could not be written.
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    Pelm::UIToolkitUI::RegisterDrawnElements();

    // Each setter runs on a HUD that has already shown its idle state, and the export follows 1.2
    // s after it returns. The setters undo nothing; the loop puts the battery and the presentation
    // turn back before the next page.
    const std::vector<State> states = {
        {"idle", 1920, 1080, [](Scene&) {}},
        {"countdown", 1920, 1080, [](Scene& s) { s.manager->SetCalibration(TolvaneManager::CalibrationPhase::CountingDown, 4); }},
        {"done", 1920, 1080, [](Scene& s) { s.manager->SetCalibration(TolvaneManager::CalibrationPhase::Done, 0); }},
        {"loading", 1920, 1080, [](Scene& s) { s.loader->LoadPhaseChanged.Raise(Phase::Loading, std::nullopt); }},
        {"success", 1920, 1080,
         [](Scene& s) {
             // Loading is raised first and held for 100 ms, so the success arrives as a change out
             // of a running load.
             s.loader->LoadPhaseChanged.Raise(Phase::Loading, std::nullopt);
             s.Ms(100);
             s.loader->LoadPhaseChanged.Raise(Phase::Succeeded, std::nullopt);
         }},
        {"calib_cancel", 1920, 1080,
         [](Scene& s) { s.hud->ShowErrorToast(TolvaneManager::NoPersonToastKey, TolvaneManager::NoPersonToastFallback); }},
        {"pick_hint", 1920, 1080, [](Scene& s) { s.loader->LoadPhaseChanged.Raise(Phase::PickerOpening, std::nullopt); }},
        {"camera_banner", 1920, 1080,
         [](Scene&) {
             // Set in the default script and, if a tracker exists by now, in that tracker's own
             // script too, so the refusal does not depend on when the tracker was made.
             android::NativeHolisticTracker::DefaultScript().cameraAuthorizationStatus = android::CameraAuthorization::Denied;
             if (auto* t = android::NativeHolisticTracker::Current()) t->script().cameraAuthorizationStatus = 2;
         }},
        {"charging", 1920, 1080,
         [](Scene&) {
             engine::SystemInfo::Facts f = engine::SystemInfo::facts();
             f.batteryLevel = 0.41f;
             f.batteryStatus = engine::BatteryStatus::Charging;
             engine::SystemInfo::SetFacts(f);
         }},
        {"narrow", 1080, 1920, [](Scene& s) { s.loader->LoadPhaseChanged.Raise(Phase::Loading, std::nullopt); }},
        {"turned", 1920, 1080, [](Scene&) { Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(90); }},
    };

    int written = 0;
    // Two tables times eleven states make 22 pages.
    for (const char* table : {"table", "none"}) {
        for (const State& state : states) {
            // This state is static and outlives a world, so it is reset before the next one is
            // built. Without that, the 90 degree turn of "turned", the last state with the table,
            // would still apply to "idle" in the run without it.
            engine::Application::ResetForTests();
            engine::Localization::ResetForTests();
            Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
            android::NativeHolisticTracker::ResetForTests();
            Pelm::NativeHolistic::NativeHolisticStats::ResetForTests();
            Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(0);
            ui::Panel::ResetMainForTests();
            // French gets no string table, so these pages fall back to the built-in texts.
            engine::Localization::SetSelectedLocale(std::string(table) == "table" ? "en" : "fr");
            engine::Screen::SetResolution(state.width, state.height);
            engine::SystemInfo::Facts facts = engine::SystemInfo::facts();
            facts.batteryLevel = 0.72f;
            facts.batteryStatus = engine::BatteryStatus::Discharging;
            engine::SystemInfo::SetFacts(facts);

            engine::World world(/*manualClock=*/true);
            Scene s;
            s.world = &world;
            s.manager = engine::GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
            // Cleared before the world's first step, so the manager's start already finds it off.
            s.manager->applySettingsAtStart = false;
            auto* loaderObject = engine::GameObject::Create("VrmAvatarLoader");
            // Never activated afterwards: the loader only serves as the source of the events and
            // answers.
            loaderObject->SetActive(false);
            s.loader = loaderObject->AddComponent<PictureLoader>();
            auto* owner = engine::GameObject::Create("Preview")->AddComponent<PreviewOwner>();
            owner->texture = PerformerPreview();
            auto* hudObject = engine::GameObject::Create("HUD");
            // Inactive until the document and both references are set, so the controller does not
            // start up half wired.
            hudObject->SetActive(false);
            hudObject->AddComponent<ui::UIDocument>()->sourceAsset = "hud.json";
            s.hud = hudObject->AddComponent<Hud>();
            s.hud->tolvaneManager = engine::Ref<TolvaneManager>(s.manager);
            s.hud->vrmAvatarLoader = engine::Ref<Pelm::NativeHolistic::VrmAvatarLoader>(s.loader);
            hudObject->SetActive(true);
            s.Ms(40);
            // Tracker figures and a preview frame every 100 ms, as a running tracker gives them.
            auto frame = [&] {
                Pelm::NativeHolistic::NativeHolisticStats::PoseFps = 29.6f;
                Pelm::NativeHolistic::NativeHolisticStats::FaceFps = 29.6f;
                Pelm::NativeHolistic::NativeHolisticStats::FaceSource = "MP";
                Pelm::NativeHolistic::NativeHolisticStats::Touch();
                if (owner->texture) {
                    s.hud->SetPreview(owner->texture.get(), true, engine::Ref<engine::Component>(owner));
                    s.hud->OnPreviewFrame(owner->texture.get());
                }
            };
            // With the 40 ms before it and the 1.1 s after it, the state is set 1.14 s into the
            // world's time.
            frame();
            s.Ms(1100);
            frame();
            state.set(s);
            // Twelve rounds of 100 ms give the 1.2 s; frame() comes last in each, so the export
            // sees figures and a preview that were just refreshed.
            for (int i = 0; i < 12; ++i) {
                s.Ms(100);
                frame();
            }
            const std::string path = (out / (std::string("hud_") + state.name + "_" + table + ".html")).string();
            if (!Write(path, ui::view::ExportPanelHtml(ui::Panel::Main()))) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                // Stops at the first failure; the pages written so far stay on disk.
                return 1;
            }
            std::printf("[pictures] %s %d %d\n", path.c_str(), state.width, state.height);
            // Flushed per page, so a reader on a pipe sees the line once the page is written.
            std::fflush(stdout);
            ++written;
            // The step after Destroy lets the removal run while the HUD's panel is still there;
            // the panel is reset last.
            engine::Object::Destroy(hudObject);
            world.Step(0.004);
            ui::Panel::ResetMainForTests();
        }
    }
    return written > 0 ? 0 : 1;
}

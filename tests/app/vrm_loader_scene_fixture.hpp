#pragma once
// The main scene with the avatar loader, driven frame by frame: a scripted picker, the real importer on
// the generated VRM files (optionally spoiled or failed on its way out), the load phases recorded with
// the frame they came in, and a data folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "performer_scene_fixture.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/ui/file_picker.hpp"
#include "platform/vrm/vrm_import.hpp"
#include "platform/vrm/vrm_loader.hpp"
#include "vrm_fixtures.hpp"

namespace loadertest {

using Loader = Pelm::NativeHolistic::VrmAvatarLoader;
using Phase = Loader::VrmLoadPhase;
using Bytes = std::vector<std::uint8_t>;

struct PhaseEvent {
    int frame = 0;
    Phase phase = Phase::Loading;
    std::optional<std::string> detail;
};

inline std::vector<Phase> PhasesOf(const std::vector<PhaseEvent>& events) {
    std::vector<Phase> out;
    for (const auto& e : events) out.push_back(e.phase);
    return out;
}

// A fresh folder under the temporary directory, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string p = (std::filesystem::temp_directory_path() / "tolvane-loader-XXXXXX").string();
        if (::mkdtemp(p.data()) == nullptr) std::abort();
        path = p;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// Runs the real importer, then hands its result to `spoil` (on the importer's worker thread), while alive.
class ImporterOverride {
public:
    using Spoil = std::function<void(vrm::ImportResult&)>;
    explicit ImporterOverride(Spoil spoil = {}) : state_(std::make_shared<State>()) {
        state_->spoil = std::move(spoil);
        previous_ = vrm::SetImporterForTesting([s = state_](std::span<const std::uint8_t> bytes, const engine::CancellationToken& token,
                                                            const vrm::ImportLimits& limits) {
            ++s->calls;
            vrm::ImportResult r = vrm::ImportVrm(bytes, token, limits);
            if (s->spoil) s->spoil(r);
            return r;
        });
    }
    ~ImporterOverride() { vrm::SetImporterForTesting(std::move(previous_)); }
    ImporterOverride(const ImporterOverride&) = delete;
    ImporterOverride& operator=(const ImporterOverride&) = delete;
    int calls() const { return state_->calls.load(); }

private:
    struct State {
        Spoil spoil;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> state_;
    vrm::Importer previous_;
};

// Every renderer under root is on (or off); false when there is none.
inline bool AllRenderers(engine::GameObject* root, bool on) {
    std::vector<engine::Renderer*> rs;
    root->GetComponentsInChildren<engine::Renderer>(rs, true);
    return !rs.empty() && std::all_of(rs.begin(), rs.end(), [on](auto* r) { return r->enabled() == on; });
}

inline ui::PickedFile FixtureFile(const std::string& fileName) {
    for (const auto& named : vrmgen::AllFixtures())
        if (named.fileName == fileName) return ui::PickedFile::Make(fileName, std::make_shared<const Bytes>(named.fixture.doc.Pack()));
    ADD_FAILURE() << "no fixture " << fileName;
    return {};
}

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class LoaderScene {
public:
    // The data folder and picker are set before the scene is built; `beforeLoad` may prepare the folder.
    explicit LoaderScene(const std::function<void(const std::filesystem::path&)>& beforeLoad = {}) {
        engine::Application::SetPersistentDataPath(data.path.string());
        engine::PlayerPrefs::ResetForTests();
        previousPicker_ = ui::NativeFileEventBridge::SetDefaultPicker(picker);
        if (beforeLoad) beforeLoad(data.path);
    }
    ~LoaderScene() {
        ui::NativeFileEventBridge::SetDefaultPicker(previousPicker_);
        engine::PlayerPrefs::ResetForTests();
    }

    // Builds the scene (one frame) and follows its loader.
    bool Load() {
        if (!scene.Load()) return false;
        frame = 1;
        Follow(engine::Object::FindObjectOfType<Loader>());
        return loader != nullptr;
    }
    void Follow(Loader* l) {
        loader = l;
        if (loader != nullptr)
            loader->LoadPhaseChanged.Add([this](Phase p, const std::optional<std::string>& d) { phases.push_back({frame, p, d}); });
    }

    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            scene.world.Step(apptest::PerformerScene::kFrame);
            ++frame;
            if (picker->opens() != lastOpens_) {
                lastOpens_ = picker->opens();
                pickerOpenedFrame = frame;
            }
        }
    }
    // Steps until `done` (the import runs on a worker, so frames also wait a little); false after max.
    bool StepUntil(const std::function<bool()>& done, int maxFrames = 900) {
        for (int i = 0; i < maxFrames && !done(); ++i) {
            Step();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        return done();
    }
    // Until the start routine has ended and no operation runs.
    bool Settle() { return StepUntil([this] { return loader->StartRoutineDone() && !loader->IsBusy(); }); }
    // Presses the VRM button with `file` scripted and steps until the loader is idle again.
    bool Pick(ui::PickedFile file) {
        picker->Push(ui::ScriptedFilePicker::File(std::move(file)));
        pressFrame = frame;
        loader->ToggleVrmAvatar();
        return StepUntil([this] { return !loader->IsBusy(); });
    }

    // Replaces the scene's loader by a T on the same object (before its start), wired to the manager.
    template <class T>
    T* ReplaceLoader() {
        engine::GameObject* holder = loader->gameObject();
        engine::Object::Destroy(loader);
        T* replacement = holder->AddComponent<T>();
        manager()->vrmLoader = engine::Ref<Loader>(replacement);
        Follow(replacement);
        return replacement;
    }

    TolvaneManager* manager() const { return engine::Object::FindObjectOfType<TolvaneManager>(); }
    engine::GameObject* robot() const { return engine::GameObject::Find("robot"); }
    engine::GameObject* shownVrm() const {
        const Loader::RuntimeRig* rig = loader->ShownRig();
        return rig != nullptr && rig->Output ? rig->Output->gameObject() : nullptr;
    }
    std::filesystem::path lastAvatarPath() const { return data.path / "last_avatar.vrm"; }

    TempFolder data;
    std::shared_ptr<ui::ScriptedFilePicker> picker = std::make_shared<ui::ScriptedFilePicker>();
    apptest::PerformerScene scene;  // resets the application services; the constructor body then sets the folder
    Loader* loader = nullptr;
    std::vector<PhaseEvent> phases;
    int frame = 0;
    int pressFrame = -1;
    int pickerOpenedFrame = -1;

private:
    std::shared_ptr<ui::FilePicker> previousPicker_;
    int lastOpens_ = 0;
};

}  // namespace loadertest

#pragma once
// The main scene as the application runs it, driven by the synthetic performer through the tracker
// stand-in, with the process-wide services reset first. Load builds the scene (at the end of one frame).
#include "app/main_scene.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_android.hpp"

namespace apptest {

class PerformerScene {
public:
    static constexpr double kFrame = 1.0 / 30.0;

    PerformerScene() { setup.UseFeed(&performer); }

    // False when the performer could not be made; otherwise the scene stands after one frame.
    bool Load() {
        if (!performer.ok()) return false;
        Tolvane::RegisterScenes(world.sceneManager());
        world.sceneManager().LoadScene(Tolvane::kMainSceneName);
        world.Step(kFrame);
        return true;
    }

private:
    struct Resets {
        Resets() {
            engine::Application::ResetForTests();
            Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
            android::NativeHolisticTracker::ResetForTests();
            android::Permission::ResetForTests();
        }
    } resets_;  // first, so the services are reset before anything below is made

public:
    android::SyntheticPerformer performer;
    android::TrackerSetup setup;
    engine::World world;
};

}  // namespace apptest

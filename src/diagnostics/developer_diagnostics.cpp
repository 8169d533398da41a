/*
 * Places diagnostic instruments into running scenes according to a set of static switches. Install
 * stores the switches and schedules Spawn, which creates a persistent object carrying this
 * component. From then on Update polls each frame, since the router and the robot may appear later
 * or be replaced by a scene change.
 */
#include "diagnostics/developer_diagnostics.hpp"

#include "diagnostics/filter_tuning_probe.hpp"
#include "diagnostics/media_pipe_keypoint_recorder.hpp"
#include "diagnostics/rest_pose_dumper.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace Tolvane {

DeveloperDiagnostics::Switches& DeveloperDiagnostics::switches() {
    static Switches on;
    return on;
}

void DeveloperDiagnostics::Install(const Switches& on) {
    // Stored statically because Spawn is passed as a plain function and carries no arguments;
    // Spawn and Update read the switches back later.
    switches() = on;
    if (on.filterProbe) {
        Orvat::FilterTuningProbe::Enabled = true;
        Orvat::FilterTuningProbe::RegisterAutoSpawn();
    }
    if (on.keypoints || on.filterProbe || on.restDump)
        engine::SceneManager::RunAfterFirstSceneLoad(&Spawn);
}

void DeveloperDiagnostics::Spawn() {
    engine::GameObject* go = engine::GameObject::Create("[DeveloperDiagnostics]");
    if (go == nullptr) return;
    engine::Object::DontDestroyOnLoad(go);
    go->AddComponent<DeveloperDiagnostics>();
    // The probe comes from its own auto-spawn, not from here. When no instance exists yet, its
    // settings are left alone.
    if (Orvat::FilterTuningProbe* probe = Orvat::FilterTuningProbe::instance(); probe && switches().filterProbe) {
        probe->autoRecord = true;
        probe->maxSeconds = 10.0f;
    }
}

void DeveloperDiagnostics::Update() {
    if (switches().keypoints) {
        auto* router = engine::Object::FindObjectOfType<MediaPipeInputSourceController>();
        // A router without a recorder is served on whichever frame it shows up, so one from a
        // newly loaded scene gets the surviving recorder instead of a second one.
        if (router != nullptr && router->keypointRecorder.get() == nullptr) {
            auto* recorder = engine::Object::FindObjectOfType<MediaPipeKeypointRecorder>();
            if (recorder == nullptr) {
                engine::GameObject* go = engine::GameObject::Create("[MediaPipeKeypointRecorder]");
                engine::Object::DontDestroyOnLoad(go);
                recorder = go->AddComponent<MediaPipeKeypointRecorder>();
                // Set just for a recorder created here; one found in the scene keeps its own
                // setting.
                recorder->recording = true;
            }
            router->keypointRecorder = recorder;
        }
    }
    if (switches().restDump && !dumperPlaced_) {
        engine::GameObject* robot = engine::GameObject::Find("robot");
        auto* rig = robot != nullptr ? robot->GetComponent<engine::Animator>() : nullptr;
        if (rig != nullptr && rig->isHuman()) {
            robot->AddComponent<RobotRestPoseDumper>()->targetAnimator = rig;
            // Set after a humanoid rig was found, so the search repeats each frame until then and
            // one dumper is added at most.
            dumperPlaced_ = true;
        }
    }
}

}  // namespace Tolvane

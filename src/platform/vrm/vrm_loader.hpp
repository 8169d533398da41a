#pragma once
// Loading a VRM file into the scene without holding up the frame loop: the import (parse, validate,
// build the plain model) runs on a worker thread, the instancing on the main thread.
//
// The worker shares ownership of the bytes and of its result with the task, so a task abandoned or
// cancelled while the worker runs leaves the worker reading and writing only what it owns; it ends on
// its own (the importer checks the token between its stages) and frees them. The task checks the token
// before the import, once a frame while it waits (each frame's MainThreadQueue drain), and before the
// instancing; a cancelled token ends it with engine::OperationCanceled and nothing in the scene.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/task.hpp"
#include "platform/vrm/vrm_import.hpp"
#include "platform/vrm/vrm_instance.hpp"

namespace vrm {

struct LoadSettings {
    MaterialShaders shaders;
    std::string objectName = "VRM";  // the instance's root object
    ImportLimits limits;
};

// Must be called from the main thread with a current MainThreadQueue; completes on the main thread.
// The instance comes with its renderers off. Fails with std::runtime_error carrying the importer's
// message when the file is refused (or the instance cannot be built), with engine::OperationCanceled
// when `token` is cancelled. Null bytes count as an empty file.
engine::Task<engine::Ref<VrmInstance>> LoadVrmAsync(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                                    LoadSettings settings, engine::CancellationToken token = {});

// The importer LoadVrmAsync runs on its worker (ImportVrm unless replaced).
using Importer =
    std::function<ImportResult(std::span<const std::uint8_t>, const engine::CancellationToken&, const ImportLimits&)>;
// Replaces it for tests (a spy, a worker held on a latch); empty restores ImportVrm. Returns the previous
// one. Main thread; a load already running keeps the importer it started with.
Importer SetImporterForTesting(Importer importer);

}  // namespace vrm

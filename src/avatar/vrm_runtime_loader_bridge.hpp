#pragma once
// The only code that calls the VRM importer: import a file into a hidden instance, show it, dispose it.
// Main thread only; the import task completes on the main thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/object.hpp"
#include "platform/engine/task.hpp"
#include "platform/vrm/vrm_instance.hpp"

namespace Pelm::NativeHolistic {

class VrmRuntimeLoaderBridge {
public:
    // Checks the shader references (VrmRuntimeShaderReferences::LoadOrThrow; a failure ends the task
    // before any import starts), then imports VRM 1.0 or 0.x bytes with materials on those shaders,
    // meshes hidden, the normalised rig and the caller's token (vrm::LoadVrmAsync). The task fails with
    // the importer's error or engine::OperationCanceled.
    static engine::Task<engine::Ref<vrm::VrmInstance>> LoadVrmAsync(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                                                    engine::CancellationToken token);

    // Makes the instance's skinned renderers update off screen, then switches its renderers on. Throws
    // std::invalid_argument naming "instance" for an absent instance, std::runtime_error when it has no
    // resource owner.
    static void ShowMeshesAndEnableOffscreen(const engine::Ref<vrm::VrmInstance>& instance);

    // Disposes the instance's resource owner (releasing what the import created, the object included),
    // or destroys its object when it has none. An absent or already destroyed instance: nothing.
    static void DisposeInstance(const engine::Ref<vrm::VrmInstance>& instance);
};

}  // namespace Pelm::NativeHolistic

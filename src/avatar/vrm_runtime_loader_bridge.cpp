/*
 * Takes one avatar from file bytes to a visible model and back out again. LoadVrmAsync gives the
 * importer checked shaders and yields a hidden instance, ShowMeshesAndEnableOffscreen reveals it,
 * and DisposeInstance ends it whether or not it was shown. Nothing is stored here between calls,
 * so the caller keeps the instance.
 */
#include "avatar/vrm_runtime_loader_bridge.hpp"

#include <stdexcept>
#include <utility>

#include "avatar/vrm_runtime_shader_references.hpp"
#include "platform/vrm/vrm_loader.hpp"

namespace Pelm::NativeHolistic {

engine::Task<engine::Ref<vrm::VrmInstance>> VrmRuntimeLoaderBridge::LoadVrmAsync(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes, engine::CancellationToken token) {
    const VrmRuntimeShaderReferences& references = VrmRuntimeShaderReferences::LoadOrThrow();
    vrm::LoadSettings settings;
    // The shared pointers are taken before the first suspension, so a later reload of the
    // reference cache cannot change this import.
    settings.shaders.toon = references.MToon10();
    settings.shaders.unlit = references.GltfUnlit();
    settings.shaders.lit = references.PipelineLit();
    co_return co_await vrm::LoadVrmAsync(std::move(bytes), std::move(settings), std::move(token));
}

void VrmRuntimeLoaderBridge::ShowMeshesAndEnableOffscreen(const engine::Ref<vrm::VrmInstance>& instance) {
    vrm::VrmInstance* target = instance.get();
    if (target == nullptr) throw std::invalid_argument("The argument 'instance' is absent.");
    vrm::VrmResourceOwner* owner = target->resourceOwner();
    if (owner == nullptr) throw std::runtime_error("The loaded VRM has no resource owner.");
    owner->EnableUpdateWhenOffscreen();
    owner->ShowMeshes();
}

void VrmRuntimeLoaderBridge::DisposeInstance(const engine::Ref<vrm::VrmInstance>& instance) {
    vrm::VrmInstance* target = instance.get();
    if (target == nullptr) return;
    // Dispose already takes the object with it, so destroying the object is the fallback, not a
    // second step.
    if (vrm::VrmResourceOwner* owner = target->resourceOwner()) {
        owner->Dispose();
    } else {
        engine::Object::Destroy(target->gameObject());
    }
}

}  // namespace Pelm::NativeHolistic

/*
 * Runs an import from bytes to model in a fixed order: container check, glTF parse, reference
 * check, build, with the token checked before each. Failures come back as a null model with a
 * message.
 */
#include "platform/vrm/vrm_import.hpp"

#include "platform/vrm/vrm_build.hpp"

namespace vrm {

ImportResult ImportVrm(std::span<const std::uint8_t> bytes, const engine::CancellationToken& token, const ImportLimits& limits) {
    try {
        token.ThrowIfCancellationRequested();
        const detail::Glb glb = detail::ReadGlb(bytes, limits);
        token.ThrowIfCancellationRequested();
        tinygltf::Model model;
        std::vector<std::string> warnings;
        // A repacked container, when ReadGlb made one, replaces the caller's bytes for the parse.
        detail::ParseGltf(glb.withoutImageUris.empty() ? bytes : std::span<const std::uint8_t>(glb.withoutImageUris), limits,
                          model, warnings);
        token.ThrowIfCancellationRequested();
        detail::ValidateReferences(model, limits);
        token.ThrowIfCancellationRequested();
        return {detail::BuildModel(glb, model, limits, std::move(warnings), token), {}};
    } catch (const detail::ImportError& e) {
        return {nullptr, e.what()};
    } catch (const engine::OperationCanceled&) {
        // Rethrown so that a cancelled import is not reported as a bad file.
        throw;
    } catch (const std::bad_alloc&) {
        return {nullptr, "VRM import: out of memory"};
    } catch (const std::exception& e) {
        return {nullptr, std::string("VRM import: malformed file (") + e.what() + ")"};
    }
}

}  // namespace vrm

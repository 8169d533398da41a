/*
 * Picks the concrete component behind the source interface, so callers need not include its
 * header.
 */
#include "platform/engine/object.hpp"
#include "tracking/amode_source.hpp"
#include "tracking/pelm_shared_source.hpp"

namespace Orvat::AModeNative {

IAModeSource* AModeSources::Create(engine::GameObject* host) {
    // Null is tested first because alive() is called through the pointer.
    if (host == nullptr || !host->alive()) return nullptr;
    return host->AddComponent<Orvat::PelmSharedSource>();
}

}  // namespace Orvat::AModeNative

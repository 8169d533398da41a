#include "halfbody/spine_combiner.hpp"

namespace {
engine::Ref<SpineCombiner>& Registered() {
    static engine::Ref<SpineCombiner> instance;
    return instance;
}
}  // namespace

SpineCombiner* SpineCombiner::ActiveInstance() { return Registered().get(); }

void SpineCombiner::Awake() { Registered() = engine::Ref<SpineCombiner>(this); }

void SpineCombiner::OnDestroy() {
    if (Registered().get() == this) Registered().reset();
}

bool SpineCombiner::SubmitPoseWorld(std::span<const engine::Vector3>, std::span<const float>,
                                    std::span<const float>, bool tracked) {
    return false;
}

void SpineCombiner::CompareWithLegacySource(engine::Quaternion) {}

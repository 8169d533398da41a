// Transform queries at the leaf of a deep chain: every world value walks the parent chain.
#include <benchmark/benchmark.h>

#include "platform/engine/object.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::GameObject;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

constexpr int kDepth = 20;

// A chain of kDepth transforms, each offset, rotated and slightly scaled relative to its parent.
struct Chain {
    // Declared before the leaf and built before the constructor body runs, so the world exists
    // when the first object is created.
    engine::World world;
    Transform* leaf = nullptr;

    Chain() {
        Transform* parent = nullptr;
        for (int i = 0; i < kDepth; ++i) {
            GameObject* go = GameObject::Create("bone" + std::to_string(i), parent);
            Transform* t = go->transform();
            // Offset and turn both depend on i, so no two links are alike: bone0 turns 5 degrees
            // about y, bone19 turns 24.
            t->SetLocalPosition({0.01f * i, 0.1f, 0.02f});
            t->SetLocalRotation(Quaternion::Euler(3.0f, 5.0f + i, 1.0f));
            // The scale is uneven, so it cannot be reduced to one common factor along the chain.
            t->SetLocalScale({1.01f, 0.99f, 1.0f});
            parent = t;
        }
        // After the loop, parent is the last transform made, bone19, with 19 ancestors above it.
        leaf = parent;
    }
};

void BM_WorldRotationGet(benchmark::State& state) {
    Chain chain;
    for (auto _ : state) benchmark::DoNotOptimize(chain.leaf->rotation());
}
BENCHMARK(BM_WorldRotationGet);

// The target is a world rotation, so storing it on the leaf means expressing it relative to the 19
// ancestors. They never change here, so every iteration does the same work.
void BM_WorldRotationSet(benchmark::State& state) {
    Chain chain;
    const Quaternion target = Quaternion::Euler(10.0f, 20.0f, 30.0f);
    for (auto _ : state) {
        chain.leaf->SetRotation(target);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WorldRotationSet);

void BM_WorldPositionGet(benchmark::State& state) {
    Chain chain;
    for (auto _ : state) benchmark::DoNotOptimize(chain.leaf->position());
}
BENCHMARK(BM_WorldPositionGet);

void BM_TransformPoint(benchmark::State& state) {
    Chain chain;
    const Vector3 p{0.3f, -0.2f, 0.5f};
    for (auto _ : state) benchmark::DoNotOptimize(chain.leaf->TransformPoint(p));
}
BENCHMARK(BM_TransformPoint);

// Takes p as a world point and brings it into the leaf's space. The numbers are those of
// BM_TransformPoint, but this does not undo that result.
void BM_InverseTransformPoint(benchmark::State& state) {
    Chain chain;
    const Vector3 p{0.3f, -0.2f, 0.5f};
    for (auto _ : state) benchmark::DoNotOptimize(chain.leaf->InverseTransformPoint(p));
}
BENCHMARK(BM_InverseTransformPoint);

}  // namespace

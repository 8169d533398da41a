/*
 * Object lookup by name, clamped range remap and triangle normal, all stateless; the two numeric
 * helpers answer degenerate input with a fixed value instead of dividing by zero.
 */
#include "filters/utils.hpp"

#include "platform/engine/mathf.hpp"

namespace Tolvane {

engine::GameObject* Utils::getChildGameObject(engine::GameObject* root, std::string_view withName) {
    if (root == nullptr) return nullptr;
    engine::Transform* found = engine::FindInDescendants(root->transform(), withName);
    return found != nullptr ? found->gameObject() : nullptr;
}

float Utils::Remap(float from, float fromMin, float fromMax, float toMin, float toMax) {
    if (fromMax - fromMin == 0.0f) return 1.0f;
    // The lower bound is applied last, so with a reversed source range (say 5 to 1) every number
    // ends at fromMin and returns toMin.
    float v = from > fromMax ? fromMax : from;
    v = v < fromMin ? fromMin : v;
    return (toMax - toMin) * ((v - fromMin) / (fromMax - fromMin)) + toMin;
}

engine::Vector3 Utils::TriangleNormal(engine::Vector3 a, engine::Vector3 b, engine::Vector3 c) {
    const engine::Vector3 n = engine::Vector3::Cross(a - b, a - c);
    const float length = n.magnitude();
    if (length > 0.00001f) return n / length;
    return engine::Vector3::zero();
}

}  // namespace Tolvane

/*
 * Reduces a hand's landmarks to one spread value, keeping nothing between calls. Inout works in
 * pixels so that angles are not skewed by the frame's aspect ratio, then sums Signed over three
 * neighbouring finger pairs about one common palm normal.
 */
#include "hands/hand_spread.hpp"

#include <limits>

#include "platform/engine/mathf.hpp"

namespace Orvat::Tolvane {

using engine::Mathf;
using engine::Vector3;

float HandSpread::Signed(Vector3 a, Vector3 b, Vector3 n) {
    const float nn = n.sqrMagnitude();
    // Only a zero squared length fails this test, which keeps the divisions by nn defined.
    if (!(nn < std::numeric_limits<float>::denorm_min())) {
        a = a - n * (Vector3::Dot(a, n) / nn);
        b = b - n * (Vector3::Dot(b, n) / nn);
    }
    const float lengths = a.magnitude() * b.magnitude();
    if (!(lengths >= 1e-15f)) return 0.0f;
    const float angle = Mathf::Acos(Mathf::Clamp(Vector3::Dot(a, b) / lengths, -1.0f, 1.0f)) * Mathf::Rad2Deg;
    return Vector3::Dot(n, Vector3::Cross(a, b)) < 0.0f ? -angle : angle;
}

float HandSpread::Inout(std::span<const Vector3> landmarks) {
    if (landmarks.size() < 21) return 0.0f;
    Size size = SizeOverride;
    if (size.width <= 0 || size.height <= 0) size = SourceFrameSize;
    if (size.width <= 0 || size.height <= 0) return 0.0f;
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    auto Q = [&](int k) {
        const Vector3 p = landmarks[static_cast<std::size_t>(k)];
        return Vector3(p.x * w, p.y * h, p.z * w);
    };
    Vector3 n = Vector3::Cross(Q(5) - Q(0), Q(17) - Q(0));
    if (n.sqrMagnitude() < 1e-8f) return 0.0f;
    n = n.normalized();
    const float a = Signed(Q(6) - Q(5), Q(10) - Q(9), n);
    const float b = Signed(Q(10) - Q(9), Q(14) - Q(13), n);
    const float c = Signed(Q(14) - Q(13), Q(18) - Q(17), n);
    const float v = Mathf::Clamp(a + b + c, 9.0f, 71.7f);
    // A sum of 40.35 degrees gives 1.5 * 31.35 / 62.7 = 0.75; sums of 9 or less, negative ones
    // included, give 0.
    return Mathf::Clamp(1.5f * (v - 9.0f) / 62.7f, 0.0f, 1.5f);
}

}  // namespace Orvat::Tolvane

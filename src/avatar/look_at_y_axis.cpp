#include "avatar/look_at_y_axis.hpp"

#include "platform/engine/log.hpp"

void LookAtYAxis::Update() {
    const engine::Transform* aim = target.get();
    if (aim == nullptr) {
        if (!_warned) {
            _warned = true;
            engine::Log::Warning("LookAtYAxis: no target; the object is not turned.", this);
        }
        return;
    }
    engine::Transform* self = transform();
    const engine::Vector3 direction = aim->position() - self->position();
    // A zero direction has no facing; keep the current one rather than snapping to identity.
    if (direction.sqrMagnitude() <= 1e-10f) return;
    self->SetRotation(engine::Quaternion::LookRotation(direction, engine::Vector3::up()));
}

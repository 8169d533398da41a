/*
 * Keeps a registry of existing cameras and turns each camera's settings into its pixel size,
 * aspect and matrices. The constructor adds to the registry and the destructor takes out, so
 * main() and all() see cameras in creation order. The projection depends on aspect(), which falls
 * back to the pixel size, itself taken from the target texture or the Screen.
 */
#include "platform/engine/render/camera.hpp"

#include <algorithm>
#include <cmath>

#include "platform/engine/render/render_internal.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/world.hpp"

namespace engine {

namespace {
std::vector<Camera*>& Cameras() {
    static std::vector<Camera*> cameras;
    return cameras;
}

int Scaled(int size, float part) {
    // Rounds to the nearest pixel, halves up: 5 x 0.5 gives 3. The floor of 1 keeps aspect() from
    // dividing by zero.
    const int n = static_cast<int>(std::lround(static_cast<double>(size) * part));
    return std::max(1, n);
}
}  // namespace

Camera::Camera() {
    Cameras().push_back(this);
    render_detail::InstallRenderStep();
}

Camera::~Camera() {
    auto& cameras = Cameras();
    cameras.erase(std::remove(cameras.begin(), cameras.end(), this), cameras.end());
}

void Camera::SetFieldOfView(float degrees) {
    // Tested first because std::clamp would let a NaN through.
    if (!std::isfinite(degrees)) return;
    fieldOfView_ = std::clamp(degrees, 1e-5f, 179.0f);
}

float Camera::aspect() const {
    if (aspect_ > 0.0f) return aspect_;
    return static_cast<float>(pixelWidth()) / static_cast<float>(pixelHeight());
}

void Camera::SetAspect(float aspect) { aspect_ = std::isfinite(aspect) && aspect > 0.0f ? aspect : 0.0f; }

int Camera::pixelWidth() const { return Scaled(target_ != nullptr ? target_->width() : Screen::width(), rect_.width); }

int Camera::pixelHeight() const {
    return Scaled(target_ != nullptr ? target_->height() : Screen::height(), rect_.height);
}

void Camera::CopyFrom(const Camera& other) {
    fieldOfView_ = other.fieldOfView_;
    near_ = other.near_;
    far_ = other.far_;
    depth_ = other.depth_;
    cullingMask_ = other.cullingMask_;
    clearFlags_ = other.clearFlags_;
    background_ = other.background_;
    rect_ = other.rect_;
    aspect_ = other.aspect_;
    target_ = other.target_;
    pipeline_ = other.pipeline_;
}

Matrix4x4 Camera::worldToCameraMatrix() const {
    const Matrix4x4 cameraToWorld =
        Matrix4x4::TRS(transform()->position(), transform()->rotation(), Vector3::one());
    // Engine view space looks along +z; GL's along -z.
    return Matrix4x4::Scale(Vector3(1.0f, 1.0f, -1.0f)) * cameraToWorld.inverse();
}

Matrix4x4 Camera::projectionMatrix() const {
    // Degrees x pi / 360 is half the angle in radians: 60 degrees gives f = 1 / tan(30) = 1.732.
    const double f = 1.0 / std::tan(static_cast<double>(fieldOfView_) * 3.14159265358979323846 / 360.0);
    const double n = near_, fa = far_;
    Matrix4x4 p = Matrix4x4::zero();
    p(0, 0) = static_cast<float>(f / aspect());
    p(1, 1) = static_cast<float>(f);
    // With w = -z from p(3, 2), a point at z = -near lands on -1 after the divide and one at z =
    // -far on +1.
    p(2, 2) = static_cast<float>(-(fa + n) / (fa - n));
    p(2, 3) = static_cast<float>(-2.0 * fa * n / (fa - n));
    p(3, 2) = -1.0f;
    return p;
}

Camera* Camera::main() {
    for (Camera* c : Cameras()) {
        if (c->alive() && c->gameObject()->world() == World::current() && c->isActiveAndEnabled() &&
            c->gameObject()->CompareTag("MainCamera")) {
            return c;
        }
    }
    return nullptr;
}

// The registry itself, not a copy: making or destroying a camera while iterating invalidates the
// iterators.
const std::vector<Camera*>& Camera::all() { return Cameras(); }

}  // namespace engine

#pragma once
// The Camera component: a pinhole view from its object's transform, looking along the transform's
// forward (+z) with its up (+y), drawn into its target texture by the World's render step (see
// render.hpp). Left-handed engine axes; the visible height at distance d is 2 d tan(fieldOfView / 2).
//
// A camera without a target texture draws nothing (there is no screen); its pixel size is then the
// Screen's. The aspect is width / height of the pixel rectangle unless set (ResetAspect returns to that).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/color.hpp"
#include "platform/engine/matrix.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/render/render_texture.hpp"

namespace engine {

enum class CameraClearFlags : int {
    SolidColor = 2,  // colour (with its alpha) and depth
    Depth = 3,       // depth only
    Nothing = 4,
};

// Part of the target the camera draws into, in 0..1 of its width and height from the bottom left.
struct ViewportRect {
    float x = 0.0f, y = 0.0f, width = 1.0f, height = 1.0f;
};

// The render pipeline's per-camera record. Carried and copied with the camera; nothing here changes
// what is drawn.
enum class CameraRenderType : int { Base = 0, Overlay = 1 };
enum class AntialiasingMode : int { None = 0, FastApproximateAntialiasing = 1, SubpixelMorphologicalAntiAliasing = 2 };
enum class AntialiasingQuality : int { Low = 0, Medium = 1, High = 2 };
struct RenderPipelineCameraData {
    CameraRenderType renderType = CameraRenderType::Base;
    bool renderPostProcessing = false;
    AntialiasingMode antialiasing = AntialiasingMode::None;
    AntialiasingQuality antialiasingQuality = AntialiasingQuality::High;
    bool renderShadows = true;
    std::uint32_t volumeLayerMask = 1;  // layer bits
    Ref<Transform> volumeTrigger;
    bool stopNaN = false;
    bool dithering = false;
};

class Camera final : public Component {
public:
    Camera();
    ~Camera() override;

    // Vertical, degrees, clamped to [1e-5, 179].
    float fieldOfView() const { return fieldOfView_; }
    void SetFieldOfView(float degrees);
    float nearClipPlane() const { return near_; }
    void SetNearClipPlane(float value) { near_ = value; }
    float farClipPlane() const { return far_; }
    void SetFarClipPlane(float value) { far_ = value; }
    // Drawing order among cameras: lower first.
    float depth() const { return depth_; }
    void SetDepth(float value) { depth_ = value; }
    // Bit n set: renderers on objects of layer n are drawn. Default: every layer.
    std::uint32_t cullingMask() const { return cullingMask_; }
    void SetCullingMask(std::uint32_t mask) { cullingMask_ = mask; }
    CameraClearFlags clearFlags() const { return clearFlags_; }
    void SetClearFlags(CameraClearFlags flags) { clearFlags_ = flags; }
    Color backgroundColor() const { return background_; }
    void SetBackgroundColor(Color c) { background_ = c; }
    const ViewportRect& rect() const { return rect_; }
    void SetRect(ViewportRect r) { rect_ = r; }

    // Width / height of the pixel rectangle unless set; a value <= 0 or not finite resets it.
    float aspect() const;
    void SetAspect(float aspect);
    void ResetAspect() { aspect_ = 0.0f; }

    const std::shared_ptr<RenderTexture>& targetTexture() const { return target_; }
    void SetTargetTexture(std::shared_ptr<RenderTexture> texture) { target_ = std::move(texture); }
    // The rectangle's size in pixels of the target (the Screen without one), at least 1.
    int pixelWidth() const;
    int pixelHeight() const;

    RenderPipelineCameraData& pipelineData() { return pipeline_; }
    const RenderPipelineCameraData& pipelineData() const { return pipeline_; }

    // Every setting above from `other` (the target texture and the pipeline record included; the
    // transform, enabled flag and tag stay).
    void CopyFrom(const Camera& other);

    // World to view space (view space: x right, y up, looking along -z, as GL's), and the GL
    // projection (clip z in [-w, w]) for the current aspect.
    Matrix4x4 worldToCameraMatrix() const;
    Matrix4x4 projectionMatrix() const;

    // The current World's first camera in creation order that is enabled, on an active object and tagged
    // "MainCamera"; null when there is none.
    static Camera* main();
    // Every live camera in creation order (for the render step).
    static const std::vector<Camera*>& all();

private:
    float fieldOfView_ = 60.0f;
    float near_ = 0.3f;
    float far_ = 1000.0f;
    float depth_ = 0.0f;
    std::uint32_t cullingMask_ = 0xFFFFFFFFu;
    CameraClearFlags clearFlags_ = CameraClearFlags::SolidColor;
    Color background_{0.19215687f, 0.3019608f, 0.4745098f, 0.0f};
    ViewportRect rect_{};
    float aspect_ = 0.0f;  // 0: from the pixel rectangle
    std::shared_ptr<RenderTexture> target_;
    RenderPipelineCameraData pipeline_{};
};

}  // namespace engine

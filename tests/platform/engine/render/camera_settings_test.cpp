// Camera settings that need no drawing: copying, the main camera, aspect and pixel size.
#include <gtest/gtest.h>

#include "platform/engine/render/camera.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Camera;
using engine::GameObject;

// Checks camera state through its getters alone, without stepping a frame. Each test declares a
// World before it creates objects, since GameObject::Create is given only a name. The tests cover
// copying from one camera to another, sizes derived from the screen or the target, and the lookup
// of the main camera. Values are chosen to tell a copied or explicit setting from one that the
// camera would derive for itself.
TEST(CameraSettings, CopyFromTakesEverySettingAndThePipelineRecord) {
    engine::World world;
    Camera* source = GameObject::Create("source")->AddComponent<Camera>();
    Camera* copy = GameObject::Create("copy")->AddComponent<Camera>();
    auto target = std::make_shared<engine::RenderTexture>(320, 200, 0);
    source->SetFieldOfView(35.0f);
    source->SetNearClipPlane(0.05f);
    source->SetFarClipPlane(50.0f);
    source->SetDepth(3.0f);
    source->SetCullingMask(~(1u << 29));
    source->SetClearFlags(engine::CameraClearFlags::Depth);
    source->SetBackgroundColor(engine::Color(0.18f, 0.2f, 0.22f, 0.0f));
    source->SetRect({0.1f, 0.2f, 0.5f, 0.6f});
    source->SetAspect(2.0f);
    source->SetTargetTexture(target);
    engine::RenderPipelineCameraData& p = source->pipelineData();
    p.renderType = engine::CameraRenderType::Overlay;
    p.renderPostProcessing = true;
    p.antialiasing = engine::AntialiasingMode::SubpixelMorphologicalAntiAliasing;
    p.antialiasingQuality = engine::AntialiasingQuality::Low;
    p.renderShadows = false;
    p.volumeLayerMask = 0x40;
    p.volumeTrigger = source->transform();
    p.stopNaN = true;
    p.dithering = true;
    copy->SetEnabled(false);
    copy->gameObject()->SetTag("MainCamera");

    copy->CopyFrom(*source);
    EXPECT_FLOAT_EQ(copy->fieldOfView(), 35.0f);
    EXPECT_FLOAT_EQ(copy->nearClipPlane(), 0.05f);
    EXPECT_FLOAT_EQ(copy->farClipPlane(), 50.0f);
    EXPECT_FLOAT_EQ(copy->depth(), 3.0f);
    EXPECT_EQ(copy->cullingMask(), ~(1u << 29));
    EXPECT_EQ(copy->clearFlags(), engine::CameraClearFlags::Depth);
    EXPECT_EQ(copy->backgroundColor(), engine::Color(0.18f, 0.2f, 0.22f, 0.0f));
    EXPECT_FLOAT_EQ(copy->rect().x, 0.1f);
    EXPECT_FLOAT_EQ(copy->rect().height, 0.6f);
    EXPECT_FLOAT_EQ(copy->aspect(), 2.0f);
    EXPECT_EQ(copy->targetTexture(), target);
    const engine::RenderPipelineCameraData& q = copy->pipelineData();
    EXPECT_EQ(q.renderType, engine::CameraRenderType::Overlay);
    EXPECT_TRUE(q.renderPostProcessing);
    EXPECT_EQ(q.antialiasing, engine::AntialiasingMode::SubpixelMorphologicalAntiAliasing);
    EXPECT_EQ(q.antialiasingQuality, engine::AntialiasingQuality::Low);
    EXPECT_FALSE(q.renderShadows);
    EXPECT_EQ(q.volumeLayerMask, 0x40u);
    EXPECT_EQ(q.volumeTrigger.get(), source->transform());
    EXPECT_TRUE(q.stopNaN);
    EXPECT_TRUE(q.dithering);
    // Not settings: the enabled flag and the tag stay.
    EXPECT_FALSE(copy->enabled());
    EXPECT_TRUE(copy->gameObject()->CompareTag("MainCamera"));
}

TEST(CameraSettings, AspectAndPixelSizeFollowTheTargetUntilSet) {
    engine::World world;
    Camera* c = GameObject::Create("c")->AddComponent<Camera>();
    // Without a target texture the camera takes its size from the screen: 1080 / 1920 = 0.5625.
    engine::Screen::SetResolution(1080, 1920);
    EXPECT_EQ(c->pixelWidth(), 1080);
    EXPECT_FLOAT_EQ(c->aspect(), 1080.0f / 1920.0f);
    // From here the target replaces the screen as the source of the size, giving 1280 / 720, about
    // 1.78.
    c->SetTargetTexture(std::make_shared<engine::RenderTexture>(1280, 720, 24));
    EXPECT_EQ(c->pixelWidth(), 1280);
    EXPECT_EQ(c->pixelHeight(), 720);
    EXPECT_FLOAT_EQ(c->aspect(), 1280.0f / 720.0f);
    // An explicit aspect wins over the target's shape until ResetAspect drops it.
    c->SetAspect(1.0f);
    EXPECT_FLOAT_EQ(c->aspect(), 1.0f);
    c->ResetAspect();
    EXPECT_FLOAT_EQ(c->aspect(), 1280.0f / 720.0f);
    // A negative aspect does not take effect: the getter goes on returning the ratio derived from
    // the target.
    c->SetAspect(-1.0f);
    EXPECT_FLOAT_EQ(c->aspect(), 1280.0f / 720.0f);
}

TEST(CameraSettings, MainIsTheFirstEnabledActiveCameraTaggedMainCamera) {
    engine::World world;
    EXPECT_EQ(Camera::main(), nullptr);
    // Created before the others, so it would be found first if the tag were not required.
    Camera* untagged = GameObject::Create("untagged")->AddComponent<Camera>();
    Camera* disabled = GameObject::Create("disabled")->AddComponent<Camera>();
    Camera* inactive = GameObject::Create("inactive")->AddComponent<Camera>();
    Camera* first = GameObject::Create("first")->AddComponent<Camera>();
    Camera* second = GameObject::Create("second")->AddComponent<Camera>();
    // Four cameras carry the tag. The first two created then lose one condition each, enabled or
    // active, so creation order alone would pick the wrong one.
    for (Camera* c : {disabled, inactive, first, second}) c->gameObject()->SetTag("MainCamera");
    disabled->SetEnabled(false);
    inactive->gameObject()->SetActive(false);
    EXPECT_EQ(Camera::main(), first);
    // No frame is stepped after Destroy, so the lookup must pass over a destroyed camera at once
    // and not only after the next step.
    engine::Object::Destroy(first->gameObject());
    EXPECT_EQ(Camera::main(), second);
    (void)untagged;
}

}  // namespace

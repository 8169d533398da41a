#pragma once
// Shared by the render tests: a World with one render target, objects made of triangles, and pixel
// reads (x from the left, y from the bottom, as the texture stores rows).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/render/render.hpp"
#include "platform/engine/render/render_texture.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/world.hpp"

namespace render_test {

struct Rgba {
    int r = 0, g = 0, b = 0, a = 0;
};

inline Rgba Pixel(const engine::Texture2D& t, int x, int y) {
    const auto d = t.GetRawTextureData();
    const std::size_t i = (static_cast<std::size_t>(y) * t.width() + x) * 4;
    return {d[i], d[i + 1], d[i + 2], d[i + 3]};
}

inline bool Near(Rgba p, Rgba q, int tolerance = 1) {
    return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance && std::abs(p.b - q.b) <= tolerance &&
           std::abs(p.a - q.a) <= tolerance;
}

inline Rgba Bytes(engine::Color c) {
    const auto b = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
    return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

inline std::shared_ptr<engine::Material> MaterialOf(const char* shader, engine::Color base) {
    auto m = std::make_shared<engine::Material>(std::string(shader), engine::Shader::Find(shader));
    m->SetColor("_Color", base);
    return m;
}

// A square of side `size` in the object's xy plane, facing -z (towards a camera at the origin looking +z).
inline std::shared_ptr<engine::Mesh> Square(float size) {
    auto mesh = std::make_shared<engine::Mesh>("square");
    const float h = size * 0.5f;
    mesh->SetVertices({{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}});
    mesh->SetNormals({{0, 0, -1}, {0, 0, -1}, {0, 0, -1}, {0, 0, -1}});
    mesh->SetTriangles({0, 2, 1, 0, 3, 2});
    return mesh;
}

inline engine::GameObject* MeshObject(const std::string& name, std::shared_ptr<engine::Mesh> mesh,
                                      std::shared_ptr<engine::Material> material, engine::Vector3 position) {
    engine::GameObject* go = engine::GameObject::Create(name);
    go->transform()->SetLocalPosition(position);
    go->AddComponent<engine::MeshFilter>(std::move(mesh));
    go->AddComponent<engine::MeshRenderer>()->SetSharedMaterial(std::move(material));
    return go;
}

// A World with a camera at the origin looking along +z into a width x height target. The test fails,
// never skips, without a display, printing EGL's error.
class RenderFixture : public testing::Test {
protected:
    void SetUp() override {
        // llvmpipe reads its thread count when the process's one context is made, in the first SetUp.
        ::setenv("LP_NUM_THREADS", "4", 1);
        std::string reason;
        ASSERT_TRUE(engine::Render::Available(&reason)) << "no EGL surfaceless display: " << reason;
        target = std::make_shared<engine::RenderTexture>(width, height, 24);
        cameraObject = engine::GameObject::Create("Camera");
        camera = cameraObject->AddComponent<engine::Camera>();
        camera->SetTargetTexture(target);
        camera->SetBackgroundColor(engine::Color(0, 0, 0, 1));
    }

    // One frame, then the target's pixels.
    const engine::Texture2D& Frame() {
        world.Step(1.0 / 60.0);
        EXPECT_TRUE(target->ReadPixels(picture));
        return picture;
    }

    int width = 640, height = 480;
    engine::World world;
    std::shared_ptr<engine::RenderTexture> target;
    engine::GameObject* cameraObject = nullptr;
    engine::Camera* camera = nullptr;
    engine::Texture2D picture{1, 1, engine::TextureFormat::RGBA32};
};

// The main scene's framing of an avatar on a 1280 x 720 target: the camera at (0, 1.35, 2.4) turned 180
// degrees to face it, field of view 35.
class MainSceneFraming : public RenderFixture {
protected:
    static constexpr float kFov = 35.0f;
    static constexpr engine::Vector3 kCameraAt{0.0f, 1.35f, 2.4f};

    void SetUp() override {
        width = 1280;
        height = 720;
        RenderFixture::SetUp();
        camera->SetFieldOfView(kFov);
        camera->SetBackgroundColor(background);
        cameraObject->transform()->SetLocalPosition(kCameraAt);
        cameraObject->transform()->SetLocalRotation(engine::Quaternion::Euler(0, 180, 0));
    }

    // Pinhole: the camera looks along -z with its right towards -x; a point at camera depth d and sideways
    // offset s lands at column w / 2 + f s / d, f = (h / 2) / tan(fov / 2); rows count from the bottom.
    double Column(engine::Vector3 p) const { return width / 2.0 + Focal() * -(p.x - kCameraAt.x) / (kCameraAt.z - p.z); }
    double Row(engine::Vector3 p) const { return height / 2.0 + Focal() * (p.y - kCameraAt.y) / (kCameraAt.z - p.z); }
    double Focal() const { return (height / 2.0) / std::tan(kFov * 0.5 * 3.14159265358979 / 180.0); }

    engine::Color background{0.18f, 0.2f, 0.22f, 0.0f};
};

// Rows (from the bottom) of column x whose pixel is near `colour`.
inline int CountInColumn(const engine::Texture2D& t, int x, Rgba colour, int tolerance = 1) {
    int n = 0;
    for (int y = 0; y < t.height(); ++y) n += Near(Pixel(t, x, y), colour, tolerance) ? 1 : 0;
    return n;
}

inline void WriteBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace render_test

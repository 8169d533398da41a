// The three programs on a sphere under the fixed light (world direction (0.3, -0.8, -0.5) normalised),
// checked per pixel against the sphere's normal found by casting the pixel's ray by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

#include "render_test_support.hpp"

namespace {

using namespace render_test;
using engine::Color;
using engine::Vector3;

constexpr float kRadius = 0.5f;
constexpr double kDistance = 2.5;

// A latitude-longitude sphere with outward normals.
std::shared_ptr<engine::Mesh> Sphere(int rings, int segments) {
    std::vector<Vector3> v, n;
    std::vector<int> tri;
    for (int i = 0; i <= rings; ++i) {
        const float theta = 3.14159265f * i / rings;
        for (int j = 0; j <= segments; ++j) {
            const float phi = 2.0f * 3.14159265f * j / segments;
            const Vector3 d(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            n.push_back(d);
            v.push_back(d * kRadius);
        }
    }
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < segments; ++j) {
            const int a = i * (segments + 1) + j, b = a + segments + 1;
            tri.insert(tri.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    auto mesh = std::make_shared<engine::Mesh>("sphere");
    mesh->SetVertices(v);
    mesh->SetNormals(n);
    mesh->SetTriangles(tri);
    return mesh;
}

// N.L of the sphere where the ray through pixel (x, y) first meets it, for a camera at the origin looking
// along +z with a 40 degree field of view on 640 x 480; false when the ray passes outside 0.9 of the
// radius (the silhouette, where the tessellated sphere and the true one differ).
bool NdotL(int x, int y, double& ndl) {
    const double t = std::tan(20.0 * 3.14159265358979 / 180.0);
    const double dx = (2.0 * (x + 0.5) / 640.0 - 1.0) * t * 640.0 / 480.0;
    const double dy = (2.0 * (y + 0.5) / 480.0 - 1.0) * t;
    const double len = std::sqrt(dx * dx + dy * dy + 1.0);
    const double ux = dx / len, uy = dy / len, uz = 1.0 / len;
    const double along = uz * kDistance;  // ray parameter closest to the centre
    const double miss2 = kDistance * kDistance - along * along;
    const double r = kRadius;
    if (miss2 > 0.81 * r * r) return false;
    const double s = along - std::sqrt(r * r - miss2);
    const double nx = ux * s / r, ny = uy * s / r, nz = (uz * s - kDistance) / r;
    const double lx = 0.3, ly = -0.8, lz = -0.5, ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    ndl = -(nx * lx + ny * ly + nz * lz) / ll;
    return true;
}

class Shading : public RenderFixture {
protected:
    const engine::Texture2D& Draw(const char* shader, Color base) {
        camera->SetFieldOfView(40.0f);
        MeshObject("sphere", Sphere(48, 96), MaterialOf(shader, base), Vector3(0, 0, static_cast<float>(kDistance)));
        return Frame();
    }
    const Color base{0.8f, 0.6f, 0.4f, 1.0f};
};

TEST_F(Shading, UnlitIsTheBaseColourEverywhere) {
    for (const char* shader : {"Unlit/Color", "Tolvane/GltfUnlit", "UniGLTF/UniUnlit"}) {
        SCOPED_TRACE(shader);
        const engine::Texture2D& t = Draw(shader, base);
        int covered = 0;
        for (int y = 0; y < 480; y += 3) {
            for (int x = 0; x < 640; x += 3) {
                double ndl = 0;
                if (!NdotL(x, y, ndl)) continue;
                ++covered;
                ASSERT_TRUE(Near(Pixel(t, x, y), Bytes(base))) << x << "," << y;
            }
        }
        EXPECT_GT(covered, 1000);
        engine::Object::Destroy(engine::GameObject::Find("sphere"));
    }
}

// Lambert plus ambient 0.3: base x min(1, 0.3 + max(N.L, 0)). "Standard", and a material whose shader
// is missing (an unknown name finds none).
TEST_F(Shading, LitGrowsWithNdotL) {
    for (const char* shader : {"Standard", "Custom/NotRegistered"}) {
        SCOPED_TRACE(shader);
        const engine::Texture2D& t = Draw(shader, base);
        double darkest = 1e9, brightest = -1e9;
        for (int y = 0; y < 480; y += 3) {
            for (int x = 0; x < 640; x += 3) {
                double ndl = 0;
                if (!NdotL(x, y, ndl)) continue;
                const double f = std::min(1.0, 0.3 + std::max(ndl, 0.0));
                const Rgba p = Pixel(t, x, y);
                ASSERT_NEAR(p.r, 255.0 * base.r * f, 4.0) << x << "," << y << " N.L " << ndl;
                ASSERT_NEAR(p.b, 255.0 * base.b * f, 4.0) << x << "," << y;
                darkest = std::min(darkest, static_cast<double>(p.r));
                brightest = std::max(brightest, static_cast<double>(p.r));
            }
        }
        // The light comes from above and behind the sphere: the lower front gets the ambient only.
        EXPECT_NEAR(darkest, 255.0 * base.r * 0.3, 4.0);
        EXPECT_GT(brightest, darkest + 40.0);
        engine::Object::Destroy(engine::GameObject::Find("sphere"));
    }
}

// Two bands split at N.L = 0: the base colour where lit, the shade colour (default 0.6 x base) where not.
TEST_F(Shading, ToonShowsExactlyTwoShades) {
    for (const char* shader : {"VRM/MToon", "Tolvane/MToon10"}) {
        SCOPED_TRACE(shader);
        const engine::Texture2D& t = Draw(shader, base);
        std::set<std::tuple<int, int, int>> shades;
        for (int y = 0; y < 480; y += 2) {
            for (int x = 0; x < 640; x += 2) {
                double ndl = 0;
                if (!NdotL(x, y, ndl)) continue;
                const Rgba p = Pixel(t, x, y);
                shades.insert({p.r, p.g, p.b});
                if (ndl > 0.05) {
                    ASSERT_TRUE(Near(p, Bytes(base))) << x << "," << y;
                } else if (ndl < -0.05) {
                    ASSERT_TRUE(Near(p, Bytes(Color(base.r * 0.6f, base.g * 0.6f, base.b * 0.6f, 1)))) << x << "," << y;
                }
            }
        }
        EXPECT_EQ(shades.size(), 2u);
        engine::Object::Destroy(engine::GameObject::Find("sphere"));
    }
}

TEST_F(Shading, ToonShadeColourOverridesTheDefault) {
    auto m = MaterialOf("VRM/MToon", base);
    m->SetColor("_ShadeColor", Color(0.1f, 0.2f, 0.3f, 1));
    camera->SetFieldOfView(40.0f);
    MeshObject("sphere", Sphere(48, 96), m, Vector3(0, 0, static_cast<float>(kDistance)));
    const engine::Texture2D& t = Frame();
    // The lower front faces away from the light, which comes from above.
    int x = 320, y = 240 - 50;
    double ndl = 0;
    ASSERT_TRUE(NdotL(x, y, ndl));
    ASSERT_LT(ndl, 0.0);
    EXPECT_TRUE(Near(Pixel(t, x, y), Bytes(Color(0.1f, 0.2f, 0.3f, 1))));
}

}  // namespace

// An imported VRM drawn: the generated avatar with a toon head, an unlit left hand, a lit right hand, a
// textured face and a skinned body, framed as the main scene's camera frames an avatar. Writes the picture
// for a person to the build tree's artifacts folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/engine/image_conversion.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/vrm/vrm_import.hpp"
#include "platform/vrm/vrm_instance.hpp"
#include "render_test_support.hpp"
#include "vrm_fixtures.hpp"

namespace {

using namespace render_test;
using engine::Vector3;

class VrmRender : public MainSceneFraming {
protected:
    void SetUp() override {
        background = engine::Color(0.18f, 0.2f, 0.22f, 1.0f);
        MainSceneFraming::SetUp();
    }
    void Project(Vector3 p, int& x, int& y) const {
        x = static_cast<int>(std::lround(Column(p)));
        y = static_cast<int>(std::lround(Row(p)));
    }
};

TEST_F(VrmRender, AnImportedAvatarIsDrawnWithItsMaterials) {
    const vrmgen::Fixture fixture = vrmgen::FullVrm1();
    const vrm::ImportResult r = vrm::ImportVrm(fixture.doc.Pack());
    ASSERT_TRUE(r.model) << r.error;
    vrm::MaterialShaders shaders{engine::Shader::Find("Tolvane/MToon10"), engine::Shader::Find("Tolvane/GltfUnlit"),
                                 engine::Shader::Find("Standard")};
    vrm::VrmInstance* instance = vrm::Instantiate(*r.model, shaders, "vrm");
    ASSERT_NE(instance, nullptr);
    auto* owner = instance->gameObject()->GetComponent<vrm::VrmResourceOwner>();
    ASSERT_NE(owner, nullptr);

    // Hidden until shown.
    const Rgba empty = Bytes(background);
    int x = 0, y = 0;
    const Vector3 head = vrmgen::FigurePosition(engine::HumanBodyBones::Head);
    Project(head + Vector3(0, 0.08f, 0.09f), x, y);
    EXPECT_TRUE(Near(Pixel(Frame(), x, y), empty));

    owner->ShowMeshes();
    const engine::Texture2D& picture = Frame();
    std::filesystem::create_directories(TOLVANE_RENDER_ARTIFACTS);
    WriteBytes(std::filesystem::path(TOLVANE_RENDER_ARTIFACTS) / "vrm_full_vrm1.png",
               engine::ImageConversion::EncodeToPNG(picture));

    // The toon head box is drawn above the face; the unlit left hand box is exactly its white base colour.
    EXPECT_FALSE(Near(Pixel(picture, x, y), empty, 4)) << "head at " << x << ", " << y;
    Project(vrmgen::FigurePosition(engine::HumanBodyBones::LeftHand) + Vector3(0, 0, 0.05f), x, y);
    EXPECT_TRUE(Near(Pixel(picture, x, y), Rgba{255, 255, 255, 255})) << "left hand at " << x << ", " << y;
    // The performer's left hand is on the picture's right: the avatar faces the camera.
    EXPECT_GT(x, width / 2);
}

}  // namespace

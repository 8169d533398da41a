// The canvas UI as HTML: layer order by sorting order, boxes in page pixels with y downwards, the roll
// about the pivot, raw images with their flip, meshes as paths, and what is left out.
#include "platform/ui/canvas/canvas_html.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/engine/texture.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/canvas/canvas.hpp"
#include "platform/ui/canvas/graphic.hpp"

namespace {

using engine::GameObject;

class Triangle final : public ui::MeshGraphic {
protected:
    void OnPopulateMesh(ui::VertexHelper& vh) override {
        const ui::Rect r = rectTransform()->rect();
        const engine::Color red{1, 0, 0, 1};
        vh.AddVert({r.x, r.y, 0}, red, {});
        vh.AddVert({r.x + r.width, r.y, 0}, red, {});
        vh.AddVert({r.x, r.y + r.height, 0}, red, {});
        vh.AddTriangle(0, 1, 2);
    }
};

std::string Html(const ui::CanvasTextureUrl& urls = {}) {
    std::string out;
    ui::AppendCanvasHtml(out, urls);
    return out;
}

// The box element of the object named `name` (its opening tag).
std::string Tag(const std::string& html, const std::string& name) {
    const std::size_t at = html.find("data-name=\"" + name + "\"");
    if (at == std::string::npos) return {};
    return html.substr(at, html.find('>', at) - at);
}

TEST(CanvasHtml, LayersBoxesRollsAndGraphics) {
    engine::World world;
    EXPECT_EQ(Html(), "");

    auto* top = GameObject::Create("Top")->AddComponent<ui::Canvas>();
    top->sortingOrder = 5;
    top->SetSize({400.0f, 200.0f});
    auto* back = GameObject::Create("Back")->AddComponent<ui::Canvas>();
    back->sortingOrder = -3;
    back->SetSize({400.0f, 200.0f});

    // On the back layer: a 100 x 50 box with its lower-left corner at (20, 30), turned +90 about its
    // centre, holding a flipped raw image; a hidden box.
    auto* box = ui::RectTransform::Of(ui::CreateUIObject("Box", back->transform()));
    box->anchorMin = box->anchorMax = box->pivot = {0.0f, 0.0f};
    box->pivot = {0.5f, 0.5f};
    box->anchoredPosition = {70.0f, 55.0f};
    box->sizeDelta = {100.0f, 50.0f};
    box->transform()->SetLocalRotation(engine::Quaternion::AngleAxis(90.0f, engine::Vector3::forward()));
    auto* raw = box->gameObject()->AddComponent<ui::RawImage>();
    raw->uvRect = {0.0f, 1.0f, 1.0f, -1.0f};
    engine::Texture2D texture(2, 2, engine::TextureFormat::RGBA32);
    raw->texture = &texture;
    ui::CreateUIObject("Hidden", back->transform())->SetActive(false);
    // On the top layer: a stretched triangle mesh.
    GameObject* meshGo = ui::CreateUIObject("Mesh", top->transform());
    ui::Stretch(ui::RectTransform::Of(meshGo));
    meshGo->AddComponent<Triangle>()->Rebuild();

    const std::string html = Html([](const engine::Texture&) { return std::string("tex:1"); });
    EXPECT_LT(html.find("data-name=\"Box\""), html.find("data-name=\"Mesh\""));  // -3 under 5
    // y down: top = 200 - (30 + 50) = 120; the pivot at the box's centre.
    EXPECT_EQ(Tag(html, "Box"),
              "data-name=\"Box\" style=\"left:20.00px;top:120.00px;width:100.00px;height:50.00px;"
              "transform-origin:50.00px 25.00px;transform:rotate(-90.00deg)\"");
    EXPECT_NE(html.find("src=\"tex:1\" style=\"opacity:1.00;transform:scale(1,-1)\""), std::string::npos);
    EXPECT_EQ(Tag(html, "Hidden"), "");
    EXPECT_NE(html.find("<path fill=\"rgba(255,0,0,1.000)\" d=\"M0.00 200.00L400.00 200.00L0.00 0.00Z\"/>"),
              std::string::npos);

    // A scaled canvas: units times the factor are pixels. Without a URL the raw image shows its colour.
    auto* scaler = back->gameObject()->AddComponent<ui::CanvasScaler>();
    scaler->uiScaleMode = ui::ScaleMode::ConstantPixelSize;
    scaler->scaleFactor = 2.0f;
    box->transform()->SetLocalRotation(engine::Quaternion::identity());
    const std::string scaled = Html();
    EXPECT_EQ(Tag(scaled, "Box"), "data-name=\"Box\" style=\"left:40.00px;top:40.00px;width:200.00px;height:100.00px\"");
    EXPECT_NE(scaled.find("<div class=\"ui-canvas-fill\" style=\"background:rgba(255,255,255,1.000)\">"),
              std::string::npos);
}

}  // namespace

// The live view's share of the older canvas UI: its HTML rides the snapshot and, when it changed, a
// changes message; a letter typed in the page outside a text field is a key of the engine's keyboard.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/input.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/canvas/canvas.hpp"
#include "platform/ui/canvas/graphic.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/text_metrics.hpp"
#include "platform/ui/view/live_view.hpp"
#include "platform/ui/view/view_server.hpp"

namespace {

struct Scene {
    engine::World world;
    ui::Panel panel;
    ui::Image* image = nullptr;
    ui::TextField* field = nullptr;
    Scene() {
        panel.SetSize(300, 200);
        panel.SetMetrics(std::make_shared<ui::FixedAdvanceMetrics>(10.0f, 20.0f));
        field = &panel.visualTree().AddNew<ui::TextField>("field");
        field->SetLayout({0, 100, 200, 30});
        panel.Update(0.0);
        auto* canvas = engine::GameObject::Create("Back")->AddComponent<ui::Canvas>();
        canvas->SetSize({300.0f, 200.0f});
        image = ui::CreateUIObject("Picture", canvas->transform())->AddComponent<ui::Image>();
    }
};

TEST(LiveViewCanvas, CanvasHtmlRidesSnapshotsAndChangedFrames) {
    Scene s;
    ui::view::PanelStream stream;
    std::string json;
    stream.Snapshot(s.panel, json);
    const auto snapshot = nlohmann::json::parse(json);
    ASSERT_TRUE(snapshot.contains("canvas"));
    EXPECT_NE(snapshot["canvas"].get<std::string>().find("data-name=\"Picture\""), std::string::npos);
    EXPECT_FALSE(stream.Changes(s.panel, json));

    // Only the canvas changed: a message with the new canvas and no element records.
    s.image->color = engine::Color(1.0f, 0.0f, 0.0f, 1.0f);
    ASSERT_TRUE(stream.Changes(s.panel, json));
    const auto changes = nlohmann::json::parse(json);
    EXPECT_TRUE(changes["set"].empty());
    EXPECT_NE(changes["canvas"].get<std::string>().find("rgba(255,0,0,1.000)"), std::string::npos);
    EXPECT_FALSE(stream.Changes(s.panel, json));
}

TEST(LiveViewCanvas, TypedLetterOutsideAFieldIsAKeyPress) {
    Scene s;
    engine::Input::ResetForTests();
    ui::view::ViewServer server;
    ui::view::LiveView view(s.panel, server);
    auto type = [&](const char* text) {
        std::vector<ui::view::ViewInput> batch{{ui::view::ViewInput::Kind::Text, 0.0f, 0.0f, text}};
        ASSERT_TRUE(server.input().PushAll(batch));
        view.BeginFrame(0.0);
        engine::Input::BeginFrame();
    };
    type("R");
    EXPECT_TRUE(engine::Input::GetKeyDown(engine::KeyCode::R));
    engine::Input::BeginFrame();
    EXPECT_TRUE(engine::Input::GetKeyUp(engine::KeyCode::R));

    type("!");  // not a letter or digit
    EXPECT_FALSE(engine::Input::anyKeyDown());

    s.panel.SetFocus(s.field);
    type("r");
    EXPECT_FALSE(engine::Input::GetKeyDown(engine::KeyCode::R));
    EXPECT_EQ(s.field->value(), "r");
    engine::Input::ResetForTests();
}

}  // namespace

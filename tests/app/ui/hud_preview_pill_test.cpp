// The camera-preview card (size, room in the tool column, banner, staleness, owner) and the frame-rate
// pill (rates, colours, groups, narrow factor).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/ui/hud_fixture.hpp"
#include "platform/engine/texture.hpp"

namespace hudtest {
namespace {

using ui::Property;
using Stats = Pelm::NativeHolistic::NativeHolisticStats;

// A component standing for the tracker controller that owns the preview textures (a replaced one stays
// allocated until the owner goes, as the controller keeps it).
class TextureOwner : public engine::Component {
public:
    std::vector<std::unique_ptr<engine::Texture2D>> textures;
    engine::Texture2D* texture() const { return textures.back().get(); }
};

class HudPreviewTest : public HudTest {
protected:
    engine::Texture2D& Frame(int w, int h) {
        if (!owner) owner = engine::GameObject::Create("Owner")->AddComponent<TextureOwner>();
        owner->textures.push_back(std::make_unique<engine::Texture2D>(w, h, engine::TextureFormat::RGBA32));
        return *owner->texture();
    }
    void Deliver(engine::Texture2D& t) {
        hud->SetPreview(&t, true, engine::Ref<engine::Component>(owner));
        hud->OnPreviewFrame(&t);
    }
    engine::Vector2 Card() {
        return {InlinePx(E("webcamPreview"), Property::Width), InlinePx(E("webcamPreview"), Property::Height)};
    }
    TextureOwner* owner = nullptr;
};

TEST_F(HudPreviewTest, CardSizeFollowsTheAspectAndTheRoomLeft) {
    Build();
    struct Case {
        int w, h;
        float toolButtonsHeight;  // < 0: the sheet's
        float cardW, cardH;
    };
    const Case cases[] = {
        {640, 480, -1, 480, 360},
        {480, 640, -1, 360, 480},
        // 1080 high box, column bottom 24, badge bottom 64, gap 24: 908 px of buttons leave 60 px; the
        // scale is held at 120 / 360.
        {640, 480, 908, 160, 120},
    };
    for (const Case& c : cases) {
        if (c.toolButtonsHeight >= 0) E("tool-buttons").style().Set(Property::Height, ui::Length::Px(c.toolButtonsHeight));
        else E("tool-buttons").style().Reset(Property::Height);
        Ms(1);
        Deliver(Frame(c.w, c.h));
        Ms(20);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_TRUE(hud->previewShown()) << what;
        EXPECT_FALSE(Hidden("webcamPreview")) << what;
        EXPECT_FLOAT_EQ(Card().x, c.cardW) << what;
        EXPECT_FLOAT_EQ(Card().y, c.cardH) << what;
        EXPECT_FLOAT_EQ(E("webcamPreview").resolvedStyle().width, c.cardW) << what;
        EXPECT_EQ(E("webcamImage").computedStyle().backgroundImage, owner->texture()) << what;
        EXPECT_FLOAT_EQ(E("webcamImage").computedStyle().scale.y, -1.0f) << what;
    }
}

TEST_F(HudPreviewTest, BannerLimitsTheCardOnlyWhereItIsInTheWay) {
    Build();
    SetCameraStatus(android::CameraAuthorization::Denied);
    Ms(1000);
    Deliver(Frame(640, 480));
    Ms(20);
    // The shipped banner (top centre) is clear of a card at the left: no change.
    EXPECT_FLOAT_EQ(Card().x, 480.0f);

    // The banner pinned at x 700..1220, y 84..216 of the box.
    ui::VisualElement& wrap = E("campermWrap");
    wrap.style().Set(Property::Translate, ui::StyleValue(ui::Length::Px(0), ui::Length::Px(0)));
    wrap.SetLayout({700.0f, 84.0f, 520.0f, 132.0f});
    E("campermBanner").SetLayout({0.0f, 0.0f, 520.0f, 132.0f});
    Ms(1);
    ui::VisualElement* banner = &E("campermBanner");
    struct Case {
        bool shown;
        float right, bottom, expected;
    };
    const Case cases[] = {
        {false, 1400, 400, 1.0f},                // not shown
        {true, 700, 400, 1.0f},                  // left edge at the right limit
        {true, 1800, 400, 1.0f},                 // 1220 + 24 <= 1800 - 480: beside it already
        {true, 1400, 400, 160.0f / 360.0f},      // below: (400 - 24 - 216) / 360 beats (1400 - 24 - 1220) / 480
        {true, 1400, 300, 156.0f / 480.0f},      // beside: (1400 - 24 - 1220) / 480 beats 60 / 360
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(hud->CardLimitedScale(banner, c.shown, c.right, c.bottom, {480.0f, 360.0f}, 1.0f), c.expected)
            << c.right << " " << c.bottom;
    EXPECT_FLOAT_EQ(hud->CardLimitedScale(nullptr, true, 1400, 300, {480.0f, 360.0f}, 0.9f), 0.9f);
}

TEST_F(HudPreviewTest, CardHidesWhenTheStreamStopsOrTheBackgroundIsHidden) {
    Build();
    engine::Texture2D& t = Frame(640, 480);
    Deliver(t);
    Ms(1);
    EXPECT_TRUE(hud->previewShown());
    Ms(1400);
    EXPECT_TRUE(hud->previewShown());
    Ms(200);  // 1.5 s after the last frame, within one 100 ms tick
    EXPECT_FALSE(hud->previewShown());
    EXPECT_TRUE(Hidden("webcamPreview"));

    // The first frame after the gap shows it again at once; background 1 hides it at the next tick.
    Deliver(t);
    EXPECT_TRUE(hud->previewShown());
    manager->ipSettings->background = 1;
    Ms(101);
    EXPECT_FALSE(hud->previewShown());
    manager->ipSettings->background = 0;
    Deliver(t);
    EXPECT_TRUE(hud->previewShown());
}

TEST_F(HudPreviewTest, AGoneTextureClearsTheCard) {
    Build();
    // Destroyed by its owner.
    Deliver(Frame(640, 480));
    Ms(1);
    ASSERT_TRUE(hud->previewShown());
    owner->texture()->Destroy();
    Ms(1);
    EXPECT_FALSE(hud->previewShown());
    EXPECT_EQ(hud->previewTexture(), nullptr);
    EXPECT_EQ(E("webcamImage").computedStyle().backgroundImage, nullptr);
    EXPECT_EQ(hud->previewSize(), (engine::Vector2{0.0f, 0.0f}));

    // Its owner destroyed.
    Deliver(Frame(640, 480));
    Ms(1);
    ASSERT_TRUE(hud->previewShown());
    engine::Object::Destroy(owner);
    owner = nullptr;
    Ms(1);
    EXPECT_FALSE(hud->previewShown());
    EXPECT_EQ(hud->previewTexture(), nullptr);
    EXPECT_EQ(E("webcamImage").computedStyle().backgroundImage, nullptr);

    // An empty frame clears it too.
    Deliver(Frame(640, 480));
    hud->OnPreviewFrame(nullptr);
    EXPECT_FALSE(hud->previewShown());
}

// ---- the frame-rate pill --------------------------------------------------------------------------

class HudPillTest : public HudTest {
protected:
    ui::Label& Value(const char* group) { return L(std::string("fps") + group + "Value"); }
    ui::Label& Unit(const char* group) { return L(std::string("fps") + group + "Unit"); }
    void FreshStats(float pose, float face, const char* source) {
        Stats::PoseFps = pose;
        Stats::FaceFps = face;
        Stats::FaceSource = source;
        Stats::Touch();
    }
};

TEST_F(HudPillTest, RatesRoundHalfToEvenAndTakeTheirBandColour) {
    Build();
    struct Case {
        float rate;
        const char* text;
        engine::Color color;
    };
    const Case cases[] = {{24.5f, "24", kAmber}, {25.5f, "26", kGreen}, {14.5f, "14", kAlert}, {0.0f, "--", kDim}};
    for (const Case& c : cases) {
        FreshStats(c.rate, 0.0f, "MP");
        hud->UpdateStatus();
        Ms(1);
        EXPECT_EQ(std::string(Value("Body").text()), c.text) << c.rate;
        ExpectColor(Value("Body").computedStyle().color, c.color, c.text);
        ExpectColor(Unit("Body").computedStyle().color, c.color, c.text);
    }
    // Figures older than a second: "--" in dim white.
    FreshStats(30.0f, 30.0f, "FR");
    Ms(1100);
    hud->UpdateStatus();
    Ms(1);
    EXPECT_EQ(std::string(Value("Body").text()), "--");
    ExpectColor(Value("Body").computedStyle().color, kDim, "stale");
}

TEST_F(HudPillTest, ApplicationRateCountsFramesPerSecond) {
    Build();
    Ms(2000);  // 1 ms frames: 1000 per second
    EXPECT_EQ(std::string(Value("App").text()), "1000");
    ExpectColor(Value("App").computedStyle().color, kGreen, "app");
}

TEST_F(HudPillTest, GroupsFollowBodyModeAndFaceSource) {
    Build();
    struct Case {
        bool fullBody;
        const char* faceSource;
        const char* bodyCaption;
        bool faceShown;
        const char* body;
        const char* face;
    };
    const Case cases[] = {
        {false, "MP", "body\u00B7face", false, "30", "--"},  // half body, face from the tracker: merged
        {false, "FR", "body", true, "30", "20"},             // the face rig's own rate
        {true, "MP", "body", true, "12", "30"},              // full body: its inference rate, face = pose
        {true, "FR", "body", true, "12", "20"},
    };
    hud->fullBodyFps = 12.4f;
    hud->fullBodyFresh = true;
    for (const Case& c : cases) {
        manager->ipSettings->fullbody = c.fullBody ? 1 : 0;
        Value("Face").SetText("--");
        FreshStats(30.0f, 20.0f, c.faceSource);
        hud->UpdateStatus();
        Ms(1);
        const std::string what = std::string(c.fullBody ? "full " : "half ") + c.faceSource;
        EXPECT_EQ(std::string(Unit("App").text()), "app") << what;
        EXPECT_EQ(std::string(Unit("Body").text()), c.bodyCaption) << what;
        EXPECT_EQ(E("fpsFace").displayed(), c.faceShown) << what;
        EXPECT_EQ(std::string(Value("Body").text()), c.body) << what;
        EXPECT_EQ(std::string(Value("Face").text()), c.face) << what;
    }
}

TEST_F(HudPillTest, NarrowScalesThePillsSizes) {
    for (bool narrow : {false, true}) {
        engine::Screen::SetResolution(narrow ? 1080 : 1920, narrow ? 1920 : 1080);
        Build();
        const float k = narrow ? 1.5238096f : 1.0f;
        EXPECT_FLOAT_EQ(InlinePx(Value("App"), Property::Width), 28.0f * k);
        EXPECT_FLOAT_EQ(InlinePx(Value("App"), Property::MinWidth), 28.0f * k);
        EXPECT_FLOAT_EQ(InlinePx(Unit("App"), Property::MarginRight), 4.0f * k);
        EXPECT_FLOAT_EQ(InlinePx(Unit("Body"), Property::MarginLeft), 10.0f * k);
        EXPECT_FLOAT_EQ(InlinePx(E("fpsBadge"), Property::PaddingLeft), 18.0f * k);
        EXPECT_FLOAT_EQ(InlinePx(E("fpsBadge"), Property::PaddingRight), 18.0f * k);
        EXPECT_EQ(E("hud-box").ElementAt(0), &E("fpsBadge"));
        EXPECT_EQ(E("fpsBadge").pickingMode(), ui::PickingMode::Ignore);
        Unbuild();
    }
}

}  // namespace
}  // namespace hudtest

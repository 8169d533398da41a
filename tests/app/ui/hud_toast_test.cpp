// The toast and pick hint on the world's manual clock: roll, hide and show steps, the width fit, the
// spinner, the avatar load phases and the native model-load watch.
#include <gtest/gtest.h>

#include "app/ui/hud_fixture.hpp"

namespace hudtest {
namespace {

using Phase = Pelm::NativeHolistic::VrmAvatarLoader::VrmLoadPhase;
using ui::Property;

// Toast and hint tests share one shape: Build, trigger through the loader's phase event or a hud
// call, step the clock with Ms, then read inline styles and classes. Nothing moves between Ms
// calls, so a pair such as Ms(2999) and Ms(1) pins a step to the exact millisecond.
class HudToastTest : public HudTest {
protected:
    // Runs before Build, so a test that wants table texts selects "en" itself, either before Build
    // or between two toasts.
    void SetUp() override {
        HudTest::SetUp();
        engine::Localization::SetSelectedLocale("fr");  // no table: the built-in texts
    }
    // Raises the loader's own event instead of calling the hud, so the hud's subscription is
    // exercised too. Build has to come first, or nobody is listening.
    void Phase_(Phase p) { loader->LoadPhaseChanged.Raise(p, std::nullopt); }
    // The vertical part of the roller's inline translate, in px. Having no inline value also reads
    // as 0, so a 0 here does not tell a reset roller from an untouched one.
    float RollerOffset() {
        const ui::StyleValue* v = Inline(E("toastRoller"), Property::Translate);
        return v != nullptr ? v->length2.value : 0.0f;
    }
    // Both conditions are needed: a toast that is fading out already carries the hidden class but
    // stays displayed until the fade ends.
    bool ToastShown() { return InlineDisplayed(E("vrmToast")) && !E("vrmToast").ClassListContains("toast-hidden"); }
    bool HintShown() { return InlineDisplayed(E("pickHint")) && !E("pickHint").ClassListContains("pick-hint-hidden"); }
};

// A roll writes the new kind into row 1, slides the roller up by one row, then after 240 ms copies
// the content to row 0 and puts the roller back. Row 0 must keep the old text until then, because
// it is still in view during the slide.
TEST_F(HudToastTest, KindChangeWhileVisibleRollsTheNewRowIn) {
    Build();
    Phase_(Phase::Loading);
    Ms(20);
    ASSERT_TRUE(ToastShown());
    EXPECT_EQ(Text("toastText0"), "正在载入角色...");
    EXPECT_TRUE(InlineDisplayed(E("toastSpinner0")));
    EXPECT_FALSE(InlineDisplayed(E("toastCheck0")));

    Phase_(Phase::Succeeded);  // at t
    EXPECT_EQ(Text("toastText1"), "角色载入成功");
    EXPECT_TRUE(InlineDisplayed(E("toastCheck1")));
    EXPECT_FALSE(InlineDisplayed(E("toastSpinner1")));
    EXPECT_FLOAT_EQ(RollerOffset(), -56.0f);  // the height of row 0
    Ms(239);
    EXPECT_EQ(Text("toastText0"), "正在载入角色...");
    Ms(1);  // t + 240: swapped without animation
    EXPECT_EQ(Text("toastText0"), "角色载入成功");
    EXPECT_TRUE(InlineDisplayed(E("toastCheck0")));
    EXPECT_FLOAT_EQ(RollerOffset(), 0.0f);
    // The inline duration of 0 makes the return from -56 to 0 a jump. Under the sheet's 0.24 s
    // transition the new row would be seen rolling backwards. It is removed a frame later so that
    // the next roll animates again.
    ASSERT_NE(Inline(E("toastRoller"), Property::TransitionDuration), nullptr);
    EXPECT_FLOAT_EQ(Inline(E("toastRoller"), Property::TransitionDuration)->number, 0.0f);
    Ms(16);  // t + 256: the sheet's transition again
    EXPECT_EQ(Inline(E("toastRoller"), Property::TransitionDuration), nullptr);
    EXPECT_FLOAT_EQ(E("toastRoller").computedStyle().transitionDuration, 0.24f);
    EXPECT_EQ(hud->toastKind(), "success");
}

TEST_F(HudToastTest, SameKindAgainRefreshesBothRowsWithoutRolling) {
    Build();
    hud->ShowToast("success", "一", 0);
    Ms(20);
    hud->ShowToast("success", "二", 0);
    EXPECT_FLOAT_EQ(RollerOffset(), 0.0f);
    EXPECT_EQ(Text("toastText0"), "二");
    EXPECT_EQ(Text("toastText1"), "二");
    // Longer than a whole roll (240 + 16 ms), so a late swap putting the first text back into row
    // 0 would be caught.
    Ms(300);
    EXPECT_EQ(Text("toastText0"), "二");
    EXPECT_TRUE(ToastShown());
}

TEST_F(HudToastTest, AutomaticHideAndCancelledPhase) {
    Build();
    Phase_(Phase::Succeeded);
    Ms(2999);
    EXPECT_TRUE(ToastShown());
    Ms(1);
    // The hide has two stages: at 3000 ms the class is set and the kind is emptied, and at 3240 ms
    // the element stops being displayed. The kind therefore tells whether a toast is active, not
    // whether its last pixels are gone.
    EXPECT_TRUE(E("vrmToast").ClassListContains("toast-hidden"));
    EXPECT_EQ(hud->toastKind(), "");
    EXPECT_TRUE(InlineDisplayed(E("vrmToast")));  // fading out
    Ms(240);
    EXPECT_FALSE(InlineDisplayed(E("vrmToast")));

    // Cancelled hides a loading toast and the pick hint.
    Phase_(Phase::PickerOpening);
    Ms(20);
    EXPECT_TRUE(HintShown());
    EXPECT_EQ(Text("pickHintText"), "请选择角色文件");
    Phase_(Phase::Loading);
    Ms(20);
    EXPECT_TRUE(ToastShown());
    EXPECT_TRUE(E("pickHint").ClassListContains("pick-hint-hidden"));
    Phase_(Phase::Cancelled);
    Ms(240);
    EXPECT_FALSE(InlineDisplayed(E("vrmToast")));
    EXPECT_FALSE(InlineDisplayed(E("pickHint")));
    EXPECT_EQ(hud->toastKind(), "");
}

// The hint lasts 20 + 1480 = 1500 ms and then fades for 220 ms, a little shorter than the toast's
// 240.
TEST_F(HudToastTest, ResetHintHidesAfterItsTime) {
    Build();
    Phase_(Phase::ResetDone);
    Ms(20);
    EXPECT_TRUE(HintShown());
    EXPECT_EQ(Text("pickHintText"), "已恢复默认角色");
    Ms(1480);
    EXPECT_TRUE(E("pickHint").ClassListContains("pick-hint-hidden"));
    Ms(220);
    EXPECT_FALSE(InlineDisplayed(E("pickHint")));
}

// Each hide leaves a delayed step that stops displaying the element, and a new show has to cancel
// it. The values 239 and 219 fall one millisecond before that step for the toast (240) and the
// hint (220). The waits of 260 and 240 run past the moment it would have fired.
TEST_F(HudToastTest, AShowDuringTheLastStepOfAHideWins) {
    Build();
    for (int showAfter : {5, 230, 239}) {
        hud->ShowToast("loading", "载入", 0);
        Ms(20);
        hud->HideToast();
        Ms(showAfter);
        hud->ShowToast("error", "错误", 0);
        Ms(260);
        EXPECT_TRUE(ToastShown()) << "shown " << showAfter << " ms into the hide";
        EXPECT_EQ(hud->toastKind(), "error");
        hud->HideToast();
        Ms(260);
    }
    for (int showAfter : {5, 210, 219}) {
        hud->ShowPickHint("提示", 0);
        Ms(20);
        hud->HidePickHint();
        Ms(showAfter);
        hud->ShowPickHint("提示", 0);
        Ms(240);
        EXPECT_TRUE(HintShown()) << "shown " << showAfter << " ms into the hide";
        hud->HidePickHint();
        Ms(240);
    }
    // And a hide right after a show wins over the show's fade-in.
    hud->ShowToast("loading", "载入", 0);
    Ms(5);
    hud->HideToast();
    Ms(300);
    EXPECT_FALSE(InlineDisplayed(E("vrmToast")));
    EXPECT_TRUE(E("vrmToast").ClassListContains("toast-hidden"));
}

TEST_F(HudToastTest, ErrorToastHidesThePickHintAndShowsTheFallback) {
    Build();
    hud->ShowPickHint("提示", 0);
    Ms(20);
    hud->ShowErrorToast("Calib.NoPerson", "未检测到人，校准已取消");
    EXPECT_TRUE(E("pickHint").ClassListContains("pick-hint-hidden"));
    EXPECT_EQ(Text("toastText0"), "未检测到人，校准已取消");
    EXPECT_TRUE(InlineDisplayed(E("toastCross0")));
    Ms(4999);
    EXPECT_EQ(hud->toastKind(), "error");
    Ms(1);
    EXPECT_EQ(hud->toastKind(), "");
    // With the table, its text.
    engine::Localization::SetSelectedLocale("en");
    // The previous toast is only fading and its kind is already empty, so the text goes straight
    // into row 0 with no roll. The key is looked up at the call, so the locale change needs no new
    // Build.
    hud->ShowErrorToast("Calib.NoPerson", "未检测到人，校准已取消");
    EXPECT_EQ(Text("toastText0"), "No person detected, calibration cancelled");
}

TEST_F(HudToastTest, SpinnerTurnsTwelveDegreesEvery33Ms) {
    Build();
    auto* spinner0 = doc->rootVisualElement()->Q<Pelm::UIToolkitUI::SpinnerArc>("toastSpinner0");
    auto* spinner1 = doc->rootVisualElement()->Q<Pelm::UIToolkitUI::SpinnerArc>("toastSpinner1");
    ASSERT_NE(spinner0, nullptr);
    hud->ShowToast("loading", "载入", 0);
    Ms(32);
    EXPECT_FLOAT_EQ(spinner0->angle(), 0.0f);
    Ms(1);
    EXPECT_FLOAT_EQ(spinner0->angle(), 12.0f);
    // Both arcs turn together, so the angle does not jump when a roll brings the other row into
    // view.
    EXPECT_FLOAT_EQ(spinner1->angle(), 12.0f);
    Ms(33);
    EXPECT_FLOAT_EQ(spinner0->angle(), 24.0f);
    hud->HideToast();
    Ms(100);
    // Three more intervals would have added 36 degrees, so the turning stops with the hide.
    EXPECT_FLOAT_EQ(spinner0->angle(), 24.0f);
}

// A toast without icon slot or padding in a root whose size the test sets.
constexpr const char* kBareToast = R"({ "styles": ["fixture.css"], "children": [
  { "name": "hud-root", "children": [
    { "name": "toastWrap", "children": [
      { "name": "vrmToast", "children": [
        { "name": "toastRoller", "children": [
          { "name": "toastRow0", "children": [ { "type": "Label", "name": "toastText0" } ] },
          { "name": "toastRow1", "children": [ { "type": "Label", "name": "toastText1" } ] } ] } ] } ] } ] } ] })";
// Only the root gets a rule. The toast has no styled slot or padding to measure, which makes the
// width code fall back on its own figures.
constexpr const char* kBareCss = "#hud-root { position: absolute; left: 0; top: 0; width: 100%; height: 100%; }";

TEST_F(HudToastTest, WidthFitsTheTextWithTheDefaultSlotAndPadding) {
    struct Case {
        int w, h;
        float minWidth;
    };
    // "正在载入角色..." is 9 code points of 10 px: 90 + 2 + 34 + 46, narrow 90 + 2 + 44 + 60.
    const Case cases[] = {{1920, 1080, 172.0f}, {1080, 1920, 196.0f}};
    for (const Case& c : cases) {
        // Set before Build, so the layout starts in the orientation under test. Portrait enlarges
        // the slot and padding figures but not the text, which measures 10 px per code point in
        // both.
        engine::Screen::SetResolution(c.w, c.h);
        Build(Fixture(kBareToast, kBareCss));
        Phase_(Phase::Loading);
        Ms(40);
        EXPECT_FLOAT_EQ(InlinePx(E("vrmToast"), Property::MinWidth), c.minWidth) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(E("vrmToast").resolvedStyle().minWidth, c.minWidth);
        EXPECT_EQ(E("toastText0").computedStyle().whiteSpace, ui::WhiteSpace::NoWrap);
        Unbuild();
    }
}

// The avatar texts share one width, so a roll from loading to success or failure does not resize
// the toast. Here the success text is on screen, yet the width is the failure text's: 210 + 82 =
// 292.
TEST_F(HudToastTest, WidthIsTheWidestTextOfTheFamily) {
    engine::Localization::SetSelectedLocale("en");
    Build(Fixture(kBareToast, kBareCss));
    // "Avatar failed to load" (21 code points) is the widest of the avatar family.
    Phase_(Phase::Succeeded);
    Ms(40);
    EXPECT_FLOAT_EQ(InlinePx(E("vrmToast"), Property::MinWidth), 210.0f + 2.0f + 34.0f + 46.0f);
    // No family: the text itself ("Calib.NoPerson" is 41 code points in English).
    hud->ShowErrorToast("Calib.NoPerson", "x");
    Ms(40);
    EXPECT_FLOAT_EQ(InlinePx(E("vrmToast"), Property::MinWidth), 410.0f + 2.0f + 34.0f + 46.0f);
}

// ---- the model-load watch -------------------------------------------------------------------------

class ModelWatchTest : public HudToastTest {};

// A failure is held back while another model is still loading, so the loading toast is not cut
// short. Once model 0 is ready, the next frame reports the failure of model 2 rather than a
// success.
TEST_F(ModelWatchTest, FailureWhileAnotherLoadsWaitsForItThenShowsTheError) {
    Build();
    hud->SetModel(0, true, false, false);
    hud->SetModel(2, false, false, true);
    Ms(20);
    EXPECT_EQ(hud->toastKind(), "loading");
    EXPECT_EQ(Text("toastText0"), "正在载入...");
    Ms(500);
    EXPECT_EQ(hud->toastKind(), "loading");
    hud->SetModel(0, false, true, false);
    Ms(1);
    EXPECT_EQ(hud->toastKind(), "error");
    // Lets the roll from loading to error finish, since row 0 takes the new text only after 240
    // ms. With the 4690 below this makes 4990 ms, just inside the error's 5 s.
    Ms(300);
    EXPECT_EQ(Text("toastText0"), "载入失败，请重新安装");
    Ms(4690);
    EXPECT_EQ(hud->toastKind(), "error");
    Ms(20);
    EXPECT_EQ(hud->toastKind(), "");
}

TEST_F(ModelWatchTest, LoadThenReadyShowsSuccessForThreeSeconds) {
    Build();
    hud->SetModel(1, true, false, false);
    Ms(10);
    EXPECT_EQ(hud->toastKind(), "loading");
    hud->SetModel(1, false, true, false);
    Ms(1);
    EXPECT_EQ(hud->toastKind(), "success");
    Ms(300);
    EXPECT_EQ(Text("toastText0"), "已就绪");
    // The toast appeared in the 1 ms step above, so 300 + 2699 ends one millisecond short of its 3
    // s.
    Ms(2699);
    EXPECT_EQ(hud->toastKind(), "success");
    Ms(10);
    EXPECT_EQ(hud->toastKind(), "");
}

// Success is reported only after a load has been seen, so a start with all models in place stays
// silent.
TEST_F(ModelWatchTest, AllReadyWithoutLoadingShowsNothing) {
    Build();
    for (int k = 0; k < 3; ++k) hud->SetModel(k, false, true, false);
    Ms(100);
    EXPECT_EQ(hud->toastKind(), "");
    EXPECT_FALSE(InlineDisplayed(E("vrmToast")));
}

// Success may replace only the watch's own loading toast, so it is dropped once another toast has
// taken over. A failure is shown in either case.
TEST_F(ModelWatchTest, AnotherToastTakesTheScreenButAFailureStillShows) {
    Build();
    hud->SetModel(0, true, false, false);
    Ms(10);
    hud->ShowErrorToast("Other.Error", "别的错误");
    hud->SetModel(0, false, true, false);
    Ms(10);
    EXPECT_EQ(hud->toastKind(), "error");
    EXPECT_EQ(Text("toastText0"), "别的错误");  // no success over it

    hud->SetModel(0, true, false, false);
    Ms(10);
    hud->ShowErrorToast("Other.Error", "别的错误");
    hud->SetModel(0, false, false, true);
    Ms(300);
    EXPECT_EQ(Text("toastText0"), "载入失败，请重新安装");
}

// The watch remembers that it has reported a failure. A failing state that merely persists stays
// quiet, and a new load in between arms the report again.
TEST_F(ModelWatchTest, AFailureIsShownAgainOnlyAfterItCleared) {
    Build();
    hud->SetModel(2, false, false, true);
    Ms(300);
    EXPECT_EQ(Text("toastText0"), "载入失败，请重新安装");
    Ms(5000);
    EXPECT_EQ(hud->toastKind(), "");
    Ms(1000);  // still failing: not again
    EXPECT_EQ(hud->toastKind(), "");
    hud->SetModel(2, true, false, false);
    Ms(10);
    hud->SetModel(2, false, false, true);
    Ms(10);
    EXPECT_EQ(hud->toastKind(), "error");
}

// The platform is chosen before Build, so both the building and the watch see it. Off Android
// there is neither a load toast nor a frame-rate pill in the box.
TEST_F(ModelWatchTest, OnlyOnAndroid) {
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
    Build();
    hud->SetModel(0, true, false, false);
    Ms(100);
    EXPECT_EQ(hud->toastKind(), "");
    EXPECT_EQ(E("hud-box").Q("fpsBadge"), nullptr);
}

}  // namespace
}  // namespace hudtest

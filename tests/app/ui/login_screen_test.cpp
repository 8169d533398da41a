// The login screen: input checks, the backend error table, recovery, the display name, one request at
// a time, remember-me through the encrypted store's file, and the onboarding overlay on the panel clock.
#include "login_fixture.hpp"

#include <fstream>
#include <sstream>

namespace logintest {
namespace {

using Request = backend::InMemoryGameBackend::Request;

// Fixture for the login tests, which drive the shipped screen through the panel or by direct
// controller calls, step frames so that replies arrive, and then read labels, style classes and
// the backend and scene counters. Tests of the form start with OpenForm and those of the
// onboarding with Open, because the stored onboarding key decides whether the overlay is up.
class LoginScreenTest : public LoginTest {
protected:
    // The screen with the onboarding already closed once.
    Controller* OpenForm() {
        // The key has to be stored before Open, whose first Step starts the controller. Without it
        // the onboarding overlay would be open in front of the form.
        engine::PlayerPrefs::SetInt(Controller::OnboardSeenKey, 1);
        return Open();
    }
    // Four frames, 16 ms in total, let a reply at the default latency arrive. Tests that raise the
    // latency step further themselves.
    void Settle() { Step(4); }
    // Reads the flag of the row and of its controls one by one. The forgot button is left out, so
    // tests that care about it check it separately.
    bool InputsEnabled() const {
        for (const char* name : {"emailField", "passwordField", "loginButton", "registerButton", "formRow"})
            if (!E(name)->enabledSelf()) return false;
        return true;
    }
};

// Both length limits are pinned from both sides: a password of 5 units is refused and one of 6
// passes, an address of 4 characters is refused and one of 5 passes on to the address check.
TEST_F(LoginScreenTest, InputChecksDecideWhetherARequestIsSent) {
    struct Case {
        const char* email;
        const char* password;
        bool sent;
    };
    const Case cases[] = {
        {"ada@example.com", "12345", false},  // 5 characters
        {"ada@example.com", "123456", true},
        {"a@b.c", "123456", true},     // 5 characters reach the address check
        {"a@bc", "123456", false},     // 4 characters
        {" a@bc ", "123456", true},    // long enough untrimmed, valid trimmed
        {"a..b@c.d", "123456", false}, // the address check refuses it
        {"ada@example.com", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", true},  // 3 code points, 6 units
    };
    OpenForm();
    // The backend's counter is cumulative and the screen stays open, so the expectation is a
    // running total. A refused case must leave it where the previous case put it.
    int sent = 0;
    for (const Case& c : cases) {
        Fill(c.email, c.password);
        panel.ClickByName("loginButton");
        Settle();
        if (c.sent) ++sent;
        EXPECT_EQ(Backend().requestCount(Request::Login), sent) << c.email << " / " << c.password;
        EXPECT_TRUE(InputsEnabled()) << c.email;
        // A local refusal marks both frames whichever field was at fault; "12345" next to a good
        // address still marks the address.
        if (!c.sent) {
            EXPECT_EQ(Text("errorLabel"), En("InputNotValid")) << c.email;
            EXPECT_TRUE(Has("emailWrap", "input-wrap-error") && Has("passwordWrap", "input-wrap-error")) << c.email;
        }
    }
}

TEST_F(LoginScreenTest, TrimmedAddressIsWhatTheBackendSees) {
    // The account exists only under the trimmed address, so the session can carry it only if the
    // padded input was trimmed before sending. The length check, by contrast, counts the spaces.
    Backend().AddAccount("a", "a@bc", "123456");
    OpenForm();
    Fill(" a@bc ", "123456");
    panel.ClickByName("loginButton");
    Settle();
    EXPECT_EQ(Backend().sessionEmail(), "a@bc");
}

TEST_F(LoginScreenTest, BackendErrorTable) {
    struct Case {
        const char* button;
        Request request;
        int code;
        const char* key;
        bool emailMarked, passwordMarked;
    };
    // The meaning of a code depends on the request: 1142 is a wrong login but an unknown error for
    // registration, and 1001 is a missing account for login but unknown for recovery. One screen
    // serves the whole table, so a row also shows that marks of the row before were cleared: the
    // second marks both frames, the third only the address.
    const Case cases[] = {
        {"loginButton", Request::Login, 1001, "AccountNotFound", true, false},
        {"loginButton", Request::Login, 1142, "InvalidEmailOrPassword", true, true},
        {"loginButton", Request::Login, 1000, "InvalidParams", true, false},
        {"loginButton", Request::Login, 1002, "UnknownError", false, false},
        {"registerButton", Request::Register, 1058, "NameNotAvailable", true, false},
        {"registerButton", Request::Register, 1006, "NameNotAvailable", true, false},
        {"registerButton", Request::Register, 1000, "InvalidParams", true, false},
        {"registerButton", Request::Register, 1142, "UnknownError", false, false},
        {"forgotButton", Request::Recovery, 1005, "InvalidEmailAddress", true, false},
        {"forgotButton", Request::Recovery, 1000, "InvalidParams", true, false},
        {"forgotButton", Request::Recovery, 1001, "UnknownError", false, false},
    };
    OpenForm();
    for (const Case& c : cases) {
        // The failure is armed before the click, since the click itself issues the request.
        Backend().FailNext(c.request, {c.code, "backend text"});
        Fill("ada@example.com", "secret-1");
        ASSERT_TRUE(panel.ClickByName(c.button)) << c.button;
        // No frame has run since the click, so the request is still pending and the locked state
        // can be seen. After Settle the same controls must be usable again.
        EXPECT_FALSE(InputsEnabled()) << c.button << " " << c.code << ": inputs stay enabled while pending";
        Settle();
        const std::string what = std::string(c.button) + " " + std::to_string(c.code);
        EXPECT_EQ(Text("errorLabel"), En(c.key)) << what;
        EXPECT_FALSE(Has("errorBanner", "error-hidden")) << what;
        EXPECT_FALSE(Has("errorBanner", "notification-info")) << what;
        EXPECT_EQ(Has("emailWrap", "input-wrap-error"), c.emailMarked) << what;
        EXPECT_EQ(Has("passwordWrap", "input-wrap-error"), c.passwordMarked) << what;
        EXPECT_TRUE(InputsEnabled()) << what;
        EXPECT_TRUE(E("forgotButton")->enabledSelf()) << what;
        EXPECT_EQ(mainLoads, 0);
    }
}

TEST_F(LoginScreenTest, RecoveryNeedsOnlyTheAddress) {
    Backend().AddAccount("ada", "ada@example.com", "secret-1");
    OpenForm();
    // The empty password would stop a login, but recovery goes ahead without it.
    Fill("ada@example.com", "");
    panel.ClickByName("forgotButton");
    Settle();
    EXPECT_EQ(Text("errorLabel"), En("RecoveryEmailsent"));
    // The confirmation shares the banner and label with errors; this class is what tells the two
    // apart.
    EXPECT_TRUE(Has("errorBanner", "notification-info"));
    EXPECT_FALSE(Has("errorBanner", "error-hidden"));
    EXPECT_FALSE(Has("emailWrap", "input-wrap-error"));
    EXPECT_TRUE(InputsEnabled());
    ASSERT_EQ(Backend().recoveryMails().size(), 1u);
    EXPECT_EQ(Backend().recoveryMails()[0].email, "ada@example.com");
    EXPECT_EQ(Backend().recoveryMails()[0].titleId, "tolvane");

    // An invalid address shows its own message and marks only the e-mail frame.
    Fill("nobody", "");
    panel.ClickByName("forgotButton");
    Settle();
    EXPECT_EQ(Text("errorLabel"), En("EmailnotValid"));
    EXPECT_TRUE(Has("emailWrap", "input-wrap-error"));
    EXPECT_FALSE(Has("passwordWrap", "input-wrap-error"));
    // Still 1 from the first half: the bad address was refused before a request was made.
    EXPECT_EQ(Backend().requestCount(Request::Recovery), 1);
}

TEST_F(LoginScreenTest, RegistrationSendsTheFirst25UnitsAsDisplayName) {
    struct Case {
        std::string email;
        std::string displayName;
    };
    const Case cases[] = {
        {std::string(38, 'x') + "@b", std::string(25, 'x')},        // 40 characters
        {std::string(18, 'y') + "@b", std::string(18, 'y') + "@b"},  // 20 characters, whole
    };
    engine::PlayerPrefs::SetInt(Controller::OnboardSeenKey, 1);
    for (const Case& c : cases) {
        Open();  // a success leaves the scene: a fresh screen per case
        // The padding shows that the name is cut from the trimmed address. Cutting the raw text
        // would put the two leading spaces among the 25 units.
        Fill("  " + c.email + " ", "secret-1");
        panel.ClickByName("registerButton");
        Settle();
        EXPECT_EQ(Backend().DisplayName(c.email), c.displayName) << c.email;
    }
    EXPECT_EQ(mainLoads, 2);
}

TEST(LoginDisplayNameTest, CutsCountUtf16UnitsAndNeverSplitAPair) {
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
    struct Case {
        std::string email, name;
    };
    // The limit is 25 UTF-16 units. 24 letters plus a pair make 26, so the whole pair is dropped
    // and 24 remain; 23 plus a pair make exactly 25 and stay. The last row splits its literals
    // because "\xFFcd" would be read as one long hex escape.
    const Case cases[] = {
        {std::string(24, 'z') + smile + "@b.c", std::string(24, 'z')},  // the pair would take units 25 and 26
        {std::string(23, 'w') + smile + "@b.c", std::string(23, 'w') + smile},
        {"\xC3\xA9" + std::string(30, 'e'), "\xC3\xA9" + std::string(24, 'e')},  // one unit for a 2-byte letter
        {"ab\xFF" "cd", "ab\xEF\xBF\xBD" "cd"},  // a stray byte is sent as U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(Pelm::Account::DisplayNameFor(c.email), c.name) << c.email;
    EXPECT_EQ(Pelm::Account::Utf16Length(smile + "a"), 3u);
    EXPECT_EQ(Pelm::Account::Trim("\xE3\x80\x80 a@b.c\t\xC2\xA0"), "a@b.c");  // ideographic and no-break spaces
}

TEST_F(LoginScreenTest, OneRequestAtATimeAndTheMainSceneLoadsOnce) {
    Backend().AddAccount("ada", "ada@example.com", "secret-1");
    // Five frames of latency keep the login outstanding while the other requests are tried.
    Backend().SetReplyLatencyFrames(5);
    OpenForm();
    Fill("ada@example.com", "secret-1");
    panel.ClickByName("loginButton");
    EXPECT_TRUE(controller->requestPending());
    EXPECT_FALSE(E("forgotButton")->enabledSelf());
    // A disabled button takes no click. The direct calls below bypass the button, so the counters
    // show that the controller itself refuses a second request.
    EXPECT_FALSE(panel.ClickByName("forgotButton"));
    controller->ForgotPassword();
    controller->Login();
    controller->Register();
    EXPECT_EQ(Backend().requestCount(Request::Recovery), 0);
    EXPECT_EQ(Backend().requestCount(Request::Login), 1);
    EXPECT_EQ(Backend().requestCount(Request::Register), 0);
    // Eight frames cover the latency of five and leave room for the scene load.
    Step(8);
    EXPECT_EQ(mainLoads, 1);
    EXPECT_EQ(LoadingManager::Instance()->gameObject()->name(), "LoadingManager");
}

TEST_F(LoginScreenTest, AReplyAfterTheScreenIsGoneDoesNothing) {
    Backend().AddAccount("ada", "ada@example.com", "secret-1");
    Backend().SetReplyLatencyFrames(3);
    OpenForm();
    Fill("ada@example.com", "secret-1");
    panel.ClickByName("loginButton");
    // The screen goes while its request is in flight; the reply falls due later, within the six
    // frames below.
    engine::Object::Destroy(loginObject);
    Step(6);
    // Shows that the reply was really taken from the queue. Without this check, a missing scene
    // load could just mean that it had not arrived yet.
    EXPECT_EQ(Backend().pendingReplies(), 0u);
    EXPECT_EQ(mainLoads, 0);
    // The remember-me test finds this key as 1 or 0 after a success, so its absence shows that the
    // success path did not run.
    EXPECT_FALSE(SecurePlayerPrefs::HasKey(Pelm::Account::UserSavedKey));
}

TEST_F(LoginScreenTest, SecondSuccessOnTheSameScreenDoesNotLoadAgain) {
    Backend().AddAccount("ada", "ada@example.com", "secret-1");
    OpenForm();
    Fill("ada@example.com", "secret-1");
    controller->Login();
    // The reply and a second request in one frame, before the scene switch at the frame's end.
    Backend().DeliverAll();
    // The first reply ended the pending state, so this request is accepted and succeeds too. The
    // screen therefore has to remember that its scene load was already asked for.
    controller->Login();
    Backend().DeliverAll();
    EXPECT_EQ(Backend().requestCount(Request::Login), 2);
    Step(2);
    EXPECT_EQ(mainLoads, 1);
}

TEST_F(LoginScreenTest, RememberMeGoesThroughTheEncryptedStoreFile) {
    for (const bool remember : {true, false}) {
        SCOPED_TRACE(remember ? "remember on" : "remember off");
        // Both passes register the same address, so the account of the first must be gone before
        // the second.
        Backend().Reset();
        OpenForm();
        Fill(" ada@example.com ", "secret-1");
        if (remember) panel.ClickByName("checkboxVisual");
        EXPECT_EQ(As<ui::Toggle>("rememberToggle")->value(), remember);
        EXPECT_EQ(Has("checkboxVisual", "is-checked"), remember);
        panel.ClickByName("registerButton");
        Settle();
        ASSERT_EQ(mainLoads, 1);
        mainLoads = 0;
        // The plain file holds neither the address nor the password.
        std::ifstream in(engine::PlayerPrefs::filePath());
        std::stringstream file;
        file << in.rdbuf();
        // An empty or missing file would pass both searches below without proving anything.
        ASSERT_FALSE(file.str().empty());
        EXPECT_EQ(file.str().find("secret-1"), std::string::npos);
        EXPECT_EQ(file.str().find("ada@example.com"), std::string::npos);

        // Drops the values held in memory, so the new screen can fill its fields only from what
        // reached the disk. The address comes back trimmed although it was typed with spaces.
        ReloadPrefs();
        Open();
        EXPECT_EQ(As<ui::TextField>("emailField")->value(), remember ? "ada@example.com" : "");
        EXPECT_EQ(As<ui::TextField>("passwordField")->value(), remember ? "secret-1" : "");
        EXPECT_EQ(As<ui::Toggle>("rememberToggle")->value(), remember);
        EXPECT_EQ(Has("checkboxVisual", "is-checked"), remember);
        // The default of -1 separates a stored 0 from a missing key: remember off is written down,
        // not just left out.
        EXPECT_EQ(SecurePlayerPrefs::GetInt(Pelm::Account::UserSavedKey, -1), remember ? 1 : 0);
        // Removes the screen and then the saved values, on disk as well, so that the second pass
        // does not start with the remembered login of the first.
        engine::Object::Destroy(loginObject);
        Step();
        engine::PlayerPrefs::DeleteAll();
        engine::PlayerPrefs::Save();
    }
}

TEST_F(LoginScreenTest, PlaceholdersShowWhileTheFieldsAreEmpty) {
    OpenForm();
    auto* email = As<ui::TextField>("emailField");
    auto* placeholder = email->Q<ui::Label>("placeholder-overlay");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "Email");
    EXPECT_TRUE(placeholder->ClassListContains("login-input-placeholder"));
    EXPECT_TRUE(placeholder->displayed());
    email->SetValue("a");
    Step();
    EXPECT_FALSE(placeholder->displayed());
    EXPECT_EQ(As<ui::TextField>("passwordField")->Q<ui::Label>("placeholder-overlay")->text(), "Password (at least 6 Chars)");
    EXPECT_EQ(Text("loginButton"), "Log in");
}

TEST_F(LoginScreenTest, AMessageThatWrapsLiftsTheForm) {
    OpenForm();
    // Six characters at 10 px take 60 px, so the text stays on one line and the form keeps its
    // place. The 40 ms give the layout time to measure the label.
    controller->ShowError("Short.", Controller::ErrorScope::None);
    Advance(40);
    EXPECT_FALSE(Has("login-stack", "form-lifted"));
    // 10 px per character in a label about 370 px wide: three lines.
    controller->ShowError("Something went wrong while talking to the account service. Please try again in a moment.",
                          Controller::ErrorScope::None);
    Advance(40);
    EXPECT_TRUE(Has("login-stack", "form-lifted"));
    controller->HideError();
    // Hiding lowers the form within the call; no frame is stepped in between.
    EXPECT_FALSE(Has("login-stack", "form-lifted"));
    EXPECT_TRUE(Has("errorBanner", "error-hidden"));
}

TEST_F(LoginScreenTest, NarrowFollowsTheRootsShape) {
    OpenForm();
    EXPECT_FALSE(Has("login-root", "narrow"));
    // The fixture's panel is 1000 x 800, wider than tall. This makes it taller than wide, and the
    // next frame picks up the class.
    panel.SetSize(600.0f, 1000.0f);
    Step();
    EXPECT_TRUE(Has("login-root", "narrow"));
}

// ---- onboarding ----

TEST_F(LoginScreenTest, OnboardingOpensUntilItWasClosedOnce) {
    struct Case {
        int stored;  // -1: no key
        bool open;
    };
    // A stored 0 counts as not seen, like a missing key, while 2 counts as seen just like 1.
    for (const Case c : {Case{-1, true}, Case{0, true}, Case{1, false}, Case{2, false}}) {
        engine::PlayerPrefs::DeleteAll();
        if (c.stored >= 0) engine::PlayerPrefs::SetInt(Controller::OnboardSeenKey, c.stored);
        Open();
        EXPECT_EQ(Has("onbOverlay", "is-open"), c.open) << c.stored;
        if (c.open) {
            EXPECT_EQ(controller->onbPage(), 0);
            EXPECT_TRUE(Has("onbDot0", "onb-dot-on"));
            EXPECT_EQ(Text("onbTitle"), "Set Up Your Device");
            EXPECT_EQ(E("onbPrev")->computedStyle().visibility, ui::Visibility::Hidden);
        }
        engine::Object::Destroy(loginObject);
        Step();
    }
    engine::PlayerPrefs::DeleteAll();
    Open();
    ASSERT_TRUE(panel.ClickByName("onbClose"));
    EXPECT_FALSE(Has("onbOverlay", "is-open"));
    // With the memory dropped, the 1 has to come from the file, so closing must have saved it at
    // once.
    ReloadPrefs();
    EXPECT_EQ(engine::PlayerPrefs::GetInt(Controller::OnboardSeenKey, 0), 1);
}

// Opens the screen without the seen key, so the onboarding is up on page 0. The swipe start is
// taken from the laid-out body, and the width check stops the test if there was no layout to
// measure.
class OnboardingTest : public LoginScreenTest {
protected:
    void SetUp() override {
        LoginScreenTest::SetUp();
        Open();
        const ui::Rect body = E("onbBody")->worldBound();
        ASSERT_GT(body.width, 1.0f);
        centre = body.center();
    }
    // Moves in four equal steps, so -200 passes -50, -100 and -150, then releases at the end
    // point. No frame runs meanwhile; callers advance the clock to let the turn finish.
    void Swipe(float dx, float dy) {
        panel.PointerAt(centre, ui::PointerPhase::Down, 3);
        for (int i = 1; i <= 4; ++i)
            panel.PointerAt({centre.x + dx * i / 4, centre.y + dy * i / 4}, ui::PointerPhase::Move, 3);
        panel.PointerAt({centre.x + dx, centre.y + dy}, ui::PointerPhase::Up, 3);
    }
    float TranslateX(std::string_view name) const { return E(name)->style().Get(ui::Property::Translate).length.value; }
    engine::Vector2 centre{};
};

TEST_F(OnboardingTest, SwipeTable) {
    struct Case {
        float dx, dy;
        int page;
    };
    // Left swipes from page 0: under 120 px, too steep (150 x 1.5 = 225 > 200), then a turn.
    const Case cases[] = {{-100, 0, 0}, {-200, 150, 0}, {-200, 100, 1}, {200, 0, 0}};
    // The page carries over from case to case. The third leaves page 1 open, so the last one, a
    // right swipe, turns back to 0.
    for (const Case& c : cases) {
        Swipe(c.dx, c.dy);
        Advance(300);
        EXPECT_EQ(controller->onbPage(), c.page) << c.dx << "," << c.dy;
        EXPECT_EQ(controller->onbNeighborPage(), -1) << c.dx << "," << c.dy;
        EXPECT_FLOAT_EQ(TranslateX("onbBody"), 0.0f);
    }
}

TEST_F(OnboardingTest, ARightSwipeOnTheFirstPageMovesAQuarterWithoutNeighbour) {
    panel.PointerAt(centre, ui::PointerPhase::Down, 3);
    panel.PointerAt({centre.x + 100, centre.y}, ui::PointerPhase::Move, 3);
    // With no page before the first, the body follows at a quarter of the distance: 100 px become
    // 25.
    EXPECT_FLOAT_EQ(TranslateX("onbBody"), 25.0f);
    EXPECT_EQ(controller->onbNeighborPage(), -1);
    EXPECT_FALSE(E("onbBody2")->displayed() && E("onbBody2")->style().IsSet(ui::Property::Display) &&
                 E("onbBody2")->style().Get(ui::Property::Display).keyword == static_cast<int>(ui::Display::Flex));
    // A left move shows the next page beside it, one body width to the right.
    panel.PointerAt({centre.x - 100, centre.y}, ui::PointerPhase::Move, 3);
    EXPECT_EQ(controller->onbNeighborPage(), 1);
    EXPECT_FLOAT_EQ(TranslateX("onbBody2"), E("onbBody")->resolvedStyle().width - 100.0f);
    panel.PointerAt({centre.x - 100, centre.y}, ui::PointerPhase::Up, 3);
    // 100 px is short of the 120 needed for a turn, so the release slides back to page 0 and drops
    // the neighbour.
    Advance(300);
    EXPECT_EQ(controller->onbPage(), 0);
    EXPECT_EQ(controller->onbNeighborPage(), -1);
}

TEST_F(OnboardingTest, TwoNextPressesWithinATurnAdvanceOnePage) {
    panel.ClickByName("onbNext");
    Advance(60);
    EXPECT_EQ(controller->onbPage(), 0);
    // The turn from the first press is still running after 60 ms, so this press is ignored. If it
    // were queued, the page would end at 2.
    panel.ClickByName("onbNext");
    Advance(400);
    EXPECT_EQ(controller->onbPage(), 1);
    EXPECT_TRUE(Has("onbDot1", "onb-dot-on"));
    EXPECT_FALSE(Has("onbDot0", "onb-dot-on"));
    EXPECT_EQ(E("onbPrev")->computedStyle().visibility, ui::Visibility::Visible);
}

TEST_F(OnboardingTest, NextOnTheLastPageCloses) {
    for (int i = 0; i < 4; ++i) {
        panel.ClickByName("onbNext");
        // Each turn must finish before the next press, or that press would be swallowed. Four
        // turns lead from page 0 to 4, the last.
        Advance(300);
    }
    EXPECT_EQ(controller->onbPage(), 4);
    EXPECT_EQ(Text("onbNext"), "Let's Go");
    panel.ClickByName("onbNext");
    EXPECT_FALSE(Has("onbOverlay", "is-open"));
    EXPECT_EQ(engine::PlayerPrefs::GetInt(Controller::OnboardSeenKey, 0), 1);
}

TEST_F(OnboardingTest, ArtFramesFollowTheClipRateAndWrap) {
    controller->ApplyOnbPage(1);  // "upload": 25 frames per second
    panel.Layout();
    const std::size_t frames = controller->onbFrameCount();
    ASSERT_GE(frames, 2u) << "the shipped art of the upload clip";
    const engine::Texture* first = E("onbArt")->computedStyle().backgroundImage;
    ASSERT_NE(first, nullptr);
    // At 25 frames per second an image lasts 40 ms. 20 ms stay on image 0, and the next 21 ms
    // bring the total to 41 and move on to image 1.
    Step(1, 0.02);
    EXPECT_EQ(controller->onbFrameIndex(), 0);  // half a frame interval
    Step(1, 0.021);
    EXPECT_EQ(controller->onbFrameIndex(), 1);
    EXPECT_NE(E("onbArt")->computedStyle().backgroundImage, first);
    // Starts at 1 because image 1 is already showing. With 3 images, two steps go from 1 to 2 and
    // back to 0.
    for (std::size_t i = 1; i < frames; ++i) Step(1, 0.041);
    EXPECT_EQ(controller->onbFrameIndex(), 0);
    EXPECT_EQ(E("onbArt")->computedStyle().backgroundImage, first);
}

TEST_F(OnboardingTest, ALocaleChangeRerendersTheOpenPageAndRestartsItsArt) {
    controller->ApplyOnbPage(2);
    Step(3, 0.04);
    // The art must have left image 0 first, or the 0 expected below would not show a restart.
    ASSERT_GT(controller->onbFrameIndex(), 0);
    // No frame follows, so the texts and the art must be renewed inside this call.
    engine::Localization::SetSelectedLocale("zh-Hans");
    EXPECT_EQ(controller->onbPage(), 2);
    EXPECT_EQ(controller->onbFrameIndex(), 0);
    EXPECT_EQ(Text("onbTitle"), "连接电脑");
    EXPECT_EQ(Text("onbNext"), "下一步");
}

}  // namespace
}  // namespace logintest

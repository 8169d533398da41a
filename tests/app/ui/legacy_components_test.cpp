// The older canvas components: the address validator, the frame-rate label, the flip-book animator
// and the legacy login panel's differences from the login screen.
#include "login_fixture.hpp"

#include "app/ui/legacy_widgets.hpp"
#include "app/ui/login_panel.hpp"
#include "platform/engine/log.hpp"

namespace logintest {
namespace {

// A refused character returns U'\0' and leaves text and caret alone. An accepted one goes in at
// the caret, which moves on by one. Only characters are judged, not whole addresses: "91.1"
// passes.
TEST(IPAddressValidatorTest, OnlyDigitsAndDotsAreInsertedAtTheCaret) {
    IPAddressValidator validator;
    for (const char32_t refused : {U' ', U'a', U':', U'-'}) {
        std::string text = "1.2";
        int caret = 1;
        EXPECT_EQ(validator.Validate(text, caret, refused), U'\0');
        EXPECT_EQ(text, "1.2");
        EXPECT_EQ(caret, 1);
    }
    engine::World world;
    auto* field = engine::GameObject::Create("ip")->AddComponent<ui::canvas::InputField>();
    field->inputValidator = std::make_shared<IPAddressValidator>();
    // The x is dropped, so three of the four characters remain and the caret stands at 3.
    for (const char32_t typed : {U'1', U'.', U'x', U'1'}) field->Type(typed);
    EXPECT_EQ(field->text(), "1.1");
    EXPECT_EQ(field->caretPosition(), 3);
    field->SetCaretPosition(0);
    field->Type(U'9');
    EXPECT_EQ(field->text(), "91.1");
    EXPECT_EQ(field->caretPosition(), 1);
}

class LegacyTest : public LoginTest {};

// The rows sit on the edges of the bands: 25 against 24 on Android, 45 for green and 30 against 29
// on the Linux player. The same 25 to 30 fps is thus green on a phone but yellow or red on a
// desktop.
TEST_F(LegacyTest, ShowFpsThresholdsPerPlatform) {
    struct Case {
        engine::RuntimePlatform platform;
        double fps;
        engine::Color colour;
        const char* text;
    };
    const Case cases[] = {
        {engine::RuntimePlatform::Android, 25, ShowFPS::Green, "25 fps"},
        {engine::RuntimePlatform::Android, 24, ShowFPS::Yellow, "24 fps"},
        {engine::RuntimePlatform::Android, 14, ShowFPS::Red, "14 fps"},
        {engine::RuntimePlatform::LinuxPlayer, 45, ShowFPS::Green, "45 fps"},
        {engine::RuntimePlatform::LinuxPlayer, 30, ShowFPS::Yellow, "30 fps"},
        {engine::RuntimePlatform::LinuxPlayer, 29, ShowFPS::Red, "29 fps"},
    };
    for (const Case& c : cases) {
        engine::Application::SetPlatform(c.platform);
        engine::GameObject* go = engine::GameObject::Create("fps");
        auto* label = go->AddComponent<ui::canvas::Text>();
        auto* fps = go->AddComponent<ShowFPS>();
        fps->fpsText = engine::Ref<ui::canvas::Text>(label);
        // For 25 fps this is 250 frames of 0.04 s. Several one-second refreshes pass, so the label
        // shows a settled figure and not the scene's text.
        Step(static_cast<int>(c.fps * 10), 1.0 / c.fps);  // ten seconds at a steady rate
        EXPECT_EQ(label->text, c.text) << c.fps;
        EXPECT_EQ(label->color, c.colour) << c.fps;
        // Removed before the platform changes, so an earlier counter does not keep running through
        // the next case's frames.
        engine::Object::Destroy(go);
    }
}

TEST_F(LegacyTest, ShowFpsRefreshesOncePerSecond) {
    engine::GameObject* go = engine::GameObject::Create("fps");
    auto* label = go->AddComponent<ui::canvas::Text>();
    label->text = "scene text";
    go->AddComponent<ShowFPS>()->fpsText = engine::Ref<ui::canvas::Text>(label);
    // Each refresh overwrites the marker put back after it.
    int refreshes = 0;
    // The rate is steady, so successive refreshes would write the same text and could not be told
    // apart without the marker. The 5 extra frames keep rounding in the summed 1/30 s steps from
    // losing the third refresh, and a fourth would need about 120 frames.
    for (int i = 0; i < 30 * 3 + 5; ++i) {  // a little over three seconds at 30 frames per second
        Step(1, 1.0 / 30.0);
        if (label->text != "scene text") ++refreshes, label->text = "scene text";
        // Index 27 is the 28th frame, 0.93 s in, so the first refresh is not yet due. The margin
        // leaves room for rounding around one second.
        if (i < 28) EXPECT_EQ(refreshes, 0) << "frame " << i;
    }
    EXPECT_EQ(refreshes, 3);
}

// The animator asks for 180 numbered sprites and keeps those it gets, closing the gaps: 180 - 3 =
// 177 frames. An index into frames() is therefore not the number in the path.
TEST_F(LegacyTest, AnimatorSkipsMissingSpritesAndStartsOnTheSecond) {
    std::vector<std::string> asked;
    engine::GameObject* go = engine::GameObject::Create("anim");
    auto* image = go->AddComponent<ui::canvas::RawImage>();
    auto sceneTexture = std::make_shared<engine::Texture2D>(1, 1, engine::TextureFormat::RGBA32);
    // The image holds a plain pointer, so sceneTexture has to stay alive for as long as the image
    // may show it.
    image->texture = sceneTexture.get();
    auto* anim = go->AddComponent<UIImageAnimator_AutoLoad>();
    anim->image = engine::Ref<ui::canvas::RawImage>(image);
    anim->frameRate = 10.0f;
    anim->loadSprite = [&asked](std::string_view path) -> std::shared_ptr<engine::Texture2D> {
        asked.emplace_back(path);
        // One gap near the start, one in the middle and one at the very end: a missing sprite must
        // not end the loading early.
        if (path == "hour/hour_007" || path == "hour/hour_100" || path == "hour/hour_180") return nullptr;
        return std::make_shared<engine::Texture2D>(1, 1, engine::TextureFormat::RGBA32);
    };
    Step(1, 0.05);  // Start
    ASSERT_EQ(asked.size(), 180u);
    EXPECT_EQ(asked.front(), "hour/hour_001");
    EXPECT_EQ(asked.back(), "hour/hour_180");
    ASSERT_EQ(anim->frames().size(), 177u);
    EXPECT_EQ(image->texture, sceneTexture.get());  // nothing before one interval
    // At 10 frames per second the interval is 0.1 s, and 0.05 + 0.051 just passes it. The index
    // advances before the picture is set, so the scene's texture is followed by frames()[1], and
    // frames()[0] first appears after the wrap.
    Step(1, 0.051);
    EXPECT_EQ(image->texture, anim->frames()[1].get());
    // Each step is slightly over the interval and advances one frame: 1 + 176 = 177, which wraps
    // to 0.
    for (int i = 0; i < 176; ++i) Step(1, 0.101);
    EXPECT_EQ(image->texture, anim->frames()[0].get());
    EXPECT_EQ(anim->currentFrame(), 0);
}

// The legacy panel on canvas components, all fields set unless a test clears one.
class LoginPanelTest : public LoginTest {
public:
    // Builds the panel with the field named by skip left unset. The component for that field is
    // still created, so the test's own pointer to it stays usable. Saved logins, log captures and
    // the like must be set up before this call, because the panel starts inside it.
    LoginPanel* MakePanel(const char* skip = "") {
        engine::GameObject* go = engine::GameObject::Create("LoginPanel");
        auto add = [go](const char* name) { return engine::GameObject::Create(name, go->transform()); };
        email = add("email")->AddComponent<ui::canvas::InputField>();
        password = add("password")->AddComponent<ui::canvas::InputField>();
        login = add("login")->AddComponent<ui::canvas::Button>();
        reg = add("register")->AddComponent<ui::canvas::Button>();
        forgot = add("forgot")->AddComponent<ui::canvas::Button>();
        label = add("message")->AddComponent<ui::canvas::Text>();
        toggle = add("toggle")->AddComponent<ui::canvas::Toggle>();
        LoginPanel* p = go->AddComponent<LoginPanel>();
        // As a std::string, so the comparisons below compare text and not pointers.
        const std::string s = skip;
        if (s != "userNameInput") p->userNameInput = engine::Ref<ui::canvas::InputField>(email);
        if (s != "passwordInput") p->passwordInput = engine::Ref<ui::canvas::InputField>(password);
        if (s != "loginButton") p->loginButton = engine::Ref<ui::canvas::Button>(login);
        if (s != "registerButton") p->registerButton = engine::Ref<ui::canvas::Button>(reg);
        if (s != "forgotButton") p->forgotButton = engine::Ref<ui::canvas::Button>(forgot);
        if (s != "errorMessageText") p->errorMessageText = engine::Ref<ui::canvas::Text>(label);
        if (s != "saveUserPassToggle") p->saveUserPassToggle = engine::Ref<ui::canvas::Toggle>(toggle);
        // The first frame starts the panel, which checks its fields and fills the inputs. They
        // must all be assigned by now.
        Step();
        return p;
    }
    ui::canvas::InputField *email = nullptr, *password = nullptr;
    ui::canvas::Button *login = nullptr, *reg = nullptr, *forgot = nullptr;
    ui::canvas::Text* label = nullptr;
    ui::canvas::Toggle* toggle = nullptr;
};

TEST_F(LoginPanelTest, FailuresWithoutAKeyShowTheBackendsMessage) {
    using Request = backend::InMemoryGameBackend::Request;
    struct Case {
        // A pointer to member, because the table is built before MakePanel has created the
        // buttons. A plain pointer copied here would still be null.
        ui::canvas::Button* LoginPanelTest::*button;
        Request request;
        int code;
        std::string shown;  // a key's English text, or the backend's message
    };
    // The text mentions 1000 whichever code is sent. It serves only to show that the backend's
    // message was used and not a key's text.
    const std::string message = "<b>code 1000 from the service</b>";
    // The meaning of a code depends on the request: 1000 has a text for recovery but not for login
    // or registration, while 1001 has one for login but not for recovery.
    const Case cases[] = {
        {&LoginPanelTest::login, Request::Login, 1000, message},
        {&LoginPanelTest::login, Request::Login, 1001, En("AccountNotFound")},
        {&LoginPanelTest::login, Request::Login, 1142, En("InvalidEmailOrPassword")},
        {&LoginPanelTest::reg, Request::Register, 1000, message},
        {&LoginPanelTest::reg, Request::Register, 1006, En("NameNotAvailable")},
        {&LoginPanelTest::forgot, Request::Recovery, 1000, En("InvalidParams")},
        {&LoginPanelTest::forgot, Request::Recovery, 1005, En("InvalidEmailAddress")},
        {&LoginPanelTest::forgot, Request::Recovery, 1001, message},
    };
    MakePanel();
    for (const Case& c : cases) {
        // Arms a single failure for this kind of request, so it has to come before the press.
        Backend().FailNext(c.request, {c.code, message});
        email->SetText("ada@example.com");
        password->SetText("secret-1");
        ASSERT_TRUE((this->*c.button)->Press());
        // The controls are locked while the request is pending. The answer arrives within the four
        // frames below and must unlock them on failure too, or the next case could not press its
        // button.
        EXPECT_FALSE(login->interactable);
        EXPECT_FALSE(forgot->interactable);
        Step(4);
        EXPECT_EQ(label->text, c.shown) << c.code;
        EXPECT_TRUE(login->interactable && reg->interactable && email->interactable && password->interactable);
        EXPECT_TRUE(forgot->interactable);
    }
    // Too short a password is refused by the panel itself: the text is there right after the
    // press, with no frame stepped for an answer.
    password->SetText("12345");
    login->Press();
    EXPECT_EQ(label->text, En("InputNotValid"));
}

TEST_F(LoginPanelTest, RememberedLoginFillsTheInputsButNotTheToggle) {
    Pelm::Account::SaveAuthInfo(true, "ada@example.com", "secret-1");
    // Makes the panel read the login back from the store. This has to precede MakePanel, since the
    // inputs are filled when the panel starts.
    ReloadPrefs();
    MakePanel();
    EXPECT_EQ(email->text(), "ada@example.com");
    EXPECT_EQ(password->text(), "secret-1");
    EXPECT_FALSE(toggle->isOn());

    // A success with the toggle off forgets the login.
    Backend().AddAccount("ada", "ada@example.com", "secret-1");
    login->Press();
    Step(4);
    EXPECT_EQ(mainLoads, 1);
    // The default of -1 tells a stored 0 from a missing key: the flag is written as off, not
    // merely removed.
    EXPECT_EQ(SecurePlayerPrefs::GetInt(Pelm::Account::UserSavedKey, -1), 0);
    EXPECT_EQ(SecurePlayerPrefs::GetString(Pelm::Account::SavedPassKey), "");
}

// One unset field disables the whole panel. Login has all the fields it needs here, yet neither
// its button nor the direct call sends a request.
TEST_F(LoginPanelTest, AMissingSceneFieldLogsOnceAndDoesNothing) {
    engine::LogCapture log;
    LoginPanel* p = MakePanel("forgotButton");
    EXPECT_FALSE(p->ready());
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[LoginPanel] the scene field forgotButton is not set"));
    email->SetText("ada@example.com");
    password->SetText("secret-1");
    login->Press();
    p->Login();
    p->ForgotPassword();
    Step(4);
    EXPECT_EQ(Backend().requestCount(backend::InMemoryGameBackend::Request::Login), 0);
    EXPECT_EQ(Backend().requestCount(backend::InMemoryGameBackend::Request::Recovery), 0);
}

}  // namespace
}  // namespace logintest

// In-memory game backend: request outcomes and error codes, replies on later frames (never inside the
// call), scripted failures, the salted password store, and the ordered event body.
#include "platform/backend/game_backend.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/task.hpp"
#include "platform/engine/world.hpp"

namespace {

using backend::BackendError;
using backend::EventBody;
using backend::InMemoryGameBackend;
using Request = InMemoryGameBackend::Request;

// What one request answered; `answers` counts both callbacks together.
struct Reply {
    int answers = 0;
    bool success = false;
    BackendError error;
    // Both callbacks capture this, so a Reply must stay at its address and outlive the delivery of
    // its request. Copying one doesn't redirect callbacks already handed out.
    backend::SuccessCallback ok() {
        return [this] {
            ++answers;
            success = true;
        };
    }
    backend::ErrorCallback fail() {
        return [this](const BackendError& e) {
            ++answers;
            error = e;
        };
    }
};

// The World is held by pointer so that a test can drop or replace it while the client lives on
// with its pending replies. Tests drive delivery by stepping frames; nothing is answered until
// they do.
class GameBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = std::make_unique<engine::World>();
        // The recovery requests below name this title, and a request for a different title is
        // refused.
        client.SetTitleId("T1");
        client.AddAccount("ada", "Ada@Example.com", "secret-1");
    }
    void TearDown() override { world.reset(); }

    void Step(int frames = 1) {
        // A step of 1/64 second is exact in binary floating point, so repeated steps add no
        // rounding error.
        for (int i = 0; i < frames; ++i) world->Step(1.0 / 64.0);
    }

    std::unique_ptr<engine::World> world;
    InMemoryGameBackend client;
};

TEST_F(GameBackendTest, RequestOutcomesAndErrorCodes) {
    struct Case {
        const char* name;
        std::function<void(InMemoryGameBackend&, Reply&)> request;
        int code;  // 0: success
        bool loggedInAfter;
    };
    // Each row makes one request against a client that knows only ada. The wrong password differs
    // from the right one only in the case of its first letter, so passwords are case-sensitive,
    // while the rows with ADA and EXAMPLE show that addresses are not.
    const Case cases[] = {
        {"login ok, e-mail case ignored",
         [](auto& c, Reply& r) { c.LoginWithEmail("ada@EXAMPLE.com", "secret-1", r.ok(), r.fail()); }, 0, true},
        {"login empty password", [](auto& c, Reply& r) { c.LoginWithEmail("ada@example.com", "", r.ok(), r.fail()); },
         backend::InvalidParams, false},
        {"login unknown account", [](auto& c, Reply& r) { c.LoginWithEmail("bob@example.com", "secret-1", r.ok(), r.fail()); },
         backend::AccountNotFound, false},
        {"login wrong password", [](auto& c, Reply& r) { c.LoginWithEmail("ada@example.com", "Secret-1", r.ok(), r.fail()); },
         backend::InvalidEmailOrPassword, false},
        {"register ok opens a session",
         [](auto& c, Reply& r) { c.Register("bob", "bob@example.com", "hunter22", r.ok(), r.fail()); }, 0, true},
        {"register short password", [](auto& c, Reply& r) { c.Register("bob", "bob@example.com", "12345", r.ok(), r.fail()); },
         backend::InvalidParams, false},
        {"register malformed e-mail", [](auto& c, Reply& r) { c.Register("bob", "bob@", "hunter22", r.ok(), r.fail()); },
         backend::InvalidEmailAddress, false},
        {"register e-mail taken", [](auto& c, Reply& r) { c.Register("bob", "ADA@example.com", "hunter22", r.ok(), r.fail()); },
         backend::EmailAddressNotAvailable, false},
        {"register name taken", [](auto& c, Reply& r) { c.Register("ada", "bob@example.com", "hunter22", r.ok(), r.fail()); },
         backend::NameNotAvailable, false},
        {"recovery ok", [](auto& c, Reply& r) { c.SendRecoveryEmail("ada@example.com", "T1", r.ok(), r.fail()); }, 0, false},
        {"recovery no title", [](auto& c, Reply& r) { c.SendRecoveryEmail("ada@example.com", "", r.ok(), r.fail()); },
         backend::InvalidParams, false},
        {"recovery malformed", [](auto& c, Reply& r) { c.SendRecoveryEmail("ada.example.com", "T1", r.ok(), r.fail()); },
         backend::InvalidEmailAddress, false},
        {"recovery unknown", [](auto& c, Reply& r) { c.SendRecoveryEmail("bob@example.com", "T1", r.ok(), r.fail()); },
         backend::AccountNotFound, false},
        {"event without session", [](auto& c, Reply& r) { c.WritePlayerEvent("session", {}, r.ok(), r.fail()); },
         backend::NotLoggedIn, false},
    };
    for (const Case& c : cases) {
        // Registering and logging in change the accounts and the session, so each row gets its own
        // client. Sharing one would make the outcome depend on the order of the rows.
        InMemoryGameBackend fresh;
        fresh.SetTitleId("T1");
        fresh.AddAccount("ada", "ada@example.com", "secret-1");
        Reply reply;
        c.request(fresh, reply);
        EXPECT_EQ(reply.answers, 0) << c.name << ": answered inside the call";
        Step();
        // This stops the test if there is no answer or more than one, as the checks below would
        // then read a Reply that means nothing.
        ASSERT_EQ(reply.answers, 1) << c.name;
        EXPECT_EQ(reply.success, c.code == 0) << c.name;
        // On success the error is never assigned, so the rows with code 0 also rely on a default
        // BackendError having code 0.
        EXPECT_EQ(reply.error.code, c.code) << c.name;
        if (c.code != 0) {
            EXPECT_FALSE(reply.error.message.empty()) << c.name;
        }
        // Of the requests in the table, only a successful login or registration opens a session. A
        // successful recovery does not.
        EXPECT_EQ(fresh.IsLoggedIn(), c.loggedInAfter) << c.name;
    }
}

TEST_F(GameBackendTest, RepliesWaitForTheirFrameAndTheSessionStartsAtDelivery) {
    struct Case {
        int latency;
        bool requestInsideFrame;
    };
    // Latency is counted in whole frames after the request, and the frame in which a request is
    // made doesn't count. With latency 3 and a request inside frame 10, frames 11 and 12 deliver
    // nothing and frame 13 delivers the reply.
    for (const Case c : {Case{1, false}, Case{1, true}, Case{3, false}, Case{3, true}}) {
        InMemoryGameBackend fresh;
        fresh.AddAccount("ada", "ada@example.com", "secret-1");
        fresh.SetReplyLatencyFrames(c.latency);
        Reply reply;
        if (c.requestInsideFrame) {
            // Made from a main-thread queue drain in the middle of a frame.
            world->mainThreadQueue().Post([&] { fresh.LoginWithEmail("ada@example.com", "secret-1", reply.ok(), reply.fail()); });
            // This frame drains the queue and so makes the request. One reply still pending
            // afterwards shows that even latency 1 is not served by the frame that is already
            // running.
            Step();
            ASSERT_EQ(fresh.pendingReplies(), 1u);
        } else {
            fresh.LoginWithEmail("ada@example.com", "secret-1", reply.ok(), reply.fail());
        }
        // Runs up to the frame just before the reply is due. With latency 1 that is no frame at
        // all, and the checks then look at the state right after the request.
        Step(c.latency - 1);
        EXPECT_EQ(reply.answers, 0) << "latency " << c.latency;
        // The credentials are right, but the session opens together with the reply, so code that
        // looks at it earlier must still find it closed.
        EXPECT_FALSE(fresh.IsLoggedIn());
        Step();
        EXPECT_EQ(reply.answers, 1) << "latency " << c.latency;
        EXPECT_TRUE(fresh.IsLoggedIn());
        EXPECT_EQ(fresh.sessionEmail(), "ada@example.com");
    }
}

TEST_F(GameBackendTest, RequestsFromCallbacksAndScriptedFailures) {
    // A login whose success writes an event: the event reply comes one frame after the login reply.
    Reply login, event;
    // The callback runs during delivery, when the session is already open, so the event is
    // accepted. Calling ok() builds the recording callback and the second pair of parentheses runs
    // it at once.
    client.LoginWithEmail("ada@example.com", "secret-1", [&] {
        login.ok()();
        client.WritePlayerEvent("session", {{"k", 1}}, event.ok(), event.fail());
    }, login.fail());
    Step();
    EXPECT_TRUE(login.success);
    // A request made while replies are being delivered waits for the next frame and doesn't join
    // the delivery in progress. Otherwise a callback that makes a new request each time could keep
    // one frame busy forever.
    EXPECT_EQ(event.answers, 0);
    Step();
    EXPECT_TRUE(event.success);
    ASSERT_EQ(client.events().size(), 1u);
    // The event carries the address as registered, not the lower-case spelling used at login.
    EXPECT_EQ(client.events()[0].playerEmail, "Ada@Example.com");

    // Scripted failures are used in order, one per request, and a failed registration creates nothing.
    client.FailNext(Request::Register, {1058, "first"});
    client.FailNext(Request::Register, {4242, "second"});
    Reply r1, r2, r3;
    client.Register("cy", "cy@example.com", "hunter22", r1.ok(), r1.fail());
    // Both calls are made before any frame runs, so the two scripted failures must be matched to
    // requests by order.
    client.Register("cy", "cy@example.com", "hunter22", r2.ok(), r2.fail());
    Step();
    EXPECT_EQ(r1.error.code, 1058);
    EXPECT_EQ(r1.error.message, "first");
    EXPECT_EQ(r2.error.code, 4242);
    EXPECT_FALSE(client.HasAccount("cy@example.com"));
    // The script is used up, so the same name and address now go through. That works only if the
    // failed attempts reserved neither of them.
    client.Register("cy", "cy@example.com", "hunter22", r3.ok(), r3.fail());
    Step();
    EXPECT_TRUE(r3.success);
    // Requests that met a scripted failure are counted too: two failed and one succeeded.
    EXPECT_EQ(client.requestCount(Request::Register), 3);
}

TEST_F(GameBackendTest, RepliesSurviveANewWorld) {
    // A reply pending when its World goes away is delivered by the next World's frames.
    Reply first, second;
    client.LoginWithEmail("ada@example.com", "secret-1", first.ok(), first.fail());
    // The login is still pending here and is held by the client, not by the World that is
    // destroyed.
    world.reset();
    world = std::make_unique<engine::World>();
    client.SendRecoveryEmail("ada@example.com", "T1", second.ok(), second.fail());
    Step(2);
    // Exactly one answer each: the first reply was not lost with its World, and it was not
    // delivered a second time by the new one.
    EXPECT_EQ(first.answers, 1);
    EXPECT_EQ(second.answers, 1);
    ASSERT_EQ(client.recoveryMails().size(), 1u);
    EXPECT_EQ(client.recoveryMails()[0].titleId, "T1");
}

TEST(Sha256, PublishedVectors) {
    // FIPS 180-2 examples: one block, two blocks (56 bytes pad into a second block), and empty input.
    EXPECT_EQ(backend::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The message fills 56 bytes, and the padding needs at least one marker byte and eight length
    // bytes. That makes 65, one more than a 64-byte block holds, so the second block is needed.
    EXPECT_EQ(backend::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(backend::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(GameBackendTest, PasswordsAreKeptOnlyAsSaltedHashes) {
    client.AddAccount("twin", "twin@example.com", "secret-1");
    // The hashes are read through lower-case addresses although ada was registered in mixed case,
    // so this lookup ignores case as well.
    const std::string a = client.PasswordHash("ada@example.com");
    const std::string b = client.PasswordHash("twin@example.com");
    EXPECT_EQ(a.size(), 64u);
    // No character outside this set means that the whole string is lower-case hex; 64 digits are
    // the 32 bytes of a SHA-256 value.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a.find("secret"), std::string::npos);
    EXPECT_NE(a, b) << "same password, same hash: no salt";
    EXPECT_TRUE(client.CheckPassword("ada@example.com", "secret-1"));
    EXPECT_FALSE(client.CheckPassword("ada@example.com", "secret-2"));
    // An unknown address simply gives false, the same answer as a wrong password.
    EXPECT_FALSE(client.CheckPassword("nobody@example.com", "secret-1"));
}

TEST_F(GameBackendTest, EventBodyKeepsInsertionOrderAndReplacesInPlace) {
    EventBody body;
    backend::Put(body, "a", 1);
    backend::Put(body, "b", 2.5);
    backend::Put(body, "c", std::string("x"));
    // The key keeps its first place while its value changes from a number to a string. Appending
    // instead would leave two entries for a, or move it behind c, and the comparison below would
    // fail.
    backend::Put(body, "a", std::string("again"));
    const EventBody expected = {{"a", std::string("again")}, {"b", 2.5}, {"c", std::string("x")}};
    EXPECT_EQ(body, expected);
    ASSERT_NE(backend::Find(body, "b"), nullptr);
    // std::get throws if the variant holds another type, so this checks that 2.5 was stored as a
    // double as well as its value.
    EXPECT_EQ(std::get<double>(*backend::Find(body, "b")), 2.5);
    EXPECT_EQ(backend::Find(body, "d"), nullptr);

    // Recorded as given.
    Reply login, event;
    client.LoginWithEmail("ada@example.com", "secret-1", login.ok(), login.fail());
    Step();
    client.WritePlayerEvent("session", body, event.ok(), event.fail());
    Step();
    ASSERT_EQ(client.events().size(), 1u);
    EXPECT_EQ(client.events()[0].name, "session");
    // Comparing the whole body covers order, types and values at once.
    EXPECT_EQ(client.events()[0].body, expected);
}

TEST_F(GameBackendTest, CurrentClientDefaultsToTheProcessInstance) {
    EXPECT_EQ(&backend::GameBackend::Current(), &backend::DefaultInMemory());
    // SetCurrent keeps a pointer to the fixture's client. The reset below must come before that
    // client is destroyed, or later users of Current would reach a dead object.
    backend::GameBackend::SetCurrent(&client);
    EXPECT_EQ(&backend::GameBackend::Current(), &client);
    backend::ResetForTests();
    EXPECT_EQ(&backend::GameBackend::Current(), &backend::DefaultInMemory());
}

TEST_F(GameBackendTest, DeliveryWithoutAWorld) {
    world.reset();
    Reply reply;
    client.LoginWithEmail("ada@example.com", "secret-1", reply.ok(), reply.fail());
    // Due replies are judged by the frame count, so without frames this can be called any number
    // of times and delivers nothing. DeliverAll ignores the due frame and hands over what is
    // pending.
    EXPECT_EQ(client.DeliverDue(), 0u);  // frame count does not move without a World
    EXPECT_EQ(client.DeliverAll(), 1u);
    EXPECT_TRUE(reply.success);
}

}  // namespace

// The backend stand-in's accounts file: kept across clients, owner-only, hashes and never passwords,
// an unusable file moved aside; and recovery refused for another title.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/backend/game_backend.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

namespace fs = std::filesystem;
using backend::InMemoryGameBackend;

// Binary mode keeps the bytes exactly as they are on disk, so the result can be compared with the
// text a test wrote. A file that can't be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class AccountsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name together give each test its own folder, so tests
        // running in parallel processes don't touch each other's accounts file. Clearing it first
        // removes what an aborted run may have left under the same name.
        dir = fs::temp_directory_path() / ("tolvane_accounts_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = dir / backend::AccountsFileName;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs frames until every reply of the client has arrived.
    void Settle(InMemoryGameBackend& client) {
        // The limit of five frames makes a reply that never arrives show up as a failed
        // expectation in the caller instead of an endless loop.
        for (int i = 0; i < 5 && client.pendingReplies() > 0; ++i) world.Step(1.0 / 30.0);
    }

    engine::World world;
    fs::path dir, file;
};

TEST_F(AccountsFileTest, AnAccountRegisteredInOneRunLogsInTheNext) {
    {
        // The inner scope destroys the first client before the second one is made, so the account
        // found later can only have come from the file.
        InMemoryGameBackend first;
        ASSERT_TRUE(first.UseAccountsFile(file.string()));
        bool ok = false;
        first.Register("ada", "Ada@Example.com", "secret-1", [&] { ok = true; }, nullptr);
        Settle(first);
        ASSERT_TRUE(ok);
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0600 is read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    const std::string text = ReadFile(file);
    EXPECT_EQ(text.find("secret-1"), std::string::npos) << "the password is in the file";
    // The address is stored with the letter case it was registered with, while the lookups below
    // use lower case and still have to match.
    EXPECT_NE(text.find("Ada@Example.com"), std::string::npos);

    InMemoryGameBackend second;
    ASSERT_TRUE(second.UseAccountsFile(file.string()));
    EXPECT_EQ(second.DisplayName("ada@example.com"), "ada");
    EXPECT_TRUE(second.CheckPassword("ada@example.com", "secret-1"));
    EXPECT_FALSE(second.CheckPassword("ada@example.com", "secret-2"));
    bool ok = false;
    second.LoginWithEmail("ada@example.com", "secret-1", [&] { ok = true; }, nullptr);
    Settle(second);
    EXPECT_TRUE(ok);
}

TEST_F(AccountsFileTest, EqualPasswordsGetDifferentSaltsAndHashes) {
    InMemoryGameBackend client;
    ASSERT_TRUE(client.UseAccountsFile(file.string()));
    client.AddAccount("a", "a@x.y", "same-password");
    client.AddAccount("b", "b@x.y", "same-password");
    // The passwords are equal, so equal hashes here would mean that the salt isn't used or isn't
    // different per account.
    EXPECT_NE(client.PasswordHash("a@x.y"), client.PasswordHash("b@x.y"));
    EXPECT_EQ(client.PasswordHash("a@x.y").size(), 64u);
}

TEST_F(AccountsFileTest, UnusableFilesAreMovedAsideAndTheClientStartsEmpty) {
    // Each text is unusable for its own reason: no JSON, no content, an object where the array
    // belongs, a salt that isn't hex with a hash that is too short, zero iterations beside a
    // well-formed salt and hash, and an entry with fields absent.
    const char* contents[] = {
        "not json",
        "",
        "{\"accounts\": {}}",
        "{\"accounts\": [{\"email\": \"a@x.y\", \"displayName\": \"a\", \"salt\": \"zz\", \"iterations\": 1, \"hash\": \"00\"}]}",
        "{\"accounts\": [{\"email\": \"a@x.y\", \"displayName\": \"a\", \"salt\": \"00\", \"iterations\": 0, "
        "\"hash\": \"0000000000000000000000000000000000000000000000000000000000000000\"}]}",
        "{\"accounts\": [{\"email\": \"a@x.y\"}]}",
    };
    for (const char* text : contents) {
        // The copy set aside in the previous round has to go, or the comparison with the .bad file
        // could be made against old content.
        fs::remove(file.string() + ".bad");
        std::ofstream(file, std::ios::binary) << text;
        InMemoryGameBackend client;
        // This account exists before the file is attached. A refused file must still clear it, so
        // that the client starts empty and doesn't mix old memory with a new file.
        client.AddAccount("old", "old@x.y", "kept-in-memory");
        // The capture has to exist before the file is opened, since the error is logged during
        // that call.
        engine::LogCapture log;
        EXPECT_FALSE(client.UseAccountsFile(file.string())) << text;
        EXPECT_FALSE(client.HasAccount("old@x.y")) << text;
        EXPECT_FALSE(fs::exists(file)) << text;
        EXPECT_EQ(ReadFile(file.string() + ".bad"), text);
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[backend] the accounts file " + file.string() + " is unusable")) << text;
        // The next change writes a fresh file.
        EXPECT_TRUE(client.AddAccount("new", "new@x.y", "secret-9"));
        // A separate client reads the file back, which shows that the change reached the disk and
        // that the new file is well formed.
        InMemoryGameBackend reread;
        EXPECT_TRUE(reread.UseAccountsFile(file.string()));
        EXPECT_TRUE(reread.HasAccount("new@x.y")) << text;
    }
}

TEST_F(AccountsFileTest, RecoveryForAnotherTitleIsRefused) {
    InMemoryGameBackend client;
    client.AddAccount("ada", "ada@x.y", "secret-1");
    EXPECT_EQ(client.titleId(), "tolvane");
    int code = 0;
    // The client's title is still the default, so this one doesn't match. The code starts at 0, so
    // the expected value also proves that the error callback ran.
    client.SendRecoveryEmail("ada@x.y", "othergame", nullptr, [&](const backend::BackendError& e) { code = e.code; });
    Settle(client);
    EXPECT_EQ(code, backend::InvalidParams);
    EXPECT_TRUE(client.recoveryMails().empty());

    // The same request with the same address now succeeds, which ties the earlier refusal to the
    // title alone.
    client.SetTitleId("othergame");
    bool ok = false;
    client.SendRecoveryEmail("ada@x.y", "othergame", [&] { ok = true; }, nullptr);
    Settle(client);
    EXPECT_TRUE(ok);
    ASSERT_EQ(client.recoveryMails().size(), 1u);
    EXPECT_EQ(client.recoveryMails()[0].titleId, "othergame");
}

}  // namespace

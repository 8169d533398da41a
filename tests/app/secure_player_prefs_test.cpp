// The encrypted preferences store: a stored value decoded by the openssl command line with the install
// key, the per-install key file (mode, regeneration), round trips, integer parsing, undecryptable
// values, hashed key names and the fresh IV of every value.
#include "app/secure_player_prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "app/file_bytes.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/prefs.hpp"

namespace {

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
using engine::PlayerPrefs;

// The exact text logged when a key file is created. KeyFileTable compares the whole message, so a
// change of wording in the store has to be made here too.
constexpr const char* kNewKeyLog = "[SecurePlayerPrefs] created a new install key";

using apptest::ReadBytes;
using apptest::WriteBytes;

// Runs a shell command; its standard output, or nullopt when it failed.
std::optional<std::string> RunShell(const std::string& command) {
    // popen hands over standard output only. When the command is a pipeline, the status checked at
    // the end is that of its last program, so an earlier failure shows up only through wrong
    // output.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    // Bytes are appended by count rather than as C strings, so binary output with NUL bytes comes
    // through whole.
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose waits for the shell and returns its wait status. Anything but a plain exit with 0
    // discards the output already read, so a caller never compares half a result.
    if (::pclose(pipe) != 0) return std::nullopt;
    return out;
}

std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // The cast matters where char is signed: '\xC3' would be negative and index before the
        // table. As unsigned it is 195, giving 195 >> 4 = 12 and 195 & 0xF = 3, so "c3".
        out += kDigits[static_cast<unsigned char>(c) >> 4];
        out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
}

// Explicit ASCII ranges, so the result depends on no locale and bytes above 0x7F are simply
// refused.
bool IsLetterOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Gives each test its own data folder, named after the test, along with a log capture and a store
// that has forgotten its key. The key file is created lazily by the first call that needs a key,
// so a test can put its own file, link or folder at that path first.
class SecurePrefsTest : public testing::Test {
protected:
    void SetUp() override {
        engine::Application::ResetForTests();
        SecurePlayerPrefs::ResetForTests();
        dir_ = fs::path(testing::TempDir()) /
               ("secure_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        // Set after the reset and without creating the folder: the store itself has to make "data"
        // when it first writes the key.
        engine::Application::SetPersistentDataPath((dir_ / "data").string());
    }
    void TearDown() override {
        engine::Application::ResetForTests();
        SecurePlayerPrefs::ResetForTests();
        fs::remove_all(dir_);
    }
    // Built from dir_, not from the application's current data path, so it does not follow a test
    // that points the application elsewhere.
    fs::path keyFile() const { return dir_ / "data" / "secure_prefs.key"; }
    // The key as the file holds it, without its line break.
    std::string InstallKey() const {
        std::string key = ReadBytes(keyFile());
        // Removes one line break at most, so a malformed file ending in two would still show the
        // extra one.
        if (!key.empty() && key.back() == '\n') key.pop_back();
        return key;
    }
    // Only the exit status counts; both output streams are discarded, and an empty output still
    // makes a value.
    static bool HaveOpenssl() { return RunShell("openssl version >/dev/null 2>&1").has_value(); }

    fs::path dir_;
    LogCapture log_;
};

// ---- the stored form, checked by an independent implementation ---------------------------------------

TEST_F(SecurePrefsTest, OpensslDecodesTheStoredValueWithTheInstallKey) {
    if (!HaveOpenssl()) GTEST_SKIP() << "no openssl command line";
    const std::string plain = "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93 - long enough for several blocks";
    SecurePlayerPrefs::SetString("savedUsername", plain);

    const std::string key = InstallKey();
    ASSERT_EQ(key.size(), 32u);
    // Letters and digits alone also mean that the key can stand inside the single-quoted shell
    // text below without escaping.
    for (const char c : key) ASSERT_TRUE(IsLetterOrDigit(c));

    // The stored key name, derived by openssl from the name and the install key.
    const auto hashed = RunShell("printf '%s' 'savedUsername" + key + "' | openssl dgst -sha256 -binary | openssl base64 -A");
    // The -A option writes the Base64 on one line with no line break, so the output can be
    // compared with the hashed name as it is.
    ASSERT_TRUE(hashed);
    EXPECT_EQ(SecurePlayerPrefs::HashKey("savedUsername"), *hashed);
    ASSERT_TRUE(PlayerPrefs::HasKey(*hashed));
    const std::string stored = PlayerPrefs::GetString(*hashed);

    const fs::path b64 = dir_ / "stored.b64", raw = dir_ / "stored.bin", cipher = dir_ / "cipher.bin";
    WriteBytes(b64, stored);
    ASSERT_TRUE(RunShell("openssl base64 -d -A -in '" + b64.string() + "' -out '" + raw.string() + "'"));
    const std::string bytes = ReadBytes(raw);
    // IV, then the UTF-8 text padded to whole 16-byte blocks (PKCS7 always adds 1..16 bytes).
    ASSERT_EQ(bytes.size(), 16 + (plain.size() / 16 + 1) * 16);
    // The text is 50 bytes, so it fills (50 / 16 + 1) * 16 = 64 bytes with 14 bytes of padding,
    // and the stored value decodes to 80. The first 16 are the IV and must not be fed to the
    // cipher.
    WriteBytes(cipher, bytes.substr(16));
    // The 32 key characters are used directly as the 256-bit AES key, with no derivation step: -K
    // takes their hexadecimal form. openssl strips the padding itself and fails if it is
    // malformed.
    const auto decoded = RunShell("openssl enc -d -aes-256-cbc -K " + Hex(key) + " -iv " + Hex(bytes.substr(0, 16)) +
                             " -in '" + cipher.string() + "'");
    ASSERT_TRUE(decoded) << "openssl refused the value";
    EXPECT_EQ(*decoded, plain);

    // Neither the key nor the value reaches the log.
    for (const auto& entry : log_.entries()) {
        EXPECT_EQ(entry.message.find(key), std::string::npos);
        // A plain ASCII piece of the text is searched for, so it would be found even if the log
        // escaped the non-ASCII letters around it.
        EXPECT_EQ(entry.message.find("llo w"), std::string::npos);
    }
}

// A value that openssl encrypted with padding switched off and a last byte of 0 is a padding error
// under any correct decryptor; the store must report it and return "".
TEST_F(SecurePrefsTest, UndecryptableValuesLogAndGiveEmptyText) {
    SecurePlayerPrefs::HashKey("warm up");  // creates the key file
    std::string badPadding;
    if (HaveOpenssl()) {
        const fs::path zeros = dir_ / "zeros.bin", cipher = dir_ / "cipher.bin", all = dir_ / "all.bin";
        WriteBytes(zeros, std::string(16, '\0'));
        const std::string iv(16, '\x11');
        ASSERT_TRUE(RunShell("openssl enc -aes-256-cbc -nopad -K " + Hex(InstallKey()) + " -iv " + Hex(iv) + " -in '" +
                             zeros.string() + "' -out '" + cipher.string() + "'"));
        // Same layout as a real value, a 16-byte IV followed by one 16-byte block, so that the
        // padding is the only thing wrong with it.
        WriteBytes(all, iv + ReadBytes(cipher));
        const auto stored = RunShell("openssl base64 -A -in '" + all.string() + "'");
        ASSERT_TRUE(stored);
        badPadding = *stored;
    }
    struct Case {
        const char* what;
        std::string stored;
    };
    // The rows are wrong in different ways: the first three are not strict Base64, the fourth
    // decodes to fewer bytes than an IV, and the fifth leaves 33 - 16 = 17 bytes of ciphertext,
    // which is not a whole number of blocks. Only the last has a valid shape and fails on its
    // padding.
    const Case cases[] = {
        {"not Base64 at all", "not base64!"},
        {"Base64 with a blank", "QUJD REVG"},
        {"padding inside", "QU=DREVG"},
        {"Base64 of 3 bytes, no IV", "QUJD"},
        {"IV and a partial block", std::string(40, 'A') + "AAAA"},  // 33 bytes
        {"bad padding", badPadding},
    };
    for (const Case& c : cases) {
        if (c.stored.empty()) continue;  // no openssl for the crafted value
        SCOPED_TRACE(c.what);
        log_.Clear();
        // Written straight to the plain store under the hashed name, which bypasses encryption and
        // plants the damaged text where GetString will look.
        PlayerPrefs::SetString(SecurePlayerPrefs::HashKey("k"), c.stored);
        // The default is for a missing value. One that exists but cannot be decrypted gives ""
        // instead, so a caller cannot expect its fallback here.
        EXPECT_EQ(SecurePlayerPrefs::GetString("k", "fallback"), "");
        ASSERT_EQ(log_.Count(LogLevel::Error), 1u);
        // rfind with position 0 tests for a prefix; the rest of the message is left open.
        EXPECT_EQ(log_.entries().back().message.rfind("Decryption error: ", 0), 0u) << log_.entries().back().message;
        // The empty text from the failed decryption does not parse as a number, so GetInt does end
        // at its default. It runs after the error count, so its own log entries do not disturb
        // that check.
        EXPECT_EQ(SecurePlayerPrefs::GetInt("k", 5), 5);
    }
}

// ---- the install key ---------------------------------------------------------------------------------

TEST_F(SecurePrefsTest, KeyFileIsCreatedOnceOwnerOnlyAndKept) {
    SecurePlayerPrefs::SetString("a", "1");
    ASSERT_TRUE(fs::exists(keyFile())) << "the data folder is created";
    struct stat st {};
    ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadBytes(keyFile()).size(), 33u) << "32 characters and a line break";
    EXPECT_EQ(log_.Count(LogLevel::Info), 1u);
    EXPECT_TRUE(log_.Contains(LogLevel::Info, kNewKeyLog));

    // Read again from the file after a reset: the same key, so the value still decrypts; no new key.
    const std::string key = InstallKey();
    const std::string hashed = SecurePlayerPrefs::HashKey("a");
    SecurePlayerPrefs::ResetForTests();
    EXPECT_EQ(SecurePlayerPrefs::GetString("a"), "1");
    EXPECT_EQ(SecurePlayerPrefs::HashKey("a"), hashed);
    EXPECT_EQ(InstallKey(), key);
    EXPECT_EQ(log_.Count(LogLevel::Info), 1u);
}

// Each row plants a key file with too wide a mode, makes the store load it, and checks whether the
// content was kept or replaced. A key needs exactly 32 printable ASCII characters, with at most
// one line break after them.
TEST_F(SecurePrefsTest, KeyFileTable) {
    const std::string valid = "0123456789abcdefghijklmnopqrstuv";  // 32 characters
    struct Case {
        const char* what;
        std::string content;
        bool kept;
    };
    // The last two rows are 32 bytes long as well, 31 + 1 and 30 + 2, so they are refused for
    // their characters and not for their length.
    const Case cases[] = {
        {"valid, no line break", valid, true},
        {"valid with a line break", valid + "\n", true},
        {"printable punctuation and blanks count", "~!@#$%^&*()_+ {}|:<>?-=[];',./ `", true},
        {"empty", "", false},
        {"31 characters", valid.substr(1), false},
        {"33 characters", valid + "w", false},
        {"two line breaks", valid + "\n\n", false},
        {"a control character", valid.substr(1) + "\x01", false},
        {"a non-ASCII byte", valid.substr(2) + "\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.Clear();
        // Without this the store would go on using the key from the previous row and never look at
        // the new file.
        SecurePlayerPrefs::ResetForTests();
        WriteBytes(keyFile(), c.content);
        ::chmod(keyFile().c_str(), 0644);

        // Hashing a name needs the key, so this call is what reads, tightens or replaces the file.
        const std::string hashed = SecurePlayerPrefs::HashKey("name");
        const std::string now = ReadBytes(keyFile());
        struct stat st {};
        ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "a kept file is tightened too";
        if (c.kept) {
            EXPECT_EQ(now, c.content);
            EXPECT_EQ(log_.entries().size(), 0u);
        } else {
            // A refused file is replaced by a whole new key, not repaired: 32 letters or digits
            // and one line break.
            ASSERT_EQ(now.size(), 33u);
            for (std::size_t i = 0; i < 32; ++i) EXPECT_TRUE(IsLetterOrDigit(now[i]));
            EXPECT_EQ(now.back(), '\n');
            ASSERT_EQ(log_.entries().size(), 1u);
            EXPECT_EQ(log_.entries()[0].message, kNewKeyLog);
        }
        // The hash salts with the key's 32 characters, not with its line break.
        if (HaveOpenssl()) {
            // The input goes through a file because the punctuation row contains quotes, a dollar
            // sign and a backtick, which the shell would interpret inside a command.
            const fs::path salted = dir_ / "salted.txt";
            WriteBytes(salted, "name" + now.substr(0, 32));
            // A failed command gives nullopt, which is unequal to any string, so an openssl error
            // fails the check instead of passing unnoticed.
            EXPECT_EQ(RunShell("openssl dgst -sha256 -binary '" + salted.string() + "' | openssl base64 -A"), hashed);
        }
        // A SHA-256 digest is 32 bytes, and Base64 turns each started group of 3 into 4
        // characters: 11 * 4 = 44.
        EXPECT_EQ(hashed.size(), 44u);
    }
}

TEST_F(SecurePrefsTest, AKeyThatCannotBeKeptServesThisRunOnly) {
    WriteBytes(dir_ / "plain", "a regular file");
    // The data path now runs through a regular file, so the folder for the key cannot be created.
    // The store then has to keep its key in memory, and the round trip below works without any
    // file.
    engine::Application::SetPersistentDataPath((dir_ / "plain" / "data").string());
    SecurePlayerPrefs::SetString("a", "value");
    EXPECT_EQ(SecurePlayerPrefs::GetString("a"), "value");
    EXPECT_EQ(log_.Count(LogLevel::Error), 1u);
    SecurePlayerPrefs::SetString("b", "other");
    EXPECT_EQ(log_.Count(LogLevel::Error), 1u) << "logged once";
}

// Only a regular file of this user is the key file. Anything else at its path is refused and left as it
// is (a link's target keeps its mode and text), and the store works for this run only.
TEST_F(SecurePrefsTest, KeyPathsThatAreNotTheUsersFileAreRefused) {
    const std::string valid = "0123456789abcdefghijklmnopqrstuv";
    const fs::path outside = dir_ / "outside" / "target";
    struct Case {
        const char* what;
        std::function<bool()> arrange;  // false: this machine cannot set the case up
        const char* reason;
    };
    // A link at the key's path to `outside`, which holds `text` (with a widened mode) unless it is null.
    const auto linkOutside = [&](const char* text) {
        if (text) {
            WriteBytes(outside, text);
            ::chmod(outside.c_str(), 0644);
        }
        // Creating a link does not need its target to exist, which is how the null case becomes a
        // dangling link. A failure throws, so the constant true is only reached with the link in
        // place.
        fs::create_symlink(outside, keyFile());
        return true;
    };
    const Case cases[] = {
        {"a link to a valid key outside the data folder", [&] { return linkOutside(valid.c_str()); },
         "it is a symbolic link"},
        {"a link to a malformed file outside the data folder", [&] { return linkOutside("short"); },
         "it is a symbolic link"},
        {"a dangling link", [&] { return linkOutside(nullptr); }, "it is a symbolic link"},
        {"a FIFO", [&] { return ::mkfifo(keyFile().c_str(), 0600) == 0; }, "it is not a regular file"},
        {"a folder", [&] { return fs::create_directories(keyFile()); }, "it is not a regular file"},
        {"another user's file",
         [&] {
             WriteBytes(keyFile(), valid);
             ::chmod(keyFile().c_str(), 0644);
             // Only root can give a file to another user. Any other account gets false here and
             // the row is skipped.
             return ::getuid() == 0 && ::chown(keyFile().c_str(), 65534, 65534) == 0;
         },
         "it is not owned by this user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row starts from nothing: the folder, the remembered key and the plain store are
        // all cleared, since values from the previous row belong to a key that was never written
        // to disk.
        fs::remove_all(dir_);
        SecurePlayerPrefs::ResetForTests();
        PlayerPrefs::ResetForTests();
        // The arrange steps create only the last path component, so the data folder has to be
        // there first.
        fs::create_directories(keyFile().parent_path());
        if (!c.arrange()) {
            // GTEST_SKIP would leave the whole test and drop the remaining rows, so a row that
            // cannot be set up is only printed.
            std::printf("skipped: %s\n", c.what);
            continue;
        }
        // symlink_status looks at the link itself; status would follow it and describe the target.
        const fs::file_status before = fs::symlink_status(keyFile());
        const std::string outsideBefore = ReadBytes(outside);
        // Cleared after the arrangement, so that the single entry expected below covers the
        // store's own calls, a write and a read together.
        log_.Clear();

        SecurePlayerPrefs::SetString("savedUsername", "someone");
        EXPECT_EQ(SecurePlayerPrefs::GetString("savedUsername"), "someone") << "works for this run";
        ASSERT_EQ(log_.entries().size(), 1u);
        EXPECT_EQ(log_.entries()[0].level, LogLevel::Error);
        EXPECT_EQ(log_.entries()[0].message, "[SecurePlayerPrefs] cannot keep the install key in " +
                                                 keyFile().string() + " (" + c.reason +
                                                 "); values stored now can be read in this run only");

        EXPECT_EQ(fs::symlink_status(keyFile()).type(), before.type()) << "left where it was";
        EXPECT_EQ(fs::symlink_status(keyFile()).permissions(), before.permissions());
        EXPECT_EQ(ReadBytes(outside), outsideBefore);
        // True only for the two rows whose link has a target. The 0644 set there would have become
        // 0600 had the store tightened the mode through the link.
        if (fs::exists(outside)) {
            struct stat st {};
            ASSERT_EQ(::stat(outside.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u) << "the file outside keeps its mode";
        }
    }
}

// ---- values --------------------------------------------------------------------------------------

TEST_F(SecurePrefsTest, UnknownKeyGivesTheDefault) {
    EXPECT_FALSE(SecurePlayerPrefs::HasKey("savedPass"));
    EXPECT_EQ(SecurePlayerPrefs::GetString("savedPass", "none"), "none");
    EXPECT_EQ(SecurePlayerPrefs::GetInt("userSaved", 7), 7);
    // An empty text in the plain store also gives the default.
    PlayerPrefs::SetString(SecurePlayerPrefs::HashKey("savedPass"), "");
    // This differs from an empty text saved through SecurePlayerPrefs, which is stored as
    // non-empty ciphertext and reads back as "".
    EXPECT_EQ(SecurePlayerPrefs::GetString("savedPass", "none"), "none");
    EXPECT_EQ(log_.Count(LogLevel::Error), 0u);
}

TEST_F(SecurePrefsTest, TextsRoundTripExactly) {
    // The row with an embedded NUL passes its length of 10, as the literal would otherwise end at
    // "nul".
    const std::string cases[] = {
        "",                                       // stored as one padding block, so it reads back as ""
        "a",
        "0123456789abcdef",                       // exactly one block: a whole block of padding follows
        "h\xC3\xA9llo \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
        std::string("nul\0inside", 10),
        std::string(1000, 'x'),
    };
    for (const std::string& value : cases) {
        SecurePlayerPrefs::SetString("savedUsername", value);
        EXPECT_TRUE(SecurePlayerPrefs::HasKey("savedUsername"));
        // A non-empty default is passed so that the empty row can tell a stored "" from a missing
        // value.
        EXPECT_EQ(SecurePlayerPrefs::GetString("savedUsername", "default"), value) << value.size() << " bytes";
    }
    // Survives the plain store's file and a fresh read of the key.
    SecurePlayerPrefs::SetString("savedPass", "p\xC3\xA4ss");
    // Saving has to come before the two resets; after them the value and the key can only come
    // from their files.
    ASSERT_TRUE(PlayerPrefs::Save());
    PlayerPrefs::ResetForTests();
    SecurePlayerPrefs::ResetForTests();
    EXPECT_EQ(SecurePlayerPrefs::GetString("savedPass"), "p\xC3\xA4ss");

    SecurePlayerPrefs::DeleteKey("savedPass");
    EXPECT_FALSE(SecurePlayerPrefs::HasKey("savedPass"));
    EXPECT_EQ(log_.Count(LogLevel::Error), 0u);
}

TEST_F(SecurePrefsTest, IntsParseTheStoredText) {
    SecurePlayerPrefs::SetInt("userSaved", 1);
    EXPECT_EQ(SecurePlayerPrefs::GetInt("userSaved", 0), 1);
    // The smallest value is the awkward one for a parser: its magnitude, 2147483648, does not fit
    // in a positive 32-bit integer.
    SecurePlayerPrefs::SetInt("userSaved", std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(SecurePlayerPrefs::GetInt("userSaved", 0), std::numeric_limits<std::int32_t>::min());

    struct Case {
        const char* text;
        std::int32_t expected;  // with default 9
    };
    // Blanks around the number and a single sign are accepted; any other extra character gives the
    // default. A value out of range is not clamped: 2147483648 is one above the maximum and yields
    // 9.
    const Case cases[] = {
        {"42", 42},       {" 42\n", 42},   {"+7", 7},       {"-0", 0},        {"2147483647", 2147483647},
        {"2147483648", 9}, {"12a", 9},     {"", 9},         {"+", 9},         {"+-1", 9},
        {"1.0", 9},       {"0x10", 9},     {"4 2", 9},
    };
    for (const Case& c : cases) {
        SecurePlayerPrefs::SetString("n", c.text);
        EXPECT_EQ(SecurePlayerPrefs::GetInt("n", 9), c.expected) << '"' << c.text << '"';
    }
}

TEST_F(SecurePrefsTest, HashedNamesAreStableAndDistinct) {
    // The empty name and the one with a trailing blank show that names are hashed as given,
    // neither refused nor trimmed.
    const std::string names[] = {"savedUsername", "savedPass", "userSaved", "", "savedUsername "};
    std::set<std::string> seen;
    for (const std::string& name : names) {
        const std::string h = SecurePlayerPrefs::HashKey(name);
        EXPECT_EQ(h.size(), 44u);
        // The 32 digest bytes are ten groups of 3 and a remainder of 2, which Base64 fills up with
        // one '='.
        EXPECT_EQ(h.back(), '=');
        EXPECT_EQ(SecurePlayerPrefs::HashKey(name), h);
        seen.insert(h);
    }
    // The set drops duplicates, so a smaller size would mean that two names share a stored entry.
    EXPECT_EQ(seen.size(), std::size(names));
}

TEST_F(SecurePrefsTest, EveryValueGetsAFreshIv) {
    const std::string a = SecurePlayerPrefs::Encrypt("same");
    const std::string b = SecurePlayerPrefs::Encrypt("same");
    EXPECT_NE(a, b);
    // Each Base64 character carries 6 bits, so 21 of them cover 126 of the IV's 128 bits. The 22nd
    // already mixes in bits of the ciphertext, so a longer prefix could differ for another reason.
    EXPECT_NE(a.substr(0, 21), b.substr(0, 21)) << "the first 16 bytes (the IV) differ";
    EXPECT_EQ(SecurePlayerPrefs::Decrypt(a), "same");
    EXPECT_EQ(SecurePlayerPrefs::Decrypt(b), "same");
    // The empty text: IV and one padding block, 32 bytes, 44 Base64 characters.
    EXPECT_EQ(SecurePlayerPrefs::Encrypt("").size(), 44u);
}

}  // namespace

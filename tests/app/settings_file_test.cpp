// The settings file: the default record byte for byte against a golden file, exact round trips of odd
// values, the load table (repairs, out-of-range floats, unreadable files left untouched and the reason
// logged), files that are not settings text, the unreadable file moved aside at the next save, saves that
// fail part way, and the re-indenter's cases.
#include "app/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/file_bytes.hpp"
#include "platform/engine/log.hpp"

namespace {

namespace fs = std::filesystem;
using Record = TolvaneManagerIPSettings;
using engine::LogCapture;
using engine::LogLevel;

// Every field of the record, by type (for whole-record comparison and random fill).
const std::vector<std::string Record::*> kTextFields = {&Record::ip, &Record::llfsubject, &Record::bvh,
                                                         &Record::exportfolder, &Record::ndiName};
// These five are also the slots that FloatsRoundTripExactly fills, so the list's length sets how
// many values that test puts in one record.
const std::vector<float Record::*> kFloatFields = {&Record::strength, &Record::upperarmspan, &Record::righteyeoutmax,
                                                   &Record::righteyedownmax, &Record::realHeight};
// A switch is stored as an int32 like the ports, which is why LoadTable expects a JSON boolean in
// "ndi" to make the file unreadable.
const std::vector<std::int32_t Record::*> kIntFields = {
    &Record::port, &Record::portUE, &Record::portLiveLink, &Record::portVAM, &Record::portiClone,
    &Record::syncUnity, &Record::syncUE, &Record::syncVAM, &Record::synciClone, &Record::sensitivity,
    &Record::mode, &Record::tolerance, &Record::facecap, &Record::camID, &Record::resoID, &Record::background,
    &Record::flipped, &Record::facesensitivity, &Record::enhanced, &Record::frontendport, &Record::backendport,
    &Record::showfps, &Record::showskeleton, &Record::checkupdate, &Record::syncLiveLink, &Record::syncLLPlugin,
    &Record::portLLPlugin, &Record::inZOI, &Record::syncBlender, &Record::portBlender, &Record::dominanteye,
    &Record::portvvvv, &Record::syncvvvv, &Record::snap, &Record::lowen, &Record::ndi, &Record::fullbody,
    &Record::qeshFaceCap, &Record::syncSteamVR, &Record::portSteamVR, &Record::steamVRMode,
    &Record::syncOSCTracker, &Record::portOSCTracker,
};

// Field-by-field equality; floats compared by bit pattern.
::testing::AssertionResult SameRecord(const Record& a, const Record& b) {
    // The lists are kept by hand, so their sizes (5 text + 5 float + 43 int = 53) are checked
    // against the record's own count first. A field added to the record but not listed here then
    // fails the comparisons instead of being silently ignored.
    if (kTextFields.size() + kFloatFields.size() + kIntFields.size() != static_cast<std::size_t>(Record::FieldCount))
        return ::testing::AssertionFailure() << "the test's field lists are incomplete";
    for (std::size_t i = 0; i < kTextFields.size(); ++i)
        if (a.*kTextFields[i] != b.*kTextFields[i])
            return ::testing::AssertionFailure() << "text field " << i << ": \"" << a.*kTextFields[i] << "\" vs \""
                                                 << b.*kTextFields[i] << "\"";
    // With == a lost minus sign would pass, since -0.0f == 0.0f, and a NaN would never match
    // itself. Comparing the 32 bits avoids both.
    for (std::size_t i = 0; i < kFloatFields.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a.*kFloatFields[i]) != std::bit_cast<std::uint32_t>(b.*kFloatFields[i]))
            return ::testing::AssertionFailure() << "float field " << i << ": " << a.*kFloatFields[i] << " vs "
                                                 << b.*kFloatFields[i];
    for (std::size_t i = 0; i < kIntFields.size(); ++i)
        if (a.*kIntFields[i] != b.*kIntFields[i])
            return ::testing::AssertionFailure() << "int field " << i << ": " << a.*kIntFields[i] << " vs "
                                                 << b.*kIntFields[i];
    return ::testing::AssertionSuccess();
}

using apptest::ReadBytes;
using apptest::WriteBytes;

// The golden folder is found next to this source file through __FILE__, so the source tree must be
// reachable under the path given to the compiler when the tests run.
fs::path GoldenFile(const char* name) { return fs::path(__FILE__).parent_path() / "golden" / name; }

// Gives each test its own folder, named after the test, and a log capture to check what was
// reported. The settings file sits one level down in "data", which SetUp leaves uncreated, so a
// test can check both that Save creates the folder and that Load does not.
class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("settings_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was killed never reached TearDown, so leftovers under the same name are
        // cleared before the test starts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overloads keep a failed cleanup from throwing out of TearDown. Owner
        // rights are added back first because a folder without write permission would not let its
        // entries be removed.
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    fs::path file() const { return dir_ / "data" / "settings.json"; }
    // The suffix is appended to the whole name and does not replace the extension: ".tmp" gives
    // settings.json.tmp, ".bad" gives settings.json.bad.
    fs::path sibling(const char* suffix) const { return fs::path(file().string() + suffix); }

    fs::path dir_;
    // Shared by all cases of a table test, so those loops call Clear() before each case to count
    // only that case's entries.
    LogCapture log_;
};

// ---- writing ---------------------------------------------------------------------------------------

TEST_F(SettingsFileTest, DefaultRecordIsWrittenAsTheGoldenFile) {
    Tolvane::SettingsFile settings(file());
    ASSERT_TRUE(settings.Save(Record{})) << "the folder is created as needed";
    const std::string golden = ReadBytes(GoldenFile("settings_default.json"));
    // Stops here if the golden file yields no bytes, so that an empty result can never be compared
    // with an empty expectation and pass.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(ReadBytes(file()), golden);
    EXPECT_FALSE(fs::exists(sibling(".tmp")));
    EXPECT_EQ(log_.entries().size(), 0u);
}

// Number and string forms in the compact text.
TEST(SettingsTextForm, NumbersAndStringsAreWrittenInTheirShortForms) {
    // Each case changes one field of a default record and looks for that member in the text. The
    // comma at the end of the expected text pins the end of the value: "strength":1, is not found
    // in "strength":1.5, although the digits start alike.
    struct Case {
        const char* what;
        std::function<void(Record&)> set;
        const char* member;  // expected member text, followed by ',' in the compact form
    };
    // Several literals are split, as in "a\xFF" "b\xC3", because a C++ hex escape takes every hex
    // digit that follows and would swallow the b. In the surrogate case the bytes ED A0 80 give
    // three U+FFFD, one for each byte rather than one for the sequence.
    const Case cases[] = {
        {"1.7", [](Record& r) { r.realHeight = 1.7f; }, "\"realHeight\":1.7,"},
        {"whole float", [](Record& r) { r.righteyeoutmax = 45.0f; }, "\"righteyeoutmax\":45,"},
        {"tiny float", [](Record& r) { r.strength = 1e-7f; }, "\"strength\":1e-07,"},
        {"2^24 float", [](Record& r) { r.strength = 16777216.0f; }, "\"strength\":16777216,"},
        {"negative float", [](Record& r) { r.strength = -0.5f; }, "\"strength\":-0.5,"},
        {"negative zero keeps its sign", [](Record& r) { r.strength = -0.0f; }, "\"strength\":-0.0,"},
        {"NaN is written as the default", [](Record& r) { r.realHeight = std::nanf(""); }, "\"realHeight\":1.7,"},
        {"infinity is written as the default",
         [](Record& r) { r.strength = std::numeric_limits<float>::infinity(); }, "\"strength\":1,"},
        {"int32 minimum", [](Record& r) { r.port = std::numeric_limits<std::int32_t>::min(); }, "\"port\":-2147483648,"},
        {"quote, backslash, slash", [](Record& r) { r.ip = "a\"b\\c/d"; }, "\"ip\":\"a\\\"b\\\\c\\/d\","},
        {"control characters", [](Record& r) { r.ip = "\b\t\n\f\r\x01\x1f\x7f"; },
         "\"ip\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\","},
        {"non-ASCII copied as UTF-8", [](Record& r) { r.ip = "h\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"; },
         "\"ip\":\"h\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\","},
        {"invalid UTF-8 becomes U+FFFD", [](Record& r) { r.ip = "a\xFF" "b\xC3"; },
         "\"ip\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\","},
        {"surrogate code point is invalid", [](Record& r) { r.ip = "\xED\xA0\x80"; },
         "\"ip\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\","},
    };
    for (const Case& c : cases) {
        Record r;
        c.set(r);
        const std::string text = Json::Serializer::Serialize(r);
        EXPECT_NE(text.find(c.member), std::string::npos) << c.what << "\n" << text;
        // Finding the member says nothing about the rest of the text, so a second, independent
        // parser confirms that the whole of it is valid JSON.
        EXPECT_TRUE(nlohmann::json::accept(text)) << c.what;
    }
}

// The reader's record starts from the hook's defaults: the three fields the hook skips read as 0, empty
// and 0 when missing (the loader, not the reader, repairs the name).
TEST(SettingsTextForm, MissingMembersTakeTheReaderDefaults) {
    // Only the two required members are given; every other field shows what the reader itself
    // fills in, before any repair by SettingsFile::Load.
    const Record r = Json::Serializer::Deserialize(R"({"ip":"a","port":1})");
    EXPECT_EQ(r.ndiName, "");
    EXPECT_EQ(r.ndi, 0);
    EXPECT_EQ(r.qeshFaceCap, 0);
    Record expected;
    expected.ip = "a";
    expected.port = 1;
    // The name is the one field where a default-constructed record and the reader disagree; ndi
    // and qeshFaceCap are 0 in both, so they need no change here.
    expected.ndiName = "";
    EXPECT_TRUE(SameRecord(r, expected));
    // An empty object fails for want of the required ip and port, and a JSON null is refused
    // rather than read as a default record.
    EXPECT_THROW(Json::Serializer::Deserialize("{}"), std::runtime_error);
    EXPECT_THROW(Json::Serializer::Deserialize("null"), std::runtime_error);
}

// The second float (bits 0x15ae43fd) is one where reading the digits as a double and then narrowing to
// float lands on the neighbouring float.
TEST(SettingsTextForm, FloatsRoundTripExactly) {
    // The seed is fixed and the standard defines the output of mt19937 exactly, so a failing index
    // points to the same value on every run and platform.
    std::mt19937 rng(20261226);
    // The edges come first, since random patterns are unlikely to hit them: smallest denormal,
    // smallest normal, largest value of either sign, and both zeros.
    std::vector<float> values = {1.7f, std::bit_cast<float>(0x15ae43fdu), std::bit_cast<float>(0x95ae43fdu),
                                 std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(), std::numeric_limits<float>::min(), 0.376f,
                                 -0.0f, 0.0f};
    while (values.size() < 50000) {
        // Random bit patterns spread the values over all exponents, where a uniform range would
        // give mostly large numbers. The cast to 32 bits is needed because the generator's result
        // type may be wider than a float.
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        // NaN and infinity are left out because the writer replaces them with the field's default,
        // so they cannot come back unchanged.
        if (std::isfinite(f)) values.push_back(f);
    }
    // Five values go into each record, so 50000 values take 10000 round trips. The list ends at
    // exactly 50000, a multiple of five, and the modulo only matters if one of those numbers
    // changes.
    for (std::size_t i = 0; i < values.size(); i += kFloatFields.size()) {
        Record r;
        for (std::size_t k = 0; k < kFloatFields.size(); ++k) r.*kFloatFields[k] = values[(i + k) % values.size()];
        // The text passes through the re-indenter as well, so the reader has to cope with the
        // added line breaks and blanks.
        const Record back =
            Json::Serializer::Deserialize(Json::Serializer::ToReadable(Json::Serializer::Serialize(r)));
        ASSERT_TRUE(SameRecord(r, back)) << "values from index " << i;
    }
}

// Odd strings survive the file, and the file stays valid JSON with one member per line. "Cam\" followed
// later by "Desk [A]" is the case where a re-indenter that takes \" for an escaped quote splits a string.
TEST_F(SettingsFileTest, UnusualRecordRoundTripsThroughTheFile) {
    Record r;
    r.ip = "::1";
    // The value is Cam and one backslash, written in JSON as "Cam\\". The closing quote therefore
    // follows a backslash without being escaped by it.
    r.llfsubject = "Cam\\";
    r.ndiName = "Desk [A]";
    r.bvh = "C:\\take\\\"one\",{x}";
    // Puts quotes, every kind of bracket, a comma, a tab, non-ASCII text and a final backslash in
    // one string, so a re-indenter that loses track of where the string ends would break it.
    r.exportfolder = "/home/p\xC3\xA9rez/\xE6\x97\xA5\xE6\x9C\xAC\t\"[{,}]\"\\";
    r.port = std::numeric_limits<std::int32_t>::max();
    r.portUE = std::numeric_limits<std::int32_t>::min();
    r.mode = -1;
    r.ndi = 1;
    r.qeshFaceCap = 1;
    // This is the next float above 2, where neighbours are about 0.00000024 apart. Writing it with
    // only six significant digits would read back as 2.
    r.realHeight = 2.0000002f;
    r.upperarmspan = -0.376f;

    Tolvane::SettingsFile settings(file());
    ASSERT_TRUE(settings.Save(r));
    const std::string bytes = ReadBytes(file());

    const nlohmann::json doc = nlohmann::json::parse(bytes);  // throws (fails the test) on invalid JSON
    // These values are read with a second parser, so a mistake made the same way by the writer and
    // its own reader would still show.
    EXPECT_EQ(doc.at("llfsubject"), "Cam\\");
    EXPECT_EQ(doc.at("ndiName"), "Desk [A]");
    EXPECT_EQ(doc.at("exportfolder"), r.exportfolder);
    int lines = 1;
    for (const char c : bytes) lines += c == '\n';
    // The opening brace, 53 members and the closing brace make 55 lines. Counting starts at 1
    // because the last line has no line break after it. A new record field raises this number by
    // one.
    EXPECT_EQ(lines, 55) << bytes;

    EXPECT_TRUE(SameRecord(settings.Load(), r));
    EXPECT_FALSE(settings.lastLoadUnreadable());
}

// ---- reading ---------------------------------------------------------------------------------------

// The expected record of a file holding {"ip":"a","port":1} and the member a case is about.
void IpAPort1(Record& r) {
    r.ip = "a";
    r.port = 1;
}

// Runs each file content through a fresh SettingsFile and checks the record, the unreadable flag
// and the log, and that nothing on disk changed. An unreadable file always yields the complete
// default record, never the members that could be read.
TEST_F(SettingsFileTest, LoadTable) {
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file
        // Changes only what should differ from the defaults, so a field a case mentions in its
        // content but not here is expected to be repaired or ignored.
        std::function<void(Record&)> expected;  // applied to the defaults
        bool unreadable;
        const char* warning = nullptr;  // text of the one warning expected (the reason when unreadable)
    };
    const auto defaults = [](Record&) {};
    const Case cases[] = {
        {"no file", std::nullopt, defaults, false},
        {"ip and port only", R"({"ip":"10.0.0.2","port":1234})",
         [](Record& r) {
             r.ip = "10.0.0.2";
             r.port = 1234;
         },
         false},
        {"blank name and non-positive ports repaired, port 0 kept",
         R"({"ip":"a","port":0,"ndiName":"   ","portSteamVR":0,"portOSCTracker":-5})",
         [](Record& r) {
             r.ip = "a";
             // Zero is kept for port, while portSteamVR (0), portOSCTracker (-5) and the blank
             // ndiName are absent from this list because they must come back as their defaults.
             r.port = 0;
         },
         false},
        {"name of Unicode blanks repaired", "{\"ip\":\"a\",\"port\":1,\"ndiName\":\"\xE3\x80\x80\\u00a0\\t\"}",
         [](Record& r) {
             // The name holds a raw U+3000, an escaped U+00A0 and an escaped tab. It counts as
             // blank only after the escapes are decoded and Unicode blanks are recognised, not
             // just ASCII ones.
             r.ip = "a";
             r.port = 1;
         },
         false},
        {"null name repaired, null text reads empty", R"({"ip":"a","port":1,"ndiName":null,"bvh":null})",
         [](Record& r) {
             r.ip = "a";
             r.port = 1;
         },
         false},
        {"other values taken as stored",
         R"({"ip":"","port":-1,"portUE":0,"sensitivity":99,"mode":7,"ndi":1,"qeshFaceCap":2,"ndiName":" x "})",
         [](Record& r) {
             // An ip that is present but empty is accepted, unlike a missing one, which makes the
             // file unreadable further down. The name " x " keeps its outer blanks because only a
             // wholly blank name is repaired.
             r.ip = "";
             r.port = -1;
             r.portUE = 0;
             r.sensitivity = 99;
             r.mode = 7;
             r.ndi = 1;
             r.qeshFaceCap = 2;
             r.ndiName = " x ";
         },
         false},
        {"any order, unknown members, whitespace, integers in float fields",
         " {\n\t\"zz\" : {\"a\":[1,{\"port\":\"x\"}]} , \"realHeight\" : 2 ,\"port\":5,\r\n\"ip\":\"h\",\"extra\":null,"
         "\"strength\":-1E1,\"upperarmspan\":0.5e0 }\n",
         [](Record& r) {
             r.ip = "h";
             // The "port":"x" nested inside the unknown member zz must be skipped along with it.
             // Taken for the real port, it would make the file unreadable.
             r.port = 5;
             r.realHeight = 2.0f;
             r.strength = -10.0f;
             r.upperarmspan = 0.5f;
         },
         false},
        {"the last of duplicate members wins", R"({"ip":"a","port":1,"port":2})",
         [](Record& r) {
             r.ip = "a";
             r.port = 2;
         },
         false},
        {"compact file with raw line breaks read by the retry",
         "{\"ip\":\"a\",\"port\":3,\"llfsubject\":\"two\nlines\",\"bvh\":\"c\r\nd\"}",
         [](Record& r) {
             r.ip = "a";
             r.port = 3;
             // A raw line break is not allowed in a JSON string, so the first parse fails and the
             // retry reads the file. Both a lone LF and a CRLF come back as CRLF.
             r.llfsubject = "two\r\nlines";
             r.bvh = "c\r\nd";
         },
         false},
        {"float beyond the float range keeps its default", R"({"ip":"a","port":1,"realHeight":1e39,"strength":2})",
         [](Record& r) {
             // 1e39 is above the largest float, about 3.4e38, but fits a double, so it parses and
             // only this member falls back while strength is still read. 1e400 does not fit a
             // double either, and that case loses the whole file.
             IpAPort1(r);
             r.strength = 2.0f;
         },
         false, "member \"realHeight\" is not a finite float (1e39); using its default 1.7."},
        {"negative float beyond the float range", R"({"ip":"a","port":1,"righteyeoutmax":-3.5E38})", IpAPort1, false,
         "member \"righteyeoutmax\" is not a finite float (-3.5E38); using its default 30."},
        {"float beyond the double range makes the file unreadable", R"({"ip":"a","port":1,"upperarmspan":1e400})",
         defaults, true, "number overflow parsing '1e400'"},
        {"float below the float range reads as zero", R"({"ip":"a","port":1,"strength":1e-50})",
         [](Record& r) {
             // 1e-50 lies far below the smallest float, about 1.4e-45. Unlike an overflow, this is
             // accepted as zero without a warning.
             IpAPort1(r);
             r.strength = 0.0f;
         },
         false},
        {"largest float kept", R"({"ip":"a","port":1,"strength":3.4028235e38})",
         [](Record& r) {
             IpAPort1(r);
             r.strength = std::numeric_limits<float>::max();
         },
         false},
        {"no port", R"({"ip":"10.0.0.2","syncUnity":1})", defaults, true},
        {"no ip", R"({"port":1})", defaults, true},
        {"port as a string", R"({"ip":"a","port":"1"})", defaults, true},
        {"port with a fraction", R"({"ip":"a","port":1.0})", defaults, true},
        {"port beyond int32", R"({"ip":"a","port":2147483648})", defaults, true},
        {"port below int32", R"({"ip":"a","port":-2147483649})", defaults, true},
        {"switch as a boolean", R"({"ip":"a","port":1,"ndi":true})", defaults, true},
        {"null int", R"({"ip":"a","port":1,"mode":null})", defaults, true},
        {"text as a number", R"({"ip":5,"port":1})", defaults, true},
        {"float as a string", R"({"ip":"a","port":1,"realHeight":"1.7"})", defaults, true},
        {"invalid JSON", R"({"ip":"a","port":1)", defaults, true},
        {"trailing garbage", R"({"ip":"a","port":1} x)", defaults, true},
        {"JSON null", "null", defaults, true},
        {"an array", R"([{"ip":"a","port":1}])", defaults, true},
        {"empty object", "{}", defaults, true},
        {"empty file", "", defaults, true},
        {"blank file", " \n ", defaults, true},
        {"indented file with a raw line break in a string", "{\n    \"ip\":\"a\",\n    \"port\":1,\n"
                                                            "    \"bvh\":\"x\ny\"\n}",
         defaults, true, "control character U+000A (LF) must be escaped"},
        // The reason is the first parse's: the retry fails every indented file at line 1, column 2.
        {"indented file with a wrong type names the member", "{\n    \"ip\":\"a\",\n    \"port\":\"1\"\n}", defaults,
         true, "(member \"port\" is not an int32 integer)"},
        {"indented file without ip names the member", "{\n    \"port\":1\n}", defaults, true,
         "(required member \"ip\" is missing)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the folder as well as the file, so the case without a file really starts from
        // nothing and can show that Load creates no folder.
        fs::remove_all(dir_ / "data");
        log_.Clear();
        std::optional<fs::file_time_type> written;
        if (c.content) {
            WriteBytes(file(), *c.content);
            // The time is kept because a load that rewrote the file with identical bytes would
            // pass the content check alone.
            written = fs::last_write_time(file());
        }

        Tolvane::SettingsFile settings(file());
        const Record loaded = settings.Load();

        Record expected;
        c.expected(expected);
        EXPECT_TRUE(SameRecord(loaded, expected));
        EXPECT_EQ(settings.lastLoadUnreadable(), c.unreadable);
        if (c.unreadable || c.warning) {
            // Exactly one entry is expected for an unreadable file or an out-of-range float.
            // Repairs of the name and the ports are silent and fall into the branch that expects
            // none.
            ASSERT_EQ(log_.entries().size(), 1u);
            EXPECT_EQ(log_.entries()[0].level, LogLevel::Warning);
            EXPECT_TRUE(log_.Contains(LogLevel::Warning, file().string()));
            if (c.warning) EXPECT_TRUE(log_.Contains(LogLevel::Warning, c.warning)) << log_.entries()[0].message;
            // That position is where the retry stops in an indented file. Seeing it here would
            // mean the retry's error had replaced the first parse's more useful reason.
            EXPECT_FALSE(log_.Contains(LogLevel::Warning, "line 1, column 2:")) << log_.entries()[0].message;
        } else {
            EXPECT_EQ(log_.entries().size(), 0u);
        }
        if (c.content) {
            EXPECT_EQ(ReadBytes(file()), *c.content) << "the load leaves the file as it was";
            EXPECT_EQ(fs::last_write_time(file()), *written);
        } else {
            EXPECT_FALSE(fs::exists(dir_ / "data")) << "nothing is written by the load";
        }
        // Load only remembers that the file was unreadable; moving it aside is left to the next
        // successful Save.
        EXPECT_FALSE(fs::exists(sibling(".bad")));
        EXPECT_FALSE(fs::exists(sibling(".tmp")));
    }
}

// Only a regular file of at most 1 MiB is read, through a link too; anything else is refused without
// blocking or filling memory, and the next save moves it (the link itself, not its target) aside.
TEST_F(SettingsFileTest, FilesThatAreNotSettingsTextAreRefused) {
    const std::string valid = R"({"ip":"10.9.9.9","port":7})";
    // Pads the valid text with blanks, which JSON allows after the value, to exactly 1048576
    // bytes. The text stays readable at any length, so size alone decides between the accepted and
    // the refused case.
    const std::string oneMiB = valid + std::string((1u << 20) - valid.size(), ' ');
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> arrange;
        const char* reason;  // nullptr: the file is read
    };
    // Opening a FIFO for reading normally waits for a writer, and /dev/zero never ends, so a
    // loader that did not check the file type first would hang or fill memory here instead of
    // failing an expectation.
    const Case cases[] = {
        {"a folder", [](const fs::path& f) { fs::create_directories(f); }, "(not a regular file but a folder)"},
        {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "(not a regular file but a FIFO)"},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "(not a regular file but a device)"},
        {"a file of 1 MiB and one byte", [&](const fs::path& f) { WriteBytes(f, oneMiB + " "); },
         "(larger than 1 MiB)"},
        {"a link to a file of 1 MiB and one byte",
         [&](const fs::path& f) {
             // The large file is placed beside the link because a relative link target is resolved
             // from the folder that holds the link.
             WriteBytes(f.parent_path() / "big.json", oneMiB + " ");
             fs::create_symlink("big.json", f);
         },
         "(larger than 1 MiB)"},
        {"a file of 1 MiB", [&](const fs::path& f) { WriteBytes(f, oneMiB); }, nullptr},
        {"a link to a regular file",
         [&](const fs::path& f) {
             WriteBytes(f.parent_path() / "elsewhere.json", valid);
             fs::create_symlink("elsewhere.json", f);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "data");
        fs::create_directories(dir_ / "data");
        log_.Clear();
        c.arrange(file());
        // symlink_status looks at the link itself, not its target, so for a linked case this
        // records "symlink". The check after the save relies on that to show that the link was
        // moved.
        const fs::file_status before = fs::symlink_status(file());

        Tolvane::SettingsFile settings(file());
        const Record loaded = settings.Load();
        EXPECT_EQ(settings.lastLoadUnreadable(), c.reason != nullptr);
        if (!c.reason) {
            EXPECT_EQ(loaded.ip, "10.9.9.9");
            EXPECT_EQ(log_.entries().size(), 0u);
            // The save below is about moving refused files aside, so cases that were read stop
            // here.
            continue;
        }
        EXPECT_TRUE(SameRecord(loaded, Record{}));
        ASSERT_EQ(log_.entries().size(), 1u);
        // rfind with position 0 can only match at the start, so this is a prefix test; text after
        // the first sentence is left open.
        EXPECT_EQ(log_.entries()[0].message.rfind("Settings: cannot read " + file().string() + " " + c.reason +
                                                      "; using the defaults.",
                                                  0),
                  0u)
            << log_.entries()[0].message;

        ASSERT_TRUE(settings.Save(Record{}));
        // Not following links matters here too: writing through the old link would leave a symlink
        // in place and fail this check.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
        EXPECT_EQ(fs::symlink_status(sibling(".bad")).type(), before.type()) << "moved aside as it was";
    }
}

// ---- saving after an unreadable load, and failed saves -----------------------------------------------

TEST_F(SettingsFileTest, NextSaveMovesTheUnreadableFileAside) {
    // An earlier .bad file is already there, to show that the move replaces it and that a failed
    // save does not touch it.
    WriteBytes(sibling(".bad"), "older bad file");
    // The port given as a string is what makes this otherwise valid file unreadable.
    WriteBytes(file(), R"({"ip":"10.1.1.1","port":"39539","syncUnity":1})");
    Tolvane::SettingsFile settings(file());
    settings.Load();
    ASSERT_TRUE(settings.lastLoadUnreadable());

    // A save that fails moves nothing: the unreadable file stays in place for the next try.
    fs::create_directories(sibling(".tmp"));
    Record r;
    r.syncUE = 1;
    // The folder created at the .tmp path blocks the temporary file, so the save fails before
    // anything is moved.
    EXPECT_FALSE(settings.Save(r));
    EXPECT_EQ(ReadBytes(file()), R"({"ip":"10.1.1.1","port":"39539","syncUnity":1})");
    EXPECT_EQ(ReadBytes(sibling(".bad")), "older bad file");
    // The flag has to survive a failed save; if it were cleared, the next successful save would
    // overwrite the unreadable file without keeping it.
    EXPECT_TRUE(settings.lastLoadUnreadable());
    fs::remove(sibling(".tmp"));

    ASSERT_TRUE(settings.Save(r));
    EXPECT_EQ(ReadBytes(sibling(".bad")), R"({"ip":"10.1.1.1","port":"39539","syncUnity":1})");
    // Clearing the flag after the move is what stops the following save from moving the good file
    // over the one kept in .bad.
    EXPECT_FALSE(settings.lastLoadUnreadable());
    EXPECT_TRUE(SameRecord(settings.Load(), r));

    // A second save replaces the now readable file and keeps the moved one.
    r.syncUE = 0;
    ASSERT_TRUE(settings.Save(r));
    EXPECT_EQ(ReadBytes(sibling(".bad")), R"({"ip":"10.1.1.1","port":"39539","syncUnity":1})");
    EXPECT_TRUE(SameRecord(settings.Load(), r));
}

// Covers both states that must not set a file aside: the first load finds no file, the second
// reads the one just saved.
TEST_F(SettingsFileTest, SaveAfterAReadableOrMissingFileMovesNothing) {
    Tolvane::SettingsFile settings(file());
    settings.Load();
    ASSERT_TRUE(settings.Save(Record{}));
    settings.Load();
    ASSERT_TRUE(settings.Save(Record{}));
    EXPECT_FALSE(fs::exists(sibling(".bad")));
}

// A save that cannot complete leaves the old file as it was, logs the error and leaves no temporary
// file of its own behind.
TEST_F(SettingsFileTest, FailedSavesLeaveTheOldFile) {
    const std::string old = R"({"ip":"old","port":1})";
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path& dir)> arrange;  // returns the settings path to use
        // True only where the settings path itself holds the old file. In the other two cases the
        // old content lies elsewhere and is compared after the loop.
        bool oldFileChecked;
    };
    const Case cases[] = {
        {"the temporary path is a folder",
         [&](const fs::path& dir) {
             const fs::path p = dir / "a" / "settings.json";
             WriteBytes(p, old);
             fs::create_directories(dir / "a" / "settings.json.tmp");
             return p;
         },
         true},
        {"the folder lies below a regular file",
         [&](const fs::path& dir) {
             // A regular file stands where the parent folder should be, so the folder cannot be
             // created and no temporary file can be opened.
             WriteBytes(dir / "b" / "plain", old);
             return dir / "b" / "plain" / "settings.json";
         },
         false},
        {"the file's place holds a folder that is not empty",
         [&](const fs::path& dir) {
             const fs::path p = dir / "c" / "settings.json";
             // The settings path becomes a folder with content, which a finished temporary file
             // cannot replace. This failure comes late, so the temporary file has to be cleaned
             // up.
             WriteBytes(p / "inside", old);
             return p;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.Clear();
        const fs::path path = c.arrange(dir_);
        // The object is fresh and has loaded nothing, so the save has no unreadable file to move
        // aside and fails purely because of the arrangement.
        Tolvane::SettingsFile settings(path);
        Record r;
        r.ip = "new";
        EXPECT_FALSE(settings.Save(r));
        ASSERT_EQ(log_.entries().size(), 1u);
        EXPECT_EQ(log_.entries()[0].level, LogLevel::Error);
        EXPECT_EQ(log_.entries()[0].message.rfind("Failed to save settings: ", 0), 0u) << log_.entries()[0].message;
        if (c.oldFileChecked) {
            EXPECT_EQ(ReadBytes(path), old);
            EXPECT_TRUE(fs::is_directory(path.string() + ".tmp")) << "not ours to remove";
        } else {
            // Where the parent is a regular file, the path cannot exist and the query simply
            // returns false, so the same check serves both remaining cases.
            EXPECT_FALSE(fs::is_regular_file(path.string() + ".tmp"));
        }
    }
    EXPECT_EQ(ReadBytes(dir_ / "b" / "plain"), old);
    EXPECT_EQ(ReadBytes(dir_ / "c" / "settings.json" / "inside"), old);
}

// ---- re-indenting ----------------------------------------------------------------------------------

TEST(SettingsReadableForm, ToReadableTable) {
    // Pairs an input with its exact output: four spaces a level, a break after an opening and
    // before a closing bracket, and a break between members but not between the numbers of an
    // array.
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // The hard part is telling whether a quote ends a string. After an even number of backslashes
    // it does, as in "C\\", so the later [A] is still inside its own string. After an odd number
    // it does not, as in "\\\"[", where the third backslash escapes the quote and the bracket
    // stays untouched.
    const Case cases[] = {
        {"empty", "", ""},
        {"blank kept as it is", " \t", " \t"},
        {"empty object", "{}", "{\n    \n}"},
        {"members", R"({"a":1,"b":"x"})", "{\n    \"a\":1,\n    \"b\":\"x\"\n}"},
        {"comma inside a string", R"({"a":"x,\"y\"","b":1})", "{\n    \"a\":\"x,\\\"y\\\"\",\n    \"b\":1\n}"},
        {"brackets inside a string", R"({"a":"{[,]}"})", "{\n    \"a\":\"{[,]}\"\n}"},
        {"array of numbers", "[1,2]", "[\n    1,2\n]"},
        {"nested array", R"({"a":[1,2]})", "{\n    \"a\":[\n        1,2\n    ]\n}"},
        {"escaped quote", R"({"a":"x\"}","b":2})", "{\n    \"a\":\"x\\\"}\",\n    \"b\":2\n}"},
        {"escaped backslash before a quote", R"({"a":"C\\","b":"[A]"})",
         "{\n    \"a\":\"C\\\\\",\n    \"b\":\"[A]\"\n}"},
        {"escaped backslash then escaped quote", R"({"a":"\\\"[","b":1})",
         "{\n    \"a\":\"\\\\\\\"[\",\n    \"b\":1\n}"},
        {"quote at the start is not counted", R"("{)", "\"{\n    "},
        {"unbalanced closing bracket indents nothing", "}", "\n}"},
    };
    // Inputs need not be valid JSON: a lone closing bracket must not push the depth below zero,
    // and blank text comes back unchanged.
    for (const Case& c : cases) EXPECT_EQ(Json::Serializer::ToReadable(c.in), c.out) << c.what;
}

}  // namespace

// The loader's structural check of a picked file, its short error text, and the desktop picker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "avatar/vrm_avatar_loader.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/file_picker.hpp"
#include "vrm_fixtures.hpp"

namespace {

using Loader = Pelm::NativeHolistic::VrmAvatarLoader;
using Bytes = std::vector<std::uint8_t>;

// Writes v at offset `at` in little-endian order, the byte order of GLB fields: 0x4E4F534A becomes
// 4A 53 4F 4E, which reads "JSON". It overwrites and never grows the vector, so at + 4 must lie
// within b.
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A GLB: header, one chunk of `type` holding `json`, the header's lengths as given (defaults: honest).
Bytes Glb(std::string json, std::uint32_t type = 0x4E4F534A, std::optional<std::uint32_t> total = std::nullopt,
          std::optional<std::uint32_t> chunkLength = std::nullopt, std::uint32_t version = 2) {
    // 20 bytes is the 12-byte file header plus the chunk's own 8 bytes (length, then type), so the
    // JSON text starts at offset 20. No padding is added after it.
    Bytes b(20 + json.size());
    std::memcpy(b.data(), "glTF", 4);
    PutU32(b, 4, version);
    PutU32(b, 8, total.value_or(static_cast<std::uint32_t>(b.size())));
    PutU32(b, 12, chunkLength.value_or(static_cast<std::uint32_t>(json.size())));
    PutU32(b, 16, type);
    std::memcpy(b.data() + 20, json.data(), json.size());
    return b;
}

// The message ValidateFile throws, or "" when it passes.
std::string Check(const std::string& name, std::optional<Bytes> data, int megabytes = 128) {
    // A nullopt becomes a null data pointer, which is a different input from a vector with no
    // bytes. `data` is taken by value, so moving it out leaves the caller's case table intact.
    ui::PickedFile file = ui::PickedFile::Make(name, data ? std::make_shared<const Bytes>(std::move(*data)) : nullptr);
    try {
        // Only InvalidDataError becomes a message; another exception type escapes and fails the
        // test.
        Loader::ValidateFile(&file, megabytes);
    } catch (const Pelm::NativeHolistic::InvalidDataError& e) {
        return e.what();
    }
    return "";
}

const std::string kVrm1Json = R"({"asset":{"version":"2.0"},"extensions":{"VRMC_vrm":{}}})";

// Some inputs have several faults and must report the earliest check's message. Twenty zero bytes,
// for example, also hold a zero total length, yet the expected message is the one about the binary
// glTF header.
TEST(VrmFileCheck, EachMessageInFirstFailureOrder) {
    const std::string ext = "Please choose a file with the .vrm extension.";
    const std::string empty = "The VRM file is empty or truncated.";
    const std::string notGlb = "The selected file is not a binary glTF 2.0 file.";
    const std::string length = "The GLB length is invalid.";
    const std::string chunk = "The GLB JSON chunk is missing or truncated.";
    const std::string noVrm = "This GLB declares neither VRM 1.0 nor legacy VRM 0.x metadata.";
    Bytes wrongMagic = Glb(kVrm1Json);
    wrongMagic[0] = 'G';
    // JSON second: a binary chunk first, the JSON chunk after it.
    Bytes binFirst = Glb("\x01\x02\x03\x04", 0x004E4942);
    const Bytes jsonChunk = Glb(kVrm1Json);
    // Skips the second GLB's 12-byte file header and appends just its chunk. The first part is 24
    // bytes and the JSON chunk 8 + 56, so the file grows to 88 bytes.
    binFirst.insert(binFirst.end(), jsonChunk.begin() + 12, jsonChunk.end());
    // The total still said 24 from the first Glb call; rewriting it to 88 leaves the chunk order
    // as the only fault.
    PutU32(binFirst, 8, static_cast<std::uint32_t>(binFirst.size()));
    // kVrm1Json is 56 characters, so its honest GLB is 76 bytes. A total of 1000 therefore points
    // past the end, while 20 is the smallest total accepted here, even though the chunk runs
    // beyond it. The VRM rows expect a search for the quoted name: "VRM" passes as a plain value,
    // but an unquoted VRMC_vrm or a longer "VRMC_vrmx" does not.
    struct Case {
        const char* what;
        std::string name;
        std::optional<Bytes> data;
        std::string message;
    } cases[] = {
        {"upper-case extension passes", "MyAvatar.VRM", Glb(kVrm1Json), ""},
        {"glb extension, 10 bytes: the extension first", "x.glb", Bytes(10, 0), ext},
        {"other extension", "MyAvatar.glb", Glb(kVrm1Json), ext},
        {"no extension", "MyAvatar", Glb(kVrm1Json), ext},
        {"no data", "a.vrm", std::nullopt, empty},
        {"19 bytes", "a.vrm", Bytes(19, 0), empty},
        {"20 bytes reach the header", "a.vrm", Bytes(20, 0), notGlb},
        {"wrong magic", "a.vrm", wrongMagic, notGlb},
        {"version 1", "a.vrm", Glb(kVrm1Json, 0x4E4F534A, std::nullopt, std::nullopt, 1), notGlb},
        {"total length 19", "a.vrm", Glb(kVrm1Json, 0x4E4F534A, 19u), length},
        {"total length past the file", "a.vrm", Glb(kVrm1Json, 0x4E4F534A, 1000u), length},
        {"JSON as the second chunk", "a.vrm", binFirst, chunk},
        {"chunk length 0x80000000", "a.vrm", Glb(kVrm1Json, 0x4E4F534A, std::nullopt, 0x80000000u), chunk},
        {"chunk past the file", "a.vrm", Glb(kVrm1Json, 0x4E4F534A, std::nullopt, 1000u), chunk},
        {"no VRM key", "a.vrm", Glb(R"({"asset":{"version":"2.0"}})"), noVrm},
        {"VRMC_vrm without quotes", "a.vrm", Glb(R"({"x":VRMC_vrm, "y": "VRMC_vrmx"})"), noVrm},
        {"VRM 0.x key", "a.vrm", Glb(R"({"extensions":{"VRM":{}}})"), ""},
        {"\"VRM\" as a value", "a.vrm", Glb(R"({"generator":"VRM"})"), ""},
        {"the total length is not compared with the chunk", "a.vrm", Glb(kVrm1Json, 0x4E4F534A, 20u), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Check(c.name, c.data), c.message);
    }
}

TEST(VrmFileCheck, SizeLimitClampsTo16To512MiB) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    struct Case {
        int megabytes;
        std::uint64_t limit;
    } cases[] = {{8, 16 * MiB}, {16, 16 * MiB}, {128, 128 * MiB}, {512, 512 * MiB}, {1000, 512 * MiB}, {-5, 16 * MiB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.megabytes);
        EXPECT_EQ(Loader::FileSizeLimitBytes(c.megabytes), c.limit);
    }
    // The exact limit passes, one byte more fails naming the limit; the 16 MiB case runs on real bytes
    // (a 128 or 512 MiB buffer is never made: the size is checked before the bytes are read).
    Bytes atLimit = Glb(kVrm1Json);
    // The padding is zeros after the JSON chunk while the header still says 76 bytes, so this also
    // shows that trailing bytes beyond the stated total are accepted.
    atLimit.resize(16 * MiB);
    EXPECT_EQ(Check("a.vrm", atLimit, 8), "");
    atLimit.push_back(0);
    // The message names the clamped limit, 16, not the 8 that was asked for.
    EXPECT_EQ(Check("a.vrm", atLimit, 8), "The VRM exceeds the 16 MB limit.");
    const Bytes header = Glb(kVrm1Json);
    struct Sized {
        int megabytes;
        std::uint64_t size;
        std::string message;
    } sized[] = {
        {128, 128 * MiB, ""},
        {128, 128 * MiB + 1, "The VRM exceeds the 128 MB limit."},
        {1000, 512 * MiB, ""},
        {1000, 512 * MiB + 1, "The VRM exceeds the 512 MB limit."},
    };
    for (const Sized& c : sized) {
        SCOPED_TRACE(c.size);
        // A span over the header that claims the size: only its first bytes are ever read.
        std::string message;
        try {
            Loader::ValidateBytes(".vrm", std::span<const std::uint8_t>(header.data(), c.size), c.megabytes);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
}

// Runs with the default 128 MB limit. The fixture file names go through the extension check too,
// so they must end in .vrm.
TEST(VrmFileCheck, TheGeneratedAvatarsPass) {
    for (const auto& named : vrmgen::AllFixtures()) {
        SCOPED_TRACE(named.fileName);
        EXPECT_EQ(Check(named.fileName, named.fixture.doc.Pack()), "");
    }
}

TEST(VrmFileCheck, ShortMessage) {
    // The limit is 72 characters including the dots: a longer text keeps its first 69 and gains
    // "...", 69 + 3 = 72. Counting is by UTF-8 character, so 72 two-byte letters (144 bytes) stay
    // whole, while 72 x's plus one such letter make 73 and are cut.
    const std::string s72(72, 'a'), s73(73, 'b'), s100(100, 'c');
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"empty", "", "unknown error"},
        {"blank", " \t\n ", "unknown error"},
        {"72 characters stay", s72, s72},
        {"73 characters are cut", s73, std::string(69, 'b') + "..."},
        {"100 characters are cut", s100, std::string(69, 'c') + "..."},
        {"only the first line, trimmed", "  first line  \nsecond line", "first line"},
        {"characters, not bytes", std::string(72, 'x') + "\xC3\xA9", std::string(69, 'x') + "..."},
        {"72 characters of two bytes stay", [] { std::string s; for (int i = 0; i < 72; ++i) s += "\xC3\xA9"; return s; }(),
         [] { std::string s; for (int i = 0; i < 72; ++i) s += "\xC3\xA9"; return s; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Loader::ShortMessage(c.in), c.out);
    }
}

TEST(VrmFileCheck, FileTypesOfferedToThePicker) {
    const auto& types = Loader::VrmFileTypes();
    ASSERT_EQ(types.size(), 3u);
    const char* mimes[] = {"model/gltf-binary", "x-world/x-vrml", "application/octet-stream"};
    // The three entries differ only in MIME type, and their order is part of the expectation.
    for (std::size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(types[i].displayName, "VRM Avatar");
        EXPECT_EQ(types[i].extension, "vrm");
        EXPECT_EQ(types[i].appleTypeIdentifier, "public.data");
        EXPECT_EQ(types[i].conformsTo, "public.data");
        EXPECT_EQ(types[i].mimeType, mimes[i]);
        EXPECT_FALSE(types[i].ownedByApplication);
    }
}

// ---- desktop picker ----

struct PickResult {
    int calls = 0;
    bool opened = false;
    ui::PickedFile file;
};

// For pickers that answer in the next frame: the completion holds a reference to the local r, so
// it must have run by the time this returns. A delayed answer needs a PickResult that outlives the
// wait.
PickResult OpenAndDrain(engine::World& world, ui::FilePicker& picker) {
    PickResult r;
    picker.Open(Loader::VrmFileTypes(), [&r](bool opened, ui::PickedFile file) {
        ++r.calls;
        r.opened = opened;
        r.file = std::move(file);
    });
    // Completions must arrive from a world step, never from within Open, so a caller can finish
    // its own setup first.
    EXPECT_EQ(r.calls, 0) << "the completion ran inside Open";
    world.Step(1.0 / 30.0);
    return r;
}

TEST(DesktopFilePicker, AnswersWithItsFileOrNothing) {
    engine::World world;
    // The process id keeps test processes running at the same time out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tolvane-picker-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / "Avatar.VRM";
    {
        // The inner block closes the stream, so the bytes are on disk before the picker reads
        // them. They are no GLB: the picker hands over content without judging its format.
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    {
        ui::DesktopFilePicker picker(path.string());
        PickResult r = OpenAndDrain(world, picker);
        EXPECT_EQ(r.calls, 1);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(r.file.Name, "Avatar.VRM");
        // The extension keeps its dot and its original case; accepting upper case is left to the
        // loader's check.
        EXPECT_EQ(r.file.Extension, ".VRM");
        ASSERT_NE(r.file.Data, nullptr);
        EXPECT_EQ(std::string(r.file.Data->begin(), r.file.Data->end()), "0123456789");
    }
    // An empty path, a missing file and a folder. Each must still complete exactly once, with
    // opened false and an error logged, so the caller is not left waiting.
    for (const std::string& bad : {std::string(), (folder / "missing.vrm").string(), folder.string()}) {
        SCOPED_TRACE(bad);
        // Created before the picker, so errors logged from its construction onwards are captured.
        engine::LogCapture log;
        ui::DesktopFilePicker picker(bad);
        PickResult r = OpenAndDrain(world, picker);
        EXPECT_EQ(r.calls, 1);
        EXPECT_FALSE(r.opened);
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[FilePicker]"));
    }
    std::filesystem::remove_all(folder);
}

TEST(ScriptedFilePicker, NothingAFileAThrowAndADelay) {
    engine::World world;
    ui::ScriptedFilePicker picker;
    // Answers are used up in the order pushed, one for each Open call.
    picker.Push(ui::ScriptedFilePicker::Nothing());
    // A delay of 3 means three silent frames, with the answer on the fourth step. The file has
    // null data but still counts as opened.
    picker.Push(ui::ScriptedFilePicker::File(ui::PickedFile::Make("a.vrm", nullptr), 3));
    picker.Push(ui::ScriptedFilePicker::Throw());
    EXPECT_FALSE(OpenAndDrain(world, picker).opened);
    PickResult delayed;
    picker.Open({}, [&](bool opened, ui::PickedFile file) {
        ++delayed.calls;
        delayed.opened = opened;
        delayed.file = std::move(file);
    });
    for (int frame = 1; frame <= 3; ++frame) {
        world.Step(1.0 / 30.0);
        EXPECT_EQ(delayed.calls, 0) << "frame " << frame;
    }
    world.Step(1.0 / 30.0);
    EXPECT_EQ(delayed.calls, 1);
    EXPECT_TRUE(delayed.opened);
    EXPECT_EQ(delayed.file.Name, "a.vrm");
    // The scripted throw leaves Open itself, with no world step needed.
    EXPECT_THROW(picker.Open({}, [](bool, ui::PickedFile) {}), std::runtime_error);
    // The Open that threw is counted as well: nothing, delayed file, throw.
    EXPECT_EQ(picker.opens(), 3);
}

}  // namespace

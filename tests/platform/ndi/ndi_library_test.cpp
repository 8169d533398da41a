// The runtime loader (through a stand-in runtime built with the tests) and the PNG sink.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "platform/engine/log.hpp"
#include "platform/ndi/ndi_library.hpp"

namespace {

namespace fs = std::filesystem;

// Describes tightly packed rows of 4 bytes per pixel. The frame only points into the vector, which
// must therefore outlive it and must not be resized while a library holds the frame.
ndi::VideoFrameV2 FrameOf(std::vector<std::uint8_t>& pixels, int w, int h) {
    ndi::VideoFrameV2 f;
    f.xres = w;
    f.yres = h;
    f.p_data = pixels.data();
    f.line_stride_in_bytes = w * 4;
    return f;
}

fs::path FreshFolder(const char* name) {
    const fs::path p = fs::path(TOLVANE_TEST_DATA_HOME) / "ndi" / name;
    // Clears what an earlier run left behind, since the sink tests compare the complete set of
    // files.
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

TEST(NdiRuntime, LoadsTheLibraryAndItsThreeSymbols) {
    // The first name cannot be loaded, so the loader has to move on to the second one.
    ndi::RuntimeLibrary lib({"libndi-not-installed.so.6", TOLVANE_FAKE_NDI_RUNTIME});
    ndi::SendCreateSettings settings;
    settings.p_ndi_name = "Studio";
    ndi::SendInstance send = lib.SendCreate(settings);
    ASSERT_NE(send, nullptr) << lib.lastError();
    EXPECT_EQ(lib.lastError(), "");
    std::vector<std::uint8_t> pixels(16 * 8 * 4, 7);
    const ndi::VideoFrameV2 frame = FrameOf(pixels, 16, 8);
    lib.SendVideoAsyncV2(send, &frame);
    // A null frame is the flush: it ends the library's hold on the pixels and has to come before
    // the destroy.
    lib.SendVideoAsyncV2(send, nullptr);
    lib.SendDestroy(send);

    using CallsFn = const int* (*)();
    // RTLD_NOLOAD gives a handle only if the library is already in the process. Success therefore
    // shows that the loader opened this file, and the counters read below are the ones its calls
    // changed.
    void* h = ::dlopen(TOLVANE_FAKE_NDI_RUNTIME, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    const int* calls = reinterpret_cast<CallsFn>(::dlsym(h, "fake_ndi_runtime_calls"))();
    EXPECT_EQ(calls[0], 1);   // create
    EXPECT_EQ(calls[1], 1);   // send
    EXPECT_EQ(calls[2], 1);   // flush
    EXPECT_EQ(calls[3], 1);   // destroy
    EXPECT_EQ(calls[4], 16);  // width of the frame sent
}

TEST(NdiRuntime, AMissingLibraryIsACreationFailureNamingTheFilesTried) {
    ndi::RuntimeLibrary lib({"libndi-not-installed.so.6", "libndi-not-installed.so.5"});
    ndi::SendCreateSettings settings;
    settings.p_ndi_name = "Studio";
    EXPECT_EQ(lib.SendCreate(settings), nullptr);
    // The message lists the names in the order they were tried, joined by a comma and a space.
    EXPECT_NE(lib.lastError().find("libndi-not-installed.so.6, libndi-not-installed.so.5"), std::string::npos)
        << lib.lastError();
}

TEST(NdiRuntime, ALibraryWithoutTheSenderSymbolsIsACreationFailure) {
    // The C library opens without trouble but has no sender functions, so this fails at the symbol
    // lookup and not at the loading step.
    ndi::RuntimeLibrary lib({"libc.so.6"});
    ndi::SendCreateSettings settings;
    settings.p_ndi_name = "Studio";
    EXPECT_EQ(lib.SendCreate(settings), nullptr);
    EXPECT_NE(lib.lastError().find("symbol"), std::string::npos) << lib.lastError();
}

TEST(NdiRuntime, DefaultsToVersionSixThenFive) {
    EXPECT_EQ(ndi::RuntimeLibrary::DefaultFileNames(), (std::vector<std::string>{"libndi.so.6", "libndi.so.5"}));
}

// Looks exactly one level down, because the sink writes into subfolders of the folder it is given.
// Names from several subfolders end up in one set.
std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& dir : fs::directory_iterator(folder))
        for (const auto& f : fs::directory_iterator(dir.path())) names.insert(f.path().filename().string());
    return names;
}

// A sender of `sink` that has sent `pixels` as one 2 x 2 frame.
ndi::SendInstance CreateAndSendOne(ndi::SinkLibrary& sink, std::vector<std::uint8_t>& pixels) {
    const ndi::SendInstance send = sink.SendCreate(ndi::SendCreateSettings{});
    // The frame struct is local, but its pixels belong to the caller, who must keep them alive and
    // unchanged until the returned sender is flushed or destroyed.
    const ndi::VideoFrameV2 f = FrameOf(pixels, 2, 2);
    sink.SendVideoAsyncV2(send, &f);
    return send;
}

TEST(NdiSink, KeepsTheLastEightFramesAndWritesThemAtDestroy) {
    const fs::path folder = FreshFolder("sink-eight");
    ndi::SinkLibrary sink(folder.string());
    EXPECT_EQ(sink.statusName(), "NDI(sink)");
    ndi::SendCreateSettings settings;
    settings.p_ndi_name = "Studio";
    ndi::SendInstance send = sink.SendCreate(settings);
    ASSERT_NE(send, nullptr);
    std::vector<std::uint8_t> a(4 * 2 * 4), b(4 * 2 * 4);
    for (int i = 0; i < 10; ++i) {
        std::vector<std::uint8_t>& buf = i % 2 ? b : a;  // two buffers in turn, as the holding contract allows
        std::fill(buf.begin(), buf.end(), static_cast<std::uint8_t>(i * 20));
        const ndi::VideoFrameV2 f = FrameOf(buf, 4, 2);
        sink.SendVideoAsyncV2(send, &f);
    }
    sink.SendVideoAsyncV2(send, nullptr);
    EXPECT_TRUE(FilesIn(folder).empty());  // nothing written before the stop
    sink.SendDestroy(send);
    std::set<std::string> expected;
    // Frames are numbered from 1 and ten were sent, so keeping the last eight drops 1 and 2 and
    // leaves 3 to 10.
    for (int n = 3; n <= 10; ++n) expected.insert("frame_" + std::to_string(n) + ".png");
    EXPECT_EQ(FilesIn(folder), expected);
}

TEST(NdiSink, FlushWritesTheFramesOfLiveSenders) {
    const fs::path folder = FreshFolder("sink-flush");
    ndi::SinkLibrary sink(folder.string());
    std::vector<std::uint8_t> a(2 * 2 * 4, 255);
    const ndi::SendInstance send = CreateAndSendOne(sink, a);
    sink.Flush();
    // Checked while the sender is still alive, so the file must come from Flush and not from the
    // destroy.
    EXPECT_EQ(FilesIn(folder), std::set<std::string>{"frame_1.png"});
    sink.SendVideoAsyncV2(send, nullptr);
    sink.SendDestroy(send);
}

TEST(NdiSink, AFailedWriteIsLoggedWithItsPath) {
    const fs::path folder = FreshFolder("sink-fail");
    const fs::path blocker = folder / "file";
    // The sink is given this regular file as its folder, so creating anything below it fails.
    std::ofstream(blocker) << "x";  // a file where the folder should be
    engine::LogCapture log;
    {
        ndi::SinkLibrary sink(blocker.string());
        std::vector<std::uint8_t> a(2 * 2 * 4, 1);
        const ndi::SendInstance send = CreateAndSendOne(sink, a);
        sink.SendVideoAsyncV2(send, nullptr);
        sink.SendDestroy(send);
    }
    // The slash at the end shows that the message names a path below the given folder and not just
    // the folder itself.
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[NDI] sink could not write " + blocker.string() + "/"));
}

}  // namespace

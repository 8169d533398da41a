// The log (capture, levels, stderr lines, threads) and the debug-line sink.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/debug.hpp"
#include "platform/engine/log.hpp"

namespace {

using engine::Color;
using engine::Debug;
using engine::DebugLineCapture;
using engine::Log;
using engine::LogCapture;
using engine::LogLevel;
using engine::Vector3;

// The log never dereferences a context; any distinct address stands in for an object.
const engine::Object* FakeContext(const void* p) { return static_cast<const engine::Object*>(p); }

// Sends one entry through each level's own call and a fifth through the general Write, then checks
// that all arrive in call order with text and context unchanged.
TEST(Log, CaptureKeepsLevelTextAndContextInOrder) {
    const int anchor = 0;
    LogCapture capture;
    Log::Info("first");
    Log::Warning("second → 日本", FakeContext(&anchor));
    Log::Error("third");
    Log::Exception("fourth");
    Log::Write(LogLevel::Warning, "fifth");

    const std::vector<LogLevel> wantLevels = {LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Exception,
                                              LogLevel::Warning};
    const std::vector<std::string> wantTexts = {"first", "second → 日本", "third", "fourth", "fifth"};
    // Fatal, so the loop and the fixed indices below never read past the captured entries.
    ASSERT_EQ(capture.entries().size(), wantLevels.size());
    for (std::size_t i = 0; i < wantLevels.size(); ++i) {
        EXPECT_EQ(capture.entries()[i].level, wantLevels[i]) << i;
        EXPECT_EQ(capture.entries()[i].message, wantTexts[i]) << i;
    }
    EXPECT_EQ(capture.entries()[1].context, FakeContext(&anchor));
    EXPECT_EQ(capture.entries()[0].context, nullptr);

    // With a level given, level and substring must match in the same entry: the text exists, but
    // only as a Warning, so the Error query on the next line fails. Without a level, "thi" is
    // found inside "third".
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "日本"));
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "日本"));
    EXPECT_TRUE(capture.Contains("thi"));
    EXPECT_FALSE(capture.Contains("sixth"));
    // The two are "second" and "fifth"; the latter came through Write, so both routes count alike.
    EXPECT_EQ(capture.Count(LogLevel::Warning), 2u);
    capture.Clear();
    EXPECT_EQ(capture.Count(LogLevel::Warning), 0u);
}

TEST(Log, MinimumLevelDropsLowerLevels) {
    LogCapture capture;
    Log::SetMinimumLevel(LogLevel::Error);
    Log::Info("i");
    Log::Warning("w");
    Log::Error("e");
    Log::Exception("x");
    // The minimum level is set through a static call and outlives this capture, so it must go back
    // to Info here or later tests would lose entries.
    Log::SetMinimumLevel(LogLevel::Info);
    Log::Info("back");
    // Of the six messages, "i" and "w" fall below Error and are dropped, "e" and "x" pass, and
    // "back" passes once the level is lowered, which leaves three.
    ASSERT_EQ(capture.entries().size(), 3u);
    EXPECT_EQ(capture.entries()[0].message, "e");
    EXPECT_EQ(capture.entries()[1].message, "x");
    EXPECT_EQ(capture.entries()[2].message, "back");
}

TEST(Log, NestedCapturesRestoreTheOuterOne) {
    LogCapture outer;
    {
        // While this capture lives it takes the entries in place of the outer one; its destructor
        // at the closing brace hands them back. That is why outer ends with one entry, not two.
        LogCapture inner;
        Log::Info("inner only");
        EXPECT_EQ(inner.entries().size(), 1u);
    }
    Log::Info("outer again");
    ASSERT_EQ(outer.entries().size(), 1u);
    EXPECT_EQ(outer.entries()[0].message, "outer again");
}

TEST(Log, DefaultOutputIsOneStderrLinePerEntry) {
    testing::internal::CaptureStderr();
    Log::Info("hello → world");
    // The view covers only the first 3 characters, so the output must stop at "cut" and not run on
    // to the literal's terminator.
    Log::Error(std::string_view("cut here", 3));
    {
        // Replaces the stderr output for this block only; "boom" after it must appear on stderr
        // again.
        LogCapture silenced;
        Log::Warning("not on stderr");
    }
    Log::Exception("boom");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[info] hello → world\n[error] cut\n[exception] boom\n");
}

TEST(Log, SinkThatLogsDoesNotDeadlock) {
    std::vector<std::string> seen;
    auto previous = Log::SetSink([&seen](const engine::LogEntry& e) {
        seen.push_back(e.message);
        // Logs only on the first entry, otherwise the sink would call itself without end. The push
        // comes before the nested call, so "outside" is recorded first. A logger that held a
        // non-recursive lock while calling its sink would hang here.
        if (seen.size() == 1) Log::Info("from inside the sink");
    });
    Log::Info("outside");
    // The sink holds a reference to the local vector, so it must be taken out before the vector
    // goes out of scope.
    Log::SetSink(std::move(previous));
    EXPECT_EQ(seen, (std::vector<std::string>{"outside", "from inside the sink"}));
}

TEST(Log, ConcurrentWritersLoseNothing) {
    constexpr int kThreads = 8, kPerThread = 500;
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) Log::Warning("thread " + std::to_string(t) + " entry " + std::to_string(i));
        });
    }
    // All writers must have finished before the entries are read below.
    for (std::thread& th : threads) th.join();

    ASSERT_EQ(capture.entries().size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Every text arrives whole, and each thread's entries keep their order.
    std::vector<int> next(kThreads, 0);
    for (const engine::LogEntry& e : capture.entries()) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(e.message.c_str(), "thread %d entry %d", &t, &i), 2) << e.message;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Each thread's numbers must come as 0, 1, 2 and so on, so a lost, repeated or reordered
        // entry breaks the match. The range checks above keep t a valid index.
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++);
    }
}

TEST(DebugLines, CaptureRecordsLinesAndRays) {
    DebugLineCapture capture;
    Debug::DrawLine({1, 2, 3}, {4, 5, 6}, Color::red(), 0.5f, false);
    Debug::DrawRay({1, 1, 1}, {0, 2, -1});
    ASSERT_EQ(capture.lines().size(), 2u);

    const engine::DebugLine& line = capture.lines()[0];
    EXPECT_EQ(line.start, Vector3(1, 2, 3));
    EXPECT_EQ(line.end, Vector3(4, 5, 6));
    EXPECT_EQ(line.color, Color::red());
    EXPECT_EQ(line.duration, 0.5f);
    EXPECT_FALSE(line.depthTest);

    // DrawRay was given only an origin and a direction, so the colour, duration and depth test
    // checked below are its defaults.
    const engine::DebugLine& ray = capture.lines()[1];
    EXPECT_EQ(ray.start, Vector3(1, 1, 1));
    EXPECT_EQ(ray.end, Vector3(1, 3, 0));  // start + direction
    EXPECT_EQ(ray.color, Color::white());
    EXPECT_EQ(ray.duration, 0.0f);
    EXPECT_TRUE(ray.depthTest);
}

TEST(DebugLines, WithoutASinkLinesAreDroppedAndCaptureEndsCleanly) {
    {
        DebugLineCapture capture;
        Debug::DrawLine({}, {1, 0, 0});
        EXPECT_EQ(capture.lines().size(), 1u);
    }
    Debug::DrawLine({}, {1, 0, 0});  // no sink any more: must not reach the destroyed capture
    // A new capture starts empty: the line drawn while none was active wasn't kept for it.
    DebugLineCapture later;
    EXPECT_TRUE(later.lines().empty());
}

}  // namespace

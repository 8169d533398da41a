// The background JPEG decoder: results reach the texture only through TakeDecoded on the calling thread,
// the newest image wins over one still waiting, images over the limits are refused with a rate-limited
// warning, broken ones are only counted, and a stop with a decode in flight ends cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "jpeg_test_support.hpp"
#include "platform/engine/image_conversion.hpp"
#include "platform/engine/jpeg_decode_worker.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/time.hpp"

namespace {

using engine::JpegDecodeWorker;
using engine::JpegLimits;
using engine::LogCapture;
using engine::LogLevel;
using engine::Texture2D;
using engine::TextureFormat;

// A width x height image of pseudo-random pixels (slow to decode: nothing compresses), optionally
// progressive (10 scans).
std::vector<std::uint8_t> NoiseJpeg(int width, int height, bool progressive = false) {
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * 3);
    std::uint32_t seed = 1;
    for (auto& v : rows) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    return enginetest::ReferenceJpeg(width, height, 3, rows, progressive);
}

// Polls (as a frame loop would) until a decoded image waits; false after ten seconds.
bool PollUntilDecoded(JpegDecodeWorker& worker) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!worker.PollDecoded()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WaitFor(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

JpegDecodeWorker MakeWorker(JpegLimits limits = {}) {
    return JpegDecodeWorker("test decoder", "[Test] Preview JPEG", TextureFormat::RGB24, limits);
}

TEST(JpegDecodeWorker, ASlowImageReachesTheTextureOnlyThroughTakeDecoded) {
    JpegDecodeWorker worker = MakeWorker();
    ASSERT_TRUE(worker.Start());
    const std::vector<std::uint8_t> source = NoiseJpeg(1024, 768);
    std::vector<std::uint8_t> jpeg = source;
    Texture2D texture(2, 2, TextureFormat::RGB24);
    const std::uint64_t updates = texture.updateCount();

    worker.Submit(jpeg);
    EXPECT_TRUE(jpeg.empty());  // the caller got the spare buffer back
    // A 1024 x 768 noise image takes the thread far longer than this: nothing is ready yet, and the
    // texture is untouched until the owner takes the result.
    EXPECT_FALSE(worker.PollDecoded());
    EXPECT_FALSE(worker.TakeDecoded(texture));
    EXPECT_EQ(texture.width(), 2);

    ASSERT_TRUE(PollUntilDecoded(worker));
    EXPECT_EQ(texture.width(), 2);
    ASSERT_TRUE(worker.TakeDecoded(texture));
    EXPECT_EQ(texture.width(), 1024);
    EXPECT_EQ(texture.height(), 768);
    EXPECT_EQ(texture.updateCount(), updates + 1);
    Texture2D reference(2, 2, TextureFormat::RGB24);
    ASSERT_TRUE(engine::ImageConversion::LoadImage(reference, source));
    EXPECT_TRUE(std::equal(texture.GetRawTextureData().begin(), texture.GetRawTextureData().end(),
                           reference.GetRawTextureData().begin(), reference.GetRawTextureData().end()));
    EXPECT_FALSE(worker.TakeDecoded(texture));  // taken once

    const JpegDecodeWorker::Stats s = worker.stats();
    EXPECT_EQ(s.submitted, 1u);
    EXPECT_EQ(s.decoded, 1u);
    EXPECT_EQ(s.taken, 1u);
}

TEST(JpegDecodeWorker, TheNewestImageWinsOverOnesNotYetDecodedOrTaken) {
    JpegDecodeWorker worker = MakeWorker();
    Texture2D texture(2, 2, TextureFormat::RGB24);
    // Submitted before the thread runs: each replaces the waiting one.
    for (int width : {16, 24, 32}) {
        std::vector<std::uint8_t> jpeg = NoiseJpeg(width, 8);
        worker.Submit(jpeg);
    }
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(PollUntilDecoded(worker));
    ASSERT_TRUE(worker.TakeDecoded(texture));
    EXPECT_EQ(texture.width(), 32);

    // Two images decoded while nobody takes them: only the second is shown.
    for (int width : {40, 48}) {
        std::vector<std::uint8_t> jpeg = NoiseJpeg(width, 8);
        worker.Submit(jpeg);
        const std::uint64_t decoded = width == 40 ? 2u : 3u;
        ASSERT_TRUE(WaitFor([&] { return worker.stats().decoded == decoded; }));
    }
    ASSERT_TRUE(worker.TakeDecoded(texture));
    EXPECT_EQ(texture.width(), 48);
    EXPECT_FALSE(worker.TakeDecoded(texture));

    const JpegDecodeWorker::Stats s = worker.stats();
    EXPECT_EQ(s.submitted, 5u);
    EXPECT_EQ(s.replaced, 2u);
    EXPECT_EQ(s.decoded, 3u);
    EXPECT_EQ(s.superseded, 1u);
    EXPECT_EQ(s.taken, 2u);
}

TEST(JpegDecodeWorker, ImagesOverTheLimitsAreRefusedWithARateLimitedWarning) {
    engine::Clock clock(true);
    engine::Clock* previous = engine::Clock::current();
    engine::Clock::SetCurrent(&clock);
    LogCapture log;
    JpegDecodeWorker worker = MakeWorker(JpegLimits{64 * 64, 5});
    ASSERT_TRUE(worker.Start());
    auto refuse = [&](const std::vector<std::uint8_t>& image, std::uint64_t refusedBefore) {
        std::vector<std::uint8_t> jpeg = image;
        worker.Submit(jpeg);
        ASSERT_TRUE(WaitFor([&] { return worker.stats().refused == refusedBefore + 1; }));
        EXPECT_FALSE(worker.PollDecoded());
    };

    refuse(NoiseJpeg(65, 64), 0);  // one pixel row over the size
    ASSERT_EQ(log.Count(LogLevel::Warning), 1u);
    EXPECT_EQ(log.entries()[0].message,
              "[Test] Preview JPEG refused: image of 65 x 64 pixels is over the limit of 4096 pixels");

    // Within the interval refusals are held back, then told with their count.
    refuse(NoiseJpeg(32, 32, true), 1);  // 10 scans, 5 allowed
    refuse(NoiseJpeg(32, 32, true), 2);
    EXPECT_EQ(log.Count(LogLevel::Warning), 1u);
    clock.AdvanceRealtime(JpegDecodeWorker::kRefusalLogIntervalSeconds);
    EXPECT_FALSE(worker.PollDecoded());
    ASSERT_EQ(log.Count(LogLevel::Warning), 2u);
    EXPECT_EQ(log.entries()[1].message,
              "[Test] Preview JPEG refused: more than 5 scans in a progressive JPEG (1 more refused since the "
              "last report)");
    EXPECT_FALSE(worker.PollDecoded());
    EXPECT_EQ(log.Count(LogLevel::Warning), 2u);

    // An image within both limits still decodes.
    std::vector<std::uint8_t> fits = NoiseJpeg(64, 64);
    worker.Submit(fits);
    ASSERT_TRUE(PollUntilDecoded(worker));
    worker.Stop();
    engine::Clock::SetCurrent(previous);
}

TEST(JpegDecodeWorker, BrokenImagesAreCountedNotLoggedAndKeepTheTexture) {
    LogCapture log;
    JpegDecodeWorker worker = MakeWorker();
    ASSERT_TRUE(worker.Start());
    std::vector<std::uint8_t> truncated = NoiseJpeg(64, 64);
    truncated.resize(truncated.size() / 2);
    const std::vector<std::vector<std::uint8_t>> broken = {{}, {0xFF, 0xD8, 0x00, 0x01}, truncated};
    for (std::size_t i = 0; i < broken.size(); ++i) {
        std::vector<std::uint8_t> jpeg = broken[i];
        worker.Submit(jpeg);
        ASSERT_TRUE(WaitFor([&] { return worker.stats().failed == i + 1; })) << i;
    }
    Texture2D texture(2, 2, TextureFormat::RGB24);
    EXPECT_FALSE(worker.PollDecoded());
    EXPECT_FALSE(worker.TakeDecoded(texture));
    EXPECT_EQ(texture.width(), 2);
    EXPECT_TRUE(log.entries().empty());
}

TEST(JpegDecodeWorker, StoppingWithADecodeInFlightDropsItAndCanStartAgain) {
    JpegDecodeWorker worker = MakeWorker();
    const std::vector<std::uint8_t> slow = NoiseJpeg(2048, 1024);
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(worker.Start());
        std::vector<std::uint8_t> jpeg = slow;
        worker.Submit(jpeg);
        worker.Stop();  // the decode is cancelled (or had not begun): nothing is left to take
        EXPECT_FALSE(worker.running());
        EXPECT_FALSE(worker.PollDecoded());
        const JpegDecodeWorker::Stats s = worker.stats();
        EXPECT_EQ(s.dropped, static_cast<std::uint64_t>(run + 1));
        EXPECT_EQ(s.decoded, 0u);
    }
    // Started afresh, the next image decodes; the destructor stops a decode in flight too.
    ASSERT_TRUE(worker.Start());
    std::vector<std::uint8_t> small = NoiseJpeg(8, 8);
    worker.Submit(small);
    ASSERT_TRUE(PollUntilDecoded(worker));
    std::vector<std::uint8_t> jpeg = slow;
    worker.Submit(jpeg);
}

TEST(JpegDecodeWorker, AnImageIsDroppedWhenTheTextureCannotTakeIt) {
    LogCapture log;
    JpegDecodeWorker worker = MakeWorker();
    ASSERT_TRUE(worker.Start());
    Texture2D rgba(2, 2, TextureFormat::RGBA32);
    Texture2D destroyed(2, 2, TextureFormat::RGB24);
    destroyed.Destroy();
    for (Texture2D* target : {&rgba, &destroyed}) {
        std::vector<std::uint8_t> jpeg = NoiseJpeg(8, 8);
        worker.Submit(jpeg);
        ASSERT_TRUE(PollUntilDecoded(worker));
        EXPECT_FALSE(worker.TakeDecoded(*target));
        EXPECT_FALSE(worker.PollDecoded());
    }
    EXPECT_EQ(rgba.width(), 2);
    EXPECT_EQ(worker.stats().taken, 0u);
}

}  // namespace

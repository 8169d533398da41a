#pragma once
// The NDI sender calls this application uses, and the libraries behind them.
//
// The two records follow the layout of NDI's public C API (NDIlib_send_create_t and
// NDIlib_video_frame_v2_t, x86-64), declared here so no SDK header is needed to build. A Library is one
// of: the NDI runtime loaded with dlopen at first use (RuntimeLibrary), the PNG sink that stands in for
// it (SinkLibrary), or a test double.
//
// Holding contract of SendVideoAsyncV2: the library keeps reading the frame's buffer after the call
// returns, until the next SendVideoAsyncV2 on the same sender (a null frame only waits for that). The
// caller must not change or free the buffer before then, and must flush before SendDestroy.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ndi {

using SendInstance = void*;

struct SendCreateSettings {
    const char* p_ndi_name = nullptr;
    const char* p_groups = nullptr;  // null: the default groups
    bool clock_video = false;
    bool clock_audio = false;
};

inline constexpr std::uint32_t kFourCCRGBA = 0x41424752;  // 'R' 'G' 'B' 'A' little-endian
inline constexpr std::uint32_t kFourCCRGBX = 0x58424752;  // 'R' 'G' 'B' 'X'
inline constexpr std::int32_t kFrameFormatProgressive = 1;
inline constexpr std::int64_t kTimecodeSynthesize = INT64_MAX;  // the library makes the time code

struct VideoFrameV2 {
    std::int32_t xres = 0;
    std::int32_t yres = 0;
    std::uint32_t FourCC = kFourCCRGBA;
    std::int32_t frame_rate_N = 30;
    std::int32_t frame_rate_D = 1;
    float picture_aspect_ratio = 0.0f;  // 0: square pixels
    std::int32_t frame_format_type = kFrameFormatProgressive;
    std::int64_t timecode = kTimecodeSynthesize;
    std::uint8_t* p_data = nullptr;
    std::int32_t line_stride_in_bytes = 0;
    const char* p_metadata = nullptr;
    std::int64_t timestamp = 0;
};

static_assert(sizeof(SendCreateSettings) == 24);
static_assert(offsetof(SendCreateSettings, clock_video) == 16 && offsetof(SendCreateSettings, clock_audio) == 17);
static_assert(sizeof(VideoFrameV2) == 72);
static_assert(offsetof(VideoFrameV2, timecode) == 32);
static_assert(offsetof(VideoFrameV2, p_data) == 40);
static_assert(offsetof(VideoFrameV2, line_stride_in_bytes) == 48);
static_assert(offsetof(VideoFrameV2, p_metadata) == 56);
static_assert(offsetof(VideoFrameV2, timestamp) == 64);

class Library {
public:
    virtual ~Library() = default;
    // A sender, or null when it cannot be made (for the runtime: also when it cannot be loaded; see
    // lastError).
    virtual SendInstance SendCreate(const SendCreateSettings& settings) = 0;
    // Sends `frame` (kept as described above), or with null waits until the last frame is let go.
    virtual void SendVideoAsyncV2(SendInstance instance, const VideoFrameV2* frame) = 0;
    virtual void SendDestroy(SendInstance instance) = 0;
    // Why the last SendCreate gave null; empty when it did not.
    virtual std::string lastError() const { return {}; }
    // "NDI" for the runtime, "NDI(sink)" for the sink: what the status line shows.
    virtual std::string_view statusName() const { return "NDI"; }

    // The library senders use; by default the runtime with the standard file names. SetCurrent(null)
    // restores that default. Main thread only.
    static Library& Current();
    static void SetCurrent(std::shared_ptr<Library> library);
};

// The NDI runtime, loaded on first SendCreate by trying each file name with the system loader's search
// (dlopen), and its three symbols looked up by name. A missing library or symbol makes SendCreate give
// null, with lastError naming the files tried; a later SendCreate tries again.
class RuntimeLibrary final : public Library {
public:
    static std::vector<std::string> DefaultFileNames() { return {"libndi.so.6", "libndi.so.5"}; }
    explicit RuntimeLibrary(std::vector<std::string> fileNames = DefaultFileNames());
    ~RuntimeLibrary() override;

    SendInstance SendCreate(const SendCreateSettings& settings) override;
    void SendVideoAsyncV2(SendInstance instance, const VideoFrameV2* frame) override;
    void SendDestroy(SendInstance instance) override;
    std::string lastError() const override { return lastError_; }
    const std::vector<std::string>& fileNames() const { return fileNames_; }

private:
    bool Load();

    std::vector<std::string> fileNames_;
    void* handle_ = nullptr;
    void* (*create_)(const SendCreateSettings*) = nullptr;
    void (*sendAsync_)(void*, const VideoFrameV2*) = nullptr;
    void (*destroy_)(void*) = nullptr;
    std::string lastError_;
};

// Stands in for the runtime: every sent frame is copied, when the library lets go of it (the next send,
// flush or destroy), into a ring of the last kKeptFrames frames (allocated once per size). At destroy,
// and at Flush for senders still alive, the kept frames are written as
// <folder>/<start time>/frame_<n>.png, n counting sent frames from 1; a failed write is logged with its
// path. Rows of a sent frame run top to bottom, as NDI's.
class SinkLibrary final : public Library {
public:
    static constexpr int kKeptFrames = 8;
    explicit SinkLibrary(std::string folder);
    ~SinkLibrary() override;

    SendInstance SendCreate(const SendCreateSettings& settings) override;
    void SendVideoAsyncV2(SendInstance instance, const VideoFrameV2* frame) override;
    void SendDestroy(SendInstance instance) override;
    std::string_view statusName() const override { return "NDI(sink)"; }
    // Writes the kept frames of every live sender (at quit).
    void Flush();
    const std::string& folder() const { return folder_; }

    struct Sender;

private:
    std::string folder_;
    std::vector<std::unique_ptr<Sender>> senders_;
};

}  // namespace ndi

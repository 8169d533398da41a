#pragma once
// NDI video output: a hidden copy of the main camera draws the avatar into "NDI Output RT"; at the end
// of every frame the picture is flipped to NDI's top-to-bottom rows, read back asynchronously into one
// of four buffers and handed to the NDI library (ndi::Library::Current()) as an asynchronous send.
//
// NdiRawSender owns one native sender and the buffers; NdiVideoOutput is the scene component with the
// camera, the render texture, the pacing loop and the sender. The pure rules (source name, output size,
// machine name, configuration file text) are free functions below. Main thread only.
//
// Buffer cycle: Free -> Pending (read-back requested) -> Sent (held by the library until the next send)
// -> Free. At most one buffer is Sent, so at most three are Pending; a frame with no Free buffer is
// dropped, never waited for. The per-frame path allocates nothing once the buffers have their size.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/engine/coroutine.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/render/gpu_readback.hpp"
#include "platform/engine/render/render_texture.hpp"
#include "platform/ndi/ndi_library.hpp"

// The source name: trimmed, "Pelm" when blank.
std::string NdiSourceName(std::string_view name);

struct NdiSize {
    int width = 0, height = 0;
    bool operator==(const NdiSize&) const = default;
};
// Output size from the configured width and height (width <= 0: from the camera's pixel aspect): height
// below 9 becomes 8, else rounded down to a multiple of 8; width to the nearest multiple of 16, at least 16.
NdiSize NdiOutputSize(int width, int height, int cameraPixelWidth, int cameraPixelHeight);

// "<model token>-<4 id characters>": the model reduced to ASCII letters and digits with runs of other
// characters as one "-" (none leading or trailing), cut to 24, "Device" when empty; the identifier
// without "-", upper case, its first four characters, padded with "0" when shorter, "0000" when empty or
// "n/a".
std::string NdiMachineName(std::string_view model, std::string_view deviceIdentifier);
// {"ndi":{"machinename":"..."}} with backslashes and double quotes in the name escaped.
std::string NdiConfigJson(std::string_view machineName);

class NdiRawSender {
public:
    enum class BufferState : std::uint8_t { Free = 0, Pending = 1, Sent = 2 };
    static constexpr int BufferCount = 4;
    static constexpr std::int64_t TimecodeSynthesize = ndi::kTimecodeSynthesize;
    static constexpr const char* kCreateFailed = "NDIlib_send_create 失败（NDI 原生库未加载？）";

    // Null, with `error` set to kCreateFailed, when the library gives no sender.
    static std::unique_ptr<NdiRawSender> Create(ndi::Library& library, std::string_view name, int frameRate,
                                                bool keepAlpha, std::string& error);
    ~NdiRawSender();
    NdiRawSender(const NdiRawSender&) = delete;
    NdiRawSender& operator=(const NdiRawSender&) = delete;

    // Pacing and read-back of one frame of `frameDuration` seconds: sends at most one frame per interval
    // (1 / rate) with at most one interval of debt carried. `source` is scaled to width x height.
    void Capture(engine::RenderTexture* source, int width, int height, double frameDuration);
    // Once: waits for pending read-backs, flushes and destroys the sender, frees the buffers.
    void Dispose();

    const std::string& Name() const { return name_; }
    std::int64_t FramesSent() const { return framesSent_; }
    BufferState state(int index) const { return states_[index]; }
    int Count(BufferState s) const;

    // Writes the configuration file naming this machine for the NDI library, once per process, and sets
    // NDI_CONFIG_DIR to its folder: <data folder>/.ndi/ndi-config.v1.json. A blank name does nothing.
    // Errors are ignored.
    static void ConfigureMachineName(std::string_view name);
    static void ResetMachineNameForTests();

private:
    NdiRawSender(ndi::Library& library, ndi::SendInstance send, std::string name, int frameRate, bool keepAlpha);
    struct Slot {
        NdiRawSender* owner = nullptr;
        int index = 0;
    };
    static void OnReadbackThunk(void* user, const engine::GpuReadbackResult& result);
    void OnReadback(int index, const engine::GpuReadbackResult& result);

    ndi::Library& library_;
    ndi::SendInstance send_ = nullptr;
    std::string name_;
    bool keepAlpha_ = true;
    int frameRateN_ = 30, frameRateD_ = 1;
    double frameInterval_ = 1.0 / 30.0;
    double accumulator_ = 1.0 / 30.0;
    std::unique_ptr<engine::RenderTexture> flipped_;
    std::array<std::unique_ptr<std::uint8_t[]>, BufferCount> buffers_{};
    std::array<std::size_t, BufferCount> bufferSizes_{};
    std::array<BufferState, BufferCount> states_{};
    std::array<Slot, BufferCount> slots_{};
    bool disposed_ = false;
    std::int64_t framesSent_ = 0;
};

class NdiVideoOutput : public engine::Component {
public:
    static constexpr int HiddenLayer = 29;
    static constexpr float SupersampleFactor = 1.0f;
    static constexpr const char* DefaultSourceName = "Pelm";

    engine::Ref<engine::Camera> sourceCamera;  // null: the main camera
    int outputWidth = 1920, outputHeight = 1080;
    int mobileOutputWidth = 1280, mobileOutputHeight = 720;
    int outputFrameRate = 30;
    bool keepAlpha = true;

    ~NdiVideoOutput() override;

    // Starts (or restarts) the stream under the trimmed name; false, logged, when there is no camera, no
    // renderer or no NDI sender.
    virtual bool StartStreaming(std::string_view sourceName);
    virtual void StopStreaming();
    virtual void SetPaused(bool paused);

    bool IsStreaming() const { return sender_ != nullptr; }
    bool IsPaused() const { return paused_; }
    const std::string& SourceName() const { return sourceName_; }
    int streamWidth() const { return width_; }
    int streamHeight() const { return height_; }
    engine::Camera* ndiCamera() const { return ndiCamera_.get(); }
    const std::shared_ptr<engine::RenderTexture>& renderTexture() const { return rt_; }
    NdiRawSender* sender() const { return sender_.get(); }

    // Mobile only: names this machine for NDI from the build's model (the engine's device model when blank
    // or unreadable) and the device identifier. Call at process start, before any thread.
    static void ConfigureNdiMachineName();

    void LateUpdate() override;
    void OnDisable() override { StopStreaming(); }
    void OnDestroy() override { StopStreaming(); }

private:
    engine::Camera* ResolveSourceCamera() const;
    void SyncCamera(engine::Camera& source);
    void CheckRenderTexture(engine::Camera& source);
    engine::Routine CaptureLoop();

    std::string sourceName_ = DefaultSourceName;
    bool paused_ = false;
    int width_ = 0, height_ = 0;
    std::unique_ptr<NdiRawSender> sender_;
    engine::Ref<engine::Camera> ndiCamera_;
    std::shared_ptr<engine::RenderTexture> rt_;
    engine::RoutineHandle captureLoop_{};
    bool looping_ = false;
};

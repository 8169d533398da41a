/*
 * Streams the avatar as an NDI source: a child camera draws into a texture, the texture is read
 * back from the GPU, and the bytes go to the NDI library. StartStreaming builds camera, texture
 * and sender in that order; CaptureLoop then calls Capture at each end of frame, and the
 * read-back's completion reaches OnReadback, which sends. The two sides meet in states_, which
 * says who may touch each buffer. LateUpdate keeps the camera and the texture in step with the
 * source camera. StopStreaming stops the loop first, then the sender, then the camera and the
 * texture.
 */
#include "output/ndi_video_output.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/android/build.hpp"
#include "platform/android/java.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/debug.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/render/graphics.hpp"
#include "platform/engine/render/render.hpp"
#include "platform/engine/time.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"

namespace {

// Space, tab, line feed, vertical tab, form feed and carriage return, without a locale, so bytes
// of multi-byte UTF-8 characters are kept.
bool IsBlankChar(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlankChar(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && IsBlankChar(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void TrimTrailingDashes(std::string& s) {
    while (!s.empty() && s.back() == '-') s.pop_back();
}

bool& MachineNameConfigured() {
    static bool configured = false;
    return configured;
}

}  // namespace

std::string NdiSourceName(std::string_view name) {
    const std::string_view t = Trim(name);
    return t.empty() ? std::string(NdiVideoOutput::DefaultSourceName) : std::string(t);
}

NdiSize NdiOutputSize(int width, int height, int cameraPixelWidth, int cameraPixelHeight) {
    int h = height < 9 ? 8 : height - height % 8;
    int w = width;
    if (w <= 0) {
        // The floor of 1 avoids a division by zero. A height of 720 and a camera of 2400 x 1080
        // give 1600.
        const double cw = std::max(cameraPixelWidth, 1), ch = std::max(cameraPixelHeight, 1);
        w = static_cast<int>(std::nearbyint(h * cw / ch));  // half to even in the default rounding mode
    }
    // Adding half a step before the division rounds to the nearest: 1366 gives 1360, 1368 gives
    // 1376.
    w = std::max((w + 8) / 16 * 16, 16);
    return {w, h};
}

std::string NdiMachineName(std::string_view model, std::string_view deviceIdentifier) {
    std::string token;
    // A dash is written when the next letter or digit arrives, so none leads or trails: "Foo (5G)"
    // gives "Foo-5G".
    bool gap = false;
    for (char c : model) {
        if (IsAsciiAlnum(c)) {
            if (gap && !token.empty()) token += '-';
            gap = false;
            token += c;
        } else {
            gap = true;
        }
    }
    // The cut can leave a dash at the end, hence the trim after it.
    if (token.size() > 24) token.resize(24);
    TrimTrailingDashes(token);
    if (token.empty()) token = "Device";

    std::string id;
    if (deviceIdentifier != "n/a")
        for (char c : deviceIdentifier)
            if (c != '-' && id.size() < 4) id += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A short identifier is padded so the name is still well formed.
    id.resize(4, '0');
    return token + "-" + id;
}

std::string NdiConfigJson(std::string_view machineName) {
    std::string json = R"({"ndi":{"machinename":")";
    for (char c : machineName) {
        if (c == '"' || c == '\\') json += '\\';
        json += c;
    }
    json += "\"}}";
    return json;
}

// ---- NdiRawSender ----

std::unique_ptr<NdiRawSender> NdiRawSender::Create(ndi::Library& library, std::string_view name, int frameRate,
                                                   bool keepAlpha, std::string& error) {
    const std::string n(name);
    ndi::SendCreateSettings settings;
    settings.p_ndi_name = n.c_str();
    ndi::SendInstance send = library.SendCreate(settings);
    if (!send) {
        error = kCreateFailed;
        return nullptr;
    }
    return std::unique_ptr<NdiRawSender>(new NdiRawSender(library, send, n, frameRate, keepAlpha));
}

NdiRawSender::NdiRawSender(ndi::Library& library, ndi::SendInstance send, std::string name, int frameRate,
                           bool keepAlpha)
    : library_(library), send_(send), name_(std::move(name)), keepAlpha_(keepAlpha) {
    // A rate of 0 or less becomes 1 and keeps the interval finite.
    frameRateN_ = std::max(frameRate, 1);
    frameRateD_ = 1;
    frameInterval_ = 1.0 / frameRateN_;
    accumulator_ = frameInterval_;  // the first frame sends at once
    // Each request carries a pointer to its slot, so the sender must stay at one address while
    // requests run; copying is deleted.
    for (int i = 0; i < BufferCount; ++i) slots_[i] = {this, i};
    states_.fill(BufferState::Free);
}

NdiRawSender::~NdiRawSender() { Dispose(); }

int NdiRawSender::Count(BufferState s) const {
    int n = 0;
    for (BufferState b : states_) n += b == s;
    return n;
}

void NdiRawSender::Capture(engine::RenderTexture* source, int width, int height, double frameDuration) {
    if (disposed_ || !source || width <= 0 || height <= 0) return;
    // At rate 10 with frames of 0.04 s the sum starts at 0.1: the first call reaches 0.14 and
    // sends, leaving 0.04; the second reaches 0.08 and waits; the third reaches 0.12 and sends.
    accumulator_ += frameDuration;
    if (accumulator_ < frameInterval_) return;
    // At most one interval of debt: a long stall gives at most one extra send.
    accumulator_ = std::min(accumulator_ - frameInterval_, frameInterval_);

    // The interval is already spent here, so a frame dropped for want of a buffer does not get its
    // turn back.
    int index = -1;
    for (int i = 0; i < BufferCount; ++i)
        if (states_[i] == BufferState::Free) {
            index = i;
            break;
        }
    if (index < 0) return;  // dropped: the library and the read-backs hold every buffer

    if (!flipped_ || flipped_->width() != width || flipped_->height() != height) {
        if (flipped_) flipped_->Release();
        flipped_ = std::make_unique<engine::RenderTexture>(width, height, 0);
        flipped_->name = "NDI Flip RT";
        flipped_->filterMode = engine::FilterMode::Bilinear;
    }
    // Scale -1 and offset 1 map v to 1 - v, which turns the rows over; the blit also scales to the
    // output size. On failure the buffer is still Free.
    if (!engine::Graphics::Blit(*source, *flipped_, engine::Vector2(1.0f, -1.0f), engine::Vector2(0.0f, 1.0f))) return;

    const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
    // Replacing the memory is allowed because the slot is Free: neither a read-back nor the
    // library holds it.
    if (!buffers_[index] || bufferSizes_[index] != bytes) {
        // Persistent and uninitialised: the read-back overwrites every byte.
        buffers_[index].reset(new std::uint8_t[bytes]);
        bufferSizes_[index] = bytes;
    }
    // Marked before the request, so a completion arriving during the call would not have its state
    // overwritten.
    states_[index] = BufferState::Pending;
    if (!engine::GpuReadback::Request(*flipped_, 0, engine::TextureFormat::RGBA32,
                                      std::span<std::uint8_t>(buffers_[index].get(), bytes), &OnReadbackThunk,
                                      &slots_[index]))
        states_[index] = BufferState::Free;
}

void NdiRawSender::OnReadbackThunk(void* user, const engine::GpuReadbackResult& result) {
    auto* slot = static_cast<Slot*>(user);
    slot->owner->OnReadback(slot->index, result);
}

void NdiRawSender::OnReadback(int index, const engine::GpuReadbackResult& result) {
    if (disposed_) return;
    if (result.hasError || !send_) {
        states_[index] = BufferState::Free;
        return;
    }
    ndi::VideoFrameV2 frame;
    // Size and stride come from the read-back, not from the current output size, which may have
    // changed since the request.
    frame.xres = result.width;
    frame.yres = result.height;
    frame.FourCC = keepAlpha_ ? ndi::kFourCCRGBA : ndi::kFourCCRGBX;
    frame.frame_rate_N = frameRateN_;
    frame.frame_rate_D = frameRateD_;
    frame.picture_aspect_ratio = 0.0f;
    frame.frame_format_type = ndi::kFrameFormatProgressive;
    frame.timecode = TimecodeSynthesize;
    frame.p_data = buffers_[index].get();
    frame.line_stride_in_bytes = result.width * 4;
    frame.p_metadata = nullptr;
    frame.timestamp = 0;
    // The library may read p_data after this call returns, so the buffer must stay untouched until
    // a later send replaces it.
    library_.SendVideoAsyncV2(send_, &frame);
    ++framesSent_;
    // The library has let go of the frame it held before this send.
    for (BufferState& s : states_)
        if (s == BufferState::Sent) s = BufferState::Free;
    // Marked after the loop, which would otherwise free the buffer just handed over.
    states_[index] = BufferState::Sent;
}

void NdiRawSender::Dispose() {
    if (disposed_) return;
    // Set before the wait, so completions return without starting another send.
    disposed_ = true;
    // Completions of our requests run now and see disposed_; the buffers stay valid until they have.
    engine::GpuReadback::WaitAllRequests();
    if (send_) {
        // An asynchronous send of null is a flush: it returns once the library has let go of the
        // last frame, which must happen before the buffers below are freed.
        library_.SendVideoAsyncV2(send_, nullptr);
        library_.SendDestroy(send_);
        send_ = nullptr;
    }
    for (int i = 0; i < BufferCount; ++i) {
        buffers_[i].reset();
        bufferSizes_[i] = 0;
        states_[i] = BufferState::Free;
    }
    if (flipped_) flipped_->Release();
    flipped_.reset();
}

void NdiRawSender::ConfigureMachineName(std::string_view name) {
    const std::string_view trimmed = Trim(name);
    // A blank name leaves the flag alone, so a later call with a real name still works.
    if (MachineNameConfigured() || trimmed.empty()) return;
    // Set before the writing, so a failed attempt is not repeated.
    MachineNameConfigured() = true;
    try {
        // Under the application's data folder, never HOME: on a desktop HOME holds the user's own NDI
        // configuration (groups, discovery server), which this one-member file would replace.
        const std::filesystem::path dir = std::filesystem::path(engine::Application::persistentDataPath()) / ".ndi";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return;
        const std::string json = NdiConfigJson(trimmed);
        std::ofstream out(dir / "ndi-config.v1.json", std::ios::binary | std::ios::trunc);
        out.write(json.data(), static_cast<std::streamsize>(json.size()));
        out.close();
        // Checked after close, which flushes; the variable is set just when the whole file went
        // out.
        if (!out) return;
        ::setenv("NDI_CONFIG_DIR", dir.c_str(), 1);
    } catch (const std::exception&) {
    }
}

void NdiRawSender::ResetMachineNameForTests() { MachineNameConfigured() = false; }

// ---- NdiVideoOutput ----

NdiVideoOutput::~NdiVideoOutput() {
    if (sender_) sender_->Dispose();
}

void NdiVideoOutput::ConfigureNdiMachineName() {
    if (!engine::Application::isMobilePlatform()) return;
    std::string model;
    try {
        model = android::Build::MODEL();
    } catch (const std::exception&) {
        model.clear();
    }
    if (Trim(model).empty()) model = engine::SystemInfo::deviceModel();
    NdiRawSender::ConfigureMachineName(NdiMachineName(model, engine::SystemInfo::deviceUniqueIdentifier()));
}

engine::Camera* NdiVideoOutput::ResolveSourceCamera() const {
    if (engine::Camera* c = sourceCamera.get()) return c;
    if (engine::Camera* c = engine::Camera::main()) return c;
    if (engine::GameObject* go = engine::GameObject::Find("Main Camera")) return go->GetComponent<engine::Camera>();
    return nullptr;
}

void NdiVideoOutput::SyncCamera(engine::Camera& source) {
    engine::Camera& cam = *ndiCamera_;
    // Runs first, as it overwrites settings that the lines below then change for the hidden
    // camera.
    cam.CopyFrom(source);
    cam.SetTargetTexture(rt_);
    cam.ResetAspect();
    cam.SetDepth(source.depth() - 1.0f);
    cam.gameObject()->SetTag("Untagged");
    // Clears bit 29, so objects on HiddenLayer stay out of the stream even when the source camera
    // shows them.
    cam.SetCullingMask(source.cullingMask() & ~(1u << HiddenLayer));
    engine::Transform* t = cam.transform();
    // Relative to the parent, which is the source camera at the start of the stream: zero puts
    // this one in the same place.
    t->SetLocalPosition(engine::Vector3::zero());
    t->SetLocalRotation(engine::Quaternion::Euler(0.0f, 0.0f, Tolvane::NativeHolisticSceneAdapter::PresentationRollDegrees));
    const float baseFov = Tolvane::NativeHolisticSceneAdapter::PresentationBaseFov;
    if (baseFov > 0.0f) cam.SetFieldOfView(baseFov);
    cam.pipelineData().renderType = engine::CameraRenderType::Base;
}

void NdiVideoOutput::CheckRenderTexture(engine::Camera& source) {
    const bool mobile = engine::Application::isMobilePlatform();
    const NdiSize size = NdiOutputSize(mobile ? mobileOutputWidth : outputWidth, mobile ? mobileOutputHeight : outputHeight,
                                       source.pixelWidth(), source.pixelHeight());
    width_ = size.width;
    height_ = size.height;
    const int rw = static_cast<int>(std::nearbyint(size.width * SupersampleFactor));
    const int rh = static_cast<int>(std::nearbyint(size.height * SupersampleFactor));
    if (rt_ && rt_->width() == rw && rt_->height() == rh) return;
    if (rt_) rt_->Release();
    rt_ = std::make_shared<engine::RenderTexture>(rw, rh, 24);
    rt_->name = "NDI Output RT";
    rt_->filterMode = engine::FilterMode::Bilinear;
    // The camera would otherwise keep the released texture.
    if (ndiCamera_) ndiCamera_->SetTargetTexture(rt_);
}

bool NdiVideoOutput::StartStreaming(std::string_view name) {
    sourceName_ = NdiSourceName(name);
    engine::Camera* source = ResolveSourceCamera();
    // Checked before StopStreaming, so a restart without a camera leaves the running stream alone.
    if (!source) return false;
    StopStreaming();

    int rate = outputFrameRate;
    const int target = engine::Application::targetFrameRate();
    // A target of 0 or less sets no limit; 24 lowers a rate of 30 to 24.
    if (target > 0) rate = std::min(rate, target);

    if (!ndiCamera_) {
        engine::GameObject* go = engine::GameObject::Create("NDI Camera");
        go->transform()->SetParent(source->transform(), false);
        ndiCamera_ = go->AddComponent<engine::Camera>();
        // Off until it has a texture, so it does not draw to the screen meanwhile.
        ndiCamera_->SetEnabled(false);
    }
    // The texture must exist before SyncCamera hands it to the camera.
    CheckRenderTexture(*source);
    SyncCamera(*source);
    ndiCamera_->SetEnabled(!paused_);

    const auto fail = [&](const std::string& message) {
        engine::Log::Warning("[NDI] start failed: " + message, this);
        if (ndiCamera_) ndiCamera_->SetEnabled(false);
        return false;
    };
    std::string reason;
    if (!engine::Render::Available(&reason)) return fail(reason);

    ConfigureNdiMachineName();
    if (engine::Application::platform() == engine::RuntimePlatform::Android) {
        try {
            if (!android::NativeHolisticTracker::acquireMulticastLock(android::CurrentActivity()) &&
                engine::Debug::isDebugBuild())
                engine::Log::Warning("[NDI] multicast lock not held; OBS may not discover this source", this);
        } catch (const std::exception& e) {
            if (engine::Debug::isDebugBuild()) engine::Log::Error(std::string("[NDI] multicast lock failed: ") + e.what(), this);
        }
    }
    ndi::Library& library = ndi::Library::Current();
    std::string error;
    sender_ = NdiRawSender::Create(library, sourceName_, rate, keepAlpha, error);
    if (!sender_) {
        fail(error);
        const std::string why = library.lastError();
        engine::Log::Warning("[NDI] " + (why.empty() ? std::string("no NDI sender") : why) +
                                 "; run with --ndi-sink DIR to write the frames as PNG files instead",
                             this);
        return false;
    }

    looping_ = true;
    captureLoop_ = StartCoroutine(CaptureLoop());
    if (engine::Debug::isDebugBuild()) {
        char line[512];
        std::snprintf(line, sizeof line, "[NDI] streaming \"%s\" %dx%d@%d (render %dx%d)", sourceName_.c_str(), width_,
                      height_, rate, rt_->width(), rt_->height());
        engine::Log::Info(line, this);
    }
    return true;
}

// Waits for the end of the frame so the cameras have drawn. paused_ is not looked at: during a
// pause the camera is off and the last picture goes on being sent.
engine::Routine NdiVideoOutput::CaptureLoop() {
    for (;;) {
        co_await engine::WaitForEndOfFrame{};
        if (sender_ && rt_)
            sender_->Capture(rt_.get(), width_, height_, static_cast<double>(engine::Time::unscaledDeltaTime()));
    }
}

void NdiVideoOutput::StopStreaming() {
    // The loop stops first so no new capture begins; the sender then waits for its read-backs
    // before the camera and the texture go. A second call finds nothing left to do.
    if (looping_) {
        StopCoroutine(captureLoop_);
        looping_ = false;
    }
    if (sender_) {
        sender_->Dispose();
        sender_.reset();
    }
    if (engine::Camera* cam = ndiCamera_.get()) engine::Object::Destroy(cam->gameObject());
    ndiCamera_.reset();
    if (rt_) rt_->Release();
    rt_.reset();
}

void NdiVideoOutput::SetPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    // Without a sender the camera stays off, and paused_ is kept for the next start.
    if (engine::Camera* cam = ndiCamera_.get()) cam->SetEnabled(sender_ != nullptr && !paused_);
}

void NdiVideoOutput::LateUpdate() {
    if (!sender_ || !ndiCamera_) return;
    engine::Camera* source = ResolveSourceCamera();
    if (!source || source == ndiCamera_.get()) return;
    // The reverse of the order at the start: rt_ exists, and CheckRenderTexture points the camera
    // at a new one if the size changed.
    SyncCamera(*source);
    CheckRenderTexture(*source);
}

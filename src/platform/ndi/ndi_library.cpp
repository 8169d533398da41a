/*
 * Hands video frames to an NDI sender, either through the runtime bound with dlopen and dlsym or
 * through a sink that saves the newest frames as PNG files. One process-wide slot holds the
 * library in use and is filled on first request. In the sink a sent frame is just a borrowed
 * record until the next send, a flush or the destroy copies its pixels into a ring; encoding and
 * disk work wait until the ring is written. The caller's buffer must stay readable and unchanged
 * until then.
 */
#include "platform/ndi/ndi_library.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/engine/image_conversion.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/texture.hpp"

namespace ndi {

namespace {

std::shared_ptr<Library>& CurrentSlot() {
    static std::shared_ptr<Library> library;
    return library;
}

}  // namespace

// Don't keep the reference across SetCurrent: the slot may be the last owner, and replacing its
// pointer then destroys the library.
Library& Library::Current() {
    auto& slot = CurrentSlot();
    if (!slot) slot = std::make_shared<RuntimeLibrary>();
    return *slot;
}

void Library::SetCurrent(std::shared_ptr<Library> library) { CurrentSlot() = std::move(library); }

// ---- runtime ----

RuntimeLibrary::RuntimeLibrary(std::vector<std::string> fileNames) : fileNames_(std::move(fileNames)) {}

// The runtime stays loaded: its threads may outlive a sender, and unloading it under them would crash.
RuntimeLibrary::~RuntimeLibrary() = default;

bool RuntimeLibrary::Load() {
    if (create_ && sendAsync_ && destroy_) return true;
    std::string tried;
    for (const std::string& name : fileNames_) {
        if (!tried.empty()) tried += ", ";
        tried += name;
        // RTLD_NOW makes unresolved references fail here, where the next name can still be tried,
        // and not at a later call.
        if (!handle_) handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_) break;
    }
    if (!handle_) {
        lastError_ = "no NDI runtime found (tried " + tried + ")";
        return false;
    }
    create_ = reinterpret_cast<decltype(create_)>(::dlsym(handle_, "NDIlib_send_create"));
    sendAsync_ = reinterpret_cast<decltype(sendAsync_)>(::dlsym(handle_, "NDIlib_send_send_video_async_v2"));
    destroy_ = reinterpret_cast<decltype(destroy_)>(::dlsym(handle_, "NDIlib_send_destroy"));
    if (!create_ || !sendAsync_ || !destroy_) {
        // A partial binding is undone, so the early return above and the null checks in the send
        // calls see all three pointers or none. The handle is kept, and a later attempt repeats
        // just the symbol lookup.
        lastError_ = "the NDI runtime (tried " + tried + ") lacks a sender symbol";
        create_ = nullptr;
        sendAsync_ = nullptr;
        destroy_ = nullptr;
        return false;
    }
    return true;
}

SendInstance RuntimeLibrary::SendCreate(const SendCreateSettings& settings) {
    // Cleared first, so a message from an earlier attempt does not outlive a successful one.
    lastError_.clear();
    if (!Load()) return nullptr;
    SendInstance instance = create_(&settings);
    if (!instance) lastError_ = "NDIlib_send_create returned no sender";
    return instance;
}

void RuntimeLibrary::SendVideoAsyncV2(SendInstance instance, const VideoFrameV2* frame) {
    if (sendAsync_ && instance) sendAsync_(instance, frame);
}

void RuntimeLibrary::SendDestroy(SendInstance instance) {
    if (destroy_ && instance) destroy_(instance);
}

// ---- sink ----

struct SinkLibrary::Sender {
    struct Kept {
        std::vector<std::uint8_t> pixels;  // rows top to bottom, width x 4 bytes each
        int width = 0, height = 0;
        std::int64_t number = 0;  // 1-based count of the sent frame
    };
    std::string directory;
    Kept ring[kKeptFrames];
    // A copy of the caller's record; p_data still points into the caller's memory and may be read
    // only while holding is true.
    VideoFrameV2 held{};
    bool holding = false;
    std::int64_t framesSent = 0;

    // The library lets go of the held frame: copy it into the ring. Reuses the slot's storage when the
    // size is unchanged.
    void Release() {
        if (!holding) return;
        holding = false;
        // A frame without size or pixels is dropped but keeps its number, so file numbers can have
        // gaps.
        if (held.xres <= 0 || held.yres <= 0 || !held.p_data) return;
        // framesSent still counts the held frame here, because a send raises it after Release.
        // Frame 1 goes to slot 0, frame 8 to slot 7, and frame 9 overwrites slot 0.
        Kept& k = ring[(framesSent - 1) % kKeptFrames];
        const std::size_t row = static_cast<std::size_t>(held.xres) * 4;
        k.pixels.resize(row * static_cast<std::size_t>(held.yres));
        // Goes row by row because the source stride may exceed the row: with width 2 and stride
        // 12, 8 bytes are taken at offsets 0, 12 and so on.
        for (int y = 0; y < held.yres; ++y)
            std::memcpy(k.pixels.data() + row * y, held.p_data + static_cast<std::size_t>(held.line_stride_in_bytes) * y,
                        row);
        k.width = held.xres;
        k.height = held.yres;
        k.number = framesSent;
    }

    void Write() {
        Release();
        // With an error code, create_directories reports failure without throwing; a folder that
        // could not be made shows up below as a file that does not open.
        std::error_code ec;
        std::filesystem::create_directories(directory, ec);
        for (Kept& k : ring) {
            // Zero marks a slot never filled or already written, so a Flush followed by a destroy
            // does not write a frame twice.
            if (k.number == 0) continue;
            const std::string path = directory + "/frame_" + std::to_string(k.number) + ".png";
            engine::Texture2D texture(k.width, k.height, engine::TextureFormat::RGBA32);
            auto raw = texture.GetRawTextureData();
            const std::size_t row = static_cast<std::size_t>(k.width) * 4;
            // The texture's rows run bottom to top.
            for (int y = 0; y < k.height; ++y)
                std::memcpy(raw.data() + row * (k.height - 1 - y), k.pixels.data() + row * y, row);
            const std::vector<std::uint8_t> png = engine::ImageConversion::EncodeToPNG(texture);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (!png.empty() && out) out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
            if (png.empty() || !out) engine::Log::Error("[NDI] sink could not write " + path);
            k.number = 0;
        }
    }
};

SinkLibrary::SinkLibrary(std::string folder) : folder_(std::move(folder)) {}

SinkLibrary::~SinkLibrary() { Flush(); }

SendInstance SinkLibrary::SendCreate(const SendCreateSettings&) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    // The folder is not created until Write, so the loop below checks the names of live senders as
    // well as the disk. The first clash gets the suffix "-2", the next "-3".
    std::string directory = folder_ + "/" + stamp;
    // A second sender in the same second gets its own folder.
    for (int n = 2; std::any_of(senders_.begin(), senders_.end(), [&](const auto& s) { return s->directory == directory; }) ||
                    std::filesystem::exists(directory);
         ++n)
        directory = folder_ + "/" + stamp + "-" + std::to_string(n);
    auto sender = std::make_unique<Sender>();
    sender->directory = std::move(directory);
    senders_.push_back(std::move(sender));
    // The handle is the address of a separately allocated Sender, so it stays valid when the
    // vector grows.
    return senders_.back().get();
}

void SinkLibrary::SendVideoAsyncV2(SendInstance instance, const VideoFrameV2* frame) {
    auto* s = static_cast<Sender*>(instance);
    if (!s) return;
    // Must run before the new record replaces the old one, whose buffer is still readable at this
    // point. With a null frame this is all that happens, which makes the call a flush.
    s->Release();
    if (!frame) return;
    s->held = *frame;
    s->holding = true;
    ++s->framesSent;
}

void SinkLibrary::SendDestroy(SendInstance instance) {
    // Compares addresses without dereferencing, so null or a handle that is not in the list is
    // ignored.
    auto it = std::find_if(senders_.begin(), senders_.end(), [&](const auto& s) { return s.get() == instance; });
    if (it == senders_.end()) return;
    (*it)->Write();
    senders_.erase(it);
}

void SinkLibrary::Flush() {
    for (auto& s : senders_) s->Write();
}

}  // namespace ndi

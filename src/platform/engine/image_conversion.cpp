#include "platform/engine/image_conversion.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "platform/engine/log.hpp"

namespace engine {
namespace {

// libjpeg reports a fatal error through error_exit, which must not return; the default one calls
// exit(). Ours records the message and jumps back to the setjmp of the stage that made the call. The
// stage functions below hold only trivially destructible locals, so the jump skips no destructor, and
// the libjpeg object itself lives in the caller's frame, which the jump never leaves.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool overLimit;  // the failure was a decode limit, not bad data
};

[[noreturn]] void Abort(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    Abort(cinfo);
}

// Warnings (level -1) about damaged data are failures here: libjpeg would otherwise pad a truncated or
// corrupt image with grey and report success. Warnings that leave the pixels intact are ignored, as are
// trace messages.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC) return;
    ErrorExit(cinfo);
}

void OutputMessage(j_common_ptr) {}

void InstallErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
    err.message[0] = '\0';
    err.overLimit = false;
}

void Fail(j_common_ptr cinfo, const char* message) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "%s", message);
    Abort(cinfo);
}

// libjpeg calls the monitor at least once per row of blocks while reading scans and once per output
// row: often enough to bound the work of a progressive image with a huge number of scans, and to notice a
// cancellation.
struct Progress {
    jpeg_progress_mgr pub;
    int maxScans;
    const std::atomic<bool>* cancel;
};

void ProgressMonitor(j_common_ptr cinfo) {
    const auto* progress = reinterpret_cast<const Progress*>(cinfo->progress);
    if (progress->cancel != nullptr && progress->cancel->load(std::memory_order_relaxed))
        Fail(cinfo, "decode cancelled");
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > progress->maxScans) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->overLimit = true;
        char message[JMSG_LENGTH_MAX];
        std::snprintf(message, sizeof message, "more than %d scans in a progressive JPEG", progress->maxScans);
        Fail(cinfo, message);
    }
}

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    Progress progress{};
    bool created = false;

    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Stages: each returns false after a libjpeg failure (the reason in d.err.message).
bool ReadHeader(Decoder& d, const std::uint8_t* data, std::size_t size, int maxScans,
                const std::atomic<bool>* cancel) {
    InstallErrorManager(d.err);
    d.cinfo.err = &d.err.pub;
    if (setjmp(d.err.jump)) return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.progress.pub.progress_monitor = ProgressMonitor;
    d.progress.maxScans = maxScans;
    d.progress.cancel = cancel;
    d.cinfo.progress = &d.progress.pub;
    jpeg_mem_src(&d.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

bool DecodeRows(Decoder& d, J_COLOR_SPACE outSpace, std::uint8_t* pixels, std::size_t stride) {
    if (setjmp(d.err.jump)) return false;
    d.cinfo.out_color_space = outSpace;
    d.cinfo.scale_num = 1;
    d.cinfo.scale_denom = 1;
    jpeg_start_decompress(&d.cinfo);
    if (d.cinfo.output_width != d.cinfo.image_width || d.cinfo.output_height != d.cinfo.image_height ||
        static_cast<std::size_t>(d.cinfo.output_width) * static_cast<std::size_t>(d.cinfo.output_components) != stride) {
        Fail(reinterpret_cast<j_common_ptr>(&d.cinfo), "unexpected output layout");
    }
    const JDIMENSION height = d.cinfo.output_height;
    while (d.cinfo.output_scanline < height) {
        // Bottom-up storage: the image's top row goes last.
        JSAMPROW row = pixels + static_cast<std::size_t>(height - 1 - d.cinfo.output_scanline) * stride;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

struct Encoder {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    bool created = false;

    ~Encoder() {
        if (created) jpeg_destroy_compress(&cinfo);
        std::free(out);  // jpeg_mem_dest allocates with malloc and leaves the buffer to us
    }
};

bool Compress(Encoder& e, const std::uint8_t* pixels, int width, int height, int bpp, int quality) {
    InstallErrorManager(e.err);
    e.cinfo.err = &e.err.pub;
    if (setjmp(e.err.jump)) return false;
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_mem_dest(&e.cinfo, &e.out, &e.outSize);
    e.cinfo.image_width = static_cast<JDIMENSION>(width);
    e.cinfo.image_height = static_cast<JDIMENSION>(height);
    e.cinfo.input_components = bpp;
    e.cinfo.in_color_space = bpp == 4 ? JCS_EXT_RGBA : JCS_RGB;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, quality, TRUE);
    jpeg_start_compress(&e.cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp);
    while (e.cinfo.next_scanline < e.cinfo.image_height) {
        // The file runs top to bottom; the texture's last row is the image's top.
        const std::size_t y = static_cast<std::size_t>(height) - 1 - e.cinfo.next_scanline;
        JSAMPROW row = const_cast<JSAMPROW>(pixels + y * stride);
        jpeg_write_scanlines(&e.cinfo, &row, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    return true;
}

// Decoded pixels wait here until the whole image decoded, so a failure never touches the texture.
// Reused across calls (textures are main-thread only); it keeps the capacity of the largest image.
std::vector<std::uint8_t>& Scratch() {
    static std::vector<std::uint8_t> scratch;
    return scratch;
}

}  // namespace

bool ImageConversion::LoadImage(Texture2D& texture, std::span<const std::uint8_t> jpeg, std::int64_t maxPixels) {
    std::string error;
    return LoadImage(texture, jpeg, maxPixels, error);
}

bool ImageConversion::LoadImage(Texture2D& texture, std::span<const std::uint8_t> jpeg, std::int64_t maxPixels,
                                std::string& error) {
    error.clear();
    if (texture.destroyed()) {
        error = "texture was destroyed";
        return false;
    }
    if (!texture.isReadable()) {
        error = "texture is no longer readable";
        return false;
    }
    const int bpp = BytesPerPixel(texture.format());
    if (bpp != 3 && bpp != 4) {
        error = "unsupported texture format";
        return false;
    }
    std::vector<std::uint8_t>& scratch = Scratch();
    int width = 0, height = 0;
    if (DecodeJpeg(jpeg, texture.format(), JpegLimits{maxPixels, kMaxScans}, scratch, width, height, error) !=
        JpegDecodeStatus::Decoded)
        return false;
    if (!texture.Reinitialize(width, height)) {
        error = "texture could not take the image's size";
        return false;
    }
    const std::span<std::uint8_t> pixels = texture.GetRawTextureData();
    std::copy_n(scratch.data(), std::min(scratch.size(), pixels.size()), pixels.data());
    texture.Apply(true, false);
    return true;
}

JpegDecodeStatus ImageConversion::DecodeJpeg(std::span<const std::uint8_t> jpeg, TextureFormat format,
                                             const JpegLimits& limits, std::vector<std::uint8_t>& pixels, int& width,
                                             int& height, std::string& error, const std::atomic<bool>* cancel) {
    error.clear();
    const int bpp = BytesPerPixel(format);
    if (bpp != 3 && bpp != 4) {
        error = "unsupported texture format";
        return JpegDecodeStatus::Failed;
    }
    if (jpeg.empty()) {
        error = "no data";
        return JpegDecodeStatus::Failed;
    }

    Decoder d;
    if (!ReadHeader(d, jpeg.data(), jpeg.size(), limits.maxScans, cancel)) {
        error = d.err.message;
        return JpegDecodeStatus::Failed;
    }
    const std::int64_t w = d.cinfo.image_width;
    const std::int64_t h = d.cinfo.image_height;
    if (w < 1 || h < 1 || w > Texture::kMaxSize || h > Texture::kMaxSize || w * h > limits.maxPixels) {
        error = "image of " + std::to_string(w) + " x " + std::to_string(h) + " pixels is over the limit of " +
                std::to_string(limits.maxPixels) + " pixels";
        return JpegDecodeStatus::Refused;
    }
    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK) {
        error = "CMYK JPEG images are not supported";
        return JpegDecodeStatus::Failed;
    }

    const std::size_t stride = static_cast<std::size_t>(w) * static_cast<std::size_t>(bpp);
    try {
        pixels.resize(stride * static_cast<std::size_t>(h));
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return JpegDecodeStatus::Failed;
    }
    if (!DecodeRows(d, bpp == 4 ? JCS_EXT_RGBA : JCS_RGB, pixels.data(), stride)) {
        error = d.err.message;
        return d.err.overLimit ? JpegDecodeStatus::Refused : JpegDecodeStatus::Failed;
    }
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return JpegDecodeStatus::Decoded;
}

namespace {

// Level 0 of a texture an encoder can read (RGB24 or RGBA32); empty, with the error logged, otherwise.
std::span<const std::uint8_t> EncodablePixels(const Texture2D& texture, const std::string& label, int& bpp) {
    if (texture.destroyed() || !texture.isReadable() || texture.width() < 1 || texture.height() < 1) {
        Log::Error(label + ": the texture has no readable pixels.");
        return {};
    }
    bpp = BytesPerPixel(texture.format());
    const std::span<const std::uint8_t> pixels = texture.GetRawTextureData();
    if ((bpp != 3 && bpp != 4) ||
        pixels.size() < static_cast<std::size_t>(texture.width()) * static_cast<std::size_t>(texture.height()) *
                            static_cast<std::size_t>(bpp)) {
        Log::Error(label + ": unsupported texture format.");
        return {};
    }
    return pixels;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void PngError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

}  // namespace

std::vector<std::uint8_t> ImageConversion::EncodeToPNG(const Texture2D& texture) {
    const std::string label = texture.name.empty() ? "EncodeToPNG" : "EncodeToPNG of '" + texture.name + "'";
    int bpp = 0;
    const std::span<const std::uint8_t> pixels = EncodablePixels(texture, label, bpp);
    if (pixels.empty()) return {};
    std::string error;
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        Log::Error(label + ": out of memory");
        return {};
    }
    const int width = texture.width(), height = texture.height();
    const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        Log::Error(label + ": " + error);
        return {};
    }
    png_set_write_fn(png, &out, PngWrite, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 bpp == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The texture stores rows bottom to top; the file starts with the top row.
    for (int row = height - 1; row >= 0; --row) {
        png_write_row(png, const_cast<png_bytep>(pixels.data() + static_cast<std::size_t>(row) * stride));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> ImageConversion::EncodeToJPG(const Texture2D& texture, int quality) {
    const std::string label = texture.name.empty() ? "EncodeToJPG" : "EncodeToJPG of '" + texture.name + "'";
    int bpp = 0;
    const std::span<const std::uint8_t> pixels = EncodablePixels(texture, label, bpp);
    if (pixels.empty()) return {};
    Encoder e;
    if (!Compress(e, pixels.data(), texture.width(), texture.height(), bpp, std::clamp(quality, 1, 100))) {
        Log::Error(label + ": " + e.err.message);
        return {};
    }
    return std::vector<std::uint8_t>(e.out, e.out + e.outSize);
}

}  // namespace engine

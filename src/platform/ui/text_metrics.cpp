/*
 * Measures text by walking its UTF-8 once, skipping tags and adding up advances, and supplies
 * those advances from a FreeType face or from fixed numbers. Measure goes through the virtual
 * Advance and LineHeight, so lines break by the same rules for both sources. The FreeType source
 * caches advances in font units and scales them at each call, so one entry serves every font size.
 * An object of that source exists only after Open has succeeded; when it fails, DefaultTextMetrics
 * falls back to the fixed advances.
 */
#include "platform/ui/text_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include "platform/engine/log.hpp"
#include "platform/engine/utf8.hpp"

namespace ui {
inline namespace model {

namespace {

// Decodes the code point at text[i] and advances i; an invalid byte is one code point (U+FFFD).
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // A length of 0 marks an invalid byte. Stepping over just that byte keeps the caller's loop
    // moving and lets decoding resume at the next one.
    const std::size_t n = engine::Utf8SequenceLength(text, i);
    if (n == 0) {
        ++i;
        return 0xFFFD;
    }
    // The lead byte carries 5, 4 or 3 payload bits for 2, 3 or 4 bytes, and each further byte adds
    // 6. For C3 A9, 0x03 shifted left by 6 and joined with 0x29 gives 0xE9.
    char32_t cp = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    return cp;
}

// Length of a rich-text tag starting at text[i] ('<'), or 0 when none starts there.
std::size_t TagLength(std::string_view text, std::size_t i) {
    static constexpr std::string_view kOpen[] = {"<color=", "<line-height="};
    static constexpr std::string_view kClose[] = {"</color>", "</line-height>"};
    const std::string_view rest = text.substr(i);
    for (std::string_view c : kClose)
        if (rest.substr(0, c.size()) == c) return c.size();
    for (std::string_view o : kOpen) {
        if (rest.substr(0, o.size()) != o) continue;
        const std::size_t end = rest.find('>', o.size());
        // An unclosed tag or one with an empty value does not count as a tag, so its characters
        // are measured as ordinary text.
        if (end == std::string_view::npos || end == o.size()) return 0;
        const std::string_view value = rest.substr(o.size(), end - o.size());
        // A '<' in the value means the '>' found closes a later tag, as in "<color=red</color>";
        // the first '<' is then plain text.
        if (value.find('<') != std::string_view::npos) return 0;
        return end + 1;
    }
    return 0;
}

}  // namespace

const std::string& TextMetrics::fontPath() const {
    static const std::string kNone;
    return kNone;
}

engine::Vector2 TextMetrics::Measure(std::string_view text, float fontSize, float maxWidth, bool wrap) {
    const bool wrapping = wrap && std::isfinite(maxWidth) && maxWidth > 0.0f;
    const float spaceAdvance = wrapping ? Advance(U' ', fontSize) : 0.0f;
    float widest = 0.0f;
    // Starts at 1, so empty text is still one line high.
    int lines = 1;
    float line = 0.0f;  // width of the current line up to the current word
    float word = 0.0f;  // width of the current word
    bool lineHasWord = false;
    auto endWord = [&] {
        if (!wrapping) return;
        // With advances of 10 and maxWidth 50, "ab cd" is 20 + 10 + 20 = 50 and fits, while "ab
        // cde" is 60 and breaks, dropping the space. The first word of a line is exempt, so an
        // overlong word cannot break endlessly.
        if (lineHasWord && line + spaceAdvance + word > maxWidth) {
            widest = std::max(widest, line);
            ++lines;
            line = word;
        } else {
            line += (lineHasWord ? spaceAdvance : 0.0f) + word;
        }
        lineHasWord = true;
        word = 0.0f;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            if (const std::size_t tag = TagLength(text, i)) {
                i += tag;
                continue;
            }
        }
        const char32_t cp = NextCodePoint(text, i);
        if (cp == U'\n') {
            if (wrapping) {
                endWord();
            } else {
                line += word;
                word = 0.0f;
            }
            widest = std::max(widest, line);
            ++lines;
            line = 0.0f;
            lineHasWord = false;
            continue;
        }
        if (cp == U'\r') continue;
        if (wrapping && cp == U' ') {
            endWord();
            continue;
        }
        word += Advance(cp, fontSize);
    }
    if (wrapping) {
        // The last word has no space or newline after it to end it, so it is added here.
        endWord();
    } else {
        line += word;
    }
    widest = std::max(widest, line);
    return {widest, static_cast<float>(lines) * LineHeight(fontSize)};
}

struct FreeTypeMetrics::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // Advances in font units, by code point (open addressing, fixed size).
    static constexpr std::size_t kSlots = 8192;
    struct Slot {
        char32_t codePoint = 0;
        bool used = false;
        float units = 0.0f;
    };
    std::vector<Slot> cache = std::vector<Slot>(kSlots);
    std::size_t filled = 0;

    // The face goes before the library that owns it. Open may fail halfway, so either pointer can
    // still be null.
    ~Impl() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }

    float Units(char32_t cp) {
        // The multiplier is odd, so code points share a home slot only when they differ by a
        // multiple of 8192. 'A' (65) lands in slot 1521.
        std::size_t h = (static_cast<std::size_t>(cp) * 2654435761u) & (kSlots - 1);
        for (std::size_t probe = 0; probe < 16; ++probe) {
            Slot& s = cache[(h + probe) & (kSlots - 1)];
            if (s.used && s.codePoint == cp) return s.units;
            // Entries are never removed, so the first free slot proves that the code point is not
            // cached.
            if (!s.used) {
                const float units = Load(cp);
                // Keep the table at most three quarters full so probes stay short.
                if (filled < kSlots * 3 / 4) {
                    s = {cp, true, units};
                    ++filled;
                }
                return units;
            }
        }
        // All 16 probed slots hold other code points, so this one is loaded at each call and not
        // stored.
        return Load(cp);
    }

    float Load(char32_t cp) {
        const FT_UInt glyph = FT_Get_Char_Index(face, cp);
        FT_Fixed advance = 0;
        // FT_LOAD_NO_SCALE gives the advance in font units without a size being set on the face. A
        // failure counts as width 0.
        if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0.0f;
        return static_cast<float>(advance);
    }
};

std::shared_ptr<FreeTypeMetrics> FreeTypeMetrics::Open(const std::string& path, int faceIndex) {
    auto impl = std::make_unique<Impl>();
    // The checks run in order, each needing the one before. A face without a positive units_per_EM
    // is refused because Advance and LineHeight divide by it.
    const bool ok = FT_Init_FreeType(&impl->library) == 0 &&
                    FT_New_Face(impl->library, path.c_str(), faceIndex, &impl->face) == 0 &&
                    impl->face->units_per_EM > 0;
    if (!ok) {
        engine::Log::Error("[ui] cannot open font " + path + " face " + std::to_string(faceIndex));
        return nullptr;
    }
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<FreeTypeMetrics> m(new FreeTypeMetrics());
    m->path_ = path;
    m->faceIndex_ = faceIndex;
    if (impl->face->family_name != nullptr) m->family_ = impl->face->family_name;
    m->impl_ = std::move(impl);
    return m;
}

FreeTypeMetrics::~FreeTypeMetrics() = default;

float FreeTypeMetrics::Advance(char32_t codePoint, float fontSize) {
    // 500 units at 16 pixels in an em of 1000 units give 8 pixels.
    return impl_->Units(codePoint) * fontSize / static_cast<float>(impl_->face->units_per_EM);
}

float FreeTypeMetrics::LineHeight(float fontSize) {
    return static_cast<float>(impl_->face->height) * fontSize / static_cast<float>(impl_->face->units_per_EM);
}

std::shared_ptr<TextMetrics> DefaultTextMetrics() {
    static const std::shared_ptr<TextMetrics> metrics = []() -> std::shared_ptr<TextMetrics> {
        if (auto ft = FreeTypeMetrics::Open(kNotoSansCjkPath, kNotoSansCjkScFace)) return ft;
        engine::Log::Warning("[ui] font missing, text is measured with fixed advances");
        return std::make_shared<FixedAdvanceMetrics>();
    }();
    return metrics;
}

}  // namespace model
}  // namespace ui

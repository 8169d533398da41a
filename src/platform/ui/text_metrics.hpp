#pragma once
// Text measurement: how wide and tall a text is at a font size. The panel holds one TextMetrics; tests
// use FixedAdvanceMetrics (every code point the same advance, so widths are counted by hand), the host
// and pictures FreeType on the Simplified Chinese face of Noto Sans CJK.
//
// Measure() works on UTF-8: invalid bytes count as one code point each; "\n" starts a new line (the
// width is the widest line, the height lines x LineHeight). The rich-text tags <color=...>, </color>,
// <line-height=...>, </line-height> take no room. With wrapping on and a finite maxWidth, lines break
// at spaces (a word wider than maxWidth stands alone on its line). Main thread only.
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/vector.hpp"

namespace ui {
inline namespace model {

class TextMetrics {
public:
    virtual ~TextMetrics() = default;
    // Horizontal advance of one code point in pixels at `fontSize` pixels.
    virtual float Advance(char32_t codePoint, float fontSize) = 0;
    // Distance between baselines of two lines at `fontSize`.
    virtual float LineHeight(float fontSize) = 0;
    // The font file the metrics come from and its face index; empty for synthetic metrics.
    virtual const std::string& fontPath() const;
    virtual int faceIndex() const { return 0; }

    engine::Vector2 Measure(std::string_view utf8, float fontSize, float maxWidth = -1.0f, bool wrap = false);
};

class FixedAdvanceMetrics final : public TextMetrics {
public:
    explicit FixedAdvanceMetrics(float advance = 10.0f, float lineHeight = 20.0f)
        : advance_(advance), lineHeight_(lineHeight) {}
    float Advance(char32_t, float) override { return advance_; }
    float LineHeight(float) override { return lineHeight_; }

private:
    float advance_;
    float lineHeight_;
};

// FreeType over one face of a font file. Advances are unhinted (the outline's advance in 26.6 units
// / 64) and cached per code point and pixel size in a table made at construction, so measuring text
// already seen allocates nothing.
class FreeTypeMetrics final : public TextMetrics {
public:
    // Null (with "[ui] cannot open font <path> face <index>" logged) when the face cannot be opened.
    static std::shared_ptr<FreeTypeMetrics> Open(const std::string& path, int faceIndex);
    ~FreeTypeMetrics() override;

    float Advance(char32_t codePoint, float fontSize) override;
    float LineHeight(float fontSize) override;
    const std::string& fontPath() const override { return path_; }
    int faceIndex() const override { return faceIndex_; }
    // Family and style names of the face ("Noto Sans CJK SC", "Regular").
    const std::string& familyName() const { return family_; }

    struct Impl;

private:
    FreeTypeMetrics() = default;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::string family_;
    int faceIndex_ = 0;
};

// The system's Noto Sans CJK collection and the index of its Simplified Chinese face.
inline constexpr const char* kNotoSansCjkPath = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr int kNotoSansCjkScFace = 2;

// FreeType metrics on Noto Sans CJK SC, opened once per process; when the font is missing, the fixed
// metrics (advance 10, line 20) with "[ui] font missing, text is measured with fixed advances" logged
// once.
std::shared_ptr<TextMetrics> DefaultTextMetrics();

}  // namespace model
}  // namespace ui

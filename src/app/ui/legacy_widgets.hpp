#pragma once
// Small components of the older canvas UI that a scene may place: a digits-and-dots validator for an
// input field, a smoothed frame-rate label, and a flip-book that plays a numbered sprite sequence on a
// canvas image. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/object.hpp"
#include "platform/engine/texture.hpp"
#include "platform/ui/canvas/graphic.hpp"
#include "platform/ui/canvas/input_field.hpp"

// Lets only the digits 0-9 and "." through, inserting each at the caret; looks at single characters
// only (so "1..999" passes). allowIPv6 is kept for scenes that set it and is not consulted.
class IPAddressValidator final : public ui::canvas::InputValidator {
public:
    bool allowIPv6 = false;
    char32_t Validate(std::string& text, int& caretPosition, char32_t ch) override;
};

// The frame rate, smoothed over about ten frames, as "<n> fps" refreshed every updateInterval seconds
// of unscaled time, green at or above the high threshold, yellow at or above the low one, else red
// (Android 25 and 15, elsewhere 45 and 30). Without a label it computes and shows nothing. A refresh
// reuses the label's text storage.
class ShowFPS final : public engine::Component {
public:
    static constexpr engine::Color Green{0.0f, 1.0f, 0.0f, 1.0f};
    static constexpr engine::Color Yellow{1.0f, 0.92156863f, 0.015686275f, 1.0f};
    static constexpr engine::Color Red{1.0f, 0.0f, 0.0f, 1.0f};

    float updateInterval = 1.0f;
    engine::Ref<ui::canvas::Text> fpsText;

    void Update() override;

    float deltaTime() const { return deltaTime_; }
    float displayedFps() const { return displayedFps_; }

private:
    float deltaTime_ = 0.0f;
    float fpsUpdateTime_ = 0.0f;
    float displayedFps_ = 0.0f;
};

// Plays <folderPath>/<filePrefix>NNN (k = 1 .. frameCount, at least three digits) from the shipped
// resources on a canvas image at frameRate frames per second of scaled time; paths without a sprite are
// skipped. The image keeps what the scene gave it until the first frame interval has passed, then shows
// the second sprite of the list, and wraps.
class UIImageAnimator_AutoLoad final : public engine::Component {
public:
    using SpriteLoader = std::function<std::shared_ptr<engine::Texture2D>(std::string_view path)>;

    engine::Ref<ui::canvas::RawImage> image;
    std::string folderPath = "hour";
    std::string filePrefix = "hour_";
    int frameCount = 180;
    float frameRate = 30.0f;
    SpriteLoader loadSprite;  // unset: the shipped resources (ui::UiResources::LoadSprite)

    void Start() override;
    void Update() override;

    const std::vector<std::shared_ptr<engine::Texture2D>>& frames() const { return frames_; }
    int currentFrame() const { return currentFrame_; }

private:
    std::vector<std::shared_ptr<engine::Texture2D>> frames_;
    int currentFrame_ = 0;
    float timer_ = 0.0f;
};

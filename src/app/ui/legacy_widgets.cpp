/*
 * Implements three independent canvas widgets that share no state. The frame-rate label and the
 * flip-book run per frame and add up elapsed time until an interval has passed, the first on
 * unscaled time and the second on scaled time; the validator handles one character per call. The
 * flip-book needs Start before Update, since Start fills the list that Update steps through.
 */
#include "app/ui/legacy_widgets.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/engine/application.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"
#include "platform/ui/ui_resources.hpp"

char32_t IPAddressValidator::Validate(std::string& text, int& caretPosition, char32_t ch) {
    if (ch != U'.' && (ch < U'0' || ch > U'9')) return U'\0';
    // Clamps the caret into the text, so a negative caret inserts at the start and one past the
    // end appends.
    const std::size_t at = caretPosition < 0 ? 0 : std::min(static_cast<std::size_t>(caretPosition), text.size());
    text.insert(at, 1, static_cast<char>(ch));
    caretPosition = static_cast<int>(at) + 1;
    return ch;
}

void ShowFPS::Update() {
    const float frame = engine::Time::unscaledDeltaTime();
    // Each frame closes a tenth of the gap: from 0.010 s, a frame of 0.020 s moves the average to
    // 0.011 s.
    deltaTime_ += (frame - deltaTime_) * 0.1f;
    fpsUpdateTime_ += frame;
    if (fpsUpdateTime_ < updateInterval) return;
    fpsUpdateTime_ = 0.0f;
    displayedFps_ = deltaTime_ > 0.0f ? 1.0f / deltaTime_ : 0.0f;
    ui::canvas::Text* label = fpsText.get();
    if (label == nullptr) return;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f fps", engine::Mathf::RoundHalfEven(displayedFps_, 0));
    label->text.assign(buffer);
    const bool android = engine::Application::platform() == engine::RuntimePlatform::Android;
    const float high = android ? 25.0f : 45.0f;
    const float low = android ? 15.0f : 30.0f;
    // The colour goes by the unrounded rate: off Android, 44.6 reads "45 fps" but is yellow.
    label->color = displayedFps_ >= high ? Green : displayedFps_ >= low ? Yellow : Red;
}

void UIImageAnimator_AutoLoad::Start() {
    frames_.clear();
    for (int k = 1; k <= frameCount; ++k) {
        char number[16];
        std::snprintf(number, sizeof number, "%03d", k);
        const std::string path = folderPath + "/" + filePrefix + number;
        auto sprite = loadSprite ? loadSprite(path) : ui::UiResources::LoadSprite(path);
        if (sprite) frames_.push_back(std::move(sprite));
    }
}

void UIImageAnimator_AutoLoad::Update() {
    if (frames_.empty()) return;
    timer_ += engine::Time::deltaTime();
    if (timer_ < 1.0f / frameRate) return;
    currentFrame_ = (currentFrame_ + 1) % static_cast<int>(frames_.size());
    if (ui::canvas::RawImage* target = image.get()) target->texture = frames_[static_cast<std::size_t>(currentFrame_)].get();
    // The remainder is dropped and one call steps one sprite at most, so slow frames slow the
    // animation instead of skipping sprites.
    timer_ = 0.0f;
}

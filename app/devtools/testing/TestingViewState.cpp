/*
 * Holds the model chat's feature table and the helpers that fill the image and inspect popovers.
 * Both present methods store the content first and raise the shown flag second.
 */
#include "app/devtools/testing/TestingViewState.h"

#include "platform/core/Graphemes.h"

namespace kv::app {

std::string_view caseName(supportType support) {
    switch (support) {
    case supportType::yes:
        return "yes";
    case supportType::no:
        return "no";
    case supportType::required:
        return "required";
    }
    return "no";
}

supportType support(chatCompletionModel model, LLMFeatureSupport feature) {
    // A feature other than vision is treated as streaming. For example, OpenAICUA gives required
    // for vision and no for stream, while ParasailDeepSeekR1 gives no and yes.
    const bool vision = feature == LLMFeatureSupport::vision;
    switch (model) {
    case chatCompletionModel::GPT4o:
    case chatCompletionModel::Gemini2FlashExp:
        return supportType::yes;
    case chatCompletionModel::OpenAICUA:
    case chatCompletionModel::HuggingFaceUITARs:
        return vision ? supportType::required : supportType::no;
    case chatCompletionModel::GroqDeepSeekR1Distilled:
    case chatCompletionModel::ParasailDeepSeekR1:
        return vision ? supportType::no : supportType::yes;
    case chatCompletionModel::Gemini2FlashThinkingExp0121:
    case chatCompletionModel::BedrockClaudeSonnetv37:
        return vision ? supportType::yes : supportType::no;
    }
    return supportType::no;
}

void TestingViewState::presentImage(std::shared_ptr<const platform::Image> image) {
    // Set before the flag, so whatever reacts to the flag already finds the new image.
    displayedImage.set(std::move(image));
    isImageShown.set(true);
}

void TestingViewState::presentInspectResult(std::vector<std::string> lines) {
    webViewInspectStatus.set(std::move(lines));
    showWebViewInspectResult.set(true);
}

// Cutting by grapheme rather than by byte keeps an accented letter or emoji whole.
std::string inspectLineShown(std::string_view line) {
    return platform::graphemePrefix(line, 30);
}

} // namespace kv::app

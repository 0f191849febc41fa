/*
 * Carries out one tool call of the model on an AnthropicComputer and turns the outcome into the
 * tool_result block that answers it. useTool picks the action by name; the action checks its
 * input, acts, and then leaves its traces in the caller's AnthropicToolState. The lastAction field
 * links successive calls, since a click is counted only when the last recorded action was a
 * pointer move. Pictures and points depend on each other: screenshotPNGData and mapToScreen must
 * use the same display size, or clicks land beside what the model saw.
 */
#include "app/agents/system2/AnthropicTools.h"

#include "app/agents/system2/AnthropicRequest.h"
#include "app/services/Logger.h"
#include "app/services/images/ImageProcessing.h"
#include "platform/core/Base64.h"

#include <algorithm>

namespace kv::app {
namespace {

using nlohmann::json;

AnthropicToolResult failure(std::string text) {
    AnthropicToolResult result;
    result.error = std::move(text);
    return result;
}

AnthropicToolResult output(std::string text) {
    AnthropicToolResult result;
    result.output = std::move(text);
    return result;
}

// A member of another type is treated like a missing one, so a number sent where text belongs ends
// in a failure answer and not in a json exception.
std::optional<std::string> stringMember(const json& input, const char* name) {
    auto it = input.find(name);
    if (it == input.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The explanation is read at the moment of counting, so it must already belong to this action when
// the action runs.
void count(AnthropicToolState& state, std::string code) {
    state.code = std::move(code);
    state.actionCounter += 1;
    state.actionHistoryInFirebase.push_back(historyEntry(state.explanation, state.code));
}

// Without a picture it returns before touching the state, so no record is filed and the counter
// stays. It never sets lastAction: mouse_move, screenshot, left_click still counts the click.
AnthropicToolResult screenshotAction(AnthropicToolState& state, AnthropicComputer& computer) {
    auto image = computer.screenshot();
    if (!image || image->isEmpty())
        return failure("Failed to get screenshot.");
    // The filed record holds a JPEG of the picture as taken, while the model gets the fitted PNG
    // made below. When encoding fails, erase drops an image already in curState, so the record
    // cannot carry an older one.
    auto jpeg = ImageProcessing::convertImageToData(*image, true, BitmapFileType::jpeg, 1.0);
    if (jpeg)
        state.curState["image"] = platform::base64Encode(*jpeg);
    else
        state.curState.erase("image");
    state.curState["atree"] = computer.accessibilityTree();
    if (auto url = computer.url())
        state.curState["url"] = *url;
    else
        state.curState.erase("url");
    // Keys are decimal text, so the map orders "10" before "2"; read the records by number, not by
    // iteration. The clear gives the moved-from map a defined, empty state for the next record.
    state.states[std::to_string(state.stateCounter)] = std::move(state.curState);
    state.stateCounter += 1;
    state.curState.clear();
    computer.showImage(*image);

    AnthropicToolResult result;
    if (auto png = screenshotPNGData(*image))
        result.base64Image = platform::base64Encode(*png);
    return result;
}

// Each refusal returns before the pointer moves and before lastAction changes. Elements after the
// first two coordinates are ignored.
AnthropicToolResult mouseMoveAction(const json& input, AnthropicToolState& state,
                                    AnthropicComputer& computer) {
    auto coordinate = input.find("coordinate");
    if (coordinate == input.end() || !coordinate->is_array() || coordinate->size() < 2 ||
        !(*coordinate)[0].is_number() || !(*coordinate)[1].is_number())
        return failure("Failed to get coordinate for mouse_move.");
    const double x = (*coordinate)[0].get<double>();
    const double y = (*coordinate)[1].get<double>();
    const auto frame = computer.webViewFrame();
    if (!frame)
        return failure("Cannot get the frame of web content.");
    const platform::Point point = mapToScreen(*frame, x, y);
    Logger::debug("Real coordinates: (" + platform::formatDouble(point.x) + ", " +
                  platform::formatDouble(point.y) + ")");
    // The fitted picture can leave black fill at the right or bottom; a point there maps beyond
    // the frame and is refused here.
    if (!frame->contains(point))
        return failure("Coordinate outside the browser view.");
    std::string moved = computer.moveMouse(point);
    state.lastAction = "mouse_move";
    return output(std::move(moved));
}

AnthropicToolResult leftClickAction(AnthropicToolState& state, AnthropicComputer& computer) {
    const bool clicked = computer.leftClick();
    // Nothing here fills pendingCode; the caller must have put the click's script line there. A
    // second click in a row finds lastAction already at "left_click" and is not counted again.
    if (state.lastAction == "mouse_move")
        count(state, state.pendingCode);
    state.lastAction = "left_click";
    return output(clicked ? "left_click succeeded." : "left_click failed.");
}

AnthropicToolResult typeAction(const json& input, AnthropicToolState& state, AnthropicComputer& computer) {
    auto text = stringMember(input, "text");
    if (!text)
        return failure("Failed to get text for type.");
    std::string result = computer.type(*text);
    count(state, typingLine(*text));
    state.lastAction = "type";
    return output(std::move(result));
}

AnthropicToolResult keyAction(const json& input, AnthropicToolState& state, AnthropicComputer& computer) {
    // The key's name arrives in the member "text", the same one that type uses.
    auto name = stringMember(input, "text");
    if (!name)
        return failure("Failed to get text for key.");
    std::string result = computer.tapKey(*name);
    count(state, keyPressLine(*name));
    state.lastAction = "key";
    return output(std::move(result));
}

std::string withSystemNote(const AnthropicToolResult& result, const std::string& text) {
    return result.system ? "<system>" + *result.system + "</system>\n" + text : text;
}

} // namespace

// Non-ASCII characters stay as they are, and invalid UTF-8 is replaced where dump would otherwise
// throw. The text say "hi" becomes type(text: "say \"hi\"").
std::string typingLine(const std::string& text) {
    return "type(text: " + json(text).dump(-1, ' ', false, json::error_handler_t::replace) + ")";
}

std::string keyPressLine(const std::string& name) {
    return "press(key: " + json(name).dump(-1, ' ', false, json::error_handler_t::replace) + ")";
}

// The slashes after each line break keep a multi-line explanation inside comments when the entry
// is read as script. Explanation lines a and b with code c give the lines // a, //b, c and //
// outcome: success.
std::string historyEntry(const std::string& explanation, const std::string& code) {
    std::string entry = "// ";
    for (char c : explanation) {
        entry += c;
        if (c == '\n')
            entry += "//";
    }
    return entry + "\n" + code + "\n// outcome: success";
}

platform::Point mapToScreen(const platform::Rect& frame, double x, double y) {
    if (frame.width() <= 0 || frame.height() <= 0)
        return {x, y};
    // The smaller ratio fits the whole view. A 2048 x 1000 frame at (100, 50) has ratios 0.768 and
    // 0.5, so the scale is 0.5 and display point (512, 300) becomes (1124, 650).
    const double scale = std::min(double(anthropicDisplayHeight) / frame.height(),
                                  double(anthropicDisplayWidth) / frame.width());
    return {frame.minX() + x / scale, frame.minY() + y / scale};
}

AnthropicToolResult useTool(const json& input, AnthropicToolState& state, AnthropicComputer& computer,
                            const platform::CancellationToken& cancellation) {
    // Checked once, before the state or the computer is touched; an action already under way is
    // not interrupted from here.
    if (cancellation.isCancelled())
        return failure("Stopped by the user.");
    // An empty optional equals none of the names below, so input that is no object, or has no
    // action text, falls through to the invalid answer.
    const auto action = input.is_object() ? stringMember(input, "action") : std::nullopt;
    if (action == "screenshot")
        return screenshotAction(state, computer);
    if (action == "mouse_move")
        return mouseMoveAction(input, state, computer);
    if (action == "left_click")
        return leftClickAction(state, computer);
    if (action == "type")
        return typeAction(input, state, computer);
    if (action == "key")
        return keyAction(input, state, computer);
    state.lastAction = "invalid";
    return failure("Not a valid action.");
}

json makeToolResultBlock(const AnthropicToolResult& result, const std::string& toolUseId) {
    // Starting from an explicit array keeps the content a list, even when a result has neither
    // text nor picture.
    json content = json::array();
    // An error wins over the rest: an output or picture in the same result is not sent.
    if (result.error) {
        content.push_back({{"type", "text"}, {"text", withSystemNote(result, *result.error)}});
    } else {
        if (result.output)
            content.push_back({{"type", "text"}, {"text", withSystemNote(result, *result.output)}});
        if (result.base64Image)
            content.push_back(
                {{"type", "image"},
                 {"source",
                  {{"type", "base64"}, {"media_type", "image/png"}, {"data", *result.base64Image}}}});
    }
    return {{"type", "tool_result"},
            {"content", std::move(content)},
            {"tool_use_id", toolUseId},
            {"is_error", result.error.has_value()}};
}

std::optional<std::vector<std::uint8_t>> screenshotPNGData(const platform::Image& image) {
    if (image.isEmpty()) {
        Logger::error("Error resizing image");
        return std::nullopt;
    }
    const auto fitted =
        ImageProcessing::resizeImageAspectFit(image, anthropicDisplayWidth, anthropicDisplayHeight);
    auto png = fitted.encodePng(platform::PngCompression::fast);
    if (!png) {
        Logger::error("Error converting NSImage to bitmap representation");
        return std::nullopt;
    }
    return std::move(*png);
}

} // namespace kv::app

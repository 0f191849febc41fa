#pragma once
// The computer tool's actions (screenshot, mouse_move, left_click, type, key) carried out on the
// agent's tab, the answer each gives the model, and the bookkeeping they leave: state records filed
// by screenshots, and for the actions that count (typing, a key, a left click right after a pointer
// move) the script line, the counter and an entry of the action history.
//
// The model's points are points of the declared 1024 x 768 display. Its screenshot is drawn at that
// size (aspect fit, top-left, black fill), and a point maps onto the web view's screen frame with the
// same scale; a point outside the frame is refused and the pointer stays where it is. After a Stop,
// no action moves the pointer or types.

#include "platform/core/Cancellation.h"
#include "platform/core/Geometry.h"
#include "platform/core/Image.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// What the tool actions act on. The program's one drives the tab and the desktop's synthesised input;
// tests use a recording fake.
class AnthropicComputer {
public:
    virtual ~AnthropicComputer() = default;
    // The tab's picture; none when the conversation has no tab.
    virtual std::optional<platform::Image> screenshot() = 0;
    // The tab's accessibility-tree text (empty when none) and address.
    virtual std::string accessibilityTree() = 0;
    virtual std::optional<std::string> url() = 0;
    // The web view's frame on the screen (top-left origin); none when it cannot be read.
    virtual std::optional<platform::Rect> webViewFrame() = 0;
    // Moves the pointer to a screen point; the text says whether it moved.
    virtual std::string moveMouse(platform::Point screenPoint) = 0;
    // One left click where the pointer is; false when the pointer could not be read.
    virtual bool leftClick() = 0;
    // Types the text; the outcome's result text ("Success", "Failure", ...).
    virtual std::string type(const std::string& text) = 0;
    // "Tap key <name> succeeded." or "Cannot find keycode for <name>".
    virtual std::string tapKey(const std::string& name) = 0;
    // Shows the picture in the chat without waiting.
    virtual void showImage(const platform::Image& image) = 0;
};

struct AnthropicToolResult {
    std::optional<std::string> output;
    std::optional<std::string> error;
    std::optional<std::string> base64Image; // PNG
    std::optional<std::string> system;      // a note put in front of the text; no action sets it
};

// The agent's fields that the actions read and write.
struct AnthropicToolState {
    std::map<std::string, std::string> curState;
    std::map<std::string, std::map<std::string, std::string>> states;
    std::int64_t stateCounter = 0;
    std::string code;
    std::string pendingCode;
    std::string lastAction;
    std::int64_t actionCounter = 0;
    std::string explanation;
    std::vector<std::string> actionHistoryInFirebase;
};

// Script lines of the counted actions, the text written as a JSON string literal (the trajectory is
// replayed as script).
std::string typingLine(const std::string& text);
std::string keyPressLine(const std::string& name);
// "// " + explanation (each line break followed by "//") + "\n" + code + "\n// outcome: success".
std::string historyEntry(const std::string& explanation, const std::string& code);

// The screen point of a display point over the web view's frame: scale = min(768 / height,
// 1024 / width), point = frame origin + display point / scale.
platform::Point mapToScreen(const platform::Rect& webViewFrame, double x, double y);

// Carries out one tool call (the "input" of a tool_use block).
AnthropicToolResult useTool(const nlohmann::json& input, AnthropicToolState& state,
                            AnthropicComputer& computer,
                            const platform::CancellationToken& cancellation = {});

// The tool_result block answering the call `toolUseId`. An error is one text block (its text after
// the system note), "is_error" true; otherwise a text block for the output and an image block for
// the picture, in that order.
nlohmann::json makeToolResultBlock(const AnthropicToolResult& result, const std::string& toolUseId);

// The screenshot as the model sees it: 1024 x 768, aspect fit at the top left on black, PNG.
std::optional<std::vector<std::uint8_t>> screenshotPNGData(const platform::Image& image);

} // namespace kv::app

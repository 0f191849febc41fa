/*
 * Stands in for the computer behind the tool actions: getters answer straight from public fields,
 * and actions append to a log before they reply. A test sets the fields first, runs the action,
 * then reads the log to check what happened and in which order.
 */
#pragma once
// A computer for the tool actions that records what it was asked to do and answers from its fields.

#include "app/agents/system2/AnthropicTools.h"

#include <string>
#include <vector>

namespace kv::app::testing {

class RecordingComputer : public AnthropicComputer {
public:
    std::optional<platform::Image> picture = platform::Image(800, 600, {10, 20, 30, 255});
    std::string tree = "<tree/>";
    std::optional<std::string> address = "http://127.0.0.1/go.html";
    std::optional<platform::Rect> frame = platform::Rect{{100, 50}, {1024, 768}};
    bool clickWorks = true;
    std::string typeResult = "Success";

    std::vector<std::string> calls; // "move 10,20", "click", "type <text>", "key <name>", "image"
    std::vector<platform::Point> moves;

    std::optional<platform::Image> screenshot() override { return picture; }
    std::string accessibilityTree() override { return tree; }
    std::optional<std::string> url() override { return address; }
    std::optional<platform::Rect> webViewFrame() override { return frame; }
    std::string moveMouse(platform::Point point) override {
        // The point goes into moves and the log gets the bare word "move", so the nth "move" entry
        // belongs to the nth point.
        moves.push_back(point);
        calls.push_back("move");
        return "Successfully moved mouse to (" + platform::formatDouble(point.x) + ", " +
               platform::formatDouble(point.y) + ").";
    }
    bool leftClick() override {
        // Logged before the answer, so a click that reports failure still shows up in calls.
        calls.push_back("click");
        return clickWorks;
    }
    std::string type(const std::string& text) override {
        calls.push_back("type " + text);
        return typeResult;
    }
    std::string tapKey(const std::string& name) override {
        calls.push_back("key " + name);
        // "nosuchkey" is the one name that yields the failure text; other names succeed.
        return name == "nosuchkey" ? "Cannot find keycode for " + name : "Tap key " + name + " succeeded.";
    }
    void showImage(const platform::Image&) override { calls.push_back("image"); }
};

} // namespace kv::app::testing

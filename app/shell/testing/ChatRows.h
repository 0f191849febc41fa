#pragma once
// What the chat shows of a task, read row by row through assistive technology in the running program.

#include "tests/support/AppDriver.h"

#include <string>
#include <vector>

namespace kv::test {

// How a step's picture of the page reads among the rows.
inline const std::string stepPicture = "[picture]";

// The chat's rows from the user's message on, in order: their texts, and a step picture as
// stepPicture; the input's placeholder ends them.
inline std::vector<std::string> chatRows(AppDriver& app, const std::string& task) {
    std::vector<std::string> rows;
    for (const auto& widget : app.findEvery({"AXStaticText", "AXImage"})) {
        if (widget.role == "AXImage" && widget.name != "Step picture")
            continue;
        if (widget.name == "Ask me anything or enter a URL")
            break;
        if (widget.name == task)
            rows.clear(); // the task's title in the tab list and the window's title come before
        if (!widget.name.empty() && widget.name != "A") // "A": the account's initial beside the input
            rows.push_back(widget.role == "AXImage" ? stepPicture : widget.name);
    }
    return rows;
}

// The rows one to a line, for a failure message.
inline std::string listed(const std::vector<std::string>& rows) {
    std::string text;
    for (const auto& row : rows)
        text += "\n  " + row;
    return text;
}

} // namespace kv::test

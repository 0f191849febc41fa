#pragma once
// Receives the editor page's messages for one controller: on "enterKeyPressed" the enter key, on any
// other channel ("updateText") the edited text as base 64 of its UTF-8 bytes. A body that is not
// such a text is logged as "Unexpected message body" and dropped; without a delegate every message is
// dropped.

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

class MonacoViewController;

// The text a page message carries: strict base 64 (the standard alphabet, "=" padding to a whole
// number of four-character groups, nothing skipped) of well-formed UTF-8.
std::optional<std::string> decodeEditorText(std::string_view body);

class UpdateTextScriptHandler {
public:
    explicit UpdateTextScriptHandler(MonacoViewController& parent) : parent_(parent) {}

    // `body` is the message's text, or nothing when the page sent something else.
    void receive(std::string_view channel, const std::optional<std::string>& body);

private:
    MonacoViewController& parent_;
};

} // namespace kv::app

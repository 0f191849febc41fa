/*
 * Turns the editor page's messages into calls on the controller's delegate, letting text through
 * only after a letter check, base 64 decoding and a UTF-8 check.
 */
#include "app/devtools/editor/UpdateTextScriptHandler.h"

#include "app/devtools/editor/MonacoViewController.h"
#include "app/services/Logger.h"
#include "platform/core/Base64.h"
#include "platform/core/Utf8.h"

namespace kv::app {
namespace {

bool isBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whole groups of four letters, the last one ending in at most two "=".
bool isStrictBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return false;
    // The count stops at two: "TQ==" has two padding signs and two letters to check, while in
    // "T===" the second character is still "=" and fails the letter check.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!isBase64Letter(text[i]))
            return false;
    return true;
}

} // namespace

std::optional<std::string> decodeEditorText(std::string_view body) {
    if (!isStrictBase64(body))
        return std::nullopt;
    const auto bytes = platform::base64Decode(body);
    if (!bytes)
        return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!platform::utf8::isValid(text))
        return std::nullopt;
    return text;
}

void UpdateTextScriptHandler::receive(std::string_view channel, const std::optional<std::string>& body) {
    // This copy shares ownership, so the delegate lasts through the call even if the controller's
    // own is replaced meanwhile.
    const auto delegate = parent_.delegate;
    if (!delegate)
        return;
    // The enter key is handled before decoding, so its body is not looked at.
    if (channel == "enterKeyPressed") {
        delegate->editorEnterKeyPressed(parent_, true);
        return;
    }
    const auto text = body ? decodeEditorText(*body) : std::nullopt;
    if (!text) {
        Logger::error("Unexpected message body");
        return;
    }
    delegate->editorTextDidChange(parent_, *text);
}

} // namespace kv::app

#pragma once
// What the page's saved-form-field script tells the application: a field whose value the user
// entered, or that new input fields appeared. The body is a JSON text posted from the script's own
// isolated world; the frame's origin travels with it so that the receiver can drop fields of frames
// that are not the top page's origin.

#include "app/services/memo/WebPasswordsFormField.h"

#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

enum class WebPasswordsMessageType { fieldCaptured, inputAdded };

struct WebPasswordsMessage {
    WebPasswordsMessageType type = WebPasswordsMessageType::inputAdded;
    std::optional<WebPasswordsFormField> field;
    // The origin of the frame that captured the field ("https://host:port"); absent when not sent.
    std::optional<std::string> origin;
};

// Decodes a message body; none for text that is not a JSON object, a missing or unknown "type", or
// a field attribute that is neither a string nor null. Other keys are ignored.
std::optional<WebPasswordsMessage> parseWebPasswordsMessage(std::string_view body);

// The label a captured field gets in its memo: the first present one of id, name, type and
// autocomplete, each word capitalised, "Current" removed, dashes made spaces, trimmed and
// capitalised again ("current-password" reads "Password", "new-password" "New Password").
std::string webPasswordsFieldLabel(const WebPasswordsFormField& field);

} // namespace kv::app

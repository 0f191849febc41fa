/*
 * Decodes the JSON message of the page's script and makes a readable label from a captured field.
 * Parsing is strict: one value of the wrong kind rejects the whole message, while absent and null
 * values stay unset. The label code works on UTF-8 and checks the text before it walks it.
 */
#include "app/browser/WebPasswordsMessage.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace kv::app {
namespace {

// Absent for a missing key or null; unset result (false) for a value of another kind.
bool readText(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
    const auto at = object.find(key);
    // True with out left unset tells the caller "absent"; false is kept for a value of the wrong
    // kind.
    if (at == object.end() || at->is_null())
        return true;
    if (!at->is_string())
        return false;
    out = at->get<std::string>();
    return true;
}

std::optional<WebPasswordsFormField> readField(const nlohmann::json& object) {
    if (!object.is_object())
        return std::nullopt;
    WebPasswordsFormField field;
    if (!readText(object, "value", field.value) || !readText(object, "type", field.type) ||
        !readText(object, "name", field.name) || !readText(object, "id", field.id) ||
        !readText(object, "autocomplete", field.autocomplete))
        return std::nullopt;
    return field;
}

bool isWordBreak(gunichar c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// First character of each word upper case, the rest lower case.
std::string capitalised(const std::string& text) {
    std::string out;
    bool wordStart = true;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const gunichar mapped = isWordBreak(c) ? c : wordStart ? g_unichar_toupper(c) : g_unichar_tolower(c);
        wordStart = isWordBreak(c);
        // g_unichar_to_utf8 may write up to six bytes and adds no terminator, so its returned
        // length is passed to append.
        char buffer[6];
        out.append(buffer, g_unichar_to_utf8(mapped, buffer));
    }
    return out;
}

void eraseAll(std::string& text, std::string_view what) {
    // what must not be empty: an empty text is found at each position and erasing it changes
    // nothing, so the loop would not end.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

std::optional<WebPasswordsMessage> parseWebPasswordsMessage(std::string_view body) {
    // The false turns exceptions off; bad text gives a discarded value instead.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto type = json.find("type");
    if (type == json.end() || !type->is_string())
        return std::nullopt;
    WebPasswordsMessage message;
    if (*type == "fieldCaptured")
        message.type = WebPasswordsMessageType::fieldCaptured;
    else if (*type == "inputAdded")
        message.type = WebPasswordsMessageType::inputAdded;
    else
        return std::nullopt;
    if (const auto field = json.find("field"); field != json.end() && !field->is_null()) {
        message.field = readField(*field);
        if (!message.field)
            return std::nullopt;
    }
    if (!readText(json, "origin", message.origin))
        return std::nullopt;
    return message;
}

std::string webPasswordsFieldLabel(const WebPasswordsFormField& field) {
    const auto& source = field.id     ? field.id
                         : field.name ? field.name
                         : field.type ? field.type
                                      : field.autocomplete;
    // capitalised steps by UTF-8 lead bytes and stops at a zero byte. Validation with an explicit
    // length refuses broken sequences and embedded zeros alike.
    if (!source || !g_utf8_validate(source->data(), static_cast<gssize>(source->size()), nullptr))
        return {};
    // A dash is no word break, so "current-password" becomes "Current-password", then "-password",
    // " password" and, trimmed, "password". The second capitalised call is needed for the final
    // "Password".
    std::string label = capitalised(*source);
    eraseAll(label, "Current");
    std::replace(label.begin(), label.end(), '-', ' ');
    return capitalised(trimmed(label));
}

} // namespace kv::app

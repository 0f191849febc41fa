/*
 * Writes a JSON tree as compact text by walking it twice: estimate adds up a likely length so that
 * the output is reserved once, then append writes each value into that one string. Strings and
 * object keys go through appendString, which splits them into plain ASCII runs, single escaped
 * bytes and non-ASCII runs. Scalars are left to the library's dump. Both walks recurse, so the
 * call depth follows the nesting of the body.
 */
#include "app/services/server/JsonBodyText.h"

#include "platform/core/Utf8.h"

#include <string_view>

namespace kv::app {

namespace {

// True for bytes that may stand in a JSON string as they are. 0x7F counts as plain, since JSON
// requires escapes only below 0x20 and for the quote and backslash.
bool isPlain(unsigned char byte) {
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

void appendEscaped(std::string& out, unsigned char byte) {
    switch (byte) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default: {
        static constexpr char hex[] = "0123456789abcdef";
        const char code[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
        out.append(code, sizeof code);
    }
    }
}

// Each turn of the loop copies a plain run, possibly empty, then handles what stopped it: one
// ASCII byte to escape, or a whole non-ASCII run. Either way i moves forward, so the loop ends.
void appendString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        std::size_t run = i;
        while (run < n && isPlain(static_cast<unsigned char>(text[run])))
            ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i == n)
            break;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            appendEscaped(out, byte);
            ++i;
            continue;
        }
        // A run of non-ASCII bytes: an ill-formed sequence never reaches past an ASCII byte.
        std::size_t end = i;
        while (end < n && static_cast<unsigned char>(text[end]) >= 0x80)
            ++end;
        // Valid runs are copied unchanged, and only a run holding an ill-formed part pays for the
        // repair. In "a\x80b" the run is the single byte 0x80, so both letters stay untouched.
        const std::string_view part = text.substr(i, end - i);
        if (platform::utf8::isValid(part))
            out.append(part);
        else
            out += platform::utf8::repaired(part);
        i = end;
    }
    out.push_back('"');
}

// The text length when no character needs escaping.
std::size_t estimate(const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        return value.get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::object: {
        std::size_t size = 2;
        // The 4 stands for the key's two quotes, the colon and a comma. {"a":"b"} counts 2 + 1 + 4
        // + 3 = 10 for 9 bytes written, as the last member has no comma.
        for (const auto& [key, member] : value.items())
            size += key.size() + 4 + estimate(member);
        return size;
    }
    case nlohmann::json::value_t::array: {
        std::size_t size = 2;
        for (const auto& element : value)
            size += estimate(element) + 1;
        return size;
    }
    default:
        // A flat allowance for any scalar. A longer one does no harm, because the estimate only
        // sizes the reservation.
        return 24;
    }
}

void append(std::string& out, const nlohmann::ordered_json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        return;
    case nlohmann::json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first)
                out.push_back(',');
            first = false;
            appendString(out, key);
            out.push_back(':');
            append(out, member);
        }
        out.push_back('}');
        return;
    }
    case nlohmann::json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out.push_back(',');
            first = false;
            append(out, element);
        }
        out.push_back(']');
        return;
    }
    default:
        // Numbers, Booleans, null and binary: nlohmann's own form.
        out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

} // namespace

std::string jsonBodyText(const nlohmann::ordered_json& body) {
    std::string out;
    // Escapes and repairs make the text longer than its strings: a sixteenth more covers trees and
    // messages full of quotes and line breaks without a second pass to count them.
    const std::size_t size = estimate(body);
    // An estimate of 16000 reserves 17256 bytes. Text that outgrows this is still written whole,
    // at the cost of a reallocation.
    out.reserve(size + size / 16 + 256);
    append(out, body);
    return out;
}

} // namespace kv::app

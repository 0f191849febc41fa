/*
 * Builds the typed payloads of chat items, writes them out as text and makes item ids. Each
 * factory sets the kind and fills only the payload that belongs to it. The text from description()
 * is more than a debugging aid: equality of two types compares these texts, so whatever it leaves
 * out cannot make two types differ. Items themselves are compared by id alone, which is why
 * fresh() draws a new random one.
 */
#include "app/services/DebugOutputItem.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace kv::app {

std::string_view toString(DebugOutputItemOwner owner) {
    return owner == DebugOutputItemOwner::user ? "user" : "agent";
}

// These names open the text that type equality compares, so each kind needs a name of its own. The
// switch has no default, which lets a compiler warn when a new kind is not handled; the last
// return covers values outside the enumeration.
std::string_view toString(DebugOutputItemKind kind) {
    switch (kind) {
    case DebugOutputItemKind::regular:
        return "regular";
    case DebugOutputItemKind::recommendation:
        return "recommendation";
    case DebugOutputItemKind::system1success:
        return "system1success";
    case DebugOutputItemKind::system2success:
        return "system2success";
    case DebugOutputItemKind::replayFinish:
        return "replayFinish";
    case DebugOutputItemKind::website:
        return "website";
    case DebugOutputItemKind::error:
        return "error";
    case DebugOutputItemKind::signin:
        return "signin";
    case DebugOutputItemKind::accessibility:
        return "accessibility";
    case DebugOutputItemKind::versionUpdate:
        return "versionUpdate";
    case DebugOutputItemKind::loading:
        return "loading";
    case DebugOutputItemKind::monologue:
        return "monologue";
    case DebugOutputItemKind::subtask:
        return "subtask";
    case DebugOutputItemKind::modelSetup:
        return "modelSetup";
    }
    return "regular";
}

// The kind is not set here because a default-made type is already regular.
DebugOutputItemType DebugOutputItemType::regular(std::optional<Feedback> feedback,
                                                 std::optional<std::string> code) {
    DebugOutputItemType type;
    type.feedback = std::move(feedback);
    type.text = std::move(code);
    return type;
}

DebugOutputItemType DebugOutputItemType::recommendation(std::string text) {
    DebugOutputItemType type = of(DebugOutputItemKind::recommendation);
    type.text = std::move(text);
    return type;
}

DebugOutputItemType DebugOutputItemType::website(std::string text) {
    DebugOutputItemType type = of(DebugOutputItemKind::website);
    type.text = std::move(text);
    return type;
}

DebugOutputItemType DebugOutputItemType::system1success(SystemSuccessActions actions) {
    DebugOutputItemType type = of(DebugOutputItemKind::system1success);
    type.successActions = std::move(actions);
    return type;
}

DebugOutputItemType DebugOutputItemType::system2success(SystemSuccessActions actions) {
    DebugOutputItemType type = of(DebugOutputItemKind::system2success);
    type.successActions = std::move(actions);
    return type;
}

DebugOutputItemType DebugOutputItemType::replayFinish(ReplayFinishActions actions) {
    DebugOutputItemType type = of(DebugOutputItemKind::replayFinish);
    type.replayActions = std::move(actions);
    return type;
}

DebugOutputItemType DebugOutputItemType::of(DebugOutputItemKind kind) {
    DebugOutputItemType type;
    type.kind = kind;
    return type;
}

namespace {

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b". A text therefore cannot
// imitate the closing quote, and the code text nil, written in quotes, stays distinct from the
// bare nil of a missing one.
void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

} // namespace

std::string DebugOutputItemType::description() const {
    std::string out(toString(kind));
    switch (kind) {
    case DebugOutputItemKind::regular:
        // Only the presence of feedback is written, as a std::function cannot be compared with
        // another. With neither part the result is regular(nil, nil).
        out += feedback ? "(feedback, " : "(nil, ";
        if (text)
            appendQuoted(out, *text);
        else
            out += "nil";
        out += ')';
        break;
    case DebugOutputItemKind::recommendation:
    case DebugOutputItemKind::website:
        out += '(';
        // A type made through of() has no text; it is then written like an empty one.
        appendQuoted(out, text.value_or(""));
        out += ')';
        break;
    case DebugOutputItemKind::system1success:
    case DebugOutputItemKind::system2success:
        out += "(actions)";
        break;
    case DebugOutputItemKind::replayFinish:
        out += "(actions)";
        break;
    default:
        break;
    }
    return out;
}

// The id has to be filled here: default-made items all have the empty id and would count as the
// same item.
DebugOutputItem DebugOutputItem::fresh() {
    DebugOutputItem item;
    item.id = newDebugOutputItemID();
    return item;
}

std::string newDebugOutputItemID() {
    // One engine per thread, seeded at that thread's first call, so drawing numbers needs no lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    const std::uint64_t high = engine(), low = engine();
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        // Most significant byte first: i = 0 shifts by 56 and takes the top byte, i = 7 shifts by
        // 0 and takes the lowest.
        bytes[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    // Sets the UUID version and variant bits and keeps the other random bits: 0xAB becomes 0x4B
    // here, and 0xFF becomes 0xBF in byte 8. The third group thus starts with 4 and the fourth
    // with 8, 9, A or B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the closing null make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

} // namespace kv::app

/*
 * Cuts a long text so that the JSON body holding it stays within the size limit. The fast way
 * serialises the body once with an empty text, adds up the text's escaped bytes until the room is
 * used, and moves the cut back to a character boundary. The binary search serialises at each step
 * and also takes the texts that the fast way hands over. The test-planner function applies the cut
 * to "atree" and gives up "image" when emptying "atree" is not enough.
 */
#include "app/services/server/BodyFitting.h"

#include "app/services/server/JsonBodyText.h"

#include "platform/core/Graphemes.h"
#include "platform/core/Utf8.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <iostream>
#include <memory>

namespace kv::app {
namespace {

// Bytes that the serialiser writes for one byte of valid UTF-8 text.
std::size_t escapedLength(unsigned char byte) {
    switch (byte) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
        return 2;
    default:
        return byte < 0x20 ? 6 : 1;
    }
}

// The largest cluster boundary at or before offset in valid UTF-8 text.
std::optional<std::size_t> boundaryAtOrBefore(std::string_view text, std::size_t offset) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU reads the UTF-8 in place, so boundaries are byte offsets and need no conversion.
    UText* ut = utext_openUTF8(nullptr, text.data(), int64_t(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status) && it)
        it->setText(ut, status);
    std::optional<std::size_t> out;
    if (U_SUCCESS(status) && it) {
        // preceding() looks strictly before the offset, so an offset that is itself a boundary
        // must be tested first or a character that fits would be lost.
        const int32_t b = it->isBoundary(int32_t(offset)) ? int32_t(offset) : it->preceding(int32_t(offset));
        if (b != icu::BreakIterator::DONE)
            out = std::size_t(b);
    }
    utext_close(ut);
    return out;
}

// The body is taken by value, so the caller's stays unchanged. A key not yet present is added, and
// its name and punctuation count towards the size.
std::optional<std::size_t> serializedSizeWith(nlohmann::ordered_json body, std::string_view key,
                                              std::string value) {
    body[std::string(key)] = std::move(value);
    auto text = serializedBody(body);
    if (!text)
        return std::nullopt;
    return text->size();
}

} // namespace

std::optional<std::string> serializedBody(const nlohmann::ordered_json& body) {
    return jsonBodyText(body);
}

std::string longestPrefixFittingBody(std::string_view text, const nlohmann::ordered_json& body,
                                     std::string_view key) {
    // Text that is not UTF-8 cannot be serialised whole; the plain search decides which prefixes can.
    if (!platform::utf8::isValid(text) || text.size() >= std::size_t(INT32_MAX))
        return longestPrefixFittingBodyBySerialising(text, body, key);
    const auto base = serializedSizeWith(body, key, {});
    if (!base || *base > maxRequestBodyBytes)
        return {};
    // The check above keeps this subtraction from wrapping below zero.
    const std::size_t budget = maxRequestBodyBytes - *base;
    std::size_t used = 0;
    std::size_t end = 0;
    // The bytes before end fit, but end may lie inside a character. With a budget of 3, the text
    // a"b uses 1, then 3, then 4, so end stops at 2.
    for (; end < text.size(); ++end) {
        used += escapedLength(static_cast<unsigned char>(text[end]));
        if (used > budget)
            break;
    }
    if (end == text.size())
        return std::string(text);
    // If ICU gives no boundary, the result is empty rather than a broken character.
    const auto boundary = boundaryAtOrBefore(text, end);
    return std::string(text.substr(0, boundary.value_or(0)));
}

std::string longestPrefixFittingBodyBySerialising(std::string_view text, const nlohmann::ordered_json& body,
                                                  std::string_view key) {
    std::size_t low = 0;
    std::size_t high = platform::graphemeCount(text);
    std::string best;
    // A fit raises low and a misfit lowers high, so each later fit is longer than the one before
    // and best ends as the longest found.
    while (low <= high) {
        const std::size_t mid = (low + high) / 2;
        std::string candidate = platform::graphemePrefix(text, mid);
        const auto size = serializedSizeWith(body, key, candidate);
        if (size && *size <= maxRequestBodyBytes) {
            best = std::move(candidate);
            low = mid + 1;
        } else {
            // high is unsigned, so 0 - 1 would wrap and the loop would go on.
            if (mid == 0)
                break;
            high = mid - 1;
        }
    }
    return best;
}

void fitTestPlannerBody(nlohmann::ordered_json& body) {
    auto serialized = serializedBody(body);
    if (serialized && serialized->size() <= maxRequestBodyBytes)
        return;
    const auto* atree = body.contains("atree") && body["atree"].is_string() ? &body["atree"] : nullptr;
    // The copy must be made before "atree" is emptied, because the pointer refers into the body
    // itself.
    const std::string remembered = atree ? atree->get<std::string>() : std::string();
    body["atree"] = "";
    serialized = serializedBody(body);
    if (!serialized)
        return;
    if (serialized->size() > maxRequestBodyBytes) {
        std::cout << "even only screenshots are too big, aborting:" << std::endl;
        body["image"] = "";
    }
    body["atree"] = longestPrefixFittingBody(remembered, body, "atree");
}

} // namespace kv::app

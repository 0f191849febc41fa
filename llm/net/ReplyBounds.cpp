/*
 * Turns the text settings of a Configuration into the numeric limits of one HTTP request.
 * replyBounds starts from the defaults and replaces a limit only when positive yields a number for
 * its key, so an unusable setting leaves that one default in place.
 */
#include "llm/net/ReplyBounds.h"

#include "llm/Configuration.h"

#include <charconv>
#include <optional>
#include <string>

namespace kv::llm::net {
namespace {

std::optional<unsigned long long> positive(const Configuration& configuration, const char* key) {
    auto text = configuration.setting(key);
    if (!text)
        return std::nullopt;
    unsigned long long value = 0;
    // from_chars takes no sign, space or unit: "30" gives 30, while "30s" stops before the end and
    // "-5" or an overflow sets ec. The value 0 parses but is refused too.
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value == 0)
        return std::nullopt;
    return value;
}

} // namespace

ReplyBounds replyBounds(const Configuration& configuration) {
    ReplyBounds bounds;
    if (auto seconds = positive(configuration, "llm.request.deadlineSeconds"))
        bounds.deadline = std::chrono::seconds(*seconds);
    if (auto speed = positive(configuration, "llm.request.lowSpeedBytesPerSecond"))
        bounds.lowSpeedBytesPerSecond = static_cast<long>(*speed);
    if (auto bytes = positive(configuration, "llm.reply.maxBodyBytes"))
        bounds.maxBodyBytes = *bytes;
    if (auto bytes = positive(configuration, "llm.reply.maxLineBytes"))
        bounds.maxLineBytes = *bytes;
    if (auto depth = positive(configuration, "llm.reply.maxDepth"))
        bounds.maxDepth = *depth;
    return bounds;
}

} // namespace kv::llm::net

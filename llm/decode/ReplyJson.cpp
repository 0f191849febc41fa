#include "llm/decode/ReplyJson.h"

#include "platform/core/Utf8.h"

namespace kv::llm::decode {
namespace {

using json = nlohmann::json;

// What one member of an object takes beyond its key's and value's own bytes (the tree node).
constexpr std::size_t memberOverhead = 64;

// Builds the value like nlohmann's own parser and counts nesting on the way; past the bound it stops
// the parse at once. With a spender it also stops once the memory the value takes is refused.
class BoundedBuilder {
public:
    BoundedBuilder(json& result, const ParseLimits& limits) : dom_(result, false), limits_(limits) {}

    bool null() { return cost(0) && dom_.null(); }
    bool boolean(bool value) { return cost(0) && dom_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return cost(0) && dom_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return cost(0) && dom_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return cost(0) && dom_.number_float(value, text);
    }
    bool string(json::string_t& value) { return cost(value.size()) && dom_.string(value); }
    bool binary(json::binary_t& value) { return cost(value.size()) && dom_.binary(value); }
    bool start_object(std::size_t size) { return enter() && cost(0) && dom_.start_object(size); }
    bool key(json::string_t& value) { return cost(value.size() + memberOverhead) && dom_.key(value); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && cost(0) && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        syntaxError_ = error.what();
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    bool refusedMemory() const { return refusedMemory_; }
    std::size_t spent() const { return spent_; }
    // Asks for what is counted and not yet asked for; false when refused.
    bool settle() {
        if (!limits_.spend || unspent_ == 0)
            return true;
        const std::size_t asked = unspent_;
        unspent_ = 0;
        if (!limits_.spend(asked)) {
            refusedMemory_ = true;
            return false;
        }
        spent_ += asked;
        return true;
    }
    const std::string& syntaxError() const { return syntaxError_; }

private:
    bool cost(std::size_t bytes) {
        if (!limits_.spend)
            return true;
        unspent_ += sizeof(json) + bytes;
        return unspent_ < spendStep || settle();
    }
    bool enter() {
        if (++depth_ > limits_.maxDepth) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    const ParseLimits& limits_;
    std::size_t depth_ = 0;
    std::size_t unspent_ = 0;
    std::size_t spent_ = 0;
    bool tooDeep_ = false;
    bool refusedMemory_ = false;
    std::string syntaxError_;
};

std::expected<json, std::string> parseBytes(std::string_view bytes, const ParseLimits& limits) {
    json result;
    BoundedBuilder builder(result, limits);
    const bool ok = json::sax_parse(bytes, &builder) && builder.settle();
    if (ok)
        return result;
    if (builder.refusedMemory())
        return std::unexpected("the reply needs more memory than the reader may use (over " +
                               std::to_string(builder.spent()) + " bytes)");
    if (builder.tooDeep())
        return std::unexpected("the reply is nested deeper than " + std::to_string(limits.maxDepth) +
                               " levels");
    return std::unexpected("the reply is not JSON (" + builder.syntaxError() + ")");
}

} // namespace

std::expected<json, std::string> parseReply(std::string_view bytes, std::size_t maxDepth) {
    return parseReply(bytes, ParseLimits{.maxDepth = maxDepth, .spend = {}});
}

std::expected<json, std::string> parseReply(std::string_view bytes, const ParseLimits& limits) {
    // The parser checks UTF-8 itself, so a valid reply is read once; only a refused one is looked at
    // again, and parsed anew when repairing its bytes can help.
    auto value = parseBytes(bytes, limits);
    if (value || platform::utf8::isValid(bytes))
        return value;
    return parseBytes(platform::utf8::repaired(bytes), limits);
}

} // namespace kv::llm::decode

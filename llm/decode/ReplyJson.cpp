#include "llm/decode/ReplyJson.h"

#include "platform/core/Utf8.h"

namespace kv::llm::decode {
namespace {

using json = nlohmann::json;

// Builds the value like nlohmann's own parser and counts nesting on the way; past the bound it stops
// the parse at once.
class BoundedBuilder {
public:
    BoundedBuilder(json& result, std::size_t maxDepth) : dom_(result, false), maxDepth_(maxDepth) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return dom_.number_float(value, text);
    }
    bool string(json::string_t& value) { return dom_.string(value); }
    bool binary(json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
    bool key(json::string_t& value) { return dom_.key(value); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        syntaxError_ = error.what();
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    const std::string& syntaxError() const { return syntaxError_; }

private:
    bool enter() {
        if (++depth_ > maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    std::size_t maxDepth_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    std::string syntaxError_;
};

std::expected<json, std::string> parseBytes(std::string_view bytes, std::size_t maxDepth) {
    json result;
    BoundedBuilder builder(result, maxDepth);
    const bool ok = json::sax_parse(bytes, &builder);
    if (ok)
        return result;
    if (builder.tooDeep())
        return std::unexpected("the reply is nested deeper than " + std::to_string(maxDepth) + " levels");
    return std::unexpected("the reply is not JSON (" + builder.syntaxError() + ")");
}

} // namespace

std::expected<json, std::string> parseReply(std::string_view bytes, std::size_t maxDepth) {
    // The parser checks UTF-8 itself, so a valid reply is read once; only a refused one is looked at
    // again, and parsed anew when repairing its bytes can help.
    auto value = parseBytes(bytes, maxDepth);
    if (value || platform::utf8::isValid(bytes))
        return value;
    return parseBytes(platform::utf8::repaired(bytes), maxDepth);
}

} // namespace kv::llm::decode

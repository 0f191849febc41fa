#include "platform/core/BoundedJson.h"

#include "platform/core/Utf8.h"

#include <utility>
#include <vector>

namespace kv::platform {
namespace {

using json = nlohmann::json;

// What one member of an object takes beyond its key's and value's own bytes (the tree node).
constexpr std::size_t memberOverhead = 64;

// Builds the value and counts nesting on the way; past the bound it stops the parse at once. With a
// spender it also stops once the memory the value takes is refused. A string's text is moved from the
// parser's buffer into the value, not copied: a reply that is one long string (an image as base64)
// costs its length once in the value, not twice.
class BoundedBuilder {
public:
    BoundedBuilder(json& result, const JsonLimits& limits) : root_(result), limits_(limits) {}

    bool null() { return cost(0) && place(nullptr); }
    bool boolean(bool value) { return cost(0) && place(value); }
    bool number_integer(json::number_integer_t value) { return cost(0) && place(value); }
    bool number_unsigned(json::number_unsigned_t value) { return cost(0) && place(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return cost(0) && place(value); }
    bool string(json::string_t& value) { return cost(value.size()) && place(std::move(value)); }
    bool binary(json::binary_t& value) { return cost(value.size()) && place(std::move(value)); }
    bool start_object(std::size_t) { return enter() && cost(0) && open(json::value_t::object); }
    bool key(json::string_t& value) {
        if (!cost(value.size() + memberOverhead))
            return false;
        member_ = &open_.back()->get_ref<json::object_t&>()[std::move(value)];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return enter() && cost(0) && open(json::value_t::array); }
    bool end_array() { return close(); }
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
        return unspent_ < jsonSpendStep || settle();
    }
    // Puts a value where the parse is: the root, the next element of the open array or the member
    // whose key came last.
    template <typename Value> json* placed(Value&& value) {
        if (open_.empty()) {
            root_ = json(std::forward<Value>(value));
            return &root_;
        }
        if (open_.back()->is_array()) {
            auto& elements = open_.back()->get_ref<json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = json(std::forward<Value>(value));
        return member_;
    }
    template <typename Value> bool place(Value&& value) {
        placed(std::forward<Value>(value));
        return true;
    }
    bool open(json::value_t kind) {
        open_.push_back(placed(kind));
        return true;
    }
    bool close() {
        --depth_;
        open_.pop_back();
        return true;
    }
    bool enter() {
        if (++depth_ > limits_.maxDepth) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }

    json& root_;
    // The objects and arrays being built, innermost last; each lives in its parent, which does not
    // move while it is open.
    std::vector<json*> open_;
    json* member_ = nullptr;
    const JsonLimits& limits_;
    std::size_t depth_ = 0;
    std::size_t unspent_ = 0;
    std::size_t spent_ = 0;
    bool tooDeep_ = false;
    bool refusedMemory_ = false;
    std::string syntaxError_;
};

std::expected<json, std::string> parseBytes(std::string_view bytes, const JsonLimits& limits) {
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

std::expected<json, std::string> parseBoundedJson(std::string_view bytes, std::size_t maxDepth) {
    return parseBoundedJson(bytes, JsonLimits{.maxDepth = maxDepth, .spend = {}});
}

std::expected<json, std::string> parseBoundedJson(std::string_view bytes, const JsonLimits& limits) {
    // The parser checks UTF-8 itself, so a valid reply is read once; only a refused one is looked at
    // again, and parsed anew when repairing its bytes can help.
    auto value = parseBytes(bytes, limits);
    if (value || utf8::isValid(bytes))
        return value;
    return parseBytes(utf8::repaired(bytes), limits);
}

} // namespace kv::platform

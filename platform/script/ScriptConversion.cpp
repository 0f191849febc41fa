/*
 * Converts a script value into a ScriptValue tree. A walker function in the engine writes the
 * value as text, one flag character followed by JSON; walk() fetches that text, and TreeBuilder
 * assembles the tree from the parser's events. convertScriptValue() checks the thread, chooses the
 * walker and clears an exception that the walk itself raised.
 */
#include "platform/script/ScriptConversion.h"

#include "platform/core/GObjectPtr.h"
#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptWalker.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

namespace kv::platform {
namespace {

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// Builds the tree straight from the walker's text, without an intermediate JSON document.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return put(ScriptNull{}); }
    bool boolean(bool value) override { return put(value); }
    // Integers become doubles like all other numbers here, so 1 and 1.0 give the same value.
    bool number_integer(number_integer_t value) override { return put(static_cast<double>(value)); }
    bool number_unsigned(number_unsigned_t value) override { return put(static_cast<double>(value)); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(tagged(value)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        // A container stays on the stack until its end event; close() then hands it to its parent.
        open_.push_back({ScriptObject{}, {}});
        return true;
    }
    bool key(string_t& value) override {
        open_.back().key = std::move(value);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        open_.push_back({ScriptArray{}, {}});
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    ScriptValue take() { return std::move(result_); }

private:
    // A container still being filled; key holds the name for the next value and stays unused in an
    // array.
    struct Open {
        std::variant<ScriptArray, ScriptObject> container;
        std::string key;
    };

    // JSON has no NaN, infinities or undefined, so the walker's strings carry a tag in front. "sn"
    // is the text "n", whereas "n" alone is NaN; "z" is negative zero. An empty string or an
    // unknown tag gives a default ScriptValue.
    static ScriptValue tagged(std::string& text) {
        if (text.empty())
            return {};
        switch (text.front()) {
        case 's':
            text.erase(0, 1);
            return std::move(text);
        case 'n':
            return std::numeric_limits<double>::quiet_NaN();
        case 'i':
            return std::numeric_limits<double>::infinity();
        case 'j':
            return -std::numeric_limits<double>::infinity();
        case 'z':
            return -0.0;
        default:
            return {};
        }
    }

    // Stores a value in the innermost open container, or as the result when none is open. For
    // {"a":[1,2]} the numbers go into the array, the closed array goes into the object under "a",
    // and the closed object becomes the result.
    bool put(ScriptValue value) {
        if (open_.empty()) {
            result_ = std::move(value);
            return true;
        }
        Open& parent = open_.back();
        if (auto* array = std::get_if<ScriptArray>(&parent.container))
            array->push_back(std::move(value));
        else
            std::get<ScriptObject>(parent.container).appendDistinct(std::move(parent.key), std::move(value));
        return true;
    }

    bool close() {
        // Taken off the stack before put(), which would otherwise add the container to itself and
        // not to its parent.
        Open done = std::move(open_.back());
        open_.pop_back();
        return std::visit([this](auto& container) { return put(ScriptValue(std::move(container))); },
                          done.container);
    }

    std::vector<Open> open_;
    ScriptValue result_;
};

ScriptConversion walk(JSCValue* walker, JSCValue* value, const ScriptConversionLimits& limits) {
    // The arguments are variadic pairs of type and value, closed by G_TYPE_NONE, so each value
    // must have exactly the type named before it; hence the casts to double.
    auto text = adoptGObject(jsc_value_function_call(walker, JSC_TYPE_VALUE, value, G_TYPE_DOUBLE,
                                                     static_cast<double>(limits.maxDepth), G_TYPE_DOUBLE,
                                                     static_cast<double>(limits.maxValues), G_TYPE_NONE));
    if (!text || !jsc_value_is_string(text.get()))
        return {ScriptValue(), true}; // the walk was ended (the watchdog) or could not run
    std::unique_ptr<GBytes, BytesUnref> bytes(jsc_value_to_string_as_bytes(text.get()));
    gsize size = 0;
    const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes.get(), &size) : nullptr);
    // The shortest usable text is the flag and one character of JSON, such as a single digit.
    if (!data || size < 2)
        return {ScriptValue(), true};
    TreeBuilder builder;
    // Parsing starts after the flag: 1[1,2] gives the array of 1 and 2 with the flag true, and any
    // other first character gives false.
    if (!nlohmann::json::sax_parse(data + 1, data + size, &builder))
        return {ScriptValue(), true};
    return {builder.take(), data[0] == '1'};
}

} // namespace

ScriptConversion convertScriptValue(JSCValue* value, const ScriptConversionLimits& limits) {
    if (!value)
        return {};
    requireScriptThread(value, "convertScriptValue");
    JSCContext* context = jsc_value_get_context(value);
    // An exception already pending belongs to the caller, so the clean-up below must leave it in
    // place.
    const bool exceptionBefore = jsc_context_get_exception(context) != nullptr;
    ScriptConversion result;
    if (JSCValue* walker = ScriptContext::walkerOf(context)) {
        result = walk(walker, value, limits);
    } else {
        // A context made elsewhere (the web engine's): a walker for this call only.
        auto own = script_detail::makeScriptWalker(context);
        result = own ? walk(own.get(), value, limits) : ScriptConversion{ScriptValue(), true};
    }
    if (!exceptionBefore)
        jsc_context_clear_exception(context);
    return result;
}

} // namespace kv::platform

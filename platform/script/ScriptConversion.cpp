#include "platform/script/ScriptConversion.h"

#include "platform/core/GObjectPtr.h"
#include "platform/script/ScriptContext.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kv::platform {
namespace {

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct StrvFree {
    void operator()(char** strv) const { g_strfreev(strv); }
};

class Converter {
public:
    explicit Converter(const ScriptConversionLimits& limits) : limits_(limits) {}

    ScriptValue convert(JSCValue* value, std::size_t depth) {
        if (++values_ > limits_.maxValues)
            return cut();
        if (jsc_value_is_undefined(value))
            return {};
        if (jsc_value_is_null(value))
            return ScriptNull{};
        if (jsc_value_is_boolean(value))
            return static_cast<bool>(jsc_value_to_boolean(value));
        if (jsc_value_is_number(value))
            return jsc_value_to_double(value);
        if (jsc_value_is_string(value))
            return text(value);
        if (!jsc_value_is_object(value))
            return {}; // symbols, big integers
        if (depth >= limits_.maxDepth || std::find(path_.begin(), path_.end(), value) != path_.end())
            return cut();
        path_.push_back(value);
        ScriptValue result =
            jsc_value_is_array(value) ? ScriptValue(array(value, depth)) : object(value, depth);
        path_.pop_back();
        return result;
    }

    bool truncated() const { return truncated_; }

private:
    ScriptValue cut() {
        truncated_ = true;
        return {};
    }

    static ScriptValue text(JSCValue* value) {
        std::unique_ptr<GBytes, BytesUnref> bytes(jsc_value_to_string_as_bytes(value));
        if (!bytes)
            return {};
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        return std::string(data ? data : "", size);
    }

    ScriptArray array(JSCValue* value, std::size_t depth) {
        const auto lengthValue = adoptGObject(jsc_value_object_get_property(value, "length"));
        const double length = lengthValue ? jsc_value_to_double(lengthValue.get()) : 0;
        const std::size_t count = std::isfinite(length) && length > 0 ? static_cast<std::size_t>(length) : 0;
        ScriptArray elements;
        elements.reserve(std::min(count, limits_.maxValues - std::min(values_, limits_.maxValues)));
        for (std::size_t i = 0; i < count && values_ < limits_.maxValues; ++i) {
            const auto element =
                adoptGObject(jsc_value_object_get_property_at_index(value, static_cast<guint>(i)));
            elements.push_back(element ? convert(element.get(), depth + 1) : ScriptValue());
        }
        if (elements.size() < count)
            truncated_ = true;
        return elements;
    }

    ScriptObject object(JSCValue* value, std::size_t depth) {
        ScriptObject members;
        std::unique_ptr<char*, StrvFree> names(jsc_value_object_enumerate_properties(value));
        if (!names)
            return members;
        for (char** name = names.get(); *name; ++name) {
            const auto member = adoptGObject(jsc_value_object_get_property(value, *name));
            members.appendDistinct(*name, member ? convert(member.get(), depth + 1) : ScriptValue());
        }
        return members;
    }

    ScriptConversionLimits limits_;
    std::size_t values_ = 0;
    bool truncated_ = false;
    std::vector<JSCValue*> path_;
};

} // namespace

ScriptConversion convertScriptValue(JSCValue* value, const ScriptConversionLimits& limits) {
    if (!value)
        return {};
    requireScriptThread(value, "convertScriptValue");
    JSCContext* context = jsc_value_get_context(value);
    const bool exceptionBefore = jsc_context_get_exception(context) != nullptr;
    Converter converter(limits);
    ScriptConversion result{converter.convert(value, 0), converter.truncated()};
    if (!exceptionBefore)
        jsc_context_clear_exception(context);
    return result;
}

} // namespace kv::platform

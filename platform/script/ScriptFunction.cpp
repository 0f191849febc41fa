/*
 * Carries calls and values between C++ and scripts. When a script calls a native, callNative()
 * wraps the arguments in a ScriptCall, runs the boxed function and turns the returned tree into a
 * new engine value, or the returned error into a pending exception. callScriptFunction() goes the
 * other way, from a native into a script function, and relies on the context's single pending
 * exception to learn how the call ended.
 */
#include "platform/script/ScriptFunction.h"

#include "platform/script/ScriptConversion.h"

#include <cmath>
#include <memory>

namespace kv::platform {
namespace {

// The engine's callback carries one plain pointer, so the callable lives on the heap in this box.
// The function value owns it and frees it through destroyBox().
struct NativeBox {
    NativeFunction fn;
};

void destroyBox(gpointer data) {
    delete static_cast<NativeBox*>(data);
}

// Called by the engine with the call's arguments; returns a new reference (the engine takes it).
JSCValue* callNative(GPtrArray* arguments, gpointer data) {
    auto* box = static_cast<NativeBox*>(data);
    JSCContext* context = jsc_context_get_current();
    const ScriptCall call(context, arguments);
    NativeResult result = box->fn(call);
    if (!result) {
        // This only marks the exception as pending. The callback still has to return a value, and
        // the script sees the exception instead of it.
        jsc_context_throw(context, result.error().message.c_str());
        return jsc_value_new_undefined(context);
    }
    return makeScriptValue(context, *result).release();
}

// A visitor over the tree's storage: std::visit picks the overload for the kind held, and
// containers visit their children with the same object, so the recursion is as deep as the tree.
// Each overload returns a reference that the caller owns.
struct ValueBuilder {
    JSCContext* context;

    GObjectPtr<JSCValue> operator()(const ScriptUndefined&) const {
        return adoptGObject(jsc_value_new_undefined(context));
    }
    GObjectPtr<JSCValue> operator()(const ScriptNull&) const {
        return adoptGObject(jsc_value_new_null(context));
    }
    GObjectPtr<JSCValue> operator()(bool value) const {
        return adoptGObject(jsc_value_new_boolean(context, value));
    }
    GObjectPtr<JSCValue> operator()(double value) const {
        return adoptGObject(jsc_value_new_number(context, value));
    }
    // Built from bytes and a length, not from a C string, so that a NUL inside the text survives.
    GObjectPtr<JSCValue> operator()(const std::string& value) const {
        // The engine copies the text; the bytes only lend it.
        GBytes* bytes = g_bytes_new_static(value.data(), value.size());
        auto made = adoptGObject(jsc_value_new_string_from_bytes(context, bytes));
        g_bytes_unref(bytes);
        return made;
    }
    GObjectPtr<JSCValue> operator()(const ScriptArray& items) const {
        auto array = adoptGObject(jsc_value_new_array(context, G_TYPE_NONE));
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The array holds the engine's value itself, so the reference in item can be dropped
            // after each pass.
            auto item = std::visit(*this, items[i].storage());
            jsc_value_object_set_property_at_index(array.get(), static_cast<guint>(i), item.get());
        }
        return array;
    }
    GObjectPtr<JSCValue> operator()(const ScriptObject& members) const {
        auto object = adoptGObject(jsc_value_new_object(context, nullptr, nullptr));
        // Members are set in the tree's order, which a script sees again when it lists keys that
        // are not array indices.
        for (const auto& member : members) {
            auto item = std::visit(*this, member.value.storage());
            jsc_value_object_set_property(object.get(), member.key.c_str(), item.get());
        }
        return object;
    }
};

} // namespace

JSCValue* ScriptCall::raw(std::size_t index) const {
    if (index >= size())
        return nullptr;
    return static_cast<JSCValue*>(g_ptr_array_index(arguments_, index));
}

ScriptValue ScriptCall::value(std::size_t index) const {
    JSCValue* argument = raw(index);
    // A missing argument and an explicit undefined give the same result; size() tells them apart.
    if (!argument || jsc_value_is_undefined(argument))
        return ScriptValue();
    // Single values are read directly; only containers need the walk.
    if (jsc_value_is_null(argument))
        return ScriptValue(ScriptNull{});
    if (jsc_value_is_boolean(argument))
        return ScriptValue(static_cast<bool>(jsc_value_to_boolean(argument)));
    if (jsc_value_is_number(argument))
        return ScriptValue(jsc_value_to_double(argument));
    if (jsc_value_is_string(argument)) {
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(jsc_value_to_string_as_bytes(argument),
                                                                g_bytes_unref);
        gsize size = 0;
        // The data pointer can be null when the size is 0, and a std::string must not be built
        // from a null pointer.
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
        return ScriptValue(std::string(data ? data : "", size));
    }
    // The default limits apply and only the tree is passed on. A native that must know whether
    // something was cut converts raw(index) itself.
    return convertScriptValue(argument).value;
}

GObjectPtr<JSCValue> makeNativeFunction(ScriptContext& context, std::string_view name, NativeFunction fn) {
    auto* box = new NativeBox{std::move(fn)};
    // A string_view need not end in a NUL, which the engine's C function expects.
    const std::string text(name);
    // The variadic form hands callNative() all arguments in one array, so a single callback serves
    // calls with any number of them.
    return adoptGObject(jsc_value_new_function_variadic(context.raw(), text.c_str(), G_CALLBACK(callNative),
                                                        box, destroyBox, JSC_TYPE_VALUE));
}

void installNativeFunction(ScriptContext& context, std::string_view name, NativeFunction fn) {
    auto function = makeNativeFunction(context, name, std::move(fn));
    const std::string text(name);
    // The global property now keeps the function alive, and with it the box; the local reference
    // ends here.
    jsc_context_set_value(context.raw(), text.c_str(), function.get());
}

GObjectPtr<JSCValue> makeScriptValue(JSCContext* context, const ScriptValue& value) {
    return std::visit(ValueBuilder{context}, value.storage());
}

std::expected<void, ScriptError> callScriptFunction(JSCValue* function, ScriptErrors errors) {
    JSCContext* context = jsc_value_get_context(function);
    if (!jsc_value_is_function(function))
        return std::unexpected(ScriptError{"TypeError: not a function"});
    if (errors == ScriptErrors::propagate) {
        // An empty success is returned even if the function threw. The exception stays pending in
        // the context, and the native should return soon so that it reaches the script.
        auto ignored = adoptGObject(jsc_value_function_call(function, G_TYPE_NONE));
        return {};
    }
    // The caller may be a native with an exception of its own pending; this call's is told apart.
    auto saved = retainGObject(jsc_context_get_exception(context));
    // With the slot empty, any exception found after the call must come from this call. The
    // reference in saved keeps the earlier one alive across the clearing.
    jsc_context_clear_exception(context);
    auto result = adoptGObject(jsc_value_function_call(function, G_TYPE_NONE));
    std::expected<void, ScriptError> outcome;
    if (JSCException* exception = jsc_context_get_exception(context)) {
        // The context owns the exception, so everything needed is copied out before it is cleared.
        outcome = std::unexpected(ScriptError{
            takeGString(jsc_exception_to_string(exception)), jsc_exception_get_line_number(exception),
            jsc_exception_get_column_number(exception), backtraceOf(exception)});
        jsc_context_clear_exception(context);
    }
    // Put back whether or not this call failed, so the calling native finds its own exception as
    // it left it.
    if (saved)
        jsc_context_throw_exception(context, saved.get());
    return outcome;
}

std::optional<int> currentScriptLine(JSCContext* context) {
    // The constructor taken when the context was made, so that a script that replaces Error cannot
    // change what is read here; a context of another maker looks it up.
    GObjectPtr<JSCValue> lookedUp;
    JSCValue* constructor = ScriptContext::errorConstructorOf(context);
    if (!constructor) {
        lookedUp = adoptGObject(jsc_context_get_value(context, "Error"));
        constructor = lookedUp.get();
    }
    if (!constructor || !jsc_value_is_constructor(constructor))
        return std::nullopt;
    // The object is made only to read its line and is not thrown.
    auto error = adoptGObject(jsc_value_constructor_call(constructor, G_TYPE_NONE));
    if (!error || !jsc_value_is_object(error.get()))
        return std::nullopt;
    auto line = adoptGObject(jsc_value_object_get_property(error.get(), "line"));
    if (!line || !jsc_value_is_number(line.get()))
        return std::nullopt;
    const double number = jsc_value_to_double(line.get());
    // Converting NaN or an infinity to int is undefined behaviour, so both are turned away before
    // the cast.
    if (!std::isfinite(number))
        return std::nullopt;
    return static_cast<int>(number);
}

} // namespace kv::platform

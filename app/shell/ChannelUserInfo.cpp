/*
 * Turns a GVariant dictionary from the bus into a map of plain C++ values. fromVariant walks the
 * entries and passes each value to channelValueOf, which folds the wire's integer types into one
 * signed 64-bit type; the typed getters then answer only when the stored alternative matches.
 */
#include "app/shell/ChannelUserInfo.h"

#include "platform/core/GVariantPtr.h"

#include <gio/gio.h>

#include <limits>

namespace kv::app {

ChannelValue channelValueOf(GVariant* value) {
    switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_STRING:
        return std::string(g_variant_get_string(value, nullptr));
    case G_VARIANT_CLASS_BOOLEAN:
        // The cast matters: gboolean is an int, and without it the variant would hold an integer,
        // which boolean() does not find.
        return bool(g_variant_get_boolean(value));
    case G_VARIANT_CLASS_BYTE:
        return std::int64_t(g_variant_get_byte(value));
    case G_VARIANT_CLASS_INT16:
        return std::int64_t(g_variant_get_int16(value));
    case G_VARIANT_CLASS_UINT16:
        return std::int64_t(g_variant_get_uint16(value));
    case G_VARIANT_CLASS_INT32:
        return std::int64_t(g_variant_get_int32(value));
    case G_VARIANT_CLASS_UINT32:
        return std::int64_t(g_variant_get_uint32(value));
    case G_VARIANT_CLASS_INT64:
        return std::int64_t(g_variant_get_int64(value));
    case G_VARIANT_CLASS_UINT64: {
        const guint64 number = g_variant_get_uint64(value);
        // 9223372036854775807 still fits; one more would turn negative in the cast, so it becomes
        // "other".
        if (number > guint64(std::numeric_limits<std::int64_t>::max()))
            return OtherChannelValue{};
        return std::int64_t(number);
    }
    default:
        return OtherChannelValue{};
    }
}

ChannelUserInfo ChannelUserInfo::fromVariant(GVariant* dictionary) {
    ChannelUserInfo info;
    // The iteration format below fits only a{sv}, so null and every other type leave here with an
    // empty result.
    if (!dictionary || !g_variant_is_of_type(dictionary, G_VARIANT_TYPE_VARDICT))
        return info;
    GVariantIter iter;
    g_variant_iter_init(&iter, dictionary);
    const gchar* key = nullptr;
    GVariant* raw = nullptr;
    // "&s" lends the key, while "v" hands over a new reference on each round, which adoptGVariant
    // takes so that it is released. When a key occurs twice, the later value replaces the earlier.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &raw)) {
        auto value = platform::adoptGVariant(raw);
        info.set(key, channelValueOf(value.get()));
    }
    return info;
}

// A key that is missing and one that holds another type look the same to the caller; contains()
// tells them apart.
std::optional<std::string> ChannelUserInfo::text(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    if (const auto* value = std::get_if<std::string>(&found->second))
        return *value;
    return std::nullopt;
}

std::optional<bool> ChannelUserInfo::boolean(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    if (const auto* value = std::get_if<bool>(&found->second))
        return *value;
    return std::nullopt;
}

// Nothing is converted: the text "5" or a Boolean true gives no integer.
std::optional<std::int64_t> ChannelUserInfo::integer(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    if (const auto* value = std::get_if<std::int64_t>(&found->second))
        return *value;
    return std::nullopt;
}

} // namespace kv::app

#pragma once
// Owners for GVariant values and iterators: no manual unref on any return path.

#include <glib.h>

#include <memory>

namespace kv::platform {

struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value)
            g_variant_unref(value);
    }
};

// Owns one reference to a GVariant.
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// Takes a reference the caller already owns: a "transfer full" return such as g_dbus_connection_call_sync,
// g_variant_get_child_value or an "@" out-value of g_variant_get.
inline GVariantPtr adoptGVariant(GVariant* value) {
    return GVariantPtr(value);
}

// Owns a value that may still be floating (a fresh g_variant_new_*), or adds a reference to a borrowed one.
inline GVariantPtr sinkGVariant(GVariant* value) {
    return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr);
}

struct GVariantIterFree {
    void operator()(GVariantIter* iter) const {
        if (iter)
            g_variant_iter_free(iter);
    }
};

// Owns a heap iterator, such as the one g_variant_get hands out for an "a..." format.
using GVariantIterPtr = std::unique_ptr<GVariantIter, GVariantIterFree>;

} // namespace kv::platform

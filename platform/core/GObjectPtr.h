#pragma once
// Owners for GLib handles: no manual unref on any return path.

#include <glib-object.h>

#include <memory>
#include <string>

namespace kv::platform {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};

// Owns one reference to a GObject.
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a reference the caller already owns (a "transfer full" return).
template <class T> GObjectPtr<T> adoptGObject(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference to a borrowed object ("transfer none").
template <class T> GObjectPtr<T> retainGObject(T* object) {
    if (object)
        g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* e) const {
        if (e)
            g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Collects a GError out-parameter: `GErrorSlot err; call(..., err.out()); if (err) ...`.
class GErrorSlot {
public:
    GError** out() { return &raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    std::string message() const { return raw_ ? raw_->message : ""; }
    ~GErrorSlot() {
        if (raw_)
            g_error_free(raw_);
    }

private:
    GError* raw_ = nullptr;
};

// Takes a gchar* returned with ownership and copies it into a std::string ("" when null).
inline std::string takeGString(gchar* text) {
    GCharPtr owned(text);
    return owned ? std::string(owned.get()) : std::string();
}

} // namespace kv::platform

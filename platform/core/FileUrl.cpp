/*
 * Lets GLib do the encoding and falls back to the plain path when it yields null.
 */
#include "platform/core/FileUrl.h"

#include "platform/core/GObjectPtr.h"

#include <glib.h>

namespace kv::platform {

std::string fileUrl(const std::filesystem::path& file) {
    const GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : file.string();
}

} // namespace kv::platform

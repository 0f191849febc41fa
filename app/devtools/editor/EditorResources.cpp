/*
 * Looks up files in the resource bundle linked into the program and copies their bytes out, or
 * names them by URL. Both ways go through bundle(), which registers the bundle on first use.
 */
#include "app/devtools/editor/EditorResources.h"

#include "app/services/Logger.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" GResource* kv_editor_get_resource(void);

namespace kv::app {
namespace {

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// Registered once, so that resource URLs reach the files too.
GResource* bundle() {
    static GResource* const resource = [] {
        GResource* r = kv_editor_get_resource();
        g_resources_register(r);
        return r;
    }();
    return resource;
}

} // namespace

std::optional<std::string> editorResource(std::string_view path) {
    // The root already ends in a slash, so a leading one would double it.
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    const std::string full = std::string(editorResourceRoot) + std::string(path);
    std::unique_ptr<GBytes, BytesUnref> bytes(
        g_resource_lookup_data(bundle(), full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes)
        return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // The explicit size keeps zero bytes in the file; the data pointer may be null for an empty
    // one.
    return std::string(data ? data : "", size);
}

std::string editorResourceUrl(std::string_view path) {
    // Called for its side effect: the URL resolves only once the bundle is registered.
    bundle();
    return "resource://" + std::string(editorResourceRoot) + std::string(path);
}

void missingEditorResource(std::string_view what) {
    Logger::error("The editor cannot work without", std::string(what));
    std::fprintf(stderr, "kevolta: the editor cannot work without %.*s\n", int(what.size()), what.data());
    std::abort();
}

} // namespace kv::app

/*
 * Serves the editor's bundled files to its pages through a custom URI scheme. The context's
 * constructor registers serve() for the scheme; each request's path is then looked up with
 * editorResource and answered with the bytes and a content type, or with a not-found error. The
 * static pointer in shared() is weak, so the context lives only while a caller holds it, and the
 * next call after that makes a new one.
 */
#include "app/devtools/editor/EditorWebContext.h"

#include "app/devtools/editor/EditorResources.h"
#include "app/services/Logger.h"

#include <webkit2/webkit2.h>

#include <string>

namespace kv::app {
namespace {

struct EditorBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw ? raw : "";
    // The lookup takes a relative name: the page's "/_Resources/index.html" becomes
    // "_Resources/index.html".
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    auto contents = editorResource(path);
    if (!contents) {
        Logger::debug("The editor has no file", std::string(path));
        platform::GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such file"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    const auto size = contents->size();
    // g_bytes_new copies the contents and the stream keeps its own reference to the copy, so
    // WebKit can go on reading after this function has returned and dropped its references.
    std::unique_ptr<GBytes, EditorBytesUnref> bytes(g_bytes_new(contents->data(), size));
    auto stream = platform::adoptGObject(g_memory_input_stream_new_from_bytes(bytes.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(size),
                                     std::string(editorContentType(path)).c_str());
}

} // namespace

std::string_view editorContentType(std::string_view path) {
    // Only the part after the last dot counts, and case matters: "a.min.js" gives "js", while
    // "A.JS" or a name without a dot falls through to the generic type.
    const auto dot = path.rfind('.');
    const std::string_view extension = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    if (extension == "html")
        return "text/html";
    if (extension == "js")
        return "text/javascript";
    if (extension == "css")
        return "text/css";
    if (extension == "ttf")
        return "font/ttf";
    return "application/octet-stream";
}

std::shared_ptr<EditorWebContext> EditorWebContext::shared() {
    static std::weak_ptr<EditorWebContext> current;
    if (auto held = current.lock())
        return held;
    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<EditorWebContext> made(new EditorWebContext());
    current = made;
    return made;
}

EditorWebContext::EditorWebContext() : context_(platform::adoptGObject(webkit_web_context_new())) {
    const std::string scheme(editorScheme);
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

} // namespace kv::app

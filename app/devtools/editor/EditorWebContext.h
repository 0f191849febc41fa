#pragma once
// The web context the prompt-code editors' pages run in: one per program while any editor lives,
// with the scheme "kevolta-editor" that serves the editor's files from the program's resources. The
// scheme is secure and local; the pages get no file access.

#include "platform/core/GObjectPtr.h"

#include <memory>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::app {

inline constexpr std::string_view editorScheme = "kevolta-editor";
// The editor page's address.
inline constexpr std::string_view editorPageUrl = "kevolta-editor://editor/_Resources/index.html";

class EditorWebContext {
public:
    // The context, made on the first call while none is held.
    static std::shared_ptr<EditorWebContext> shared();

    EditorWebContext(const EditorWebContext&) = delete;
    EditorWebContext& operator=(const EditorWebContext&) = delete;

    WebKitWebContext* context() const { return context_.get(); }

private:
    EditorWebContext();
    platform::GObjectPtr<WebKitWebContext> context_;
};

// The content type the scheme serves a file of the bundle with, by its extension.
std::string_view editorContentType(std::string_view path);

} // namespace kv::app

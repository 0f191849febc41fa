/*
 * The published fields double as the record's state: finish and fail both test error and
 * isFinished before writing, so no separate flag has to be kept in step.
 */
#include "app/browser/WebViewDownload.h"

namespace kv::app {

WebViewDownload::WebViewDownload(DownloadKey download, std::filesystem::path localUrl,
                                 std::shared_ptr<void> engineHandle)
    : download_(download), localUrl_(std::move(localUrl)), engineHandle_(std::move(engineHandle)) {}

bool WebViewDownload::finish() {
    if (error.get() || isFinished.get())
        return false;
    // Progress is full before isFinished changes, so an observer of the latter can already read
    // 1.0.
    progress.set(1.0);
    isFinished.set(true);
    return true;
}

bool WebViewDownload::fail(std::string message) {
    if (error.get() || isFinished.get())
        return false;
    error.set(std::move(message));
    return true;
}

void WebViewDownload::cancel() {
    if (onCancel)
        onCancel();
}

} // namespace kv::app

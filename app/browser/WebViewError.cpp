/*
 * Builds the time-out failure and renders a failure as one line of text, with the failing address
 * added only when it is known.
 */
#include "app/browser/WebViewError.h"

namespace kv::app {

WebViewError WebViewError::timedOut(std::optional<std::string> url) {
    return {Kind::urlError, "WebKitNetworkError", timedOutCode, "The request timed out.", std::move(url)};
}

std::string WebViewError::description() const {
    std::string text = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + message + "\"";
    if (failingUrl)
        text += " UserInfo={NSErrorFailingURLStringKey=" + *failingUrl + "}";
    return text;
}

} // namespace kv::app

#pragma once
// For in-process tests of web views: runs a function body in a page and turns the main loop until
// the page answers. The answer has a box of its own that the reply owns, so a reply that comes after
// the wait gave up (a busy machine) lands there and never in a frame that has returned.

#include <chrono>
#include <optional>
#include <string>

typedef struct _GVariant GVariant;
typedef struct _WebKitWebView WebKitWebView;

namespace kv::app::testing {

enum class PageValue {
    text, // the value as JavaScript turns it into a string ("null", "undefined" included)
    json, // the value as JSON, "undefined" for none
};

struct PageCall {
    PageValue value = PageValue::text;
    GVariant* arguments = nullptr; // a{sv}, floating or not; taken over
    const char* world = nullptr;   // a script world's name, or the page's own
    std::chrono::milliseconds guard = std::chrono::seconds(20);
};

// The page's answer; without one when the script threw or the guard ran out. With PageValue::json a
// thrown script reads "error: <message>".
std::optional<std::string> callPageFunction(WebKitWebView* view, const std::string& body,
                                            const PageCall& call = {});

} // namespace kv::app::testing

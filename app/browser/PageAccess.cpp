/*
 * Reads a page's content by two routes: the accessibility tree for text, and the web view for HTML
 * and snapshots. webViewElement() locates the page's root off the main thread and caches it in
 * root_ under mutex_; the tree text, flat text and focused element readers all start from it. The
 * view is held weakly, so those requests end with nullopt once it is gone. screenshotBlocking()
 * lets a worker wait for the callback-based screenshot().
 */
#include "app/browser/PageAccess.h"

#include "app/browser/MainThreadReply.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kv::app {
namespace {

using platform::AxResult;
using platform::AxValue;
using platform::NodeHandle;

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    // Taking unsigned char keeps bytes above 127 valid as arguments to tolower.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Null when the read failed, so callers test the pointer before using the text.
const std::string* textOf(const AxResult<AxValue>& result) {
    return result ? result->as<std::string>() : nullptr;
}

std::string frameText(const std::optional<platform::Rect>& frame) {
    return frame ? agent::renderValueText(AxValue(*frame)) : std::string("nil");
}

} // namespace

bool isAdvertisementFrame(std::string_view role, std::string_view description) {
    if (role != "AXWebArea")
        return false;
    // Lowercased because the phrases below are in lower case: a web area described as "Sponsored
    // Ad" matches, while the same description on another role was already turned away above.
    const std::string lower = lowerAscii(description);
    return lower.find("3rd party ad content") != std::string::npos ||
           lower.find("sponsored ad") != std::string::npos;
}

// webView must not be null, since it is asked for its content identity here. Keeping that identity
// lets webViewElement() locate the page later without touching the view.
PageAccess::PageAccess(std::shared_ptr<const BrowserEnvironment> environment,
                       std::shared_ptr<TabWebView> webView)
    : environment_(std::move(environment)), webView_(webView), identity_(webView->contentIdentity()) {}

agent::UIElement PageAccess::wrap(const NodeHandle& node) const {
    // Dereferences webContentLocator, so it must be set; webViewElement() checks it before coming
    // here.
    const auto& backend = environment_->webContentLocator->backend();
    if (environment_->agentEnvironment)
        return agent::UIElement(backend, environment_->agentEnvironment, node);
    return agent::UIElement(backend, node);
}

std::optional<agent::UIElement> PageAccess::webViewElement() {
    if (platform::MainActor::isMainThread()) {
        // The main thread gets whatever an earlier worker call cached, possibly nothing, and never
        // starts a lookup.
        std::lock_guard lock(mutex_);
        if (!root_)
            Logger::error("webViewElement on the main thread has no element yet; the tree is read off it");
        return root_;
    }
    const auto& locator = environment_->webContentLocator;
    if (!locator || !identity_)
        return std::nullopt;
    // Located before mutex_ is taken, so a main-thread caller does not wait for this lookup just
    // to read the cached root.
    auto node = locator->locate(*identity_);
    std::lock_guard lock(mutex_);
    // A failed lookup falls back to the last root found, which can be stale or empty.
    if (!node) {
        Logger::info("No web content root (", toString(node.error()), ")");
        return root_;
    }
    // The same node keeps its existing element and skips the reads made for logging.
    if (root_ && root_->node() == *node)
        return root_;
    root_ = wrap(*node);
    Logger::info("updated first children");
    Logger::info("webview element is: ", root_->textForm());
    Logger::info("webview element frame: ", frameText(root_->frame()));
    return root_;
}

std::optional<std::string> PageAccess::webViewElementAsync(TreeScope scope, TreeLinks links) {
    auto root = webViewElement();
    if (!root || !environment_->pageTreeText)
        return std::nullopt;
    // The entire scope passes no frame and ignores links; any other scope passes the root's frame
    // and the caller's choice.
    if (scope == TreeScope::entire)
        return environment_->pageTreeText(*root, std::nullopt, TreeLinks::off);
    return environment_->pageTreeText(*root, root->frame(), links);
}

std::string PageAccess::findWebAreaElement() {
    auto root = webViewElement();
    if (!root)
        return {};
    // Read level by level, one batch per level: the same order as a queue, far fewer round trips.
    static const std::vector<std::string> names = {"AXRole",  "AXDescription", "AXChildren",
                                                   "AXValue", "AXTitle",       "AXPlaceholderValue"};
    // Indexes into names: description, value, title, placeholder, joined in that order for a node.
    // Role and children, at 0 and 2, are handled separately.
    static constexpr std::size_t textColumns[] = {1, 3, 4, 5};
    std::vector<NodeHandle> level{root->node()};
    std::size_t taken = 0;
    std::string joined;
    while (!level.empty() && taken < flatTextLimit) {
        // flatTextLimit counts nodes, not characters. Were it 100, with 90 taken and 30 in this
        // level, the first 10 would be read and the loop would then end.
        if (level.size() > flatTextLimit - taken)
            level.resize(flatTextLimit - taken);
        taken += level.size();
        const auto rows = root->backend().attributesOfNodes(level, names);
        std::vector<NodeHandle> next;
        for (const auto& row : rows) {
            // A short row would be indexed past its end below. Skipping it also leaves out the
            // node's children.
            if (row.size() < names.size())
                continue;
            const std::string* role = textOf(row[0]);
            const std::string* description = textOf(row[1]);
            // Skipped before its children are queued, so everything beneath an advertisement frame
            // is left out as well.
            if (role && isAdvertisementFrame(*role, description ? *description : std::string_view()))
                continue;
            for (std::size_t column : textColumns)
                if (const std::string* text = textOf(row[column]); text && !text->empty()) {
                    if (!joined.empty())
                        joined += ' ';
                    joined += *text;
                }
            // Appending in row order keeps the next level in breadth-first order; a failed
            // children read adds nothing.
            if (row[2])
                for (auto& child : row[2]->nodes())
                    next.push_back(std::move(child));
        }
        level = std::move(next);
    }
    return joined;
}

std::string PageAccess::focusedElementDescription() {
    auto root = webViewElement();
    if (!root)
        return {};
    auto focused = root->focusedUIElement();
    return focused ? focused->overallDescription() : std::string();
}

void PageAccess::getOuterHTML(std::function<void(std::optional<std::string>)> done) {
    auto view = webView_.lock();
    if (!view) {
        done(std::nullopt);
        return;
    }
    view->evaluateJavaScript("document.documentElement.outerHTML",
                             [done = std::move(done)](std::expected<std::string, std::string> html) {
                                 // The error text is dropped, so callers cannot tell a failed
                                 // script from a view that has gone.
                                 done(html ? std::optional<std::string>(std::move(*html)) : std::nullopt);
                             });
}

void PageAccess::screenshot(std::function<void(std::optional<platform::Image>)> done) {
    auto view = webView_.lock();
    if (!view || !view->uri()) {
        Logger::info("Snapshot attempted without any content loaded");
        done(std::nullopt);
        return;
    }
    snapshotAttempt(1, std::move(done));
}

void PageAccess::snapshotAttempt(int attempt, std::function<void(std::optional<platform::Image>)> done) {
    auto view = webView_.lock();
    if (!view) {
        done(std::nullopt);
        return;
    }
    // The weak reference lets this object go while a snapshot is pending. It needs a shared_ptr
    // owner: without one, weak is empty and a failed first attempt is not retried.
    view->snapshot([weak = weak_from_this(), attempt,
                    done = std::move(done)](std::expected<platform::Image, std::string> image) mutable {
        if (image) {
            Logger::info("Snapshot successful, attempt ", attempt);
            done(std::move(*image));
            return;
        }
        Logger::info("Snapshot attempt ", attempt, " failed: ", image.error());
        auto self = weak.lock();
        // A failed attempt 1 schedules attempt 2 after snapshotRetryDelay; a failed attempt 2
        // gives up, so the view is asked at most twice.
        if (attempt >= 2 || !self) {
            done(std::nullopt);
            return;
        }
        self->environment_->timers->start(self->environment_->snapshotRetryDelay,
                                          [weak, done = std::move(done)]() mutable {
                                              // The object can also go during the delay; done is
                                              // still called then, so a waiting worker is released
                                              // early.
                                              if (auto again = weak.lock())
                                                  again->snapshotAttempt(2, std::move(done));
                                              else
                                                  done(std::nullopt);
                                          });
    });
}

std::optional<platform::Image> PageAccess::screenshotBlocking() {
    if (platform::MainActor::isMainThread()) {
        Logger::error("screenshotBlocking on the main thread cannot wait for it; no image");
        return std::nullopt;
    }
    using Reply = MainThreadReply<std::optional<platform::Image>>;
    // The one limit spans the wait for the main loop, both attempts and the delay between them, so
    // too short a mainThreadWait loses the retry's image.
    auto image = Reply::await(environment_->mainThreadWait, [weak = weak_from_this()](Reply::Reply reply) {
        if (auto self = weak.lock())
            self->screenshot(std::move(reply));
        else
            reply(std::nullopt);
    });
    // The outer optional is empty on a timeout and the inner one when no image was made; callers
    // see nullopt for both.
    return image ? std::move(*image) : std::nullopt;
}

} // namespace kv::app

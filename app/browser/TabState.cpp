/*
 * Collects what an agent is told about a tab into one string map: page tree, focused element,
 * address, title, recent chat and a screenshot. The screenshot and the tab's fields are requested
 * first and awaited last, against one common deadline. A part that does not arrive leaves an empty
 * string, so the keys are the same either way.
 */
#include "app/browser/TabState.h"

#include "app/browser/BrowserTab.h"
#include "app/browser/MainThreadReply.h"
#include "app/browser/PageAccess.h"
#include "platform/core/Base64.h"
#include "platform/core/Image.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace kv::app {
namespace {

constexpr std::size_t chatLines = 10;

// Walks back from the end, moving `end` to the line break before each empty line: "a\nb\n\n" gives
// "b". A line of spaces counts as non-empty; a message of line breaks alone gives "".
std::string lastNonEmptyLine(const std::string& message) {
    std::size_t end = message.size();
    while (end > 0) {
        const std::size_t start = message.rfind('\n', end - 1);
        const std::size_t from = start == std::string::npos ? 0 : start + 1;
        if (from < end)
            return message.substr(from, end - from);
        if (start == std::string::npos)
            break;
        end = start;
    }
    return {};
}

struct TabFields {
    std::string url;
    std::string pageTitle;
    std::vector<ChatItem> items;
};

} // namespace

std::string chatMessageLines(const std::vector<ChatItem>& items) {
    // Twelve items start at index 2. The test comes first because the unsigned subtraction would
    // wrap for a shorter chat.
    const std::size_t first = items.size() > chatLines ? items.size() - chatLines : 0;
    std::string lines;
    for (std::size_t i = first; i < items.size(); ++i) {
        if (i > first)
            lines += '\n';
        lines += std::string(toString(items[i].owner)) + ": " + lastNonEmptyLine(items[i].message);
    }
    return lines;
}

std::string snapshotPngBase64(const platform::Image& image) {
    auto png = image.encodePng(platform::PngCompression::fast);
    return png ? platform::base64Encode(*png) : std::string();
}

std::map<std::string, std::string> getTabState(const std::shared_ptr<BrowserTab>& tab) {
    const auto deadline = std::chrono::steady_clock::now() + tab->pageAccess().environment().mainThreadWait;
    // Time spent reading the tree counts against the deadline; once it has passed, the wait is
    // zero, not negative.
    auto remaining = [deadline] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    // A posted job may run after the wait has given up, so it must not keep the tab alive by
    // itself.
    std::weak_ptr<BrowserTab> weak = tab;
    auto shot = MainThreadReply<std::optional<platform::Image>>::post([weak](auto reply) {
        if (auto alive = weak.lock())
            alive->pageAccess().screenshot(std::move(reply));
        else
            reply(std::nullopt);
    });
    auto fields = MainThreadReply<TabFields>::post([weak](auto reply) {
        auto alive = weak.lock();
        if (!alive)
            return;
        reply(
            TabFields{alive->url.get().value_or(""), alive->pageTitle.get(), alive->actionManager().items()});
    });

    std::map<std::string, std::string> state;
    state["state"] = "initial";
    state["atre"] = tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on).value_or("");
    state["focused_element"] = tab->pageAccess().focusedElementDescription();
    const auto read = fields.wait(remaining()).value_or(TabFields{});
    state["url"] = read.url;
    state["page_title"] = read.pageTitle;
    state["chatMessage"] = chatMessageLines(read.items);
    // Two levels of optional fold into one here: no reply in time and a reply without a picture
    // both give "".
    const auto image = shot.wait(remaining()).value_or(std::nullopt);
    state["image"] = image ? snapshotPngBase64(*image) : "";
    return state;
}

} // namespace kv::app

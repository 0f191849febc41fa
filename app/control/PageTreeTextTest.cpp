// The page-tree writer as a tab's page access uses it: the visible scope is pruned to the page
// root's frame, the entire scope is not, and a page root that is gone gives no text.

#include "app/control/PageTreeText.h"

#include "app/browser/PageAccess.h"
#include "app/browser/fake/FakeTabWebView.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"

#include <gtest/gtest.h>

#include <future>

namespace kv::app {
namespace {

// The page root spans y from 100 to 700. "Shown" at 120 lies inside it and "Below" at 1500 does
// not, which is what tells the two scopes apart. The pid and the AXHelp text are repeated in the
// constructor below and have to stay the same there.
constexpr const char* desktop = R"({"apps": [{"pid": 1, "root": {"id": "app",
  "attributes": {"AXRole": "AXApplication"}, "children": [
  {"id": "view", "attributes": {"AXRole": "AXGroup", "AXHelp": "kv-webview-page"}, "children": [
    {"id": "web", "frame": [0, 100, 800, 600], "attributes": {"AXRole": "AXWebArea"}, "children": [
      {"id": "shown", "frame": [10, 120, 100, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "Shown"}},
      {"id": "below", "frame": [10, 1500, 100, 20], "attributes": {"AXRole": "AXButton", "AXTitle": "Below"}}
    ]}]}]}}]})";

struct TreeTextPage {
    TreeTextPage() {
        fake = std::shared_ptr<platform::FakeAccessibilityBackend>(
            platform::FakeAccessibilityBackend::fromJson(desktop).value());
        auto environment = world.environment();
        environment->webContentLocator = std::make_shared<WebContentLocator>(fake, 1);
        environment->pageTreeText = writePageTreeText;
        view->identity = std::make_shared<WebContentIdentity>("kv-webview-page");
        access = std::make_shared<PageAccess>(environment, view);
    }
    // Reads on a second thread, because page-tree reads must not block the main one. The get()
    // waits for the result, so the captured references stay valid throughout.
    std::optional<std::string> text(TreeScope scope) {
        return std::async(std::launch::async,
                          [&] { return access->webViewElementAsync(scope, TreeLinks::on); })
            .get();
    }
    FakeBrowserWorld world;
    std::shared_ptr<platform::FakeAccessibilityBackend> fake;
    // Created by its initialiser, before the constructor body runs and sets its identity.
    std::shared_ptr<FakeTabWebView> view = std::make_shared<FakeTabWebView>();
    std::shared_ptr<PageAccess> access;
};

// False for absent text as well as for a missing part, so a check that expects false proves
// something only once the text is known to exist.
bool has(const std::optional<std::string>& text, const char* part) {
    return text && text->find(part) != std::string::npos;
}

TEST(PageTreeTextTest, ScopesOfThePageText) {
    struct Case {
        const char* name;
        TreeScope scope;
        bool below; // the button outside the page root's frame is written
    };
    const Case cases[] = {
        {"visible: pruned to the root's frame", TreeScope::visible, false},
        {"entire: the whole tree", TreeScope::entire, true},
    };
    for (const auto& c : cases) {
        TreeTextPage page;
        const auto text = page.text(c.scope);
        // Ends the test when there is no text: the check for "Below" would otherwise pass in the
        // visible case for the wrong reason.
        ASSERT_TRUE(text) << c.name;
        EXPECT_TRUE(has(text, "Shown")) << c.name << ": " << *text;
        EXPECT_EQ(has(text, "Below"), c.below) << c.name << ": " << *text;
    }
}

TEST(PageTreeTextTest, AGoneRootWritesNothing) {
    TreeTextPage page;
    // The node is looked up while it still exists, since the element built after the kill needs
    // it.
    const auto root = page.fake->node("web");
    EXPECT_TRUE(page.text(TreeScope::entire));
    page.fake->kill("web");
    // No clip is given, so the missing text cannot come from pruning.
    EXPECT_FALSE(writePageTreeText(agent::UIElement(page.fake, root), std::nullopt, TreeLinks::on));
}

} // namespace
} // namespace kv::app

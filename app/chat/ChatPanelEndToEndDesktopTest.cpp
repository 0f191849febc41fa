// The chat panel end to end over a real tab: a loopback pricing page in the tab's web view beside
// the chat column (conversation over the task input), the agent's plan from the stub back end. The
// person types a two-line task with Shift-Return between the lines and sends it with Return; the
// user's bubble sits on the right, the agent-at-work notice shows while the task runs, the planned
// click follows the page's link, and the agent's Markdown reply with its highlighted code block and
// the feedback bar arrive; thumbs up reaches the item's action. A second task is stopped with the
// stop button, which leaves "Cancel." in the chat. Screenshots of the window in light and dark go
// to the artefacts folder.

#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/chat/AgentChatView.h"
#include "app/chat/BrowserChatTab.h"
#include "app/chat/CodeBlockHighlighter.h"
#include "app/chat/FeedbackView.h"
#include "app/chat/MainInputView.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/WidgetLookup.h"
#include "app/conversation/views/fake/FakeMessageServices.h"
#include "app/ui/Appearance.h"
#include "app/ui/TimerSource.h"
#include "app/ui/testing/KitTestSession.h"
#include "app/window/SnapshotManager.h"
#include "llm/net/HttpClient.h"
#include "platform/core/MainActor.h"
#include "platform/screen/X11ScreenCapture.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gdk/gdkx.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/paned.h>
#include <gtkmm/textview.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::buttonsNamed;
using testing::isShown;

constexpr const char* pricingPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Pricing</title></head>
<body><h1>Pricing</h1><p>Basic 9 € · Team 29 €</p><a href="/pages/plans.html">See the plans</a></body></html>)html";
constexpr const char* plansPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Plans</title></head><body><h1>Plans</h1></body></html>)html";

constexpr const char* agentReply =
    "The plans:\n\n| Plan | Price |\n|---|---|\n| Basic | 9 € |\n| Team | 29 € |\n\n"
    "The step I ran:\n\n```swift\nlet page = open(\"pricing\")\npage.click(.link, 1)\n```\n";

// The tab's conversation as the chat shows it: the user's message as a user item, everything else
// left to the agents (the program's own conversation lives in a layer above the chat).
class ManagerConversation final : public TabConversation {
public:
    explicit ManagerConversation(std::shared_ptr<ActionManager> manager) : manager_(std::move(manager)) {}
    std::vector<ChatItem> items() const override {
        std::vector<ChatItem> items;
        for (const auto& item : manager_->debugOutput())
            items.push_back({.owner = item->owner == DebugOutputItemOwner::user ? ChatItemOwner::user
                                                                                : ChatItemOwner::agent,
                             .message = item->message,
                             .hidden = item->hidden});
        return items;
    }
    void addMonologueMessage(const std::string& text) override {
        auto item = DebugOutputItem::fresh();
        item.owner = DebugOutputItemOwner::user;
        item.message = text;
        manager_->appendChatItem(std::move(item));
    }
    void ensureRecommendations() override {}
    void setMonologueIDInParentTab(std::optional<std::string>) override {}
    void updateItems(const std::function<void(std::vector<ChatItem>&)>&) override {}
    void beginRun() override {}
    std::string currentSessionId() const override { return {}; }

private:
    std::shared_ptr<ActionManager> manager_;
};

// The agents of this run: ask the stub back end for a plan, click the planned link in the page,
// reply in the conversation with the feedback bar; a plan without a click waits to be stopped.
class PlannedSessions final : public AgentSessions {
public:
    PlannedSessions(std::string planUrl,
                    std::function<std::shared_ptr<ActionManager>(const BrowserTab&)> managerOf)
        : planUrl_(std::move(planUrl)), managerOf_(std::move(managerOf)) {}

    void performSession(BrowserTab& tab, const SessionRequest& request,
                        const platform::CancellationToken& token) override {
        llm::net::HttpRequest post;
        post.url = planUrl_;
        post.headers = {{"Content-Type", "application/json"}};
        post.body = nlohmann::json{{"query", request.query}}.dump();
        const auto reply = llm::net::performHttp(post, {}, token);
        ++sessions;
        if (!reply || reply->status != 200)
            return;
        const auto plan = nlohmann::json::parse(reply->body, nullptr, false);
        if (!plan.is_object() || !plan.contains("click")) {
            while (!token.isCancelled())
                std::this_thread::sleep_for(10ms);
            ++cancelled;
            return;
        }
        const std::string link = plan["click"].get<std::string>();
        const std::string markdown = plan.value("reply", std::string());
        std::weak_ptr<BrowserTab> weak = tab.weak_from_this();
        platform::MainActor::post([this, weak, link, markdown] {
            auto alive = weak.lock();
            if (!alive)
                return;
            // The link text reaches the page as a JSON value, never as script text.
            alive->webView().evaluateJavaScript(
                "const wanted = " + nlohmann::json(link).dump() +
                    ";\nconst a = [...document.links].find(l => l.textContent.trim() === wanted);\n"
                    "if (a) a.click();\n'' + !!a",
                [](std::expected<std::string, std::string>) {});
            const auto manager = managerOf_(*alive);
            auto answer = DebugOutputItem::fresh();
            answer.message = markdown;
            manager->appendChatItem(std::move(answer));
            auto done = DebugOutputItem::fresh();
            done.type = DebugOutputItemType::system2success(
                {.yesAction = [this](const DebugOutputItem&) { ++thumbsUp; },
                 .noAction = [](const DebugOutputItem&) {}});
            manager->appendChatItem(std::move(done));
        });
    }
    void runVisionAgent(BrowserTab&, const VisionRequest&, const platform::CancellationToken&) override {}
    void explainBestMatch(BrowserTab&, const SavedAction&) override {}

    std::atomic<int> sessions{0};
    std::atomic<int> cancelled{0};
    int thumbsUp = 0; // main thread

private:
    std::string planUrl_;
    std::function<std::shared_ptr<ActionManager>(const BrowserTab&)> managerOf_;
};

class NoSpeech final : public SpeechInput {
public:
    void startTranscribing() override {}
    void stopTranscribing() override {}
};

void pressKey(Gtk::TextView& view, unsigned keyval, unsigned modifiers) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(view.gobj()))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    gtk_widget_event(GTK_WIDGET(view.gobj()), event);
    gdk_event_free(event);
}

void type(Gtk::TextView& view, const std::string& text) {
    view.get_buffer()->insert_interactive_at_cursor(text);
}

// Where the first shown label of a row starts, in the chat's coordinates.
int leftOfFirstLabel(Gtk::Widget& row, Gtk::Widget& chat) {
    for (auto* label : testing::widgetsOfType<Gtk::Label>(row)) {
        if (!isShown(*label) || label->get_text().empty())
            continue;
        int x = 0, y = 0;
        label->translate_coordinates(chat, 0, 0, x, y);
        return x;
    }
    return -1;
}

std::filesystem::path saveScreenshot(GtkWidget* window, const std::string& name) {
    auto capture = platform::X11ScreenCapture::open();
    if (!capture)
        return {};
    auto image = capture->captureWindow(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
    if (!image)
        return {};
    auto png = image->encodePng();
    if (!png)
        return {};
    const auto file = kv::test::artefactDir() / ("ChatPanelEndToEnd-" + name + ".png");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    return file;
}

TEST(ChatPanelEndToEndDesktopTest, ATypedTaskRunsRepliesTakesFeedbackAndASecondTaskIsStopped) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(testing::startKitSession());
    desktop::startBrowserDesktop();

    kv::test::TempDir pages;
    std::ofstream(pages.path() / "pricing.html") << pricingPage;
    std::ofstream(pages.path() / "plans.html") << plansPage;
    kv::test::StubServer::Options stubOptions;
    stubOptions.staticDir = pages.path();
    stubOptions.scenario = {
        {"routes",
         {{{"method", "POST"},
           {"path", "/v1/plan"},
           {"body_contains", "summarise"},
           {"replies", {{{"json", {{"click", "See the plans"}, {"reply", agentReply}}}}}}},
          {{"method", "POST"}, {"path", "/v1/plan"}, {"replies", {{{"json", {{"wait", true}}}}}}}}}};
    kv::test::StubServer stub(stubOptions);

    desktop::BrowserDesktopWindow window(std::make_shared<WebViewOptions>(), 1000, 640);
    auto managers = std::make_shared<std::map<const TabConversation*, std::shared_ptr<ActionManager>>>();
    window.environment->makeConversation = [managers]() -> std::unique_ptr<TabConversation> {
        auto manager = ActionManager::create();
        auto conversation = std::make_unique<ManagerConversation>(manager);
        (*managers)[conversation.get()] = manager;
        return conversation;
    };
    auto managerOf = [managers](const BrowserTab& tab) { return managers->at(&tab.actionManager()); };
    auto sessions = std::make_shared<PlannedSessions>(stub.url("/v1/plan"), managerOf);
    auto send = std::make_shared<SendPathEnvironment>();
    send->sessions = sessions;
    send->isURLLike = [](std::string_view text) { return text.starts_with("http"); };
    send->agentQueue = std::make_shared<platform::WorkQueue>(
        platform::WorkQueue::Options{.kind = platform::WorkQueue::Kind::dedicated, .name = "kv-agent-task"});
    window.environment->sendPath = send;

    auto tab = window.browser->createTab({});
    ASSERT_TRUE(desktop::loadAndWait(*tab, stub.url("/pages/pricing.html")));
    auto chatTab = std::make_shared<BrowserChatTab>(tab, managerOf);
    const auto manager = managerOf(*tab);

    // The page beside the chat column, in the window that holds the tab's page area.
    FakeMessageServices fake;
    auto& appearance = testing::sessionAppearance();
    MessageViewServices shown{.timers = fake.timers,
                              .appearance = appearance,
                              .links = fake.links,
                              .voice = fake.voice,
                              .highlight = chatCodeHighlighter()};
    SnapshotManager snapshots;
    ChatServices services{.messages = shown, .snapshots = snapshots};
    NoticeSources notices;
    platform::Published<std::optional<SavedAction>> bestMatch;
    platform::Published<bool> showFullChat{true};
    NoSpeech speech;
    GLibTimers timers;
    GtkWidget* page = window.pageArea->widget();
    g_object_ref(page);
    gtk_container_remove(GTK_CONTAINER(window.window), page);
    Gtk::Paned paned(Gtk::ORIENTATION_HORIZONTAL);
    gtk_paned_pack1(paned.gobj(), page, TRUE, FALSE);
    g_object_unref(page);
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 8);
    column.set_border_width(10);
    column.set_size_request(440, -1);
    AgentChatView chat(services, notices, chatTab, manager);
    MainInputView input(
        chatTab,
        MainInputFieldServices{
            .bestMatch = bestMatch,
            .speech = speech,
            .timers = timers,
            .post = [](std::function<void()> task) { Glib::signal_idle().connect_once(std::move(task)); }},
        appearance, showFullChat);
    column.pack_start(chat, Gtk::PACK_EXPAND_WIDGET);
    column.pack_start(input, Gtk::PACK_SHRINK);
    paned.pack2(column, false, false);
    gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(paned.gobj()));
    gtk_widget_show_all(window.window);
    testing::serveFor(300ms);

    // Whether the run was seen and the notices the chat showed meanwhile (the chat observes first).
    bool sawRunning = false;
    std::size_t noticesWhileRunning = 0;
    auto running = chatTab->observeAgentIsRunning([&](bool now) {
        if (!now || sawRunning)
            return;
        sawRunning = true;
        noticesWhileRunning = chat.noticeCount();
    });

    // The person types the task: two lines joined by Shift-Return, sent with Return.
    auto& field = input.field().field().textView();
    type(field, "open the pricing page");
    pressKey(field, GDK_KEY_Return, GDK_SHIFT_MASK);
    type(field, "and summarise it");
    EXPECT_EQ(field.get_buffer()->get_text(), "open the pricing page\nand summarise it");
    EXPECT_EQ(tab->query.get(), "open the pricing page\nand summarise it");
    pressKey(field, GDK_KEY_Return, 0);

    // The user's two-line bubble on the right, the notice of the agent at work while it runs.
    ASSERT_TRUE(testing::serveUntil([&] { return chat.rows().rowCount() >= 1; }, 10s));
    const auto& first = *manager->debugOutput().front();
    EXPECT_EQ(first.owner, DebugOutputItemOwner::user);
    EXPECT_EQ(first.message, "open the pricing page\nand summarise it");
    auto* bubble = chat.rows().rowFor(first.id);
    ASSERT_NE(bubble, nullptr);
    testing::serveFor(100ms);
    ASSERT_TRUE(testing::serveUntil([&] { return sawRunning; }, 10s));
    EXPECT_EQ(noticesWhileRunning, 1u) << "the agent's loading notice";

    // The planned click follows the link; the reply, its highlighted code and the feedback bar arrive.
    ASSERT_TRUE(
        testing::serveUntil([&] { return tab->webView().uri().value_or("").ends_with("/plans.html"); }, 20s))
        << tab->webView().uri().value_or("");
    ASSERT_TRUE(testing::serveUntil([&] { return !tab->agentIsRunning().get(); }, 20s));
    EXPECT_TRUE(testing::serveUntil([&] { return tab->pageTitle.get() == "Plans"; }, 10s));
    ASSERT_TRUE(testing::serveUntil([&] { return chat.rows().rowCount() == 3; }, 10s));
    EXPECT_TRUE(testing::serveUntil([&] { return chat.noticeCount() == 0; }, 5s));
    testing::serveFor(200ms);
    auto codeViews = testing::widgetsOfType<Gtk::TextView>(chat);
    ASSERT_FALSE(codeViews.empty());
    auto code = codeViews.front()->get_buffer();
    EXPECT_EQ(code->get_text(), "let page = open(\"pricing\")\npage.click(.link, 1)");
    auto keyword = code->get_tag_table()->lookup(
        std::string("kv-code-keyword-") + (appearance.current() == Appearance::dark ? "dark" : "light"));
    ASSERT_TRUE(keyword);
    EXPECT_TRUE(code->begin().has_tag(keyword)) << "\"let\" is coloured as a keyword";
    auto bars = testing::widgetsOfType<FeedbackView>(chat);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_FALSE(saveScreenshot(window.window, "light").empty());
    bars[0]->thumbsUp().clicked();
    EXPECT_EQ(sessions->thumbsUp, 1);

    // The user's text lies right of the agent's reply, which starts at the row's leading edge.
    auto* reply = chat.rows().rowFor(manager->debugOutput()[1]->id);
    ASSERT_NE(reply, nullptr);
    EXPECT_GT(leftOfFirstLabel(*bubble, chat), leftOfFirstLabel(*reply, chat) + 40);

    // A second task, stopped with the stop button: "Cancel." appears and the agent ends.
    type(field, "compare the plans");
    pressKey(field, GDK_KEY_Return, 0);
    ASSERT_TRUE(testing::serveUntil([&] { return sessions->sessions.load() == 2; }, 20s));
    ASSERT_TRUE(testing::serveUntil(
        [&] { return !buttonsNamed(input, "Stop").empty() && isShown(*buttonsNamed(input, "Stop")[0]); },
        5s));
    buttonsNamed(input, "Stop")[0]->clicked();
    ASSERT_TRUE(testing::serveUntil(
        [&] {
            const auto& items = manager->debugOutput();
            return !items.empty() && items.back()->message == "Cancel.";
        },
        10s));
    EXPECT_TRUE(testing::serveUntil(
        [&] { return sessions->cancelled.load() == 1 && !tab->agentIsRunning().get(); }, 10s));

    // Dark: the code's colours follow the appearance.
    GtkAppearance::preferDark(true);
    testing::serveFor(300ms);
    EXPECT_FALSE(saveScreenshot(window.window, "dark").empty());
    GtkAppearance::preferDark(false);
    testing::serveFor(100ms);

    running.disconnect();
    // The page area goes back to its own window, which takes it down with the browser.
    g_object_ref(page);
    gtk_container_remove(GTK_CONTAINER(paned.gobj()), page);
    gtk_container_remove(GTK_CONTAINER(window.window), GTK_WIDGET(paned.gobj()));
    gtk_container_add(GTK_CONTAINER(window.window), page);
    g_object_unref(page);
}

} // namespace
} // namespace kv::app

/*
 * Drives a memory through visits to a faked tab and checks what it stores, lists, writes into
 * prompts and gets back from a faked model. The rig sets the view's address and title, runs the
 * read on a worker and then moves a fake clock on, so visit times are fixed and distinct. The
 * model records each question, which lets the tests compare the messages sent with the prompts the
 * memory builds. The last test leaves the memory aside and checks the JSON form of the page
 * records.
 */
#include "app/agents/sensors/Memory.h"

#include "app/agents/sensors/testing/PageRig.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kv::app {
namespace {

using testing::offMainPumping;
using testing::PageRig;

// The rig's default page: a plain text and a secure field. The field's description has to show up
// in the page texts, its value must not.
constexpr const char* kPageContent = R"([
  {"id": "text", "frame": [120, 60, 300, 30], "attributes": {"AXRole": "AXStaticText", "AXRoleDescription": "text",
     "AXValue": "Alpha text"}},
  {"id": "secret", "frame": [120, 100, 300, 30], "attributes": {"AXRole": "AXTextField",
     "AXSubrole": "AXSecureTextField", "AXRoleDescription": "secure text field", "AXDescription": "Password",
     "AXValue": "hunter2"}}
])";

// The model as the conversation reaches it: answers every question with `reply` and keeps what it
// was asked.
struct FakeModel {
    ServerResult<std::string> reply = std::string("the answer");
    // Questions arrive on a worker while the test's thread reads the record, so both sides take
    // this lock before touching asked.
    std::mutex mutex;
    // One entry per question, in the order asked, each with its full list of messages.
    std::vector<std::vector<llm::openai::ChatMessage>> asked;

    // The result points at the clock and at this model, so both must outlive each memory or
    // conversation made from it.
    ConversationServices services(platform::Clock& clock) {
        ConversationServices services;
        services.clock = &clock;
        services.languageChat = [this](llmGoal, const std::vector<llm::openai::ChatMessage>& messages,
                                       ChatItemStore&, const std::string&, const std::string&, ChatDisplay,
                                       const platform::CancellationToken&) {
            std::lock_guard lock(mutex);
            asked.push_back(messages);
            // Read at the time of the question, so a test may change the reply after the rig is
            // built.
            return reply;
        };
        return services;
    }
};

struct MemoryRig : PageRig {
    explicit MemoryRig(MemoryActivation activation = MemoryActivation::active,
                       const std::string& content = kPageContent)
        : PageRig(content), memory(nullptr, activation, model.services(clock)) {}

    // Plays one visit from start to end. The clock moves only after the page is stored, so the
    // first visit carries the start time and the next one a time five seconds later.
    void visit(const char* url, const char* title) {
        view->currentUri = url;
        view->currentTitle = title;
        offMainPumping([&] {
            memory.rememberPage(tab);
            // offMainPumping passes on the result of what it runs; rememberPage has none, so a
            // dummy is returned.
            return 0;
        });
        clock.advance(std::chrono::seconds(5));
    }

    // Clock and model must stay declared before memory: members are built in this order, and the
    // memory is built from services that point at both. Destruction runs the other way, so the
    // memory goes first.
    platform::FakeClock clock;
    FakeModel model;
    Memory memory;
};

// The second visit differs only in its time, which does not make it a new page. The stored record
// shows both texts at work, the static text without newlines and a single text block.
TEST(MemoryTest, TheSamePageTwiceIsStoredOnce) {
    MemoryRig rig;
    ScopedLoggerCapture capture;
    rig.visit("http://127.0.0.1/a.html", "A");
    rig.visit("http://127.0.0.1/a.html", "A");
    EXPECT_EQ(rig.memory.pageCount(), 1u);
    EXPECT_TRUE(capture.contains("same page, skip remembering"));
    const Page page = rig.memory.pages().at(0);
    EXPECT_EQ(page.url, "http://127.0.0.1/a.html");
    EXPECT_EQ(page.title, "A");
    EXPECT_NE(page.staticText.find("Alpha text"), std::string::npos) << page.staticText;
    EXPECT_EQ(page.staticText.find('\n'), std::string::npos) << "one line";
    ASSERT_EQ(page.textBlocks.size(), 1u);
    EXPECT_NE(page.textBlocks[0].find("Alpha text"), std::string::npos) << page.textBlocks[0];
    EXPECT_TRUE(page.screenshots.empty());
}

// B lies between the visits to A, so the test against the last page does not apply and three pages
// are stored. The unique list then holds two: A keeps its first place but has the content of its
// later visit.
TEST(MemoryTest, ReturningToAPageStoresItAgainAndListsItOnceWithItsLaterVisit) {
    MemoryRig rig;
    rig.visit("http://127.0.0.1/a.html", "A");
    rig.visit("http://127.0.0.1/b.html", "B");
    // Changes the page's text between the visits, so the content shows which visit to A was kept.
    rig.tree->set("text", "AXValue", platform::AxValue(std::string("Alpha again")));
    rig.visit("http://127.0.0.1/a.html", "A");
    EXPECT_EQ(rig.memory.pageCount(), 3u);

    const auto unique = rig.memory.uniqueRememberedPages();
    ASSERT_EQ(unique.size(), 2u);
    EXPECT_EQ(unique[0].title, "A");
    EXPECT_NE(unique[0].staticText.find("Alpha again"), std::string::npos) << "the later visit";
    EXPECT_EQ(unique[1].title, "B");

    const std::string listing = rig.memory.describeRememberedPages();
    // Searching backwards from position 0 can match only at the very start, so 0 means that the
    // listing begins with this text.
    EXPECT_EQ(listing.rfind("URL: http://127.0.0.1/a.html\nTITLE: A\nCONTENT: ", 0), 0u) << listing;
    EXPECT_NE(listing.find("\n\nURL: http://127.0.0.1/b.html\nTITLE: B\nCONTENT: "), std::string::npos)
        << listing;
    // The model sees every visit.
    const std::string blocks = rig.memory.pageBlocks();
    std::size_t count = 0;
    // Each search starts one past the last hit. Closing tags are not counted, because "</page>"
    // does not contain "<page>".
    for (auto at = blocks.find("<page>"); at != std::string::npos; at = blocks.find("<page>", at + 1))
        ++count;
    EXPECT_EQ(count, 3u);
}

// Without a tree the visit still leaves its address, title and time. The listing drops it for its
// empty static text, while the prompt block shows an empty line where the one empty text block
// stands.
TEST(MemoryTest, APageWithoutTreeIsKeptForTheModelButNotListed) {
    MemoryRig rig(MemoryActivation::active, std::string()); // nothing on the accessibility bus
    rig.visit("http://127.0.0.1/empty.html", "Empty");
    ASSERT_EQ(rig.memory.pageCount(), 1u);
    EXPECT_EQ(rig.memory.pages()[0].staticText, "");
    EXPECT_EQ(rig.memory.describeRememberedPages(), "");
    EXPECT_EQ(rig.memory.pageBlocks(),
              "<page>\n<url>http://127.0.0.1/empty.html</url>\n<title>Empty</title>\n"
              "<content>\n\n</content>\n</page>\n\n");
}

// The visit runs on a worker with a readable page, so the activation is the only thing left to
// refuse it.
TEST(MemoryTest, AnInactiveMemoryStoresNothing) {
    MemoryRig rig(MemoryActivation::inactive);
    ScopedLoggerCapture capture;
    rig.visit("http://127.0.0.1/a.html", "A");
    EXPECT_EQ(rig.memory.pageCount(), 0u);
    EXPECT_FALSE(rig.memory.active());
    EXPECT_TRUE(capture.contains("Memory is inactive"));
}

TEST(MemoryTest, TheMainThreadIsRefused) {
    MemoryRig rig;
    offMainPumping([] { return 0; }); // this thread is the main thread from here on
    ScopedLoggerCapture capture;
    // Called directly instead of through visit(), which would move the read to a worker.
    rig.memory.rememberPage(rig.tab);
    EXPECT_EQ(rig.memory.pageCount(), 0u);
    EXPECT_TRUE(capture.contains("not on the main thread"));
}

// Fixes both ends of the two prompts, the shared opening and the labels in their order. With no
// pages nothing may follow "PAGES: ".
TEST(MemoryTest, EmptyMemoryPromptsEndWithTheirPagesLabel) {
    MemoryRig rig;
    for (const std::string& prompt :
         {rig.memory.reportPrompt("q", "r"), rig.memory.personaPrompt("q", "r")}) {
        EXPECT_TRUE(prompt.ends_with("\nQUERY: q\nINTERMEDIATE RESPONSE: r\nPAGES: ")) << prompt;
        EXPECT_TRUE(prompt.starts_with("You are a web browsing agent and an expert analyst.\n")) << prompt;
    }
    EXPECT_EQ(rig.memory.describeRememberedPages(), "");
}

// Covers each text made from a page: the static text, the text block, the listing and both
// prompts. Finding no password would also hold if the whole field were missing, so each text must
// contain the field's description as well.
TEST(MemoryTest, NoPasswordReachesAPageOrAPrompt) {
    MemoryRig rig;
    rig.visit("http://127.0.0.1/login.html", "Login");
    const Page page = rig.memory.pages().at(0);
    const std::string texts[] = {page.staticText, page.textBlocks.at(0), rig.memory.describeRememberedPages(),
                                 rig.memory.reportPrompt("log in", ""),
                                 rig.memory.personaPrompt("log in", "")};
    for (const auto& text : texts) {
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
        EXPECT_NE(text.find("Password"), std::string::npos) << "the field itself is there: " << text;
    }
}

// Both answers get the same reply. The report returns it unchanged, while the persona answer keeps
// only what stands between fences, so two blocks become "<p>a</p>\n<p>b</p>". A reply without a
// fence gives "" there, and a failing model gives none for both.
TEST(MemoryTest, ModelAnswers) {
    struct Case {
        const char* name;
        ServerResult<std::string> reply;
        std::optional<std::string> report;
        std::optional<std::string> persona;
    };
    const Case cases[] = {
        {"a reply without fence", std::string("plain words"), "plain words", ""},
        {"one fenced page", std::string("Here:\n```html\n<p>hi</p>\n```\n"),
         "Here:\n```html\n<p>hi</p>\n```\n", "<p>hi</p>"},
        {"two fenced blocks", std::string("```html\n<p>a</p>\n```\nand\n```\n<p>b</p>\n```"),
         "```html\n<p>a</p>\n```\nand\n```\n<p>b</p>\n```", "<p>a</p>\n<p>b</p>"},
        {"a failing model", std::unexpected(LLMError::networkError()), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new rig for each row starts with an empty record, so index 0 is the report's question
        // and index 1 the persona's.
        MemoryRig rig;
        rig.visit("http://127.0.0.1/a.html", "A");
        rig.model.reply = c.reply;
        // Takes the part of the caller's conversation, which only the report uses.
        auto conversation = ActionManager::create(rig.model.services(rig.clock));
        const auto report = offMainPumping(
            [&] { return rig.memory.answerFromVisitedPages("find kettles", *conversation, "looked"); });
        EXPECT_EQ(report, c.report) << c.name;
        const auto persona = offMainPumping(
            [&] { return rig.memory.answerFromVisitedPagesAsPersona("find kettles", "looked"); });
        EXPECT_EQ(persona, c.persona) << c.name;

        std::lock_guard lock(rig.model.mutex);
        // Also holds for the failing model: each answer asks once and does not try again.
        ASSERT_EQ(rig.model.asked.size(), 2u) << c.name;
        const auto& personaAsked = rig.model.asked[1];
        ASSERT_EQ(personaAsked.size(), 2u);
        // Building the prompt again gives the same text only because the clock has not moved since
        // the question. The system prompt comes first and the user's prompt second.
        EXPECT_EQ(personaAsked[0].text, rig.memory.personaSystemPrompt());
        EXPECT_TRUE(personaAsked[0].text->ends_with("The output format\n```html\n<html code>\n```"));
        // The visit moved the clock on by five seconds, so the prompt shows :05 although the page
        // itself was stored at :00.
        EXPECT_NE(personaAsked[0].text->find("Now is 2026-01-01 00:00:05 +0000."), std::string::npos)
            << *personaAsked[0].text;
        EXPECT_EQ(personaAsked[1].text, rig.memory.personaPrompt("find kettles", "looked"));
        EXPECT_NE(personaAsked[1].text->find("<url>http://127.0.0.1/a.html</url>"), std::string::npos);
        // Only the last message is compared, so the test does not depend on what the conversation
        // puts before it.
        EXPECT_EQ(rig.model.asked[0].back().text, rig.memory.reportPrompt("find kettles", "looked"));
        // The persona question goes through a conversation of its own: the tab's chat stays empty.
        for (const auto& log : rig.world.conversations) {
            EXPECT_TRUE(log->items.empty()) << c.name;
            EXPECT_TRUE(log->added.empty()) << c.name;
        }
    }
}

TEST(MemoryTest, RecordsKeepTheirFieldsThroughJson) {
    // The odd 123 ms show that the fraction of a second survives: the text must end in "20.123Z"
    // and read back as the same time.
    const Date when = Date(std::chrono::milliseconds(1'700'000'000'123));
    const Page page{
        "ID-1", "http://127.0.0.1/a", "A", "text", when, {"block"}, {Screenshot{{1, 2, 3}, when, "first"}}};
    const auto json = toJson(page);
    // Compares the whole text, so the names and the order of the keys count too. The image bytes
    // 1, 2, 3 are written in base64 as "AQID".
    EXPECT_EQ(json.dump(), R"({"id":"ID-1","url":"http://127.0.0.1/a","title":"A","staticText":"text",)"
                           R"("visitTimestamp":"2023-11-14T22:13:20.123Z","textBlocks":["block"],)"
                           R"("screenshots":[{"imageData":"AQID","timestamp":"2023-11-14T22:13:20.123Z",)"
                           R"("description":"first"}]})");
    EXPECT_EQ(pageFromJson(nlohmann::json::parse(json.dump())), page);

    struct Case {
        const char* name;
        SimplePageSnapshot snapshot;
        const char* json;
    };
    // Without a picture the key is left out, not written as null. The bytes 255 and 0 fill only
    // part of a base64 group, hence the padding in "/wA=".
    const Case cases[] = {
        {"without picture",
         {"Launching parallel subtask", std::nullopt},
         R"({"action":"Launching parallel subtask"})"},
        {"with picture",
         {"clicked", std::vector<std::uint8_t>{255, 0}},
         R"({"action":"clicked","imageData":"/wA="})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toJson(c.snapshot).dump(), c.json) << c.name;
        EXPECT_EQ(simplePageSnapshotFromJson(nlohmann::json::parse(c.json)), c.snapshot) << c.name;
    }

    // One bad part refuses the whole page: a list in place of the object, an unreadable time, a
    // text block or an id that is a number, or a broken screenshot.
    const char* broken[] = {
        R"([])",
        R"({"id":"x","url":"u","title":"t","staticText":"s","visitTimestamp":"yesterday","textBlocks":[],"screenshots":[]})",
        R"({"id":"x","url":"u","title":"t","staticText":"s","visitTimestamp":"2023-11-14T22:13:20.123Z","textBlocks":[1],"screenshots":[]})",
        R"({"id":1,"url":"u","title":"t","staticText":"s","visitTimestamp":"2023-11-14T22:13:20.123Z","textBlocks":[],"screenshots":[]})",
        R"({"id":"x","url":"u","title":"t","staticText":"s","visitTimestamp":"2023-11-14T22:13:20.123Z","textBlocks":[],"screenshots":[{"imageData":"@@"}]})",
    };
    for (const char* text : broken)
        EXPECT_FALSE(pageFromJson(nlohmann::json::parse(text))) << text;
    // The picture is optional but the action is not. "AA==" is valid base64 for one zero byte, so
    // the missing action is what refuses this snapshot.
    EXPECT_FALSE(simplePageSnapshotFromJson(nlohmann::json::parse(R"({"imageData":"AA=="})")));
}

} // namespace
} // namespace kv::app

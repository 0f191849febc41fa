/*
 * Builds prompt engineers on literal data and compares their headers, selection blocks and
 * contexts with exact text or a golden file; the PDF, HTML and percent-encoding helpers get tests
 * of their own. The fixture installs a hashing sentence embedding before a test body runs, because
 * an engineer starts indexing its example queries in its constructor. The knowledge engineer's
 * second index, over its content, is not waited for by the engineer itself, so tests that need it
 * call waitForIndexing first. Web searches go to a local stub server whose recorded requests show
 * what was really sent.
 */
#include "agent/Orchestration/ActionPromptEngineer.h"
#include "agent/Orchestration/CalendarPromptEngineer.h"
#include "agent/Orchestration/FilePromptEngineer.h"
#include "agent/Orchestration/GeneralPromptEngineer.h"
#include "agent/Orchestration/HashingSentenceEmbedding.h"
#include "agent/Orchestration/HtmlText.h"
#include "agent/Orchestration/KnowledgePromptEngineer.h"
#include "agent/Orchestration/PdfText.h"
#include "agent/Orchestration/WebSearchPromptEngineer.h"
#include "agent/Orchestration/testing/OrchestrationFixtures.h"
#include "agent/Orchestration/testing/TableEmbedding.h"
#include "llm/Log.h"
#include "tests/support/Golden.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace kv::agent {
namespace {

using namespace std::chrono;
using testing::flow;

// Midnight of the day plus the hours and minutes. sys_days counts in UTC and knows no time zone,
// so the value is the same on any machine.
system_clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute) {
    return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
           hours(hour) + minutes(minute);
}

// The engineers are locals of the test bodies, so they are destroyed, and their indexing waited
// for, before the scoped embedding and the temporary directory go.
class PromptEngineerTest : public ::testing::Test {
protected:
    ScopedEnglishEmbedding embedding_{std::make_shared<HashingSentenceEmbedding>()};
    kv::test::TempDir dir_;
};

TEST_F(PromptEngineerTest, CalendarBlockAndEvents) {
    // One calendar with two events, one with none, and one whose event runs past midnight. The
    // context below names no calendar and has nothing for the empty one.
    CalendarEvents events{{"primary",
                           {{"Standup", utc(2025, 1, 31, 9, 0), utc(2025, 1, 31, 9, 15)},
                            {"Review", utc(2025, 1, 31, 14, 30), utc(2025, 1, 31, 15, 0)}}},
                          {"empty", {}},
                          {"team", {{"Offsite", utc(2025, 2, 3, 23, 59), utc(2025, 2, 4, 1, 0)}}}};
    CalendarPromptEngineer calendar(std::nullopt, events);
    // The kind has three examples and the block asks for at most five, so the index gives them all
    // in stored order without ranking. That is why the text can be exact for a meaningless query.
    EXPECT_EQ(calendar.selectionPrompt("anything"), "calendar: User's google calendar\n"
                                                    "[calendar]\n"
                                                    "Any questions about my calendar (the user)\n"
                                                    "For examples:\n"
                                                    "  - What's my schedule today?\n"
                                                    "  - What's my next meeting?\n"
                                                    "  - Summarize my day\n"
                                                    "[/calendar]\n");
    // One line for an event, separated by line feeds with none after the last.
    EXPECT_EQ(calendar.getContext("today").content,
              "{title:Standup, startDate:2025-01-31 09:00:00 +0000, endDate:2025-01-31 09:15:00 +0000}\n"
              "{title:Review, startDate:2025-01-31 14:30:00 +0000, endDate:2025-01-31 15:00:00 +0000}\n"
              "{title:Offsite, startDate:2025-02-03 23:59:00 +0000, endDate:2025-02-04 01:00:00 +0000}");

    // Without events the header is empty, but its line stays: the block then begins with a bare
    // line feed before the tag.
    CalendarPromptEngineer empty(std::nullopt, std::nullopt);
    EXPECT_EQ(empty.header(), "");
    EXPECT_TRUE(empty.selectionPrompt("x").starts_with("\n[calendar]\n"));
    EXPECT_EQ(empty.getContext("today"), (AgentContext{AgentType::calendar, ""}));
}

TEST_F(PromptEngineerTest, SelectionBlocks) {
    // The general engineer's three examples come back in stored order whatever the query; the web
    // search engineer's five are ordered by nearness.
    GeneralPromptEngineer general;
    WebSearchPromptEngineer search(std::nullopt, {}, {});
    // The caller's example goes in ahead of the kind's own ones.
    ActionPromptEngineer actions(std::vector<std::string>{"Put the meeting on my calendar"},
                                 {flow("cal", "openCalendar", "Open my calendar app"),
                                  flow("mail", "sendMail", "Send an email to a contact")});
    KnowledgePromptEngineer knowledge(std::nullopt, {{"How do I sign in?", "With your account."},
                                                     {"Where are my memos?", "In the side panel."}});
    // The knowledge header is empty while its content index holds no document, so without this
    // wait the golden text would depend on how far the indexing thread had come.
    knowledge.contentRag().waitForIndexing();
    std::string all;
    for (PromptEngineer* engineer :
         std::initializer_list<PromptEngineer*>{&general, &search, &actions, &knowledge})
        all += engineer->selectionPrompt("big news about flights today") + "----\n";
    // One golden file holds the four blocks in the order of the list, a dashed line after each, so
    // a change to one engineer's examples or tags shows up here.
    kv::test::expectGolden("orchestration/selection-blocks.txt", all);
    EXPECT_EQ(general.selectionPrompt("translate this"), general.selectionPrompt("write a poem"));
}

TEST_F(PromptEngineerTest, ContentsByKind) {
    GeneralPromptEngineer general;
    // The general engineer takes part in the selection but adds no context of its own.
    EXPECT_EQ(general.getContext("what is 2+2"), (AgentContext{AgentType::general, ""}));

    KnowledgePromptEngineer knowledge(std::nullopt, {{"How do I sign in?", "With your account."},
                                                     {"Where are my memos?", "In the side panel."}});
    knowledge.contentRag().waitForIndexing();
    EXPECT_EQ(knowledge.header(), "knowledge: Product's FAQ");
    EXPECT_EQ(knowledge.getContext("sign in").content,
              "Q: How do I sign in?\nA: With your account.\nQ: Where are my memos?\nA: In the side panel.");

    ActionPromptEngineer actions(std::nullopt, {flow("cal", "openCalendar", "Open my calendar app")});
    EXPECT_EQ(actions.getContext("calendar"), (AgentContext{AgentType::action, " - Open my calendar app"}));
}

TEST_F(PromptEngineerTest, KnowledgeBeforeItsIndexHoldsADocument) {
    // This model takes the place of the fixture's for the rest of the test. A document is stored
    // only after its title has a vector, so while the gate is closed the content index stays
    // empty.
    auto gated = std::make_shared<testing::GatedEmbedding>();
    ScopedEnglishEmbedding model(gated);
    KnowledgePromptEngineer knowledge(std::nullopt, {{"How do I sign in?", "With your account."}});
    // Neither waits for the indexing that the gate holds.
    EXPECT_EQ(knowledge.header(), "");
    EXPECT_EQ(knowledge.getContext("sign in"), (AgentContext{AgentType::knowledge, ""}));
    // The gate has to open before the wait, or the wait would never end. The checks above are
    // EXPECT and not ASSERT for the same reason: leaving the test early would run the index's
    // destructor, which waits too, with the gate still closed.
    gated->open();
    knowledge.contentRag().waitForIndexing();
    EXPECT_EQ(knowledge.getContext("sign in").content, "Q: How do I sign in?\nA: With your account.");
}

TEST_F(PromptEngineerTest, FileAndNote) {
    const auto report = dir_ / "report.pdf";
    // The third page is blank; the second file is the same without it, for the comparison below.
    testing::writePdf(report, {"The report concludes that sales grew.", "Page two lists the risks.", ""});
    const auto twoPages = dir_ / "two.pdf";
    testing::writePdf(twoPages, {"The report concludes that sales grew.", "Page two lists the risks."});
    const auto text = pdfText(report);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("sales grew"), std::string::npos);
    EXPECT_NE(text->find("lists the risks"), std::string::npos);
    // Pages are joined by one line feed, with none at the end.
    EXPECT_EQ(*text, "The report concludes that sales grew.\nPage two lists the risks.");
    EXPECT_EQ(text, pdfText(twoPages)); // the blank page adds nothing
    EXPECT_FALSE(pdfText(dir_ / "missing.pdf"));

    FilePromptEngineer file(std::nullopt, FileType::local, report, std::nullopt);
    EXPECT_EQ(file.header(), "file: from report.pdf");
    const std::string context = file.getContext("What does the report conclude?").content;
    // Both pages must reach the context, although the question is about the first alone.
    EXPECT_NE(context.find("sales grew"), std::string::npos);
    EXPECT_NE(context.find("risks"), std::string::npos);
    EXPECT_TRUE(file.selectionPrompt("q").starts_with("file: from report.pdf\n[file]\n"));

    // Only a lower-case ".pdf" is a PDF: ".PDF" is read as UTF-8 text, and a real PDF under that
    // name is not UTF-8 text.
    const auto upper = dir_ / "notes.PDF";
    // The unnamed stream is closed at the end of the statement, so the words are on disk before
    // the engineer reads them.
    std::ofstream(upper) << "plain words in a text file";
    file.setURL(upper);
    EXPECT_EQ(file.getContext("words").content, "plain words in a text file");
    const auto pdfUpper = dir_ / "real.PDF";
    std::filesystem::copy_file(report, pdfUpper);
    file.setURL(pdfUpper);
    // Bytes that are not UTF-8 give an empty context, not a garbled one.
    EXPECT_EQ(file.getContext("report").content, "");

    // Giving a text turns the same engineer from a file into a note: the type changes and the URL
    // is dropped. A note's selection block is the bare text, without header, tags or examples.
    file.setText("Buy milk and eggs");
    EXPECT_EQ(file.fileType(), FileType::note);
    EXPECT_FALSE(file.url());
    EXPECT_EQ(file.header(), "file: Buy milk and eggs");
    EXPECT_EQ(file.selectionPrompt("anything"), "Buy milk and eggs");
    EXPECT_EQ(file.getContext("anything").content, "Buy milk and eggs");

    // A local file with neither URL nor text gives empty strings throughout, not even the tags.
    FilePromptEngineer nothing(std::nullopt, FileType::local, std::nullopt, std::nullopt);
    EXPECT_EQ(nothing.header(), "");
    EXPECT_EQ(nothing.selectionPrompt("q"), "");
    EXPECT_EQ(nothing.getContext("q").content, "");
}

TEST_F(PromptEngineerTest, ActionCatalogue) {
    // Must stand before the engineer, whose constructor writes the lines checked below.
    llm::ScopedLogCapture log;
    // Of five flows one has no name and one no description, which leaves three; two of these share
    // a description and count as one action, so the total is 2.
    ActionPromptEngineer actions(
        std::nullopt, {flow("a", "openCalendar", "Open my calendar app"), flow("nameless", "", "Has no name"),
                       flow("b", "showCalendar", "Open my calendar app"), flow("quiet", "noDescription", ""),
                       flow("c", "sendMail", "Send an email")});
    EXPECT_TRUE(log.contains("[ActionPromptEngineer] ActionFlow nameless miss required field(s), skip."));
    EXPECT_TRUE(log.contains("[ActionPromptEngineer] ActionFlow quiet miss required field(s), skip."));
    EXPECT_TRUE(log.contains("[ActionPromptEngineer] Number of actions: 2"));
    const auto all = actions.allActions();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->id, "b"); // the later flow of one description
    EXPECT_EQ(all[1]->id, "c");
    // Zero and negative counts give nothing, while no count at all gives the whole catalogue.
    EXPECT_TRUE(actions.relevantActions("calendar", 0).empty());
    EXPECT_TRUE(actions.relevantActions("calendar", -1).empty());
    EXPECT_EQ(actions.relevantActions("calendar", std::nullopt).size(), 2u);
    EXPECT_EQ(actions.relevantActions("send an email", 1).front()->id, "c");
}

TEST(HtmlText, TextNodesOnly) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    // Runs of white space shrink to one space and block elements are set apart by one, but an
    // inline element adds none: "Second" and the bold "bold" become "Secondbold". The title counts
    // as text even though it stands in the head.
    const Case cases[] = {
        {"scripts and styles are left out",
         "<html><head><title>Results</title><style>p{color:red}</style></head><body><script>var a = "
         "1;</script><p>Big   news\n today</p><div>Second<b>bold</b></div></body></html>",
         "Results Big news today Secondbold"},
        {"blocks are separated", "<ul><li>one</li><li>two</li></ul>", "one two"},
        {"markup in attributes stays data", "<a href=\"javascript:alert(1)\" title=\"<b>x</b>\">link</a>",
         "link"},
        {"empty page", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(htmlText(c.html), c.text) << c.name;
}

TEST(WebSearch, PercentEncodingKeepsOneParameter) {
    // The characters & = ? # and + would otherwise end or alter the parameter. Encoding goes byte
    // by byte, so the two UTF-8 bytes of é give %C3%A9.
    EXPECT_EQ(percentEncodedQueryValue("a&b=c d/é?#+"), "a%26b%3Dc%20d%2F%C3%A9%3F%23%2B");
    EXPECT_EQ(percentEncodedQueryValue("Flights-SF_to.NYC~"), "Flights-SF_to.NYC~");
}

TEST_F(PromptEngineerTest, WebSearchOnTheStub) {
    kv::test::StubServer stub;
    struct Case {
        const char* name;
        nlohmann::json reply;
        std::string text;
    };
    // A failed reply gives an empty context, so an error page never reaches the prompt. A byte
    // that is not UTF-8 becomes the replacement character U+FFFD, the three bytes EF BF BD.
    const Case cases[] = {
        {"a result page",
         {{"status", 200},
          {"headers", {{"Content-Type", "text/html"}}},
          {"body",
           "<html><body><script>steal()</script><h1>Top story</h1><p>Markets rose.</p></body></html>"}},
         "Top story Markets rose."},
        {"a server error", {{"status", 500}, {"body", "<p>oops</p>"}}, ""},
        {"bytes that are not UTF-8",
         {{"status", 200}, {"body_base64", "PHA+Y2Fm6SBuZXdzPC9wPg=="}}, // <p>caf\xE9 news</p>
         "caf\xEF\xBF\xBD news"},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {{{"method", "GET"}, {"path", "/search"}, {"replies", {c.reply}}}}}});
        // Reset for each row, since exactly one recorded request is expected below.
        stub.reset();
        // Declared outside the inner block because the callback holds it by reference; the
        // engineer is gone before the counter is read.
        std::atomic<int> called{0};
        {
            // The base address ends in a slash on purpose: the recorded path must still be
            // "/search", with one slash.
            WebSearchPromptEngineer search(std::nullopt, [&called] { ++called; },
                                           {.baseURL = stub.baseUrl() + "/"});
            EXPECT_EQ(search.getContext("news & weather=today"), (AgentContext{AgentType::search, c.text}))
                << c.name;
        }
        // The callback runs once for a retrieval whatever comes of it, the server error included.
        EXPECT_EQ(called.load(), 1) << c.name;
        const auto requests = stub.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0]["path"], "/search") << c.name;
        EXPECT_EQ(requests[0]["query"], "q=news%20%26%20weather%3Dtoday") << c.name;
    }
}

TEST_F(PromptEngineerTest, WebSearchRefusesWhatItMustNotFetch) {
    kv::test::StubServer stub;
    // The stub would answer any GET path, so the empty request list at the end shows that nothing
    // was sent, not that a route was missing.
    stub.setScenario(
        {{"routes", {{{"method", "GET"}, {"path_prefix", "/"}, {"replies", {{{"body", "page"}}}}}}}});
    struct Case {
        const char* name;
        std::optional<std::string> base;
        bool active;
    };
    // The first two rows do start a retrieval, so the callback runs, but no request follows. The
    // third has a usable address, so only the inactive state can stop it.
    const Case cases[] = {
        {"no search address", std::nullopt, true},
        {"not an http address", "file:///etc", true},
        {"inactive engineer", stub.baseUrl(), false},
    };
    for (const auto& c : cases) {
        std::atomic<int> called{0};
        {
            WebSearchPromptEngineer search(std::nullopt, [&called] { ++called; }, {.baseURL = c.base});
            search.setActive(c.active);
            EXPECT_EQ(search.getContext("news"), (AgentContext{AgentType::search, ""})) << c.name;
        }
        // An inactive engineer starts no retrieval at all.
        EXPECT_EQ(called.load(), c.active ? 1 : 0) << c.name;
    }
    EXPECT_TRUE(stub.requests().empty());
}

} // namespace
} // namespace kv::agent

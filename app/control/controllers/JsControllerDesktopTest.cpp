// The page-script controller against a real page in a real web view: key presses and typing as the
// page's own listeners see them.

#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/JsController.h"
#include "app/control/controllers/testing/ControllerPageTest.h"

#include "agent/Core/AgentEnvironment.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "platform/core/MainActor.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <future>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using agent::OutcomeType;

// Opens the key log page for each test and drives it through a controller on the same tab. The
// page collects what its listeners see in window.keyLog, which log reads and focus empties, so a
// test focuses a field, acts through onWorker and then compares the log.
class JsControllerDesktop : public ControllerPageTest {
protected:
    void SetUp() override {
        // Without a desktop no page is opened and controller stays null, so each test has to start
        // with KV_REQUIRE_DESKTOP before it touches either.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        // A fatal failure in openPage ends SetUp here, before a controller is built on a tab that
        // did not open.
        ASSERT_NO_FATAL_FAILURE(openPage("/pages/key-log.html", 1000, 700));
        controller = std::make_unique<JsController>(control, agent::systemClockPointer());
    }
    void TearDown() override {
        // The controller shares ownership of the tab control, so it is released before the base
        // class takes the page down.
        controller.reset();
        ControllerPageTest::TearDown();
    }

    nlohmann::json log() { return evaluate("return window.keyLog;"); }
    // The log is emptied after the element takes the focus, so anything the focus change recorded
    // is dropped and a case starts from an empty array. A negative start leaves the selection as
    // the browser set it.
    void focus(const std::string& id, int selectionStart = -1, int selectionEnd = -1) {
        evaluate("const e = document.getElementById(id); e.focus(); if (start >= 0) "
                 "e.setSelectionRange(start, end); "
                 "window.keyLog = []; return true;",
                 {{"id", id}, {"start", selectionStart}, {"end", selectionEnd}});
    }

    std::unique_ptr<JsController> controller;
};

// The cases share one page and rely on focus to reset the log between them. An empty log has two
// meanings here: "alt+a" succeeds without sending the page a logged key, while "shift+up" is
// refused before any event goes out.
TEST_F(JsControllerDesktop, PressTable) {
    KV_REQUIRE_DESKTOP();
    struct Case {
        const char* keys;
        OutcomeType result;
        std::vector<std::string> messages;
        nlohmann::json keyLog;
    };
    const Case cases[] = {
        {"tab",
         OutcomeType::success,
         {},
         nlohmann::json::parse(
             R"([{"type":"keydown","key":"tab","code":"tab"},{"type":"keyup","key":"tab","code":"tab"}])")},
        {"alt+a", OutcomeType::success, {}, nlohmann::json::array()},
        {"shift+up",
         OutcomeType::failure,
         {"failure: unrecognized case shift+arrowup"},
         nlohmann::json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        focus("email");
        // The controller blocks its caller, so it runs on a worker while the test's own thread
        // stays free to serve the web view.
        auto outcome = onWorker([&] { return controller->press(agent::Value(c.keys)); });
        // The counts are asserted before the loop, because the loop indexes the outcome's messages
        // by the expected ones.
        EXPECT_EQ(outcome->result(), c.result);
        // The engine may wrap the page's message; it must carry it whole.
        ASSERT_EQ(outcome->messages().size(), c.messages.size());
        for (std::size_t i = 0; i < c.messages.size(); ++i)
            EXPECT_NE(outcome->messages()[i].find(c.messages[i]), std::string::npos)
                << outcome->messages()[i];
        EXPECT_EQ(log(), c.keyLog);
    }
}

// The caret starts collapsed at 2 in "hello", so a press that did nothing would read back [2, 2]
// instead of [0, 5]. Value and caret are set anew for each spelling, since the previous round left
// everything selected.
TEST_F(JsControllerDesktop, CommandASelectsAllWhateverTheCaseOfItsName) {
    KV_REQUIRE_DESKTOP();
    for (const char* keys : {"cmd+a", "Command+a", "COMMAND+A"}) {
        SCOPED_TRACE(keys);
        evaluate("document.getElementById('email').value = 'hello'; return true;");
        focus("email", 2, 2);
        EXPECT_EQ(onWorker([&] { return controller->press(agent::Value(keys)); })->result(),
                  OutcomeType::success);
        EXPECT_EQ(
            evaluate(
                "const e = document.getElementById('email'); return [e.selectionStart, e.selectionEnd];"),
            nlohmann::json::array({0, 5}));
    }
}

TEST_F(JsControllerDesktop, EnterSubmitsTheOnlyVisibleFormOnce) {
    KV_REQUIRE_DESKTOP();
    auto entries = [&] {
        std::vector<std::string> seen;
        for (const auto& entry : log())
            seen.push_back(entry["type"].get<std::string>() +
                           (entry.contains("key") ? " " + entry["key"].get<std::string>() : "") +
                           (entry.contains("email") ? " " + entry["email"].get<std::string>() : ""));
        return seen;
    };
    struct Case {
        const char* field;
        std::vector<std::string> atOnce;
        std::vector<std::string> aSecondLater;
    };
    const Case cases[] = {
        // From a text field the key events submit the form themselves (through its default button);
        // no second submission follows.
        {"email",
         {"keydown Enter", "click", "submit me@example.com", "keyup Enter"},
         {"keydown Enter", "click", "submit me@example.com", "keyup Enter"}},
        // From a text area they do not: the only visible form is submitted a second later.
        {"notes",
         {"keydown Enter", "keyup Enter"},
         {"keydown Enter", "keyup Enter", "submit me@example.com"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        evaluate("document.getElementById('email').value = 'me@example.com'; return true;");
        focus(c.field);
        EXPECT_EQ(onWorker([&] { return controller->press(agent::Value("enter")); })->result(),
                  OutcomeType::success);
        // Read straight after the press returns, before the delayed submission is due; any wait
        // added above this line could let it in and break the "notes" case.
        EXPECT_EQ(entries(), c.atOnce);
        // Serves the page for longer than the one-second delay. For "notes" this lets the late
        // submission arrive, and for "email" it shows that no second one follows.
        desktop::serveFor(1500ms);
        EXPECT_EQ(entries(), c.aSecondLater);
    }
}

TEST_F(JsControllerDesktop, TypeReplacesTheSelectionAndHostileTextArrivesVerbatim) {
    KV_REQUIRE_DESKTOP();
    evaluate("document.getElementById('email').value = 'abcdef'; return true;");
    // Selects "bcd", the characters from 1 up to 4, so typing "XY" has to leave "a" and "ef"
    // around it.
    focus("email", 1, 4);
    EXPECT_EQ(onWorker([&] { return controller->type(agent::Value("XY")); })->result(), OutcomeType::success);
    EXPECT_EQ(evaluate("return document.getElementById('email').value;"), "aXYef");

    // Mixes both kinds of quote, a backslash, a line break, a closing script tag, a template
    // placeholder and a four-byte UTF-8 character, which would break or change if the text were
    // pasted into the script's source. It goes to the text area because a single-line input would
    // drop the line break.
    const std::string hostile = "q\"uo'te \\ back\nline </script> ${x} \xF0\x9F\x98\x80";
    evaluate("document.getElementById('notes').value = ''; return true;");
    focus("notes");
    EXPECT_EQ(onWorker([&] { return controller->type(agent::Value(hostile)); })->result(),
              OutcomeType::success);
    EXPECT_EQ(evaluate("return document.getElementById('notes').value;"), hostile);
}

TEST_F(JsControllerDesktop, TypeWithNothingFocusedFails) {
    KV_REQUIRE_DESKTOP();
    // With nothing focused the outcome must carry exactly one message; the comparison with the
    // whole list also rejects extra ones.
    evaluate("document.activeElement.blur(); return true;");
    auto outcome = onWorker([&] { return controller->type(agent::Value("x")); });
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(outcome->messages(), std::vector<std::string>{"active element does not exist"});
}

// Typing is read back once the page has reacted: a field that reshapes the text (a mask, upper
// case, completion) or goes away with it (a search that shows its results) keeps the typing a
// success; one that throws the text away, refuses it or keeps part of it fails, naming the field.
TEST_F(JsControllerDesktop, TypingFailsWhereTheFieldDoesNotKeepTheText) {
    KV_REQUIRE_DESKTOP();
    // Replaces the key log page in the same tab, so the controller from SetUp keeps working on the
    // new one. The cases below mean nothing without this page, hence the assertion.
    ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/reshaping-fields.html")));
    struct Case {
        const char* id;
        const char* typed;
        OutcomeType result;
        const char* message; // the failure's last message; empty for a success
    };
    const Case cases[] = {
        {"phone", "5551234", OutcomeType::success, ""},
        {"code", "ab12", OutcomeType::success, ""},
        {"city", "Port", OutcomeType::success, ""},
        {"search", "lamp", OutcomeType::success, ""},
        {"day", "03/14/2027", OutcomeType::success, ""}, // a whole value, read back by its own script
        {"name", "Ada Lovelace", OutcomeType::failure,
         "Typed \"Ada Lovelace\" into \"Name\", but the field holds nothing: it did not keep the text"},
        {"pin", "1234", OutcomeType::failure,
         "Typed \"1234\" into \"PIN\", but the field holds nothing: it did not keep the text"},
        {"short", "ABC", OutcomeType::failure,
         "Typed \"ABC\" into \"Initials\", but the field holds \"AB\": it did not keep the text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        focus(c.id);
        const auto outcome = onWorker([&] { return controller->type(agent::Value(c.typed)); });
        EXPECT_EQ(outcome->result(), c.result) << ::testing::PrintToString(outcome->messages());
        // Only failures have their text checked, and the last message is the one compared. The
        // empty check keeps back() from being called on an empty list.
        if (c.result == OutcomeType::failure)
            EXPECT_EQ(outcome->messages().empty() ? "" : outcome->messages().back(), c.message);
    }
    // These values show that the successes above were really reshaped: the mask added a hyphen,
    // completion turned "Port" into "Portsmouth", and the date is held in year-month-day order. A
    // plain comparison with the typed text would have failed all three.
    EXPECT_EQ(evaluate("return document.getElementById('phone').value;"), "555-1234");
    EXPECT_EQ(evaluate("return document.getElementById('city').value;"), "Portsmouth");
    EXPECT_EQ(evaluate("return document.getElementById('day').value;"), "2027-03-14");
}

TEST_F(JsControllerDesktop, ClickFallsBackFromNoMatchAndInvalidSelectorsToAMatchingOne) {
    KV_REQUIRE_DESKTOP();
    // A pause of zero takes the other path through pauseAfterClick, where the load state read
    // after the click decides whether to wait.
    JsController quick(control, agent::systemClockPointer(), {std::chrono::milliseconds(0), 5.0});
    const std::vector<std::string> selectors = {"#nothing-here", "a[title=\"x\"\\", "#send"};
    auto outcome = onWorker([&] { return quick.clickSelectors(selectors); });
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    // The first selector matches nothing and the second is not valid CSS; each leaves one message,
    // and both stay in the outcome although "#send" then succeeds.
    EXPECT_EQ(outcome->messages().size(), 2u);
    // The submission may be logged after the click returns, so the page is served until an entry
    // appears. The assertion also guards back() below against an empty log.
    ASSERT_TRUE(desktop::serveUntil([&] { return !log().empty(); }, 5s));
    EXPECT_EQ(log().back()["type"], "submit");
    // A selector with quotes, backslashes and a line break reaches querySelector as written.
    evaluate("document.getElementById('send').setAttribute('data-x', 'a\"b\\\\c\\nd'); window.keyLog = []; "
             "return true;");
    auto quoted = onWorker([&] { return quick.clickSelectors({"[data-x=\"a\\\"b\\\\c\\a d\"]"}); });
    EXPECT_EQ(quoted->result(), OutcomeType::success) << quoted->messages().size();
}

} // namespace
} // namespace kv::app

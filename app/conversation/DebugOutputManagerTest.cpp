/*
 * Checks the chat item's defaults and equality, then the store's operations. The store test is a
 * table: each row gives a starting list, one operation and what must be seen afterwards in the
 * returned value, the messages, the hidden flags, the handler count and the error log. A fresh
 * store is filled before the handler is attached, so only the operation under test is counted.
 * Messages and flags are compared one by one because item equality looks at identity and would
 * miss a changed text.
 */
#include "app/conversation/DebugOutputManager.h"

#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <functional>

namespace kv::app {
namespace {

// Gives the item a known id, so that rows can address it and can also hold two items with the same
// id.
DebugOutputItem itemWith(std::string id, std::string message = "") {
    DebugOutputItem item;
    item.id = std::move(id);
    item.message = std::move(message);
    return item;
}

TEST(DebugOutputItem, StartsWithTheDefaultsEveryBuilderReliesOn) {
    const DebugOutputItem item = DebugOutputItem::fresh();
    EXPECT_EQ(item.id.size(), 36u);
    EXPECT_EQ(item.monologueTitle, "Working monologue");
    EXPECT_TRUE(item.active);
    EXPECT_FALSE(item.hidden || item.isStreaming || item.isAsyncSubtask || item.allowMerge);
    EXPECT_EQ(item.type.kind, DebugOutputItemKind::regular);
    // A second call must give another id, since the store looks items up by id.
    EXPECT_NE(DebugOutputItem::fresh().id, item.id);
}

TEST(DebugOutputItem, EqualityIsIdentity) {
    const DebugOutputItem a = itemWith("A", "same text"), b = itemWith("B", "same text");
    // The copy keeps id A, so it still equals a after its message changes, while b has the same
    // text and differs by id alone.
    DebugOutputItem changed = a;
    changed.message = "changed";
    EXPECT_NE(a, b);
    EXPECT_EQ(a, changed);
}

// A std::function cannot be compared with another, so equality can only ask whether feedback is
// present. The rows therefore treat two different feedback callbacks as equal, but feedback and no
// feedback as different.
TEST(DebugOutputItemType, EqualityComparesCasesAndTextsNeverCallbacks) {
    // Counts calls of the first feedback callback; the last check needs it to stay 0, which shows
    // that comparing does not run it.
    int calls = 0;
    const Feedback one{[&](const std::string&) { ++calls; }};
    const Feedback other{[](const std::string&) {}};
    const SystemSuccessActions noActions{};
    // One callback set and two null, against noActions with none set: success cards of the same
    // kind must still be equal.
    const SystemSuccessActions someActions{[](const DebugOutputItem&) {}, nullptr, nullptr};
    // The later rows guard against comparing by text alone: an absent code must differ from the
    // code "nil", and an empty recommendation from a plain regular item.
    struct Case {
        const char* name;
        DebugOutputItemType a, b;
        bool equal;
    } cases[] = {
        {"regular, same code, different feedback callbacks", DebugOutputItemType::regular(one, "x()"),
         DebugOutputItemType::regular(other, "x()"), true},
        {"regular with feedback and without", DebugOutputItemType::regular(one, "x()"),
         DebugOutputItemType::regular(std::nullopt, "x()"), false},
        {"regular with code and without", DebugOutputItemType::regular(std::nullopt, "x()"),
         DebugOutputItemType::regular(), false},
        {"regular, different code", DebugOutputItemType::regular(std::nullopt, "a"),
         DebugOutputItemType::regular(std::nullopt, "b"), false},
        {"two success cards", DebugOutputItemType::system1success(noActions),
         DebugOutputItemType::system1success(someActions), true},
        {"system-1 and system-2 cards", DebugOutputItemType::system1success(noActions),
         DebugOutputItemType::system2success(noActions), false},
        {"recommendations with different texts", DebugOutputItemType::recommendation("a"),
         DebugOutputItemType::recommendation("b"), false},
        {"a recommendation and a web site with the same text", DebugOutputItemType::recommendation("a"),
         DebugOutputItemType::website("a"), false},
        {"empty recommendation and plain regular", DebugOutputItemType::recommendation(""),
         DebugOutputItemType::regular(), false},
        {"a text that looks like another payload", DebugOutputItemType::regular(std::nullopt, "nil"),
         DebugOutputItemType::regular(), false},
        {"two loading placeholders", DebugOutputItemType::of(DebugOutputItemKind::loading),
         DebugOutputItemType::of(DebugOutputItemKind::loading), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(calls, 0);
}

// The store's operations, each from a given list, with what the list, the handler and the log show.
TEST(DebugOutputManager, OperationsChangeTheListAndCallTheHandlerOncePerChange) {
    using Op = std::function<bool(DebugOutputManager&)>;
    // result is what the operation returns; rows whose store method returns nothing return true
    // themselves. A null errorLine means that no error may be logged.
    struct Case {
        const char* name;
        std::vector<DebugOutputItem> before;
        Op op;
        bool result;
        std::vector<std::string> messagesAfter;
        int handlerCalls;
        std::vector<bool> hiddenAfter;
        const char* errorLine;
    } cases[] = {
        {"append to an empty store",
         {},
         [](auto& s) {
             s.appendItem(itemWith("A", "a"));
             return true;
         },
         true,
         {"a"},
         1,
         {false},
         nullptr},
        {"append keeps order",
         {itemWith("A", "a")},
         [](auto& s) {
             // Appending goes to the end: the list a becomes a, b with one handler call.
             s.appendItem(itemWith("B", "b"));
             return true;
         },
         true,
         {"a", "b"},
         1,
         {false, false},
         nullptr},
        {"clear an empty store still tells",
         {},
         [](auto& s) {
             // The handler is called although the list was already empty, so a caller cannot take
             // a call as proof that the content differs.
             s.clearItems();
             return true;
         },
         true,
         {},
         1,
         {},
         nullptr},
        {"replace the whole list",
         {itemWith("A", "a")},
         [](auto& s) {
             // Neither the old item nor its id survives: the list a becomes c, d in one handler
             // call, not one for each item.
             s.replaceItems({itemWith("C", "c"), itemWith("D", "d")});
             return true;
         },
         true,
         {"c", "d"},
         1,
         {false, false},
         nullptr},
        {"update in place",
         {itemWith("A", "a"), itemWith("B", "b")},
         [](auto& s) { return s.updateItem("B", [](DebugOutputItem& i) { i.message += "!"; }); },
         true,
         {"a", "b!"},
         1,
         {false, false},
         nullptr},
        {"update only the first of equal ids",
         {itemWith("A", "1"), itemWith("A", "2")},
         [](auto& s) { return s.updateItem("A", [](DebugOutputItem& i) { i.message += "!"; }); },
         true,
         {"1!", "2"},
         1,
         {false, false},
         nullptr},
        {"update of an unknown id",
         {itemWith("A", "a")},
         [](auto& s) { return s.updateItem("NOPE", [](DebugOutputItem& i) { i.message = "x"; }); },
         false,
         {"a"},
         0,
         {false},
         "Actor failed to find item NOPE for update"},
        {"hide keeps the item where it is",
         {itemWith("A", "a"), itemWith("B", "b"), itemWith("C", "c")},
         [](auto& s) { return s.hideItem("B"); },
         true,
         {"a", "b", "c"},
         1,
         {false, true, false},
         nullptr},
        {"hide an unknown id",
         {itemWith("A", "a")},
         [](auto& s) { return s.hideItem("NOPE"); },
         false,
         {"a"},
         0,
         {false},
         nullptr},
        {"one bulk change is one handler call",
         {itemWith("A", "a"), itemWith("B", "b")},
         [](auto& s) {
             // Two edits and an added item happen in one mutation: a, b becomes a+, b+, c. C is
             // added after the loop and so gets no plus sign, and the handler still runs once.
             s.updateItems([](std::vector<DebugOutputItem>& items) {
                 for (auto& i : items)
                     i.message += "+";
                 items.push_back(itemWith("C", "c"));
             });
             return true;
         },
         true,
         {"a+", "b+", "c"},
         1,
         {false, false, false},
         nullptr},
    };
    for (const auto& c : cases) {
        DebugOutputManager store;
        // Must come before setOnChange: replaceItems calls the handler too, and each count would
        // be one too high.
        store.replaceItems(c.before);
        int calls = 0;
        store.setOnChange([&] { ++calls; });
        // Starts before the operation so that its error line is caught, and ends with the row so
        // that lines do not leak into the next one.
        ScopedLoggerCapture log;
        EXPECT_EQ(c.op(store), c.result) << c.name;
        // Read back only after the operation has returned: calling the store from inside a
        // mutation or the handler would lock the same mutex again.
        const auto items = store.items();
        std::vector<std::string> messages;
        std::vector<bool> hidden;
        for (const auto& item : items) {
            messages.push_back(item.message);
            hidden.push_back(item.hidden);
        }
        EXPECT_EQ(messages, c.messagesAfter) << c.name;
        EXPECT_EQ(hidden, c.hiddenAfter) << c.name;
        EXPECT_EQ(calls, c.handlerCalls) << c.name;
        const auto errors = log.texts(LogLevel::error);
        // Hiding an unknown id expects an empty log, while updating one expects exactly one line;
        // both return false without a handler call.
        if (c.errorLine)
            EXPECT_EQ(errors, std::vector<std::string>{c.errorLine}) << c.name;
        else
            EXPECT_TRUE(errors.empty()) << c.name;
    }
}

} // namespace
} // namespace kv::app

// The saved-form-field bridge without the engine: what the page's messages do to the capture list,
// which memo a page is filled from, and the labels of captured fields.

#include "app/browser/JavaScriptPasswordsAdapter.h"

#include "app/ui/fake/ManualTimers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using Field = WebPasswordsFormField;

// Records each fill in order, including an empty optional, which is how a pair without a captured
// field arrives. Its address has the same origin that captured uses by default.
struct FakePasswordsPage : PasswordsPage {
    std::optional<std::string> url = "https://login.example/sign-in";
    std::vector<std::optional<Field>> filled;
    std::optional<std::string> currentUrl() const override { return url; }
    void fillFormField(const std::optional<Field>& field) override { filled.push_back(field); }
};

// The arguments are value, type, name, id and autocomplete, in the order of the struct. They share
// one type, so the compiler will not notice two that are swapped.
Field field(std::optional<std::string> value, std::optional<std::string> type,
            std::optional<std::string> name, std::optional<std::string> id,
            std::optional<std::string> autocomplete = std::nullopt) {
    return Field{std::move(value), std::move(type), std::move(name), std::move(id), std::move(autocomplete)};
}

// Only the value varies, so two calls give the same field in the sense of sameFormField, and a
// second capture replaces the first.
Field userName(std::string value) {
    return field(std::move(value), "text", "username", "username", "username");
}
Field password(std::string value) {
    return field(std::move(value), "password", "password", "password", "current-password");
}

// The default origin is that of the fake page, so a field is kept unless a test names another
// origin or changes the page's address.
WebPasswordsMessage captured(Field f, std::optional<std::string> origin = "https://login.example") {
    return {WebPasswordsMessageType::fieldCaptured, std::move(f), std::move(origin)};
}

// The adapter comes last so that it is destroyed first: its destructor still calls the timers to
// cancel a pending fill.
struct Bridge {
    FakePasswordsPage page;
    MemoManager memos;
    ManualTimers timers;
    JavaScriptPasswordsAdapter adapter{page, &memos, &timers};
};

// The returned memo is the one in the list, so a test can change it after it was saved. The key
// "k" and the plain masking do not matter here, since a fill uses only the captured field.
MemoPtr savedMemo(MemoManager& memos, std::string url, std::vector<Field> fields) {
    KeyValuePairs pairs;
    for (auto& f : fields)
        pairs.push_back(KeyValuePair::make("k", f.value.value_or(""), KeyValuePair::Masking::plain, f));
    auto memo = Memo::make("", std::move(url), std::chrono::system_clock::now(), std::move(pairs));
    memos.append(memo);
    return memo;
}

// The id comes before the name, and the name before the type. The chosen text is trimmed, loses a
// leading "current" in whatever case, and is split at hyphens into capitalised words:
// "current-password" gives "Password", and "  currentUSER  " gives "User".
TEST(WebPasswordsFieldLabel, FirstPresentAttributeCapitalisedWithoutCurrent) {
    const struct {
        Field field;
        const char* label;
    } cases[] = {
        {field("x", "password", "pw", "current-password"), "Password"},
        {field("x", "password", "pw", "new-password"), "New Password"},
        {field("x", "password", std::nullopt, std::nullopt), "Password"},
        {field("x", std::nullopt, std::nullopt, std::nullopt, "current-password"), "Password"},
        {field("x", std::nullopt, std::nullopt, std::nullopt, std::nullopt), ""},
        {field("x", "text", "EMAIL-address", std::nullopt), "Email Address"},
        {field("x", "text", "user name", ""), ""}, // a present empty id wins over the name
        {field("x", "text", std::nullopt, "  currentUSER  "), "User"},
        {field("x", "text", std::nullopt, "élan-vital"), "Élan Vital"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(webPasswordsFieldLabel(c.field), c.label);
    }
}

// A message needs a known type; field and origin may be missing, but must have the right JSON type
// when present. Null counts as an absent attribute, and unknown keys are skipped.
TEST(WebPasswordsMessageParsing, AcceptsOnlyTheWireShape) {
    // In the rows that are not valid, type is only a filler and is never compared. A fieldCaptured
    // without a field is valid here; the adapter is the one to ignore it.
    const struct {
        const char* body;
        bool valid;
        std::optional<WebPasswordsMessageType> type;
    } cases[] = {
        {R"({"type":"inputAdded"})", true, WebPasswordsMessageType::inputAdded},
        {R"({"type":"fieldCaptured","field":{"value":"a","id":null},"extra":1})", true,
         WebPasswordsMessageType::fieldCaptured},
        {R"({"type":"fieldCaptured"})", true, WebPasswordsMessageType::fieldCaptured},
        {R"({"type":"somethingElse"})", false, std::nullopt},
        {R"({"field":{"value":"a"}})", false, std::nullopt},
        {R"({"type":"fieldCaptured","field":{"value":5}})", false, std::nullopt},
        {R"({"type":"fieldCaptured","field":"a"})", false, std::nullopt},
        {R"({"type":"fieldCaptured","origin":7})", false, std::nullopt},
        {R"(["fieldCaptured"])", false, std::nullopt},
        {"{\"type\":", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto message = parseWebPasswordsMessage(c.body);
        // An assertion that stops the test, so that a wrongly refused body is reported once and
        // the next lines are not reached.
        ASSERT_EQ(message.has_value(), c.valid);
        if (message) {
            EXPECT_EQ(message->type, c.type);
        }
    }
    // The five attributes carry five different letters, so a parser that mixed up two of them
    // would show.
    const auto full = parseWebPasswordsMessage(
        R"({"type":"fieldCaptured","origin":"https://a.example","field":{"value":"v","type":"t","name":"n","id":"i","autocomplete":"c"}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->field, field("v", "t", "n", "i", "c"));
    EXPECT_EQ(full->origin, "https://a.example");
}

// The list goes from ann to ann, one, and then to one, anne: the second user name removes the
// first and joins at the end.
TEST(JavaScriptPasswordsAdapter, CaptureListKeepsTheLatestValueOfEachFieldInOrderOfCapture) {
    Bridge bridge;
    bridge.adapter.handleMessage(captured(userName("ann")));
    bridge.adapter.handleMessage(captured(password("one")));
    bridge.adapter.handleMessage(captured(userName("anne")));
    // The same attributes except one are another field.
    bridge.adapter.handleMessage(captured(field("x", "text", "username", "username", std::nullopt)));
    // Empty or absent values and messages without a field are not captured.
    bridge.adapter.handleMessage(captured(password("")));
    // An absent value is refused just as an empty one is, though the field has a name and an id.
    bridge.adapter.handleMessage(captured(field(std::nullopt, "text", "a", "a")));
    bridge.adapter.handleMessage(
        {WebPasswordsMessageType::fieldCaptured, std::nullopt, "https://login.example"});
    // Three entries are left of seven messages. The last one shares type, name and id with the
    // user name, but its missing autocomplete makes it a field of its own.
    const std::vector<Field> expected{password("one"), userName("anne"),
                                      field("x", "text", "username", "username", std::nullopt)};
    EXPECT_EQ(bridge.adapter.capturedFields(), expected);
}

// The origins are compared after normalising, so LOGIN.example:443 over https is the page's own,
// while another port, scheme or host is not. "null" is what a browser reports for a frame with an
// opaque origin. A page without an origin keeps nothing, whatever the frame says.
TEST(JavaScriptPasswordsAdapter, FieldsOfFramesOfAnotherOriginAreNotCaptured) {
    const struct {
        std::optional<std::string> page;
        std::optional<std::string> frameOrigin;
        bool captured;
    } cases[] = {
        {"https://login.example/sign-in", "https://login.example", true},
        {"https://login.example/sign-in", "https://LOGIN.example:443", true},
        {"https://login.example/sign-in", "https://login.example:8443", false},
        {"https://login.example/sign-in", "http://login.example", false},
        {"https://login.example/sign-in", "https://ads.example", false},
        {"https://login.example/sign-in", "null", false},
        {"https://login.example/sign-in", std::nullopt, false},
        {std::nullopt, "https://login.example", false},
        {"about:blank", "https://login.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page.value_or("<none>") + " / " + c.frameOrigin.value_or("<none>"));
        Bridge bridge;
        bridge.page.url = c.page;
        // The message is the same in each case apart from the origin, so the list's size shows the
        // origin check alone.
        bridge.adapter.handleMessage(captured(userName("ann"), c.frameOrigin));
        EXPECT_EQ(bridge.adapter.capturedFields().size(), c.captured ? 1u : 0u);
    }
}

TEST(JavaScriptPasswordsAdapter, LeavingThePageSavesOneMemoWithAPairPerFieldAndEmptiesTheList) {
    Bridge bridge;
    bridge.adapter.saveCapturedFields();
    EXPECT_TRUE(bridge.memos.memos.get().empty()); // nothing typed, no memo

    // This field takes the whole path of a posted message, view name and JSON included; the next
    // one is handed over already decoded.
    bridge.adapter.receive(
        bridge.adapter.viewName() +
        R"( {"type":"fieldCaptured","origin":"https://login.example","field":{"value":"ann","type":"text","name":"username","id":"username","autocomplete":"username"}})");
    // With neither id nor name the label falls back to the type, which gives "Password" below. The
    // same type makes the pair masked.
    bridge.adapter.handleMessage(captured(field("s3cret", "password", std::nullopt, std::nullopt)));
    bridge.adapter.saveCapturedFields();

    ASSERT_EQ(bridge.memos.memos.get().size(), 1u);
    const auto& memo = *bridge.memos.memos.get().front();
    EXPECT_EQ(memo.content.get(), "");
    // The memo keeps the page's full address, not just the origin that was used for the check.
    EXPECT_EQ(memo.url(), "https://login.example/sign-in");
    const auto& pairs = memo.keyValuePairs.get();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0]->key.get(), "Username");
    EXPECT_EQ(pairs[0]->value.get(), "ann");
    EXPECT_FALSE(pairs[0]->isMasked.get());
    // The pair holds on to the whole captured field, which a later fill needs to find the input
    // again; the label alone would not do.
    EXPECT_EQ(pairs[0]->webPasswordsFormField(), userName("ann"));
    EXPECT_EQ(pairs[1]->key.get(), "Password");
    EXPECT_EQ(pairs[1]->value.get(), "s3cret");
    EXPECT_TRUE(pairs[1]->isMasked.get());
    EXPECT_TRUE(bridge.adapter.capturedFields().empty());

    // The first save took the fields out of the list, so a second one finds nothing and must not
    // add another memo.
    bridge.adapter.saveCapturedFields();
    EXPECT_EQ(bridge.memos.memos.get().size(), 1u);
}

// An opener and the window it opened share the engine's message handler: each adapter takes only
// the messages named after its own view, and keeps them under its own view's address.
TEST(JavaScriptPasswordsAdapter, OnlyMessagesOfItsOwnViewAreTaken) {
    // Each bridge has its own memos and timers, so whatever one of them takes by mistake shows up
    // in its own list.
    Bridge opener;
    Bridge popUp;
    popUp.page.url = "https://other.example/opened";
    ASSERT_NE(popUp.adapter.viewName(), opener.adapter.viewName());
    EXPECT_EQ(popUp.adapter.viewName().size(), 32u);

    const std::string posted =
        R"({"type":"fieldCaptured","origin":"https://other.example","field":{"value":"planted","id":"username"}})";
    // The JSON is valid in each body, so the name is what gets it refused: none, an empty one, no
    // space after it, one character too many, one too few.
    for (const std::string& body :
         {posted, " " + posted, popUp.adapter.viewName() + posted, opener.adapter.viewName() + "x " + posted,
          opener.adapter.viewName().substr(1) + " " + posted})
        opener.adapter.receive(body);
    EXPECT_TRUE(opener.adapter.capturedFields().empty());

    // Both hear the pop-up's message; the pop-up's adapter alone keeps it, under its own address.
    opener.adapter.receive(popUp.adapter.viewName() + " " + posted);
    popUp.adapter.receive(popUp.adapter.viewName() + " " + posted);
    // Both are saved, so a field the opener had wrongly kept would appear as a memo under its
    // address.
    opener.adapter.saveCapturedFields();
    popUp.adapter.saveCapturedFields();
    EXPECT_TRUE(opener.memos.memos.get().empty());
    ASSERT_EQ(popUp.memos.memos.get().size(), 1u);
    EXPECT_EQ(popUp.memos.memos.get().front()->url(), "https://other.example/opened");

    // New inputs of the pop-up refill the pop-up, not the opener.
    savedMemo(opener.memos, "https://login.example/sign-in", {userName("ann")});
    // The opener now has a matching memo and its continuous fill is on, so the pop-up's name is
    // the only thing that keeps the next message from filling it.
    opener.adapter.attemptContinuousAutoFill = true;
    opener.adapter.receive(popUp.adapter.viewName() + R"( {"type":"inputAdded"})");
    opener.timers.advance(JavaScriptPasswordsAdapter::fillDelay);
    EXPECT_TRUE(opener.page.filled.empty());
    // The counterpart: the same message under the opener's own name does fill, which shows that
    // the silence before was due to the name.
    opener.adapter.receive(opener.adapter.viewName() + R"( {"type":"inputAdded"})");
    opener.timers.advance(JavaScriptPasswordsAdapter::fillDelay);
    EXPECT_EQ(opener.page.filled.size(), 1u);
}

// Two memos of other origins were saved earlier and one of the same origin later. The one filled
// is the first in the list whose scheme, host and port all match.
TEST(JavaScriptPasswordsAdapter, FillsFromTheOldestMemoOfThePagesOriginWithTheCapturedFields) {
    Bridge bridge;
    savedMemo(bridge.memos, "http://login.example/sign-in", {userName("plain-http")});
    savedMemo(bridge.memos, "https://login.example:8443/sign-in", {userName("other-port")});
    auto older = savedMemo(bridge.memos, "https://login.example/old", {userName("older"), password("pw")});
    savedMemo(bridge.memos, "https://login.example/new", {userName("newer")});
    // An edit of a pair's value does not change what is filled.
    older->keyValuePairs.get().front()->value.set("edited");
    // A pair the user added by hand fills five absent attributes.
    older->appendPair(KeyValuePair::make("note", "n", KeyValuePair::Masking::plain));

    bridge.adapter.fillFromMatchingMemo();
    // Pair by pair: the user name as it was captured and not as edited, the password, and an empty
    // optional for the pair added by hand.
    const std::vector<std::optional<Field>> expected{userName("older"), password("pw"), std::nullopt};
    EXPECT_EQ(bridge.page.filled, expected);
}

// There are two ways to a fill. The search finds no memo for a foreign page, and fillFields
// compares the origins once more when it is given a memo directly.
TEST(JavaScriptPasswordsAdapter, NeverFillsAMemoIntoAPageOfAnotherOrigin) {
    const struct {
        const char* page;
        const char* memo;
        bool fills;
    } cases[] = {
        {"https://login.example/a", "https://login.example/b", true},
        {"http://login.example/a", "https://login.example/a", false},
        {"https://login.example:8443/a", "https://login.example/a", false},
        {"https://other.example/a", "https://login.example/a", false},
        {"about:blank", "https://login.example/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " <- " + c.memo);
        Bridge bridge;
        bridge.page.url = c.page;
        auto memo = savedMemo(bridge.memos, c.memo, {userName("ann")});
        bridge.adapter.fillFromMatchingMemo();
        bridge.adapter.fillFields(*memo); // also when handed the memo directly
        // A matching origin fills twice, once by each call, so 1 would mean that one of the two
        // ways is broken.
        EXPECT_EQ(bridge.page.filled.size(), c.fills ? 2u : 0u);
    }
}

TEST(JavaScriptPasswordsAdapter, NewInputsRefillOnlyWhileContinuousFillIsOn) {
    Bridge bridge;
    savedMemo(bridge.memos, "https://login.example/", {userName("ann")});
    // A message about new inputs needs neither field nor origin: it only starts a fill, and the
    // fill looks at the page's own address.
    const WebPasswordsMessage added{WebPasswordsMessageType::inputAdded, std::nullopt, std::nullopt};

    bridge.adapter.handleMessage(added);
    // Ten times the fill delay, so a timer started by mistake would have run by now.
    bridge.timers.advance(1s);
    EXPECT_TRUE(bridge.page.filled.empty());

    bridge.adapter.attemptContinuousAutoFill = true;
    bridge.adapter.handleMessage(added);
    bridge.adapter.handleMessage(added); // a second burst before the fill makes one fill
    // The manual clock did not move between the two messages, so the restarted delay of 100 ms
    // ends exactly one step after this check.
    bridge.timers.advance(99ms);
    EXPECT_TRUE(bridge.page.filled.empty());
    bridge.timers.advance(1ms);
    EXPECT_EQ(bridge.page.filled.size(), 1u);

    bridge.page.url = "https://elsewhere.example/";
    bridge.adapter.handleMessage(added);
    // No memo matches the new address, so not even a timer is started. The earlier fill has
    // already run and left none behind.
    EXPECT_EQ(bridge.timers.pendingCount(), 0u);
}

// Settling can only turn the continuous fill off. It stays on as long as some memo has the origin
// of the settled address; the path does not count, but the port and the scheme do.
TEST(JavaScriptPasswordsAdapter, ContinuousFillEndsWhenTheTabSettlesOnAPageWithNothingToFill) {
    const struct {
        std::optional<std::string> settled;
        bool stillOn;
    } cases[] = {
        {"https://login.example/sign-in", true}, // the page being filled, its load still running
        {"https://login.example/account", true}, // same origin, same memo
        {"https://login.example:8443/sign-in", false}, {"http://login.example/sign-in", false},
        {"https://elsewhere.example/", false},         {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settled.value_or("<none>"));
        Bridge bridge;
        savedMemo(bridge.memos, "https://login.example/sign-in", {userName("ann")});
        bridge.adapter.attemptContinuousAutoFill = true;
        // Only the address handed over is looked at; the fake page keeps its own throughout, even
        // in the cases that turn the fill off.
        bridge.adapter.pageSettled(c.settled);
        EXPECT_EQ(bridge.adapter.attemptContinuousAutoFill, c.stillOn);
    }
}

// Both pointers are null, so each call has to stop before it uses one, and so does the destructor,
// which would otherwise cancel through the timers.
TEST(JavaScriptPasswordsAdapter, WithoutAMemoListNothingIsCapturedOrFilled) {
    FakePasswordsPage page;
    JavaScriptPasswordsAdapter adapter(page, nullptr, nullptr);
    adapter.handleMessage(captured(userName("ann")));
    // The field was gathered even without memos; saving is what clears the list, and with nowhere
    // to put the fields they are dropped.
    adapter.saveCapturedFields();
    // Turned on so that the next message gets past the first condition and depends on the test for
    // a missing memo list.
    adapter.attemptContinuousAutoFill = true;
    adapter.handleMessage({WebPasswordsMessageType::inputAdded, std::nullopt, std::nullopt});
    adapter.fillFromMatchingMemo();
    EXPECT_TRUE(adapter.capturedFields().empty());
    EXPECT_TRUE(page.filled.empty());
}

} // namespace
} // namespace kv::app

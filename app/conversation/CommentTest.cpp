#include "app/conversation/Comment.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace kv::app {
namespace {

using Json = nlohmann::json;

Json minimal() {
    return Json::parse(R"({"id": "a", "message": "m", "likes": [], "title": "t", "sharedWith": [], "tags": [],
                           "version": 1, "parentLastUpdateAtVersion": 0})");
}

Json with(const char* key, Json value) {
    Json json = minimal();
    json[key] = std::move(value);
    return json;
}

Json without(const char* key) {
    Json json = minimal();
    json.erase(key);
    return json;
}

TEST(Comment, DecodingTable) {
    struct Case {
        const char* name;
        Json json;
        bool decodes;
    } cases[] = {
        {"the required fields alone", minimal(), true},
        {"without likes", without("likes"), false},
        {"without sharedWith", without("sharedWith"), false},
        {"without tags", without("tags"), false},
        {"without version", without("version"), false},
        {"without parentLastUpdateAtVersion", without("parentLastUpdateAtVersion"), false},
        {"without id", without("id"), false},
        {"readStatus null", with("readStatus", nullptr), true},
        {"readStatus of the wrong type", with("readStatus", "yes"), false},
        {"both tags", with("tags", {"verified", "writtenByKevolta"}), true},
        {"an unknown tag", with("tags", {"pinned"}), false},
        {"unknown keys are ignored", with("colour", "blue"), true},
        {"a fractional version", with("version", 1.5), false},
        {"a whole version written with a point", with("version", 2.0), true},
        {"likes holding a number", with("likes", {1}), false},
        {"a required key given as null", with("title", nullptr), false},
        {"expected values without agents", with("expectedValues", Json::object()), false},
        {"expected values with an empty agent list", with("expectedValues", {{"agents", Json::array()}}),
         true},
        {"an empty query result", with("historicalQueryResult", {{"q1", Json::object()}}), true},
        {"a query result of the wrong type", with("historicalQueryResult", {{"q1", {{"prompt", 3}}}}), false},
        {"variables of the wrong type", with("variableValues", {{"a", 1}}), false},
        {"not an object", Json::array(), false},
        {"a date in seconds", with("date", 1.7e9), true},
        {"a date past the clock's range", with("date", 1e10), false},
        {"a date before the clock's range", with("date", -1e300), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeComment(c.json).has_value(), c.decodes) << c.name;
}

TEST(Comment, DecodedValuesAndAbsentOptionals) {
    auto json = minimal();
    json["tags"] = {"verified", "writtenByKevolta"};
    json["readStatus"] = nullptr;
    json["historicalQueryResult"] = {{"q1", Json::object()}};
    json["expectedValues"] = {{"agents", Json::array()}};
    auto comment = decodeComment(json);
    ASSERT_TRUE(comment) << comment.error();
    EXPECT_EQ(comment->id, "a");
    EXPECT_EQ(comment->tags, (std::vector<ActionTag>{ActionTag::verified, ActionTag::writtenByKevolta}));
    EXPECT_FALSE(comment->readStatus);
    EXPECT_FALSE(comment->app || comment->url || comment->date || comment->code || comment->parentActionId);
    const QueryResult& result = comment->historicalQueryResult->at("q1");
    EXPECT_FALSE(result.selectedAgents || result.context || result.prompt || result.actionId ||
                 result.actionVariables);
    EXPECT_FALSE(comment->expectedValues->actionId || comment->expectedValues->variables);
}

TEST(Comment, EncodingWritesRequiredFieldsInOrderAndNoNulls) {
    Comment comment = *decodeComment(minimal());
    comment.readStatus = false;
    comment.tags = {ActionTag::writtenByKevolta};
    comment.expectedValues = ExpectedValues{{"s1"}, std::nullopt, std::nullopt};
    const auto json = toJson(comment);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
        EXPECT_FALSE(value.is_null()) << key;
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "message", "likes", "readStatus", "title", "expectedValues",
                                        "sharedWith", "tags", "version", "parentLastUpdateAtVersion"}));
    EXPECT_FALSE(json.contains("code"));
    EXPECT_EQ(json["tags"], nlohmann::ordered_json({"writtenByKevolta"}));
    EXPECT_EQ(json["expectedValues"], nlohmann::ordered_json({{"agents", {"s1"}}}));
}

TEST(Comment, EveryFieldSurvivesARoundTrip) {
    for (DateCoding coding : {DateCoding::secondsSince1970, DateCoding::iso8601}) {
        Comment comment = Comment::make();
        comment.app = "KevoltaBrowser";
        comment.url = "https://example.org";
        comment.message = "fill the form";
        comment.date = std::chrono::system_clock::from_time_t(1767225600);
        comment.likes = {"u1", "u2"};
        comment.readStatus = true;
        comment.title = "Form";
        comment.code = "click(1)";
        comment.expectedValues =
            ExpectedValues{{"web"}, "act", std::map<std::string, std::string>{{"k", "v"}}};
        comment.successCount = 3;
        comment.historicalQueryResult = std::map<std::string, QueryResult>{
            {"q", QueryResult{std::vector<std::string>{"a"}, std::nullopt, "p", std::nullopt, std::nullopt}}};
        comment.tags = {ActionTag::verified};
        comment.version = 4;
        comment.parentActionId = 9;
        comment.parentLastUpdateAtVersion = 2;
        const auto json = toJson(comment, coding);
        auto back = decodeComment(Json::parse(json.dump()), coding);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(toJson(*back, coding), json);
    }
}

TEST(Comment, EqualityAndHashUseTheirOwnFields) {
    Comment a = *decodeComment(minimal());
    a.likes = {"u1"};
    Comment b = a;
    b.code = "other";
    b.version = 99;
    b.successCount = 5;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Comment>{}(a), std::hash<Comment>{}(b));

    struct Case {
        const char* name;
        void (*change)(Comment&);
    } cases[] = {
        {"readStatus absent versus false", [](Comment& c) { c.readStatus = false; }},
        {"another id", [](Comment& c) { c.id = "b"; }},
        {"another message", [](Comment& c) { c.message = "n"; }},
        {"another like", [](Comment& c) { c.likes = {"u2"}; }},
        {"likes in another order",
         [](Comment& c) {
             c.likes = {"u1", "u0"};
         }},
        {"another title", [](Comment& c) { c.title = "x"; }},
        {"selected text present", [](Comment& c) { c.selectedText = ""; }},
    };
    for (const auto& c : cases) {
        Comment changed = a;
        c.change(changed);
        EXPECT_NE(a, changed) << c.name;
    }
    std::unordered_set<Comment> set{a, b};
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(Comment::make().id.size(), 36u);
    EXPECT_EQ(std::hash<ActionTag>{}(ActionTag::verified), std::hash<std::string_view>{}("verified"));
}

TEST(Comment, QueryResultAndExpectedValuesDecodeAlone) {
    EXPECT_TRUE(decodeQueryResult(Json::object()));
    EXPECT_FALSE(decodeExpectedValues(Json::object()));
    auto values = decodeExpectedValues(Json{{"agents", Json::array()}});
    ASSERT_TRUE(values);
    EXPECT_FALSE(values->actionId);
}

} // namespace
} // namespace kv::app

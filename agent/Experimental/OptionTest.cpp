/*
 * Checks the JSON and text forms of a plan node: which inputs decode, the exact bytes that
 * encoding writes, and the lines printed for a log. The decoding cases run from a table in which
 * an absent expectation means failure, and the encoding test feeds its output back through the
 * decoder.
 */
#include "agent/Experimental/Option.h"

#include "llm/Log.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

TEST(OptionTest, DecodingTakesMissingAndNullKeysAsEmpty) {
    // Each field holds a different text, so a value decoded into the wrong member would break the
    // comparison.
    Option full("Open", "open the app");
    full.context = {"task", "plan", {"Click(id: 1)"}};
    full.state = {"tree", "image"};
    full.code = "Open(app: \"Files\")";
    struct Case {
        const char* name;
        std::string json;
        std::optional<Option> expected; // none: decoding fails
    } cases[] = {
        {"name and info only", R"({"name": "Open", "info": "open the app"})", Option("Open", "open the app")},
        {"every key null", R"({"name": null, "info": null, "context": null, "state": null, "code": null})",
         Option()},
        {"no keys", "{}", Option()},
        {"every key",
         R"J({"name": "Open", "info": "open the app", "context": {"task": "task", "plan": "plan",
             "actionHistory": ["Click(id: 1)"]}, "state": {"tree": "tree", "image": "image"},
             "code": "Open(app: \"Files\")"})J",
         full},
        {"context without actionHistory", R"({"name": "A", "context": {"task": "t", "plan": "p"}})",
         std::nullopt},
        {"state without image", R"({"name": "A", "state": {"tree": "t"}})", std::nullopt},
        {"name of the wrong type", R"({"name": 1})", std::nullopt},
        {"history of the wrong type", R"({"context": {"task": "t", "plan": "p", "actionHistory": [1]}})",
         std::nullopt},
        {"not an object", "[]", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each case is well-formed JSON, so parse succeeds and a failure comes from optionFromJson
        // itself.
        const auto decoded = optionFromJson(nlohmann::json::parse(c.json));
        // Comparing the expected object directly with an Option is false when it holds an error,
        // so a failed decoding is reported without reading a missing value.
        if (c.expected)
            EXPECT_EQ(decoded, *c.expected) << c.name;
        else
            EXPECT_FALSE(decoded) << c.name;
    }
}

TEST(OptionTest, EncodingWritesEveryKeyAndRoundTrips) {
    Option option("A", "B");
    option.context.actionHistory = {"x", "y"};
    const auto json = toJson(option);
    // The comparison is on text rather than on parsed values, so it also fixes the key order and
    // shows that empty strings are written, not left out.
    EXPECT_EQ(json.dump(),
              R"({"name":"A","info":"B","context":{"task":"","plan":"","actionHistory":["x","y"]},)"
              R"("state":{"tree":"","image":""},"code":""})");
    // Parsing into plain nlohmann::json drops the key order, so this also shows that decoding
    // finds members by name and not by position.
    EXPECT_EQ(optionFromJson(nlohmann::json::parse(json.dump())), option);
}

TEST(OptionTest, PrintedForms) {
    Option option("A", "B");
    // The quotes inside the task show the escaping: each is printed with a backslash before it.
    option.context = {"the \"task\"", "plan", {"one", "two"}};
    option.state = {"big tree", "big image"};
    option.code = "Done()";
    EXPECT_EQ(option.shortDescription(), "(name: A, info: B)");
    // The capture has to exist before printDetails runs, since that method returns nothing and its
    // lines go straight to the log.
    llm::ScopedLogCapture capture;
    option.printDetails();
    EXPECT_EQ(capture.text(),
              "Name: A\n"
              "Info:B\n"
              "Context: OptionContext(task: \"the \\\"task\\\"\", plan: \"plan\", actionHistory: "
              "[\"one\", \"two\"])\n"
              "Obs: too long, omitted\n"
              "Code: Done()\n");
}

} // namespace
} // namespace kv::agent

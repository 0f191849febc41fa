/*
 * Tests the agent type names and the ranking in WorkingMemory against embeddings with predictable
 * vectors. Each memory test first installs a model through ScopedEnglishEmbedding and only then
 * builds the memory, because the constructor fetches the model and embeds the query right there.
 * Table vectors make the distances exact, while the hashing embedding serves the tests that care
 * about printed text or missing vectors.
 */
#include "agent/Orchestration/WorkingMemory.h"
#include "agent/Orchestration/HashingSentenceEmbedding.h"
#include "agent/Orchestration/testing/TableEmbedding.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

TEST(AgentType, RawValuesAndPrintedNames) {
    struct Case {
        std::string text;
        std::optional<AgentType> type;
    };
    const Case cases[] = {
        {"Search", AgentType::search},
        {"search", std::nullopt},
        {"SEARCH", std::nullopt},
        {"Orvane0", AgentType::Orvane0},
        {"Orvane", AgentType::Orvane},
        {"HierarchicalPolicy", AgentType::hierarchicalPolicy},
        {"hierarchicalPolicy", std::nullopt},
        {"FlatPolicy", AgentType::flatPolicy},
        {"Verifier", AgentType::verifier},
        {"", std::nullopt},
        {"Search ", std::nullopt},
    };
    // The streamed text names the failing row, since the loop reports the same source line for
    // each case.
    for (const auto& c : cases)
        EXPECT_EQ(agentTypeFromRawValue(c.text), c.type) << c.text;
    // Every type reads back from its raw value, and prints by its case name.
    for (AgentType type : {AgentType::general, AgentType::search, AgentType::file, AgentType::knowledge,
                           AgentType::calendar, AgentType::action, AgentType::Orvane, AgentType::Orvane0,
                           AgentType::hierarchicalPolicy, AgentType::flatPolicy, AgentType::verifier})
        EXPECT_EQ(agentTypeFromRawValue(rawValue(type)), type) << caseName(type);
    // The two names differ only in the first letter's case here, so mixing up caseName and
    // rawValue would show.
    EXPECT_EQ(caseName(AgentType::hierarchicalPolicy), "hierarchicalPolicy");
    EXPECT_EQ(rawValue(AgentType::hierarchicalPolicy), "HierarchicalPolicy");
}

// Vectors along one axis, at distance |i - q| from a query at q: every chunk "cN" sits at N.
std::shared_ptr<testing::TableEmbedding> lineEmbedding(int chunks) {
    std::map<std::string, std::vector<double>> table{{"query", {0, 0}}};
    for (int i = 0; i < chunks; ++i)
        table["c" + std::to_string(i)] = {double(i), 0};
    // Both ties lie 3 from the query at the origin, since sqrt(3*3 + 0) equals sqrt(0 + 3*3), but
    // on different axes. The vector for "wide" has three components against the query's two, so it
    // cannot be scored.
    table["tie a"] = {3, 0};
    table["tie b"] = {0, 3};
    table["wide"] = {1, 1, 1};
    return std::make_shared<testing::TableEmbedding>(std::move(table), 2);
}

// Chunks c59 down to c10 fill the fifty places; c9 then pushes out c59, and so on until c0 pushes
// out c50. That leaves c0 to c49, with each distance equal to the chunk's number.
TEST(WorkingMemory, KeepsTheFiftyNearestInOrder) {
    ScopedEnglishEmbedding model(lineEmbedding(60));
    WorkingMemory memory("query");
    // Farthest first, so the kept list must be re-ordered and cut.
    for (int i = 59; i >= 0; --i)
        memory.add("c" + std::to_string(i), "file");
    ASSERT_EQ(memory.topK().size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(memory.topK()[std::size_t(i)].content, "c" + std::to_string(i));
        EXPECT_FLOAT_EQ(memory.topK()[std::size_t(i)].relevance, float(i));
    }
    // Eviction from topK does not touch segments, so all sixty chunks are still listed.
    EXPECT_EQ(memory.segments().size(), 60u);
    EXPECT_EQ(memory.dimension(), 2u);
}

// "tie b" goes in first, so an order by text instead of arrival would fail.
TEST(WorkingMemory, EqualDistancesKeepTheOrderAdded) {
    ScopedEnglishEmbedding model(lineEmbedding(1));
    WorkingMemory memory("query");
    memory.add("tie b", "search");
    memory.add("tie a", "file");
    ASSERT_EQ(memory.topK().size(), 2u);
    EXPECT_EQ(memory.topK()[0].content, "tie b");
    EXPECT_EQ(memory.topK()[1].content, "tie a");
    // A chunk whose vector has another length than the query's is kept unscored.
    memory.add("wide", "file");
    EXPECT_EQ(memory.topK().size(), 2u);
    EXPECT_EQ(memory.segments().size(), 3u);
}

TEST(WorkingMemory, ProcessGivesSourceLines) {
    ScopedEnglishEmbedding model(std::make_shared<HashingSentenceEmbedding>());
    WorkingMemory memory("what is the refund policy");
    EXPECT_EQ(memory.process({{AgentType::knowledge, "refunds take five days"}}),
              "KNOWLEDGE: refunds take five days");
    // The kept segments persist between calls; the printed name is upper-cased as the source.
    const std::string both = memory.process({{AgentType::hierarchicalPolicy, "policy"}});
    EXPECT_NE(both.find("KNOWLEDGE: refunds take five days"), std::string::npos);
    EXPECT_NE(both.find("HIERARCHICALPOLICY: policy"), std::string::npos);
}

// A null model makes add return before chunking, so even segments stays empty.
TEST(WorkingMemory, WithoutAModelEverythingIsIgnored) {
    ScopedEnglishEmbedding none(nullptr);
    WorkingMemory memory("query");
    EXPECT_EQ(memory.process({{AgentType::search, "news"}, {AgentType::file, "report"}}), "");
    EXPECT_TRUE(memory.segments().empty());
}

// The test relies on "?!" getting no usable vector from the hashing embedding: the chunk is
// recorded, but its length differs from the empty query vector's.
TEST(WorkingMemory, WithoutAQueryVectorChunksStayUnscored) {
    ScopedEnglishEmbedding model(std::make_shared<HashingSentenceEmbedding>());
    WorkingMemory memory("?!");
    EXPECT_EQ(memory.process({{AgentType::search, "news today"}}), "");
    EXPECT_EQ(memory.segments(), std::vector<std::string>{"news today"});
}

} // namespace
} // namespace kv::agent

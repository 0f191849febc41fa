/*
 * Tests retrieval from the bottom up: splitting text, the nearest-neighbour index, the sentence
 * embeddings, then the RAG index, relevantChunks with its vector cache, and the ranking of
 * contexts. Index results are compared with a brute-force search in double precision. The RAG
 * tests run with the hashing embedding installed by their fixture; a test that needs missing
 * vectors, a delay or a count of calls installs another model in a scope of its own. Random data
 * is seeded, so a run can be repeated.
 */
#include "agent/Orchestration/ContextRanking.h"
#include "agent/Orchestration/GgufSentenceEmbedding.h"
#include "agent/Orchestration/HashingSentenceEmbedding.h"
#include "agent/Orchestration/NearestIndex.h"
#include "agent/Orchestration/RAG.h"
#include "agent/Orchestration/SplitText.h"
#include "agent/Orchestration/testing/TableEmbedding.h"
#include "llm/Log.h"
#include "llm/testing/TinyModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <random>

namespace kv::agent {
namespace {

using Document = RAG::Document;

} // namespace

// googletest finds this by argument-dependent lookup in the namespace of the type, so it has to
// stand in kv::agent itself; that is why the unnamed namespace is closed before it and opened
// again after it.
void PrintTo(const RAG::Document& document, std::ostream* out) {
    *out << "{\"" << document.title << "\", \"" << document.content << "\"}";
}

namespace {

std::string repeatedChar(char c, std::size_t n) {
    return std::string(n, c);
}

// One visible character made of 18 bytes in five UTF-8 sequences, so a count of bytes or of code
// points would give another length than a count of characters.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

TEST(SplitText, Rows) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> chunks;
        int messages; // "Created a chunk of size" lines
    };
    // Pieces between line feeds are joined while the sum stays within 1000: 500 + 500 fits, 600 +
    // 600 does not. A longer piece is kept whole, and the message appears only when another piece
    // follows it, hence 1 for "1500 + 10" and 0 for 1500 alone. In the emoji row 999 + 1 fills the
    // chunk exactly, so "b" starts a new one. Empty input gives one empty chunk, not an empty
    // list.
    const Case cases[] = {
        {"empty text", "", {""}, 0},
        {"only line feeds", "\n\n\n", {""}, 0},
        {"two short lines join without the line feed", "ab\ncd", {"abcd"}, 0},
        {"600 + 600",
         repeatedChar('a', 600) + "\n" + repeatedChar('b', 600),
         {repeatedChar('a', 600), repeatedChar('b', 600)},
         0},
        {"1500 + 10",
         repeatedChar('a', 1500) + "\n" + repeatedChar('b', 10),
         {repeatedChar('a', 1500), repeatedChar('b', 10)},
         1},
        {"1500 alone", repeatedChar('a', 1500), {repeatedChar('a', 1500)}, 0},
        {"blank lines vanish", "\n\nab\n\n\ncd\n", {"abcd"}, 0},
        {"CRLF is one character and no split point", "ab\r\ncd\r\nef", {"ab\r\ncd\r\nef"}, 0},
        {"a family emoji counts as one character",
         repeatedChar('a', 999) + family + "\nb",
         {repeatedChar('a', 999) + family, "b"},
         0},
        {"exactly 1000 characters fit",
         repeatedChar('a', 500) + "\n" + repeatedChar('b', 500),
         {repeatedChar('a', 500) + repeatedChar('b', 500)},
         0},
    };
    for (const auto& c : cases) {
        // A fresh capture for each row, so that messages of earlier rows are not counted.
        llm::ScopedLogCapture log;
        EXPECT_EQ(splitText(c.text, 1000, 0), c.chunks) << c.name;
        const std::string lines = log.text();
        int count = 0;
        for (std::size_t at = lines.find("Created a chunk of size"); at != std::string::npos;
             at = lines.find("Created a chunk of size", at + 1))
            ++count;
        EXPECT_EQ(count, c.messages) << c.name;
        if (c.messages)
            EXPECT_TRUE(
                log.contains("Created a chunk of size 1500,\nwhich is longer than the specified 1000"))
                << c.name;
    }
}

// Normally distributed components give directions with no preferred axis; dividing by the length,
// summed in double, puts the vector on the unit sphere.
std::vector<float> randomUnit(std::mt19937& random, std::size_t dimension) {
    std::normal_distribution<float> normal;
    std::vector<float> v(dimension);
    double norm = 0;
    for (auto& x : v) {
        x = normal(random);
        norm += double(x) * x;
    }
    for (auto& x : v)
        x = float(x / std::sqrt(norm));
    return v;
}

// The k nearest by (distance, id), measured in double precision.
std::vector<std::pair<double, int>> bruteForce(const std::vector<std::vector<float>>& items,
                                               const std::vector<float>& query, std::size_t k) {
    std::vector<std::pair<double, int>> scored;
    for (std::size_t i = 0; i < items.size(); ++i) {
        double sum = 0;
        for (std::size_t d = 0; d < query.size(); ++d) {
            const double diff = double(items[i][d]) - query[d];
            sum += diff * diff;
        }
        scored.emplace_back(std::sqrt(sum), int(i));
    }
    // Pairs compare by distance first and by item number second, so equal distances leave the
    // lower item ahead, the same rule the index is held to.
    std::sort(scored.begin(), scored.end());
    // Asking for more than there are gives them all.
    scored.resize(std::min(k, scored.size()));
    return scored;
}

TEST(NearestIndex, MatchesBruteForceWithTiesToTheLowerItem) {
    constexpr std::size_t dimension = 384;
    for (std::size_t n : {10u, 386u, 1000u, 10000u}) {
        // Seeded with the size, so each size has its own data and the same data on each run.
        std::mt19937 random{static_cast<unsigned>(n)};
        std::vector<std::vector<float>> items;
        for (std::size_t i = 0; i < n; ++i)
            items.push_back(randomUnit(random, dimension));
        // Copies of earlier items make exact ties.
        for (std::size_t i = 0; i < 5; ++i)
            items[n - 1 - i] = items[i];
        NearestIndex index(dimension);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(index.add_item(int(i), items[i]));
        ASSERT_TRUE(index.build(1));
        // These two queries lie exactly on a copied pair, so the first two answers are both at
        // distance 0 and only the tie rule orders them, for items[0] as 0 and then n - 1.
        std::vector<std::vector<float>> queries{items[0], items[3]};
        for (int q = 0; q < 3; ++q)
            queries.push_back(randomUnit(random, dimension));
        for (const auto& query : queries) {
            std::vector<int> ids;
            std::vector<float> distances;
            ASSERT_TRUE(index.get_nns_by_vector(query, 5, -1, &ids, &distances));
            const auto expected = bruteForce(items, query, 5);
            ASSERT_EQ(ids.size(), expected.size()) << n;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                // Item numbers must agree exactly, while distances get a tolerance because the
                // index returns floats and the reference is computed in double.
                EXPECT_EQ(ids[i], expected[i].second) << "n=" << n << " rank " << i;
                EXPECT_NEAR(distances[i], expected[i].first, 1e-4) << "n=" << n << " rank " << i;
            }
        }
    }
}

// The order of the calls matters: a query is refused before build, and an added item after it.
// Each refusal comes back as an error value.
TEST(NearestIndex, RefusalsAndDistances) {
    NearestIndex index(2);
    const std::vector<float> three{1, 2, 3};
    EXPECT_EQ(index.add_item(0, three).error(), NearestIndexError::dimensionMismatch);
    EXPECT_EQ(index.add_item(-1, std::vector<float>{0, 0}).error(), NearestIndexError::negativeItem);
    ASSERT_TRUE(index.add_item(0, std::vector<float>{3, 4}));
    ASSERT_TRUE(index.add_item(1, std::vector<float>{0, 0}));
    std::vector<int> ids;
    std::vector<float> distances;
    EXPECT_EQ(index.get_nns_by_vector(std::vector<float>{0, 0}, 1, -1, &ids, &distances).error(),
              NearestIndexError::notBuilt);
    ASSERT_TRUE(index.build(1));
    EXPECT_EQ(index.add_item(2, std::vector<float>{0, 0}).error(), NearestIndexError::alreadyBuilt);
    EXPECT_EQ(index.get_nns_by_vector(three, 1, -1, &ids, &distances).error(),
              NearestIndexError::dimensionMismatch);
    // Asking for 5 of 2 items gives both. From the origin, item 1 is at distance 0 and item 0 at
    // (3, 4) is at 5, which shows that distances are Euclidean and not squared.
    ASSERT_TRUE(index.get_nns_by_vector(std::vector<float>{0, 0}, 5, -1, &ids, &distances));
    EXPECT_EQ(ids, (std::vector<int>{1, 0}));
    EXPECT_EQ(distances, (std::vector<float>{0.0f, 5.0f}));
}

TEST(HashingSentenceEmbedding, UnitVectorsThatShareWordsLieNear) {
    HashingSentenceEmbedding embedding;
    EXPECT_FALSE(embedding.vector(""));
    EXPECT_FALSE(embedding.vector("?!. ,")); // no words: no vector rather than a zero one
    auto news = embedding.vector("What's big news today?");
    auto newsCaps = embedding.vector("WHAT'S BIG NEWS TODAY");
    auto flights = embedding.vector("Flights from SF to NYC");
    ASSERT_TRUE(news && newsCaps && flights);
    ASSERT_EQ(news->size(), 512u);
    double norm = 0;
    for (double v : *news)
        norm += v * v;
    EXPECT_NEAR(norm, 1.0, 1e-9);
    // Equality is exact: case and the question mark leave no trace in the vector.
    EXPECT_EQ(*news, *newsCaps);
    const auto query = embedding.vector("news today");
    // The query shares two words with the first text and none with the second.
    EXPECT_GT(cosineSimilarity(*query, *news), cosineSimilarity(*query, *flights));
}

// Tests that need another model declare a second ScopedEnglishEmbedding in their body, which takes
// over from this one until it goes out of scope.
class RAGTest : public ::testing::Test {
protected:
    ScopedEnglishEmbedding embedding_{std::make_shared<HashingSentenceEmbedding>()};
};

TEST_F(RAGTest, FewerDocumentsThanAskedComeBackInStoredOrder) {
    RAG rag;
    rag.index({{"zebra stripes", "z"}, {"apple pie", "a"}, {"news today", "n"}});
    // Three documents are fewer than 5, so no ranking takes place; "news today" stays last
    // although it matches the query exactly.
    const auto found = rag.search("news today", 5);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found,
              (std::vector<Document>{{"zebra stripes", "z"}, {"apple pie", "a"}, {"news today", "n"}}));
}

TEST_F(RAGTest, ExactlyKDocumentsGoThroughTheIndex) {
    RAG rag;
    rag.index({{"zebra stripes", "z"}, {"apple pie", "a"}, {"news today", "n"}});
    // Three documents are not fewer than 3, so the same data is now ranked and the exact match
    // comes first.
    const auto found = rag.search("news today", 3);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 3u);
    EXPECT_EQ(found->front(), (Document{"news today", "n"}));
}

TEST_F(RAGTest, DocumentsWithoutTitleOrContentAreNeverStored) {
    RAG rag;
    rag.index({{"", "no title"}, {"no content", ""}, {"kept", "yes"}});
    // The two incomplete documents leave no gap, and the index is still built over the one that
    // remains.
    EXPECT_EQ(rag.documents(), (std::vector<Document>{{"kept", "yes"}}));
    EXPECT_TRUE(rag.hasIndex());
    EXPECT_FALSE(rag.beingInitialized());
    EXPECT_EQ(rag.dimension(), 512u);
}

TEST_F(RAGTest, RetrieveWithoutACountGivesNothingAndLogsNothing) {
    RAG rag;
    rag.index({{"a", "b"}});
    // search itself would log a failure for these counts; retrieve returns before it gets there.
    for (int k : {0, -3}) {
        llm::ScopedLogCapture log;
        EXPECT_TRUE(rag.retrieve("a", k).empty()) << k;
        EXPECT_EQ(log.text(), "") << k;
    }
    EXPECT_EQ(rag.retrieve("a", 1), (std::vector<Document>{{"a", "b"}}));
}

TEST_F(RAGTest, StalledIndexes) {
    struct Case {
        const char* name;
        std::shared_ptr<const SentenceEmbedding> model;
        const char* indexLine; // printed while indexing
    };
    // A null indexLine means that no message is checked for that row: titles without vectors are
    // skipped quietly.
    const Case cases[] = {
        {"no model", nullptr, "embedding failed"},
        {"no title gets a vector",
         std::make_shared<testing::TableEmbedding>(std::map<std::string, std::vector<double>>{}, 2), nullptr},
    };
    for (const auto& c : cases) {
        ScopedEnglishEmbedding model(c.model);
        llm::ScopedLogCapture log;
        RAG rag;
        rag.index({{"one", "1"}, {"two", "2"}});
        if (c.indexLine)
            EXPECT_TRUE(log.contains(c.indexLine)) << c.name;
        // A stalled index stays in its initializing state for good, so this flag alone does not
        // tell that indexing is still running.
        EXPECT_TRUE(rag.beingInitialized()) << c.name;
        EXPECT_FALSE(rag.hasIndex()) << c.name;
        // The count has to be 0: no document is stored here, so with k = 1 the check for fewer
        // documents than k would return an empty list and never reach the missing index.
        EXPECT_FALSE(rag.search("one", 0)) << c.name;
        EXPECT_TRUE(log.contains("RAG: indexing not ready")) << c.name;
    }
}

TEST_F(RAGTest, SearchFailures) {
    // The model states dimension 2 but gives "wide" three numbers, so that query gets a vector and
    // is then refused by the index; "unknown" is not in the table and gets no vector at all.
    auto table = std::make_shared<testing::TableEmbedding>(
        std::map<std::string, std::vector<double>>{{"a", {1, 0}}, {"b", {0, 1}}, {"wide", {1, 0, 0}}}, 2);
    ScopedEnglishEmbedding model(table);
    RAG rag;
    rag.index({{"a", "1"}, {"b", "2"}});
    struct Case {
        const char* query;
        const char* line;
    };
    const Case cases[] = {{"unknown", "RAG: get embedding for title failed: unknown"},
                          {"wide", "RAG: Cannot get nearest neighbors"}};
    for (const auto& c : cases) {
        llm::ScopedLogCapture log;
        // With two documents stored, k = 1 passes the check for too few documents, so the failures
        // come from the later steps.
        EXPECT_FALSE(rag.search(c.query, 1)) << c.query;
        EXPECT_TRUE(log.contains(c.line)) << log.text();
    }
}

TEST_F(RAGTest, IndexAgreesWithBruteForceIncludingTies) {
    HashingSentenceEmbedding embedding;
    const char* topics[] = {"weather", "flights", "hotels", "calendar",
                            "news",    "recipes", "music",  "football"};
    for (std::size_t n : {10u, 100u, 1000u, 10000u}) {
        std::vector<Document> documents;
        std::vector<std::vector<float>> vectors;
        for (std::size_t i = 0; i < n; ++i) {
            // Every 7th title repeats an earlier one: equal vectors, ties go to the earlier document.
            const std::size_t id = i % 7 == 6 ? i - 1 : i;
            // Document 6, for example, takes id 5 and so repeats the title "recipes question 5" of
            // document 5.
            std::string title = std::string(topics[id % 8]) + " question " + std::to_string(id);
            // The content is the document's position, from which the checks below find the vector
            // of a result.
            documents.push_back({title, std::to_string(i)});
            vectors.push_back(toFloats(*embedding.vector(title)));
        }
        RAG rag;
        rag.index(documents);
        for (const char* query : {"news question 5", "flights question", "question 12 hotels"}) {
            // A separate instance from the one the index uses; that works because equal text gives
            // equal hashed vectors.
            const auto queryVector = toFloats(*embedding.vector(query));
            const auto found = rag.search(query, 5);
            ASSERT_TRUE(found) << n;
            const auto expected = bruteForce(vectors, queryVector, 5);
            ASSERT_EQ(found->size(), expected.size());
            // Hashed vectors give many distances that are equal in exact arithmetic; rounding may
            // order those either way, so compare distances there, and the order of true copies.
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const std::size_t item = std::stoul((*found)[i].content);
                EXPECT_EQ((*found)[i], documents[item]);
                // Brute force over a list of one measures the distance of the found document,
                // which must match the distance expected at this rank even if another document of
                // equal distance was chosen.
                EXPECT_NEAR(bruteForce({vectors[item]}, queryVector, 1)[0].first, expected[i].first, 1e-5)
                    << "n=" << n << " " << query << " rank " << i;
                // Copies of one title must come in ascending position; this part of the order is
                // exact, as their vectors are identical.
                for (std::size_t j = i + 1; j < expected.size(); ++j)
                    if ((*found)[j].title == (*found)[i].title)
                        EXPECT_LT(item, std::stoul((*found)[j].content)) << "n=" << n << " " << query;
            }
        }
    }
}

TEST_F(RAGTest, OwnersWaitForTheBackgroundIndexing) {
    auto gated = std::make_shared<testing::GatedEmbedding>();
    ScopedEnglishEmbedding model(gated);
    RAG rag;
    rag.startIndexing({{"news today", "n"}, {"apple pie", "a"}, {"flights", "f"}});
    // Without the wait, the search could run before a document is stored and return an empty list.
    // The future is declared after the index, so should the test end early, its destructor joins
    // the thread before the index goes.
    auto answer = std::async(std::launch::async, [&rag] {
        rag.waitForIndexing();
        return rag.search("news today", 1);
    });
    // The waiting thread may start before or after this; the answer has to be the same either way.
    gated->open();
    const auto found = answer.get();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<Document>{{"news today", "n"}}));
}

TEST_F(RAGTest, RelevantChunks) {
    // One chunk with k = 3 gives that one chunk: there is no failure for asking too much.
    EXPECT_EQ(relevantChunks("anything at all", "one short line", 3),
              (std::vector<std::string>{"one short line"}));
    // The lengths keep the four lines apart: 998 + 40 and 40 + 995 both exceed 1000, and so does
    // the last line alone with 1003. The forecast line is therefore a chunk by itself and must be
    // the one found.
    const std::string text = repeatedChar('x', 990) + " weather\n" +
                             "the forecast says rain and wind tomorrow\n" + repeatedChar('y', 995) + "\n" +
                             repeatedChar('z', 995) + " cooking";
    const auto chunks = relevantChunks("forecast rain wind", text, 1);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_NE(chunks->front().find("forecast"), std::string::npos);

    // Replaces the fixture's model with none for the rest of the test.
    ScopedEnglishEmbedding none(nullptr);
    llm::ScopedLogCapture log;
    EXPECT_FALSE(relevantChunks("q", "text", 3));
    EXPECT_TRUE(log.contains("embedding failed"));
}

TEST_F(RAGTest, ChunkVectorsAreKeptWhileTheFileIsUnchanged) {
    auto counting = std::make_shared<testing::CountingEmbedding>();
    ScopedEnglishEmbedding model(counting);
    // Three chunks again: the first line has 1003 characters, and 22 + 995 is more than 1000.
    const std::string text =
        repeatedChar('x', 995) + " weather\n" + "the forecast says rain\n" + repeatedChar('y', 995);
    ChunkVectorCache cache;
    const ChunkVectorCache::FileStamp file{"/notes/a.txt", 100};
    const auto first = relevantChunks("forecast rain", text, 1, ChunkVectorSource{cache, file});
    EXPECT_EQ(counting->calls.load(), 4); // three chunks and the query
    EXPECT_EQ(cache.size(), 3u);
    const auto again = relevantChunks("forecast rain", text, 1, ChunkVectorSource{cache, file});
    EXPECT_EQ(again, first);
    // 4 + 1: the chunk vectors come from the cache, but the query is embedded on each call.
    EXPECT_EQ(counting->calls.load(), 5); // only the query
    // A newer file is embedded afresh, and its old entries go.
    relevantChunks("forecast rain", text, 1, ChunkVectorSource{cache, {"/notes/a.txt", 101}});
    // 5 + 4: the stamp went from 100 to 101, so the three chunks and the query are embedded again.
    // The size stays 3 and not 6 because the entries of the old stamp were dropped.
    EXPECT_EQ(counting->calls.load(), 9);
    EXPECT_EQ(cache.size(), 3u);
    // Another model does not reuse the vectors of the first.
    ScopedEnglishEmbedding other(std::make_shared<HashingSentenceEmbedding>());
    // The key holds the model's name and dimension, so the same file and chunk are missing under
    // one model and present under the other.
    EXPECT_FALSE(cache.find({"/notes/a.txt", 101}, "hashing/512", "the forecast says rain"));
    EXPECT_TRUE(cache.find({"/notes/a.txt", 101}, "counting/512", "the forecast says rain"));
}

TEST_F(RAGTest, RankContextsNeverRanksANaN) {
    EXPECT_EQ(
        rankContexts({"apple pie recipe", "news today", "flights to paris"}, "news of today", 5).front(),
        "news today");
    // None of the texts shares a word with "x", yet they are all kept; only the limit shortens the
    // list.
    EXPECT_EQ(rankContexts({"a b", "c d", "e f"}, "x", 5).size(), 3u);
    EXPECT_EQ(rankContexts({"a b", "c d", "e f"}, "x", 2).size(), 2u);

    // A zero vector scores -1 (last), a text without a vector is left out, ties keep input order.
    auto table = std::make_shared<testing::TableEmbedding>(
        std::map<std::string, std::vector<double>>{{"query", {1, 0}},
                                                   {"zero", {0, 0}},
                                                   {"near", {1, 0.1}},
                                                   {"also near", {1, 0.1}},
                                                   {"far", {-1, 0}}},
        2);
    ScopedEnglishEmbedding model(table);
    // "near" and "also near" score about 0.995 and keep their input order. "far" points the
    // opposite way and scores -1, the same as the zero vector, so "zero" stays ahead of it only by
    // input order. "missing" has no vector, which leaves four of the five.
    EXPECT_EQ(rankContexts({"zero", "near", "missing", "far", "also near"}, "query", 10),
              (std::vector<std::string>{"near", "also near", "zero", "far"}));
    // Without a vector for the query nothing can be scored, so the result is empty, not the input
    // unchanged.
    EXPECT_TRUE(rankContexts({"near"}, "no vector", 10).empty());
}

TEST(GgufSentenceEmbedding, TinyModelGivesStableUnitVectors) {
    auto loaded = GgufSentenceEmbedding::load(llm::testing::tinyEmbedModel());
    ASSERT_TRUE(loaded) << loaded.error();
    // The first star takes the value out of the result, the second follows the pointer to the
    // embedding; the ASSERT above has to come first.
    const auto& embedding = **loaded;
    EXPECT_GT(embedding.dimension(), 0u);
    EXPECT_FALSE(embedding.vector(""));
    auto first = embedding.vector("hello world");
    auto again = embedding.vector("hello world");
    ASSERT_TRUE(first && again);
    // Exact equality shows that no state of the first call carries over into the second.
    EXPECT_EQ(*first, *again);
    ASSERT_EQ(first->size(), embedding.dimension());
    double norm = 0;
    for (double v : *first)
        norm += v * v;
    EXPECT_NEAR(norm, 1.0, 1e-6);
    // A model file that does not exist gives an error result to test, not an exception.
    EXPECT_FALSE(GgufSentenceEmbedding::load("/nonexistent/model.gguf"));
}

} // namespace
} // namespace kv::agent

/*
 * Exercises the knowledge folder on real files in temporary directories, with a fake embedder in
 * place of a model. Most lookups follow one path: a table or vector file is written directly to
 * disk, mostSimilar runs, and the result is checked together with the printed lines, the embed
 * calls or the vector file left behind. The remaining tests cover parallel writers, a file
 * replaced behind the object's back, and which directory names are accepted.
 */
#include "agent/Experimental/KnowledgeBase.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <thread>

namespace kv::agent {
namespace {

namespace fs = std::filesystem;

// Fixed vectors by text; every call is counted, and texts not in the table fail.
struct FakeEmbedder {
    std::map<std::string, std::vector<float>> vectors;
    mutable std::mutex mutex;
    mutable std::vector<std::string> calls;

    // The returned function keeps a pointer to this object, so the embedder must outlive each
    // lookup that uses it.
    EmbedFunction function() {
        return [this](const std::string& text) -> std::expected<std::vector<float>, std::string> {
            std::lock_guard lock(mutex);
            calls.push_back(text);
            auto found = vectors.find(text);
            if (found == vectors.end())
                return std::unexpected("no vector for " + text);
            return found->second;
        };
    }
};

struct Folder {
    kv::test::TempDir temp;
    std::vector<std::string> lines;
    // Declared after temp and lines because its initializer reads temp.path() and its callback
    // appends to lines. The callback holds this, so a copied or moved Folder would still report to
    // the first one.
    KnowledgeBase knowledge{temp.path() / "kb", [this](std::string_view line) { lines.emplace_back(line); }};

    // Goes straight to the disk, past the folder's lock and the vector cache, so it can stand for
    // damaged input or for another process.
    void write(const char* file, const std::string& text) {
        fs::create_directories(temp.path() / "kb");
        std::ofstream(temp.path() / "kb" / file) << text;
    }
    nlohmann::json read(const char* file) const {
        std::ifstream in(temp.path() / "kb" / file);
        // With exceptions off, a missing file gives a discarded value instead of a throw, so
        // callers can test it with is_object().
        return nlohmann::json::parse(in, nullptr, false);
    }
    bool printed(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST(KnowledgeBaseTest, EmptyFolderStoresTheQueryVectorAndFindsNothing) {
    Folder f;
    FakeEmbedder embedder{.vectors = {{"How to a", {1, 0}}}};
    // No table file exists here, yet the query's vector is saved: storing it comes before the keys
    // are scored.
    EXPECT_EQ(f.knowledge.mostSimilar(knowledgeFiles::lifelong, "How to a", embedder.function(), {}),
              (SimilarEntry{"None", "None"}));
    EXPECT_TRUE(f.printed("Generated new embedding"));
    EXPECT_TRUE(f.printed("Wrote embeddings to file"));
    EXPECT_EQ(f.read(knowledgeFiles::embeddings), (nlohmann::json{{"How to a", {1.0, 0.0}}}));

    // The second lookup reads the stored vector and still rewrites the file.
    f.lines.clear();
    fs::remove(f.temp.path() / "kb" / knowledgeFiles::embeddings);
    f.write(knowledgeFiles::embeddings, R"({"How to a": [1, 0]})");
    embedder.calls.clear();
    f.knowledge.mostSimilar(knowledgeFiles::lifelong, "How to a", embedder.function(), {});
    EXPECT_TRUE(f.printed("Retrieved embedding for instruction"));
    // No embed call means that the vector came from the stored file.
    EXPECT_TRUE(embedder.calls.empty());
    EXPECT_EQ(f.read(knowledgeFiles::embeddings).size(), 1u);
}

TEST(KnowledgeBaseTest, MostSimilarSkipsTheQueryItselfOnce) {
    struct Case {
        std::string name;
        nlohmann::json table;
        SimilarEntry expected;
    };
    // The nested pairs become JSON objects, since each inner list is a string followed by a value.
    // Against "q" at {1, 0}, "near" scores about 0.9 / 0.906 = 0.99 and "far" scores 0. Both twins
    // score about 0.71, so the map's key order decides and "a-twin" wins although "b-twin" is
    // written first.
    const std::vector<Case> cases = {
        {"only entry is the query", {{"q", "own"}}, {"None", "None"}},
        {"best match is the query: the second best",
         {{"q", "own"}, {"near", "N"}, {"far", "F"}},
         {"near", "N"}},
        {"best match another task", {{"near", "N"}, {"far", "F"}}, {"near", "N"}},
        {"ties keep the table's order", {{"b-twin", "B"}, {"a-twin", "A"}}, {"a-twin", "A"}},
        {"damaged table reads as empty", nlohmann::json::array({1}), {"None", "None"}},
    };
    for (const Case& c : cases) {
        Folder f;
        f.write(knowledgeFiles::lifelong, c.table.dump());
        FakeEmbedder embedder{.vectors = {{"q", {1, 0}},
                                          {"near", {0.9f, 0.1f}},
                                          {"far", {0, 1}},
                                          {"a-twin", {1, 1}},
                                          {"b-twin", {1, 1}}}};
        EXPECT_EQ(f.knowledge.mostSimilar(knowledgeFiles::lifelong, "q", embedder.function(), {}), c.expected)
            << c.name;
        // Only the query's vector is stored.
        EXPECT_EQ(f.read(knowledgeFiles::embeddings).size(), 1u) << c.name;
    }
}

TEST(KnowledgeBaseTest, FailuresAndStaleVectors) {
    struct Case {
        std::string name;
        std::string embeddingsFile; // "" = none
        std::map<std::string, std::vector<float>> vectors;
        SimilarEntry expected;
        std::size_t queryVectorLength; // stored afterwards
        bool setAside;
    };
    // In the stale query case the stored "q" has 3 numbers and "k" embeds to 2, so "q" is embedded
    // again and 2 numbers are stored. In the stale key case "q" is new with 2 numbers and just "k"
    // is embedded again. When the key's embedding fails, the expected length is still 2, because
    // the query was saved before the keys were tried.
    const std::vector<Case> cases = {
        {"undecodable vectors are set aside, the lookup goes on",
         "{not json",
         {{"q", {1, 0}}, {"k", {1, 0}}},
         {"k", "K"},
         2,
         true},
        {"vectors of another shape are set aside",
         R"({"q": "text"})",
         {{"q", {1, 0}}, {"k", {1, 0}}},
         {"k", "K"},
         2,
         true},
        {"a key's stale vector is embedded again",
         R"({"k": [1, 0, 0]})",
         {{"q", {1, 0}}, {"k", {1, 0}}},
         {"k", "K"},
         2,
         false},
        {"a stale query vector is embedded again",
         R"({"q": [1, 0, 0]})",
         {{"q", {1, 0}}, {"k", {1, 0}}},
         {"k", "K"},
         2,
         false},
        {"the key's embedding fails", "", {{"q", {1, 0}}}, {"None", "None"}, 2, false},
        {"the query's embedding fails", "", {}, {"None", "None"}, 0, false},
    };
    for (const Case& c : cases) {
        Folder f;
        f.write(knowledgeFiles::lifelong, R"({"k": "K"})");
        if (!c.embeddingsFile.empty())
            f.write(knowledgeFiles::embeddings, c.embeddingsFile);
        FakeEmbedder embedder{.vectors = c.vectors};
        EXPECT_EQ(f.knowledge.mostSimilar(knowledgeFiles::lifelong, "q", embedder.function(), {}), c.expected)
            << c.name;
        const nlohmann::json stored = f.read(knowledgeFiles::embeddings);
        // Length 0 stands for no stored query vector, whether the file is missing or has no "q".
        EXPECT_EQ(stored.is_object() && stored.contains("q") ? stored["q"].size() : 0u, c.queryVectorLength)
            << c.name;
        bool aside = false;
        // The name ends in the time of the move, so only its beginning can be compared.
        for (const auto& entry : fs::directory_iterator(f.temp.path() / "kb"))
            aside = aside || entry.path().filename().string().starts_with("embeddings.json.bad-");
        EXPECT_EQ(aside, c.setAside) << c.name;
    }
}

TEST(KnowledgeBaseTest, CancelledLookupTouchesNothing) {
    Folder f;
    platform::CancellationSource source;
    source.cancel();
    FakeEmbedder embedder{.vectors = {{"q", {1}}}};
    EXPECT_EQ(f.knowledge.mostSimilar(knowledgeFiles::lifelong, "q", embedder.function(), source.token()),
              (SimilarEntry{"", ""}));
    EXPECT_TRUE(embedder.calls.empty());
    // The folder is created by the first write, so its absence shows that nothing was saved.
    EXPECT_FALSE(fs::exists(f.temp.path() / "kb"));
}

// Eight threads add 25 distinct keys each, "0-0" to "7-24", so both files must end with 200
// entries. If the read happened outside the lock, two threads could start from the same table and
// the later write would drop the other's key.
TEST(KnowledgeBaseTest, ConcurrentUpdatesLoseNothing) {
    kv::test::TempDir temp;
    constexpr int threads = 8;
    constexpr int updatesEach = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each writer has its own object on the same folder, as two agents would.
            KnowledgeBase knowledge(temp.path() / "kb", [](std::string_view) {});
            for (int i = 0; i < updatesEach; ++i) {
                const std::string key = std::to_string(t) + "-" + std::to_string(i);
                knowledge.updateTable(knowledgeFiles::subtaskExperience,
                                      [&](StringTable& table) { table[key] = "summary"; });
                knowledge.storeVectors({{key, {float(t), float(i)}}});
            }
        });
    // Each thread must be joined before the counts are read, and destroying a std::thread that is
    // still joinable would end the program.
    for (auto& worker : workers)
        worker.join();
    KnowledgeBase knowledge(temp.path() / "kb");
    EXPECT_EQ(knowledge.readTable(knowledgeFiles::subtaskExperience).size(),
              std::size_t(threads * updatesEach));
    EXPECT_EQ(knowledge.readVectors().size(), std::size_t(threads * updatesEach));
}

TEST(KnowledgeBaseTest, AVectorFileChangedByAnotherWriterIsReadAgain) {
    Folder folder;
    ASSERT_TRUE(folder.knowledge.storeVectors({{"a", {1, 0}}}));
    EXPECT_EQ(folder.knowledge.readVectors(), (VectorTable{{"a", {1, 0}}}));
    // Another process replaces the file: the copy kept from the last write no longer holds.
    folder.write(knowledgeFiles::embeddings, R"({"b": [0, 1], "c": [1, 1]})");
    EXPECT_EQ(folder.knowledge.readVectors(), (VectorTable{{"b", {0, 1}}, {"c", {1, 1}}}));
    // The store merges into the file as it is now, so "b" and "c" from the other writer must
    // survive next to "a".
    ASSERT_TRUE(folder.knowledge.storeVectors({{"a", {1, 0}}}));
    EXPECT_EQ(folder.knowledge.readVectors(), (VectorTable{{"a", {1, 0}}, {"b", {0, 1}}, {"c", {1, 1}}}));
}

TEST(KnowledgeBaseTest, FolderStaysInsideTheCacheFolder) {
    const fs::path cache = "/cache";
    EXPECT_EQ(knowledgeFolder(cache, "Orvane/kb"), cache / "Orvane/kb");
    EXPECT_EQ(knowledgeFolder(std::nullopt, "Orvane/kb"), std::nullopt);
    // In turn: no path at all, an absolute path, a climb at the start, and a climb hidden behind a
    // normal first component.
    for (const char* bad : {"", "/etc", "../up", "Orvane/../../x"})
        EXPECT_EQ(knowledgeFolder(cache, bad), std::nullopt) << bad;
}

} // namespace
} // namespace kv::agent

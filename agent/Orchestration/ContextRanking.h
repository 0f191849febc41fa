#pragma once
// Ranking context texts by their nearness in meaning to a query (cosine similarity of vectors),
// best first, equal scores in input order.

#include <string>
#include <string_view>
#include <vector>

namespace kv::llm {
class LLM;
}

namespace kv::agent {

// Over English sentence vectors. A text without a vector is left out (as is everything when the
// query has none); a zero-length vector scores -1, so no score is ever NaN.
std::vector<std::string> rankContexts(const std::vector<std::string>& texts, std::string_view query,
                                      int topK);

// Over the embeddings of a language model (a local gistSmallV0 embedding model when llm is null).
// Scores are clamped cosines, 0 where a norm is (near) zero; a text whose vector has another length
// than the query's is left out. A failed embedding call gives an empty list (after printing
// "Error occurred: " and the error).
std::vector<std::string> rankContexts(const std::vector<std::string>& texts, std::string_view query, int topK,
                                      llm::LLM* llm);

// The cosine similarity of two vectors of equal length; -1 when either has no length.
double cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b);

} // namespace kv::agent

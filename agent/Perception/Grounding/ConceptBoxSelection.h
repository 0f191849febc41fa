#pragma once
// Grounding a concept among set-of-marks boxes: rank the box descriptions by the share of the
// concept's words they contain (then by Jaccard index), fall back to embedding similarity when no
// description holds every word, and with an anchor concept keep the boxes in a relation to it.

#include "agent/Kevolax/BoundingBox.h"
#include "agent/Perception/Grounding/TextRecognitionSearch.h"
#include "llm/ModelFactory.h"

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kv::agent {

struct SemanticMatch {
    std::string text;
    double similarity = 0;
    std::size_t index = 0;
};
// Up to k texts most similar to the query, best first; empty on an embedding error.
using SemanticRanker = std::function<std::vector<SemanticMatch>(const std::vector<std::string>& texts,
                                                                const std::string& query, std::size_t k)>;

// Cosine similarity of embeddings from the hosted embedding model through a facade made by models;
// prints "Error occurred: ..." and gives no entries on an error.
std::vector<SemanticMatch> semanticTopK(const std::vector<std::string>& texts, const std::string& query,
                                        std::size_t k, const llm::ModelFactory& models);
// The selections rank with the agent environment's semantic ranker, and with semanticTopK when it
// has none.

struct BoxRanking {
    std::string description;
    double coverage = 0;
    double jaccard = 0;
    std::size_t index = 0;
};
std::vector<BoxRanking> rankBoxes(const std::string& conceptText, const std::vector<BoundingBox>& boxes);

// A box always comes back when there is one: the embedding ranking is asked only when no
// description holds every word, and the best-ranked box stands in when it yields nothing.
std::expected<BoundingBox, StringError> bestBoxForConcept(const AgentEnvironment& environment,
                                                          const std::string& conceptText,
                                                          const std::vector<BoundingBox>& boxes);
std::vector<BoundingBox> topBoxesForConcept(const AgentEnvironment& environment,
                                            const std::string& conceptText,
                                            const std::vector<BoundingBox>& boxes);
std::expected<BoundingBox, StringError> boxForConcept(const AgentEnvironment& environment,
                                                      const std::string& conceptText,
                                                      const std::string& anchorConcept,
                                                      SpatialRelation relation,
                                                      const std::vector<BoundingBox>& boxes);
// Keys "concept" (required), "anchorConcept", "spatialRelation"; the focused window's proposals.
std::expected<BoundingBox, StringError>
findBoxForConcept(const AgentEnvironment& environment, const std::map<std::string, std::string>& arguments);

} // namespace kv::agent

/*
 * Picks the box that a concept text names, by word overlap first and embedding similarity second.
 * An argument map enters at findBoxForConcept, which fetches the focused window's boxes and either
 * takes the single best one or, given an anchor and a relation, narrows up to three candidates by
 * where they stand to the anchor. Both routes go through rankBoxes and call the semantic ranker
 * only when full word coverage has not settled the choice. Rankings refer to boxes by index, so
 * the description list built for the ranker must keep the order of the boxes.
 */
#include "agent/Perception/Grounding/ConceptBoxSelection.h"

#include "agent/Core/AgentEnvironment.h"

#include "agent/Perception/Grounding/ElementProposal.h"
#include "agent/Perception/Grounding/GroundingRelations.h"
#include "agent/Perception/Grounding/ROIDetection.h"
#include "llm/LLM.h"
#include "llm/Log.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kv::agent {

namespace {
std::vector<SemanticMatch> rank(const AgentEnvironment& environment, const std::vector<std::string>& texts,
                                const std::string& query, std::size_t k) {
    const auto& ranker = environment.semanticRanker;
    // A ranker set in the environment replaces the embedding call entirely; no model is made then.
    return ranker ? ranker(texts, query, k)
                  : semanticTopK(texts, query, k, llm::ModelFactory(llm::Configuration()));
}
} // namespace

std::vector<SemanticMatch> semanticTopK(const std::vector<std::string>& texts, const std::string& query,
                                        std::size_t k, const llm::ModelFactory& models) {
    if (texts.empty() || k == 0)
        return {};
    const std::unique_ptr<llm::LLM> model = models.makeLLM(llm::LanguageModel::Case::text_embedding_3_small,
                                                           llm::LanguageModelMode::remoteEmbeddings);
    auto queryVector = model->embedding(query);
    // A failed query embedding skips the request for the texts and carries its error over, so the
    // check below covers both steps.
    auto textVectors = queryVector ? model->embeddings(texts) : std::unexpected(queryVector.error());
    if (!queryVector || !textVectors) {
        llm::printLine("Error occurred: " +
                       llm::description(queryVector ? textVectors.error() : queryVector.error()));
        return {};
    }
    std::vector<SemanticMatch> all;
    // Stops at the shorter list, so a reply with fewer vectors than texts leaves the last texts
    // unranked instead of reading past the end.
    for (std::size_t i = 0; i < textVectors->size() && i < texts.size(); ++i)
        all.push_back({texts[i], double(llm::LLM::vectorSimilarity(*queryVector, (*textVectors)[i])), i});
    // Stable, so equally similar texts keep their input order and the cut to k is repeatable.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.similarity > b.similarity; });
    if (all.size() > k)
        all.resize(k);
    return all;
}

std::vector<BoxRanking> rankBoxes(const std::string& conceptText, const std::vector<BoundingBox>& boxes) {
    std::vector<BoxRanking> records;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        auto [coverage, jaccard] = BoWPairedJaccard::similarity(boxes[i].description, conceptText);
        // NaN becomes 0 because it would break the strict ordering the sort below relies on. The
        // index is kept since sorting loses the box's place in the input.
        records.push_back({boxes[i].description, std::isnan(coverage) ? 0 : coverage,
                           std::isnan(jaccard) ? 0 : jaccard, i});
    }
    std::stable_sort(records.begin(), records.end(), [](const BoxRanking& a, const BoxRanking& b) {
        // Jaccard only breaks ties: coverage 1 with Jaccard 0.2 still beats coverage 0.5 with
        // Jaccard 0.5.
        return a.coverage != b.coverage ? a.coverage > b.coverage : a.jaccard > b.jaccard;
    });
    return records;
}

std::expected<BoundingBox, StringError> bestBoxForConcept(const AgentEnvironment& environment,
                                                          const std::string& conceptText,
                                                          const std::vector<BoundingBox>& boxes) {
    if (boxes.empty())
        return std::unexpected(StringError{"no boxes"});
    const auto ranked = rankBoxes(conceptText, boxes);
    if (ranked.front().coverage == 1)
        return boxes[ranked.front().index];
    std::vector<std::string> texts;
    for (const auto& b : boxes)
        texts.push_back(b.description);
    auto semantic = rank(environment, texts, conceptText, 1);
    // The ranker may come from the environment, so its index is checked before use.
    if (!semantic.empty() && semantic.front().index < boxes.size())
        return boxes[semantic.front().index];
    return boxes[ranked.front().index];
}

std::vector<BoundingBox> topBoxesForConcept(const AgentEnvironment& environment,
                                            const std::string& conceptText,
                                            const std::vector<BoundingBox>& boxes) {
    const std::size_t k = std::min<std::size_t>(3, boxes.size());
    if (k == 0)
        return {};
    const auto ranked = rankBoxes(conceptText, boxes);
    std::vector<std::size_t> picked;
    // Ranking puts full coverage first, so the loop can stop at the first box below 1.
    for (std::size_t i = 0; i < k && ranked[i].coverage == 1; ++i)
        picked.push_back(ranked[i].index);
    if (picked.size() < k) {
        std::vector<std::string> texts;
        for (const auto& b : boxes)
            texts.push_back(b.description);
        // Asks for k matches, not just the missing ones, since some may repeat boxes already
        // picked. With k = 3 and two picked, three distinct matches hold at least one new box. If
        // the ranker gives nothing, the result stays shorter than k and can be empty.
        for (const auto& m : rank(environment, texts, conceptText, k)) {
            if (picked.size() >= k)
                break;
            if (m.index < boxes.size() && std::find(picked.begin(), picked.end(), m.index) == picked.end())
                picked.push_back(m.index);
        }
    }
    std::vector<BoundingBox> out;
    for (std::size_t i : picked)
        out.push_back(boxes[i]);
    return out;
}

std::expected<BoundingBox, StringError> boxForConcept(const AgentEnvironment& environment,
                                                      const std::string& conceptText,
                                                      const std::string& anchorConcept,
                                                      SpatialRelation relation,
                                                      const std::vector<BoundingBox>& boxes) {
    // Only these candidates are tested against the relation; a box that satisfies it but ranks
    // lower is not considered.
    auto candidates = topBoxesForConcept(environment, conceptText, boxes);
    auto anchor = bestBoxForConcept(environment, anchorConcept, boxes);
    if (!anchor)
        return std::unexpected(anchor.error());
    auto kept = BoundingBox::solveRelationships(candidates, {*anchor}, {relation});
    std::string lines = "concept Candidates: ";
    for (const auto& c : candidates)
        lines += "\n" + platform::toString(c.frame);
    lines += "\nfinal Candidiates: ";
    for (const auto& c : kept)
        lines += "\n" + platform::toString(c.frame);
    llm::printLine(lines);
    if (kept.empty())
        return std::unexpected(StringError{"no box stands in the relation to the anchor"});
    return kept.front();
}

std::expected<BoundingBox, StringError>
findBoxForConcept(const AgentEnvironment& environment, const std::map<std::string, std::string>& arguments) {
    auto value = [&](const char* key) {
        auto it = arguments.find(key);
        // A missing key reads as an empty string, so absent and empty arguments are treated alike.
        return it == arguments.end() ? std::string() : it->second;
    };
    const std::string conceptText = value("concept");
    if (conceptText.empty())
        return std::unexpected(StringError{"empty concept"});
    const std::string anchorConcept = value("anchorConcept");
    // An unrecognised relation counts as none, which makes the search below ignore the anchor
    // rather than fail.
    const auto relation = spatialRelationFromString(value("spatialRelation")).value_or(SpatialRelation::none);
    const auto boxes = ElementProposal(environment).focusedWindowProposals();
    if (!anchorConcept.empty() && relation != SpatialRelation::none)
        return boxForConcept(environment, conceptText, anchorConcept, relation, boxes);
    return bestBoxForConcept(environment, conceptText, boxes);
}

} // namespace kv::agent

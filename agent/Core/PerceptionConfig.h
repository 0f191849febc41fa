#pragma once
// Grounding thresholds. Only PruningEngagementProbability is read (by the focused-window
// proposal); the others are carried for callers that tune them.

#include <cstdint>

namespace kv::agent {

struct PerceptionConfig {
    double checkIfStableTimeLimit = 20.0;
    double checkIfStablePassTime = 1.0;
    float deltaBoundingBox = 0.2f;
    float NMSiouThreshold = 0.4f;
    float PruningEngagementProbability = 0.21f;
    float OCREngagementProbability = 0.8f;
    int64_t softWordMatchingSpatialCandidateNum = 3;
    double waitForConceptsTimeLimit = 10.0;
};

enum class ComparisonOutcome { strictlyBetter, equalOrBetter, worse };

} // namespace kv::agent

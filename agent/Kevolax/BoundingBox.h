#pragma once
// One on-screen element box: a rectangle in screen points with a description, the element it came
// from (or recognised text), a set-of-marks number and display state; plus the spatial-relation
// solver over candidate and anchor boxes.

#include "agent/Kevolax/SpatialRelation.h"
#include "agent/element/UIElement.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// The source of a box.
enum class ElementType { UI, OCR };

struct BoxColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static BoxColor greenColor() { return {0, 1, 0, 1}; }
    static BoxColor redColor() { return {1, 0, 0, 1}; }
    friend bool operator==(const BoxColor&, const BoxColor&) = default;
};

// Grounding's accessibility context of an element; stored in a box, filled by grounding.
struct ElementState;

// An error carrying a message.
struct SimpleError {
    std::string message;
};

struct BoundingBox {
    // A UI box of the element: its frame (zero when absent), overall description and engagement.
    BoundingBox(const UIElement& element, std::optional<long long> intId = std::nullopt,
                std::optional<BoxColor> color = std::nullopt, bool isHovering = false);
    // A box without element; probability 0 becomes 0.8 for OCR boxes.
    BoundingBox(const AgentEnvironment& environment, ElementType type, Rect frame, std::string description,
                std::optional<BoxColor> color = std::nullopt, bool isHovering = false,
                float engagementProbability = 0);

    std::string id; // random UUID
    std::optional<long long> intId;
    std::optional<std::string> parentId;
    std::shared_ptr<const ElementState> state;
    ElementType type = ElementType::UI;
    bool isCovered = false;
    std::optional<UIElement> element;
    float engagementProbability = 0;
    Rect frame;
    std::string description;
    BoxColor color = BoxColor::greenColor();
    Rect displayFrame;
    bool isHovering = false;

    double numPixels() const { return frame.width() * frame.height(); }
    bool biggerThan(const BoundingBox& other) const { return other.numPixels() < numPixels(); }
    nlohmann::ordered_json getFrameAsDict() const;
    std::string getUniqueDescription() const;

    static double distanceBetweenBoundingBoxes(const BoundingBox& a, const BoundingBox& b);
    // Candidate-major pairs filtered by each relation, then the closest/furthest choice; one entry
    // per surviving pair.
    static std::vector<BoundingBox> solveRelationships(const std::vector<BoundingBox>& candidates,
                                                       const std::vector<BoundingBox>& anchors,
                                                       const std::vector<SpatialRelation>& relations);
};

// Boxes as dictionaries with cross-references (positions among the UI boxes' elements).
std::vector<nlohmann::ordered_json> getCurrentPageSnapShot(const std::vector<BoundingBox>& boxes);

} // namespace kv::agent

#pragma once
// Elements named in words: every element of an application's windows whose attribute texts contain
// all the keywords, and a model call that turns a sentence about interface elements into
// [object, object, relationship] triples.

#include "agent/element/UIElement.h"
#include "llm/ModelFactory.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// Level k holds the elements k steps below the element, subtree by subtree (bounded walk).
std::vector<std::vector<UIElement>> elementsByLevel(const UIElement& from, int depth);
// One of role, role description, subrole, description, frame, URL or value, as text and lower-cased,
// contains the (lower-cased) text.
bool elementAttributesContain(const AgentEnvironment& environment, const UIElement& element,
                              const std::string& text);
// Elements of every window of the application (the front one when absent) that contain every keyword.
std::vector<UIElement> getAllElements(const AgentEnvironment& environment,
                                      const std::vector<std::string>& concepts,
                                      const std::optional<UIElement>& app = std::nullopt);

// The fixed instruction the sentence is appended to.
const std::string& relationInstruction();
// The model's reply (a facade made by models), or "" when the call fails.
std::string stateTokenize(const std::string& NLInput, const llm::ModelFactory& models);

} // namespace kv::agent

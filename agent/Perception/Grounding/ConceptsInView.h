#pragma once
// Whether concepts are named by what the front window shows, answered from one bulk read of the
// window's accessibility tree, leaving out the pages of the tabs behind the one in front; a concept
// the tree does not name is looked for in the text recognised in the window's pixels: in the page in
// front (the words a page draws on a canvas, in a video frame or a picture are not in its tree; the
// chrome around it gives its words to the tree), or in the whole window of a program that shows no page.

#include "agent/element/UIElement.h"

#include <string>
#include <vector>

namespace kv::agent {

class AgentEnvironment;

// The concepts that nothing in view in the focused window names (each concept's words all stand in
// one element's description or one recognised line), in their order. Text is recognised only when the
// tree leaves a concept unnamed.
std::vector<std::string> conceptsNotInView(const AgentEnvironment& environment,
                                           std::vector<std::string> concepts);

// The concepts that no description among `descriptions` names, in their order.
std::vector<std::string> conceptsNotNamed(std::vector<std::string> concepts,
                                          const std::vector<std::string>& descriptions);

} // namespace kv::agent

#pragma once
// Whether concepts are named by what the front window shows, answered from one bulk read of the
// window's accessibility tree; text is recognised in pixels only where that tree has no words: the
// pictures of a web page, or the whole window of a program that is no browser.

#include "agent/element/UIElement.h"

#include <string>
#include <vector>

namespace kv::agent {

class AgentEnvironment;

// The concepts that nothing in view in the focused window names (each concept's words all stand in
// one element's description or one recognised line), in their order.
std::vector<std::string> conceptsNotInView(const AgentEnvironment& environment,
                                           std::vector<std::string> concepts);

// The concepts that no description among `descriptions` names, in their order.
std::vector<std::string> conceptsNotNamed(std::vector<std::string> concepts,
                                          const std::vector<std::string>& descriptions);

} // namespace kv::agent

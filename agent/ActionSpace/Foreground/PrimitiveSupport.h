#pragma once
// Desktop work that the foreground primitives share: a key press with an optional pause, the held
// modifier names of a shortcut's arguments, saving a screenshot as PNG, copying an element's image
// to the clipboard, and checking that concepts are visible on the screen.

#include "agent/Control/Keyboard.h"
#include "agent/Core/OutcomeV2.h"
#include "agent/element/UIElement.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

inline constexpr const char* kDefaultSavedImageName = "kevoltaSavedImage.png";

// Presses the key with the modifiers, then pauses `waitTime` whole seconds when positive; throws
// OutcomeError (the merged record: pause message, then the key-press messages) unless the press
// succeeded.
void pressShortcutKey(const AgentEnvironment& environment, const std::string& key, KeyModifiers modifiers,
                      long long waitTime);
// "cmd", "ctrl", "option", "shift" keys whose value is the Boolean true, in the dictionary's order.
std::vector<std::string> shortcutModifierNames(const Dictionary& arguments);

// The folders a screenshot may be saved into: the Desktop and Downloads folders (plus any extra).
std::vector<std::filesystem::path> screenshotFolders();
// Saves the element's image (else the focused window's) as PNG. The file name must be one path
// component and the directory one of the allowed folders (the Desktop when absent); anything
// else is refused with `failure`.
OutcomeType saveImage(const AgentEnvironment& environment, const std::optional<UIElement>& element,
                      const std::optional<std::string>& fileName, const std::optional<std::string>& directory,
                      const std::vector<std::filesystem::path>& allowedFolders = screenshotFolders());
// Scrolls the element inside the focused window and puts the image of its frame on the clipboard.
// Without an element (or frame) it puts the focused window's image there.
std::shared_ptr<OutcomeV2> screenshotToClipboardOf(const AgentEnvironment& environment,
                                                   const std::optional<UIElement>& element);
// Returns when every concept's words occur in the description of an element in view of the focused
// window (not in the pages of the tabs behind its front one) or the dock, or in a line recognised in the
// pixels of the page in front (of the whole window when it shows no page); otherwise throws
// OutcomeError with a success record holding false ("Bool") and "agent cannot find [..] in the current page".
bool findConceptsOnScreen(const AgentEnvironment& environment, const std::vector<std::string>& concepts);

} // namespace kv::agent

#pragma once
// The new-tab page's conversation operations in the program: sending goes through the tab's send
// path, clearing empties the tab's conversation model, and the suggestions are the back end's
// recommendation, asked for on the conversation's own worker and answered on the main thread.

#include "app/frame/NewPageModel.h"

namespace kv::app {

NewPageActions shellNewPageActions();

} // namespace kv::app

#pragma once
// The window frame's style classes, added once per screen over the kit's colours: the page frame
// with its shadow or outline, the find bar, the error panel, the title strip and the chips.

namespace kv::app {

void installFrameStyle();

} // namespace kv::app

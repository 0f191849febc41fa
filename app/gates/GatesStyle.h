#pragma once
// The style sheet of the screens before the browser: page titles and subtitles, the allow
// button's gradient and shadow, the site links and the grey sign-in button. Main thread.

namespace kv::app {

void installGatesStyle();

} // namespace kv::app

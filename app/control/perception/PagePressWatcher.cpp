#include "app/control/perception/PagePressWatcher.h"

#include "app/control/perception/DrawnWebViews.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/control/perception/PageScriptCall.h"

#include <string_view>

namespace kv::app {

namespace {

using namespace std::chrono_literals;
using agent::PagePressWatch;

// How long a busy main thread may keep the request: past it the press goes without a watch.
constexpr auto kRequestLimit = 200ms;

// `limit`: milliseconds. Answers 1 when the page's window heard a trusted button going up, 2 when the
// page's script had prevented that press's button going down, 0 when the time ran out. The press's
// own event keeps its flags after it was dispatched, so the listener that comes first still reads
// what the page's handlers did with it, even one that stopped it.
constexpr std::string_view kWatchProgram = R"js(
return await new Promise((resolve) => {
  let down = null;
  const pressed = (event) => {
    if (event.isTrusted)
      down = event;
  };
  const stop = () => {
    removeEventListener('mousedown', pressed, true);
    removeEventListener('mouseup', heard, true);
  };
  const heard = (event) => {
    if (!event.isTrusted)
      return;
    stop();
    resolve(down !== null && down.defaultPrevented ? 2 : 1);
  };
  addEventListener('mousedown', pressed, true);
  addEventListener('mouseup', heard, true);
  setTimeout(() => {
    stop();
    resolve(0);
  }, Number(limit) || 0);
});
)js";

PagePressWatch::Answer answerFrom(const PageScriptReply& reply) {
    const long long said = reply && *reply && (*reply)->is_number_integer() ? (*reply)->get<long long>() : 0;
    return said == 1   ? PagePressWatch::Answer::received
           : said == 2 ? PagePressWatch::Answer::takenByScript
                       : PagePressWatch::Answer::notReceived;
}

} // namespace

std::shared_ptr<PagePressWatch> watchPagePressAt(platform::Point point, std::chrono::milliseconds limit) {
    auto watch = std::make_shared<PagePressWatch>();
    const auto started = awaitOnMainActor<bool>(
        [point, limit, watch](std::function<void(bool)> done) {
            WebKitWebView* view = drawnWebViewAt(point);
            if (view)
                callPageScript(view, kWatchProgram, {{"limit", limit.count()}},
                               [watch](PageScriptReply reply) { watch->answer(answerFrom(reply)); });
            done(view != nullptr);
        },
        kRequestLimit);
    return started.value_or(false) ? watch : nullptr;
}

std::function<std::shared_ptr<PagePressWatch>(platform::Point, std::chrono::milliseconds)>
pagePressWatcher() {
    return
        [](platform::Point point, std::chrono::milliseconds limit) { return watchPagePressAt(point, limit); };
}

} // namespace kv::app

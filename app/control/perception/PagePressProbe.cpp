#include "app/control/perception/PagePressProbe.h"

#include "app/control/perception/DrawnWebViews.h"
#include "app/control/perception/MainActorAwait.h"
#include "app/control/perception/PageScriptCall.h"
#include "app/control/perception/ScreenPlacement.h"
#include "app/services/Logger.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

namespace kv::app {

namespace {

using agent::PointTakesPress;
using Answers = std::vector<PointTakesPress>;

// `points`: "x y;x y;..." in the page's viewport, whole pixels. One
// number per point: 1, 0, or -1 (unknown). The DOM functions are read from this world's own prototypes and
// called on the node, so that neither a named element shadowing a member ("<img name=elementFromPoint>") nor
// the page's scripts change them.
constexpr std::string_view kPressProgram = R"js(
const own = (proto, name) => {
  const found = Object.getOwnPropertyDescriptor(proto, name);
  const read = found.get || found.value;
  return (self, ...rest) => Reflect.apply(read, self, rest);
};
const elementAt = own(Document.prototype, 'elementFromPoint');
const tagOf = own(Element.prototype, 'tagName');
const attributeOf = own(Element.prototype, 'getAttribute');
const hasAttribute = own(Element.prototype, 'hasAttribute');
const parentOf = own(Node.prototype, 'parentElement');
const pressTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'SUMMARY', 'LABEL', 'OPTION']);
const pressRoles = new Set(['button', 'link', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option',
  'checkbox', 'radio', 'switch', 'treeitem', 'combobox']);
function takesPress(element) {
  for (let node = element, depth = 0; node && depth < 64; node = parentOf(node), ++depth) {
    const tag = String(tagOf(node)).toUpperCase();
    if (tag === 'BODY' || tag === 'HTML')
      return false;
    if (pressTags.has(tag) || hasAttribute(node, 'onclick'))
      return true;
    const role = attributeOf(node, 'role');
    if (role !== null && String(role).toLowerCase().split(/\s+/).some((word) => pressRoles.has(word)))
      return true;
    const tabindex = attributeOf(node, 'tabindex');
    if (tabindex !== null && tabindex.trim() !== '' && Number(tabindex) >= 0)
      return true;
  }
  return false;
}
function answer(point) {
  try {
    const parts = String(point).split(' ');
    if (parts.length !== 2)
      return -1;
    const x = Number(parts[0]), y = Number(parts[1]);
    if (!Number.isFinite(x) || !Number.isFinite(y))
      return -1;
    const hit = elementAt(document, x, y);
    if (!hit)
      return -1;
    const tag = String(tagOf(hit)).toUpperCase();
    if (tag === 'IFRAME' || tag === 'FRAME')
      return -1;
    if (getComputedStyle(hit).cursor === 'pointer')
      return 1;
    return takesPress(hit) ? 1 : 0;
  } catch (error) {
    return -1;
  }
}
return typeof points === 'string' ? points.split(';').slice(0, 16).map(answer) : [];
)js";

// The answers so far and the page calls still out; the completion runs once the last one is in.
struct Asking {
    Answers answers;
    int pending = 0;
    std::function<void(Answers)> done;

    void finishOne() {
        if (--pending == 0)
            done(std::move(answers));
    }
};

// Main thread: asks each drawn web view about the points it covers.
void askViews(const std::vector<platform::Point>& points, std::function<void(Answers)> done) {
    auto asking = std::make_shared<Asking>();
    asking->answers.assign(points.size(), PointTakesPress::unknown);
    asking->done = std::move(done);
    asking->pending = 1;
    std::vector<bool> taken(points.size(), false);
    for (WebKitWebView* view : drawnWebViews()) {
        auto frame = webViewScreenFrame(GTK_WIDGET(view));
        if (!frame)
            continue;
        const double zoom = std::max(webkit_web_view_get_zoom_level(view), 0.01);
        std::string inPage;
        std::vector<std::size_t> indices;
        for (std::size_t i = 0; i < points.size() && i < pagePressProbeMaxPoints; ++i)
            if (!taken[i] && frame->contains(points[i])) {
                taken[i] = true;
                indices.push_back(i);
                // Whole pixels, written without the locale's decimal mark.
                inPage += (inPage.empty() ? "" : ";") +
                          std::to_string(std::lround((points[i].x - frame->minX()) / zoom)) + " " +
                          std::to_string(std::lround((points[i].y - frame->minY()) / zoom));
            }
        if (indices.empty())
            continue;
        ++asking->pending;
        callPageScript(view, kPressProgram, {{"points", inPage}},
                       [asking, indices = std::move(indices)](PageScriptReply reply) {
                           if (!reply)
                               Logger::error("The page could not say what takes a press: " +
                                             reply.error().message);
                           if (reply && *reply) {
                               const Answers answers = pressAnswersFromReply(**reply, indices.size());
                               for (std::size_t k = 0; k < indices.size(); ++k)
                                   asking->answers[indices[k]] = answers[k];
                           }
                           asking->finishOne();
                       });
    }
    asking->finishOne();
}

} // namespace

std::vector<agent::PointTakesPress> pressAnswersFromReply(const nlohmann::json& value, std::size_t count) {
    Answers answers(count, PointTakesPress::unknown);
    if (!value.is_array() || value.size() > count)
        return answers;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto& entry = value[i];
        if (!entry.is_number_integer())
            continue;
        const auto number = entry.get<long long>();
        answers[i] = number == 1   ? PointTakesPress::yes
                     : number == 0 ? PointTakesPress::no
                                   : PointTakesPress::unknown;
    }
    return answers;
}

std::vector<agent::PointTakesPress> pressAtScreenPoints(const std::vector<platform::Point>& points,
                                                        std::chrono::milliseconds limit) {
    if (points.empty())
        return {};
    auto answers = awaitOnMainActor<Answers>(
        [points](std::function<void(Answers)> done) { askViews(points, std::move(done)); }, limit);
    return answers && answers->size() == points.size() ? *answers
                                                       : Answers(points.size(), PointTakesPress::unknown);
}

} // namespace kv::app

namespace kv::app {

std::function<std::vector<agent::PointTakesPress>(const std::vector<platform::Point>&)> pagePressProbe() {
    return [](const std::vector<platform::Point>& points) { return pressAtScreenPoints(points); };
}

} // namespace kv::app

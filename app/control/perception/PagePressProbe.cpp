/*
 * Asks the pages drawn on the screen two questions by running scripts in them: whether given
 * screen points take a press, and which controls are in view. A worker blocks in awaitOnMainActor
 * while the main thread finds the views and starts the scripts. Press points are spread over the
 * views that contain them and their answers gathered in one shared Asking; the controls come from
 * the single view at a rectangle's centre. Points are converted to page coordinates on the way in,
 * control boxes to screen coordinates on the way out. Replies are loose JSON, checked entry by
 * entry before use.
 */
#include "app/control/perception/PagePressProbe.h"
#include "app/control/perception/PageControlsProbe.h"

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
    // Kept in the order of the points; each page call writes only the entries of its own indices.
    Answers answers;
    int pending = 0;
    std::function<void(Answers)> done;

    // The count is a plain int without a lock, so the replies have to arrive on the main thread.
    // The answers are moved out, so nothing may write to them afterwards.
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
    // The first share belongs to this function and is given back by the last finishOne. With two
    // views asked the count goes from 1 to 3, and even if both replied at once it would stop at 1
    // until the loop is over. Starting at 0, an immediate first reply would complete the request
    // before the second view was asked.
    asking->pending = 1;
    // A point goes to the first view in the list that contains it; a later view that overlaps
    // there is not asked about it again.
    std::vector<bool> taken(points.size(), false);
    for (WebKitWebView* view : drawnWebViews()) {
        auto frame = webViewScreenFrame(GTK_WIDGET(view));
        if (!frame)
            continue;
        // The floor keeps the divisions below finite for a zoom of 0. At zoom 1.5 and a view whose
        // left edge is at 100, the screen x 400 becomes (400 - 100) / 1.5 = 200 in the page.
        const double zoom = std::max(webkit_web_view_get_zoom_level(view), 0.01);
        std::string inPage;
        // Remembers which point each page answer belongs to: with points 0 and 2 in this view it
        // holds {0, 2}, so the answer at k = 1 goes to answers[2].
        std::vector<std::size_t> indices;
        // Points from index pagePressProbeMaxPoints on are not sent and stay unknown.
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
        // Counted before the call, so that a reply handled at once would still find its own share.
        ++asking->pending;
        callPageScript(view, kPressProgram, {{"points", inPage}},
                       [asking, indices = std::move(indices)](PageScriptReply reply) {
                           if (!reply)
                               Logger::error("The page could not say what takes a press: " +
                                             reply.error().message);
                           if (reply && *reply) {
                               // Sized to the indices whatever the page sent, so the loop below
                               // stays in range; a failed or empty reply leaves these points
                               // unknown.
                               const Answers answers = pressAnswersFromReply(**reply, indices.size());
                               for (std::size_t k = 0; k < indices.size(); ++k)
                                   asking->answers[indices[k]] = answers[k];
                           }
                           // Runs on failure too; without it the count would not reach 0 and the
                           // worker would wait out its limit.
                           asking->finishOne();
                       });
    }
    // Gives back the share taken at the start; when no view was asked, this call completes the
    // request, with unknown for each point.
    asking->finishOne();
}

// The controls a page reads (PageControlsProbe.h).

using Controls = std::vector<agent::PageControl>;

// The DOM functions are read from this world's own prototypes and called on the node, so that neither a
// named element shadowing a member nor the page's scripts change them. The walk stops at 4000 elements
// and 400 controls; a text longer than 60 characters is a passage, not a name.
constexpr std::string_view kControlsProgram = R"js(
const own = (proto, name) => {
  const found = Object.getOwnPropertyDescriptor(proto, name);
  const read = found.get || found.value;
  return (self, ...rest) => Reflect.apply(read, self, rest);
};
const dom = {
  rect: own(Element.prototype, 'getBoundingClientRect'), tag: own(Element.prototype, 'tagName'),
  attribute: own(Element.prototype, 'getAttribute'), has: own(Element.prototype, 'hasAttribute'),
  parent: own(Node.prototype, 'parentElement'), selectAll: own(Element.prototype, 'querySelectorAll'),
  text: own(HTMLElement.prototype, 'innerText'), at: own(Document.prototype, 'elementFromPoint'),
  contains: own(Node.prototype, 'contains'),
};
const pressTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'SUMMARY', 'LABEL', 'OPTION']);
const pressRoles = new Set(['button', 'link', 'tab', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'option',
  'checkbox', 'radio', 'switch', 'treeitem', 'combobox']);
const pointer = (element) => element && getComputedStyle(element).cursor === 'pointer';
function acts(element) {
  const tag = String(dom.tag(element)).toUpperCase();
  if (pressTags.has(tag) || dom.has(element, 'onclick'))
    return true;
  const role = dom.attribute(element, 'role');
  if (role !== null && String(role).toLowerCase().split(/\s+/).some((word) => pressRoles.has(word)))
    return true;
  const tabindex = dom.attribute(element, 'tabindex');
  if (tabindex !== null && tabindex.trim() !== '' && Number(tabindex) >= 0)
    return true;
  // Class names that mark a drawn button ("btn-like", "ui-submit", "icon-send").
  if (/(^|[^a-z])(btn|button|submit|click|clickable|icon)([^a-z]|$)/i.test(dom.attribute(element, 'class') || ''))
    return true;
  return pointer(element) && !pointer(dom.parent(element));
}
function shown(element, rect) {
  if (rect.width < 1 || rect.height < 1 || rect.bottom <= 0 || rect.right <= 0 ||
      rect.top >= innerHeight || rect.left >= innerWidth)
    return false;
  const x = Math.min(Math.max(rect.left + rect.width / 2, 0), innerWidth - 1);
  const y = Math.min(Math.max(rect.top + rect.height / 2, 0), innerHeight - 1);
  const hit = dom.at(document, x, y);
  return hit !== null && (dom.contains(element, hit) || dom.contains(hit, element));
}
// An icon drawn in SVG has no rendered text of its own; its text content stands in.
function textOf(element) {
  try {
    return String(dom.text(element) || '');
  } catch (error) {
    return String(element.textContent || '');
  }
}
function labels(element) {
  const found = [];
  const text = textOf(element).trim().replace(/\s+/g, ' ');
  if (text.length > 0 && text.length <= 60)
    found.push(text);
  for (const name of ['title', 'aria-label', 'alt', 'value'])
    if (name !== 'value' || String(dom.tag(element)).toUpperCase() === 'INPUT') {
      const value = dom.attribute(element, name);
      if (value && value.trim())
        found.push(value.trim().slice(0, 60));
    }
  for (const image of Array.from(dom.selectAll(element, 'img[alt], [title], [aria-label]')).slice(0, 4))
    for (const name of ['alt', 'title', 'aria-label']) {
      const value = dom.attribute(image, name);
      if (value && value.trim())
        found.push(value.trim().slice(0, 60));
    }
  return found;
}
function classNames(element) {
  const names = [dom.attribute(element, 'class') || ''];
  for (const inner of Array.from(dom.selectAll(element, '[class]')).slice(0, 8))
    names.push(dom.attribute(inner, 'class') || '');
  return names.join(' ').slice(0, 300);
}
const records = [];
const all = dom.selectAll(document.documentElement, '*');
for (let i = 0; i < all.length && i < 4000 && records.length < 400; ++i) {
  const element = all[i];
  try {
    if (!acts(element))
      continue;
    const rect = dom.rect(element);
    if (!shown(element, rect))
      continue;
    records.push([labels(element), classNames(element), rect.left, rect.top, rect.width, rect.height]);
  } catch (error) {
    // An element that cannot be read is left out; the walk goes on.
  }
}
return records;
)js";

// Checks a record field by field and gives none at the first that does not fit, so one bad record
// costs only itself.
std::optional<agent::PageControl> controlOf(const nlohmann::json& record, platform::Point origin,
                                            double zoom) {
    if (!record.is_array() || record.size() != 6 || !record[0].is_array() || !record[1].is_string())
        return std::nullopt;
    double box[4];
    for (int i = 0; i < 4; ++i) {
        if (!record[2 + i].is_number())
            return std::nullopt;
        box[i] = record[2 + i].get<double>();
        if (!std::isfinite(box[i]))
            return std::nullopt;
    }
    if (!(box[2] > 0) || !(box[3] > 0))
        return std::nullopt;
    agent::PageControl control;
    // A label that is no text is skipped without losing the control, which may therefore end up
    // without labels.
    for (const auto& label : record[0])
        if (label.is_string())
            control.labels.push_back(label.get<std::string>());
    control.classNames = record[1].get<std::string>();
    // Page to screen, the reverse of askViews: with a view at (200, 100) and zoom 2, the box 10,
    // 20, 30, 40 lands at (220, 140) with size 60 by 80.
    control.frame =
        platform::Rect(origin.x + box[0] * zoom, origin.y + box[1] * zoom, box[2] * zoom, box[3] * zoom);
    return control;
}

} // namespace

// Starts from unknown and overwrites only what the page clearly said: for a count of 3, [1, 0]
// gives yes, no, unknown. A reply longer than the count cannot be matched to the points, so none
// of it is used.
std::vector<agent::PointTakesPress> pressAnswersFromReply(const nlohmann::json& value, std::size_t count) {
    Answers answers(count, PointTakesPress::unknown);
    if (!value.is_array() || value.size() > count)
        return answers;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto& entry = value[i];
        // Text, null or a fraction leaves the entry unknown, as does an integer other than 0 and 1
        // further down.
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
    // The points are copied into the task, because after a timeout this function has returned
    // while the task may still run on the main thread.
    auto answers = awaitOnMainActor<Answers>(
        [points](std::function<void(Answers)> done) { askViews(points, std::move(done)); }, limit);
    // None means the time ran out; partial answers are not handed over, since Asking completes
    // only when the last page has replied.
    return answers && answers->size() == points.size() ? *answers
                                                       : Answers(points.size(), PointTakesPress::unknown);
}

} // namespace kv::app

namespace kv::app {

std::function<std::vector<agent::PointTakesPress>(const std::vector<platform::Point>&)> pagePressProbe() {
    return [](const std::vector<platform::Point>& points) { return pressAtScreenPoints(points); };
}

Controls pageControlsFromReply(const nlohmann::json& value, platform::Point viewOrigin, double zoom) {
    Controls controls;
    if (!value.is_array())
        return controls;
    for (const auto& record : value) {
        // Counts accepted controls, so malformed records do not use up the allowance.
        if (controls.size() >= pageControlsMaxCount)
            break;
        if (auto control = controlOf(record, viewOrigin, zoom))
            controls.push_back(std::move(*control));
    }
    return controls;
}

Controls pageControlsAt(const platform::Rect& pageFrame, std::chrono::milliseconds limit) {
    // Captures the centre by value, so a task that runs after a timeout does not reach back to the
    // caller's rectangle.
    auto controls = awaitOnMainActor<Controls>(
        [centre = pageFrame.center()](std::function<void(Controls)> done) {
            WebKitWebView* view = drawnWebViewAt(centre);
            // No view and a view without a screen frame end alike: an immediate empty answer,
            // which spares the worker the full wait.
            auto frame = view ? webViewScreenFrame(GTK_WIDGET(view)) : std::nullopt;
            if (!frame) {
                done({});
                return;
            }
            // Origin and zoom are read when the page is asked and travel with the call, so the
            // boxes are placed by the view's position at that time, not when the reply comes.
            const double zoom = std::max(webkit_web_view_get_zoom_level(view), 0.01);
            callPageScript(
                view, kControlsProgram, {},
                [origin = frame->origin, zoom, done = std::move(done)](PageScriptReply reply) {
                    if (!reply)
                        Logger::error("The page could not list its controls: " + reply.error().message);
                    done(reply && *reply ? pageControlsFromReply(**reply, origin, zoom) : Controls{});
                });
        },
        limit);
    // A timeout gives the same empty list as a page without controls.
    return controls ? std::move(*controls) : Controls{};
}

std::function<std::vector<agent::PageControl>(const platform::Rect&)> pageControlsReader() {
    return [](const platform::Rect& pageFrame) { return pageControlsAt(pageFrame); };
}

} // namespace kv::app

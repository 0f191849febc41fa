// The page side of the interactive-element boxes. Kept apart from its caller so that the script
// reads as one piece.

#include "app/control/perception/InteractiveElementBoxes.h"

namespace kv::app {

// The walk uses an explicit stack: children are pushed last to first, so they pop in document
// order and the results follow it. Each iframe adds its corner and border to the offset: an
// element at left 20 inside a frame at left 100 with a 2 px border is reported at x 122. The hit
// test needs the rectangle before that offset, since it asks the element's own tree. A host with
// an open shadow root is entered through that root alone, skipping its ordinary children. A
// selector stops climbing at the first id, or where no parent element remains, so it is relative
// to its own tree.
const std::string_view findInteractiveElementsScript = R"js((function () {
function findInteractiveElements() {
  // The functions the boxes and selectors are read with, from this world's own prototypes and called
  // on the node, so that a form whose named fields shadow its members ("<input name=id>") cannot
  // change them.
  const own = (proto, name) => {
    const found = Object.getOwnPropertyDescriptor(proto, name);
    const read = found.get || found.value;
    return (self, ...rest) => Reflect.apply(read, self, rest);
  };
  const dom = {
    rect: own(Element.prototype, 'getBoundingClientRect'), id: own(Element.prototype, 'id'),
    tag: own(Element.prototype, 'tagName'), attribute: own(Element.prototype, 'getAttribute'),
    parent: own(Node.prototype, 'parentElement'), children: own(Element.prototype, 'children'),
  };
  const interactiveTags = new Set(['a', 'button', 'details', 'embed', 'input', 'label', 'menu', 'menuitem',
    'object', 'select', 'textarea', 'summary', 'video', 'audio', 'option', 'iframe']);
  const interactiveRoles = new Set(['button', 'menu', 'menuitem', 'link', 'checkbox', 'radio', 'slider', 'tab',
    'tabpanel', 'textbox', 'combobox', 'grid', 'listbox', 'option', 'progressbar', 'scrollbar', 'searchbox',
    'switch', 'tree', 'treeitem', 'spinbutton', 'tooltip', 'a-button-inner', 'a-dropdown-button', 'click',
    'menuitemcheckbox', 'menuitemradio', 'a-button-text', 'button-text', 'button-icon', 'button-icon-only',
    'button-text-icon-only', 'dropdown']);
  const clickEvents = ['click', 'mousedown', 'mouseup', 'touchstart', 'touchend'];

  function hasClickListener(element) {
    if (element.onclick || element.hasAttribute('onclick') || element.hasAttribute('ng-click') ||
        element.hasAttribute('@click') || element.hasAttribute('v-on:click'))
      return true;
    if (typeof window.getEventListeners !== 'function')
      return false;
    try {
      const listeners = window.getEventListeners(element) || {};
      return clickEvents.some((name) => listeners[name] && listeners[name].length > 0);
    } catch (error) {
      return false;
    }
  }

  function scrolls(element, style) {
    const scrollable = (overflow) => overflow === 'scroll' || overflow === 'auto';
    return (element.scrollHeight > element.clientHeight && scrollable(style.overflowY)) ||
           (element.scrollWidth > element.clientWidth && scrollable(style.overflowX));
  }

  function isInteractive(element, style) {
    if (interactiveTags.has(element.tagName.toLowerCase()))
      return true;
    if (element.getAttribute('contenteditable') === 'true')
      return true;
    const role = element.getAttribute('role');
    const ariaRole = element.getAttribute('aria-role');
    if ((role !== null && interactiveRoles.has(role)) || (ariaRole !== null && interactiveRoles.has(ariaRole)))
      return true;
    const tabindex = element.getAttribute('tabindex');
    if (tabindex !== null && Number(tabindex.trim()) !== -1)
      return true;
    const on = element.getAttribute('on');
    if (on !== null && on.startsWith('tap:'))
      return true;
    if (['aria-expanded', 'aria-pressed', 'aria-selected', 'aria-checked'].some((name) => element.hasAttribute(name)))
      return true;
    return hasClickListener(element) || scrolls(element, style);
  }

  function isVisible(element, style) {
    return element.offsetWidth > 0 && element.offsetHeight > 0 && style.visibility !== 'hidden' &&
           style.display !== 'none';
  }

  // Hit-tested in the element's own tree: a shadow root or a frame's document answers for its own
  // elements, where the top document would answer with the host or the frame.
  function isOnTop(element, rect) {
    try {
      const root = element.getRootNode();
      const probe = typeof root.elementFromPoint === 'function' ? root : element.ownerDocument;
      let hit = probe.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
      for (; hit; hit = hit.parentNode || hit.host) {
        if (hit === element)
          return true;
        if (hit === element.ownerDocument.documentElement)
          return false;
      }
      return false;
    } catch (error) {
      return true;
    }
  }

  function selectorOf(element) {
    const id = dom.id(element);
    if (id)
      return '#' + id;
    const tag = dom.tag(element).toLowerCase();
    let part = tag;
    const classText = dom.attribute(element, 'class');
    if (classText) {
      const names = classText.split(/\s+/).filter((name) => name.length > 0);
      if (names.length > 0)
        part += '.' + names.join('.');
    }
    const parent = dom.parent(element);
    if (!parent)
      return part;
    const sameTag = Array.from(dom.children(parent)).filter((child) => dom.tag(child).toLowerCase() === tag);
    if (sameTag.length > 1)
      part += ':nth-of-type(' + (sameTag.indexOf(element) + 1) + ')';
    return selectorOf(parent) + ' > ' + part;
  }

  function describe(element) {
    const text = (element.textContent || '').trim();
    if (text.length > 0)
      return text.substring(0, 100);
    return element.getAttribute('alt') || element.getAttribute('title') || element.ariaLabel ||
           element.getAttribute('aria-label') || element.tagName.toLowerCase();
  }

  const results = [];
  // Each entry carries the offset of the frame it lies in, so that every rectangle is in the top
  // page's visible area.
  const stack = [{ node: document.documentElement, dx: 0, dy: 0 }];
  while (stack.length > 0) {
    const { node, dx, dy } = stack.pop();
    if (!node || node.nodeType !== Node.ELEMENT_NODE)
      continue;
    try {
      const style = (node.ownerDocument.defaultView || window).getComputedStyle(node);
      if (isInteractive(node, style) && isVisible(node, style)) {
        const rect = dom.rect(node);
        if (isOnTop(node, rect)) {
          const frame = { x: Math.round(rect.left + dx), y: Math.round(rect.top + dy),
                          width: Math.round(rect.width), height: Math.round(rect.height) };
          results.push({ description: describe(node), selector: selectorOf(node), frame: JSON.stringify(frame) });
        }
      }
    } catch (error) {
      // An element that cannot be described is left out; the walk goes on.
    }
    let children = [];
    let childDx = dx;
    let childDy = dy;
    if (node.shadowRoot) {
      children = Array.from(node.shadowRoot.childNodes);
    } else if (node.tagName === 'IFRAME') {
      try {
        const body = node.contentDocument && node.contentDocument.body;
        if (!body)
          throw new Error('no document');
        const frameRect = dom.rect(node);
        childDx += frameRect.left + node.clientLeft;
        childDy += frameRect.top + node.clientTop;
        children = [body];
      } catch (error) {
        console.warn('Unable to access iframe contents:', error);
      }
    } else {
      children = Array.from(node.children);
    }
    for (let i = children.length - 1; i >= 0; --i)
      stack.push({ node: children[i], dx: childDx, dy: childDy });
  }
  return results;
}
return JSON.stringify(findInteractiveElements());
})())js";

} // namespace kv::app

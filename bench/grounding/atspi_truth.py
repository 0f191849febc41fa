#!/usr/bin/python3
"""Ground truth for the grounding benchmark, read with pyatspi (not with our own layer).

atspi_truth.py PID OUT.json: the visible, named elements of the process's active window, with role
name, name and screen extents, plus the window frame and its element count."""
import json
import sys

import pyatspi


def main():
    pid, out = int(sys.argv[1]), sys.argv[2]
    desktop = pyatspi.Registry.getDesktop(0)
    app = next((a for a in desktop if a is not None and a.get_process_id() == pid), None)
    if app is None:
        sys.exit("no accessible application with pid %d" % pid)
    windows = [w for w in app if w is not None and w.getState().contains(pyatspi.STATE_ACTIVE)] or list(app)
    window = windows[0]
    wx, wy, ww, wh = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    elements, count = [], 0
    stack = [window]
    while stack:
        node = stack.pop()
        count += 1
        try:
            states = node.getState()
            ext = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except Exception:
            ext, states = None, None
        if ext is not None and ext.width > 0 and ext.height > 0:
            cx, cy = ext.x + ext.width / 2, ext.y + ext.height / 2
            inside = wx <= cx < wx + ww and wy <= cy < wy + wh
            if inside and states.contains(pyatspi.STATE_SHOWING) and node.name and node.name.strip():
                elements.append({"role": node.getRoleName(), "name": node.name.strip(),
                                 "frame": [ext.x, ext.y, ext.width, ext.height]})
            # Children of a zero-size or hidden element are not visible either.
            if inside or node == window:
                stack.extend(reversed([c for c in node if c is not None]))
        elif node == window:
            stack.extend(reversed([c for c in node if c is not None]))
    json.dump({"window": [wx, wy, ww, wh], "elementCount": count, "elements": elements,
               "queries": make_queries(elements)}, open(out, "w"), indent=1)


ROLE_WORDS = {"push button": "button", "toggle button": "button", "label": "text", "entry": "text field",
              "text": "text field", "password text": "text field", "check box": "check box",
              "radio button": "radio button", "menu item": "menu item", "page tab": "tab", "slider": "slider",
              "spin button": "text field", "combo box": "pop up button", "menu": "menu", "link": "link"}


def centre(e):
    x, y, w, h = e["frame"]
    return x + w / 2, y + h / 2


def make_queries(elements):
    """Exact label (a duplicated label only with the top/bottom prior that singles it out), label and
    role word, and role word with a relation to the nearest uniquely named neighbour."""
    names = {}
    for e in elements:
        names.setdefault(e["name"], []).append(e)
    queries = []
    for e in elements:
        same = names[e["name"]]
        role_word = ROLE_WORDS.get(e["role"], "")
        base = {"name": e["name"], "role": e["role"], "frame": e["frame"]}
        if len(same) == 1:
            queries.append(dict(base, kind="exact", concept=e["name"], prior="none"))
            if role_word:
                queries.append(dict(base, kind="roleword", concept=e["name"] + " " + role_word, prior="none"))
        else:
            ys = sorted(centre(o)[1] for o in same)
            if centre(e)[1] == ys[0] and ys[0] != ys[1]:
                queries.append(dict(base, kind="exact", concept=e["name"], prior="top"))
            elif centre(e)[1] == ys[-1] and ys[-1] != ys[-2]:
                queries.append(dict(base, kind="exact", concept=e["name"], prior="bottom"))
        if not role_word:
            continue
        ex, ey = centre(e)
        anchors = [a for a in elements if a is not e and len(names[a["name"]]) == 1 and a["name"] != e["name"]]
        if not anchors:
            continue
        a = min(anchors, key=lambda a: (centre(a)[0] - ex) ** 2 + (centre(a)[1] - ey) ** 2)
        ax, ay = centre(a)
        if abs(ex - ax) > abs(ey - ay):
            relation = "right" if ex > ax else "left"
        else:
            relation = "below" if ey > ay else "above"
        queries.append(dict(base, kind="relation", concept=role_word, anchor=a["name"],
                            relations=relation + ",closest", prior="none"))
    return queries


main()

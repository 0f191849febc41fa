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
    json.dump({"window": [wx, wy, ww, wh], "elementCount": count, "elements": elements}, open(out, "w"), indent=1)


main()

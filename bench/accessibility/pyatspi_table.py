#!/usr/bin/python3
# pyatspi_table.py PID TITLE [REPEAT]: the public-tool side of the element-table benchmark. Walks the
# window named TITLE of the application with process id PID through pyatspi, pre-order, reading of
# every element what the agent's table reads (role, localized role name, name, description, screen
# frame, value or text, children), and builds the same kind of table: one tab-separated row per
# element with a frame of positive size whose centre is on screen, some text, and a role that is not a
# mere grouping. Prints one line per walk: "pyatspi table: N elements, R rows in S s".
import sys
import time

import pyatspi

GROUPING = {pyatspi.ROLE_PANEL, pyatspi.ROLE_FILLER, pyatspi.ROLE_SECTION, pyatspi.ROLE_UNKNOWN,
            pyatspi.ROLE_REDUNDANT_OBJECT}


def find_window(pid, title):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for j in range(app.childCount):
            window = app.getChildAtIndex(j)
            if window is not None and window.name == title:
                return window
    return None


def value_of(node):
    try:
        return str(node.queryValue().currentValue)
    except NotImplementedError:
        pass
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return ""


def listed(role, frame, texts):
    if role in GROUPING or frame is None:
        return False
    x, y, w, h = frame
    return w > 0 and h > 0 and x + w / 2 >= 0 and y + h / 2 >= 0 and any(texts)


def table(window):
    count = 0
    rows = ["id\trole\trole description\ttitle\ttext\tvalue"]
    stack = [window]
    seen = set()
    while stack:
        node = stack.pop()
        if node in seen:
            continue
        seen.add(node)
        count += 1
        role = node.getRole()
        role_name = node.getRoleName()
        localized = node.getLocalizedRoleName()
        name = node.name or ""
        description = node.description or ""
        try:
            e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            frame = (e.x, e.y, e.width, e.height)
        except NotImplementedError:
            frame = None
        value = value_of(node)
        if listed(role, frame, (name, description, value)):
            rows.append("\t".join((str(len(rows) - 1), role_name, localized, name, description, value)))
        children = []
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                children.append(child)
        stack.extend(reversed(children))
    return count, "\n".join(rows)


def main():
    pid = int(sys.argv[1])
    title = sys.argv[2]
    repeat = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    window = find_window(pid, title)
    if window is None:
        print(f"pyatspi table: no window {title!r} of pid {pid}", file=sys.stderr)
        return 1
    for _ in range(repeat):
        start = time.monotonic()
        count, text = table(window)
        seconds = time.monotonic() - start
        print(f"pyatspi table: {count} elements, {text.count(chr(10))} rows in {seconds:.4f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

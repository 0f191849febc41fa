#!/usr/bin/python3
# pyatspi_walk.py PID [REPEAT]: the public-tool side of the accessibility benchmark. Walks the whole
# accessibility tree of the application with process id PID through pyatspi, reading role, name,
# screen frame and children of every element (the same snapshot bench_accessibility takes), and prints
# one line per walk: "pyatspi walk: N elements in S s (M ms/element)"; then the time of one screen frame
# read (GetExtents) of a push button of the page, repeated: "pyatspi GetExtents: N reads in S s".
import sys
import time

import pyatspi


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def walk(root):
    count = 0
    stack = [root]
    seen = set()
    while stack:
        node = stack.pop()
        if node in seen:
            continue
        seen.add(node)
        count += 1
        node.getRole()
        node.name
        try:
            node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        except NotImplementedError:
            pass
        children = []
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                children.append(child)
        stack.extend(reversed(children))
    return count


def first_button(root):
    stack = [root]
    while stack:
        node = stack.pop()
        if node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            return node
        stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
    return None


def time_extents(button, reads=200):
    component = button.queryComponent()
    start = time.monotonic()
    for _ in range(reads):
        component.getExtents(pyatspi.DESKTOP_COORDS)
    seconds = time.monotonic() - start
    print(f"pyatspi GetExtents: {reads} reads in {seconds:.4f} s ({1e6 * seconds / reads:.1f} us/read)", flush=True)


def main():
    pid = int(sys.argv[1])
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    app = find_app(pid)
    if app is None:
        print(f"pyatspi walk: no application with pid {pid}", file=sys.stderr)
        return 1
    for _ in range(repeat):
        start = time.monotonic()
        count = walk(app)
        seconds = time.monotonic() - start
        print(f"pyatspi walk: {count} elements in {seconds:.3f} s ({1000.0 * seconds / max(count, 1):.2f} ms/element)",
              flush=True)
    button = first_button(app)
    if button is not None:
        time_extents(button)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# pyatspi_search.py PID WORDS: the public-tool side of the absent-concept benchmark. For each line read
# on standard input, walks the whole accessibility tree of the application with process id PID through
# pyatspi, reading every element's name and description, looking for one that holds all of WORDS
# (lower case); prints one line per search: "<milliseconds> <found 0/1> <elements>".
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


def search(root, words):
    count = 0
    stack = [root]
    while stack:
        node = stack.pop()
        count += 1
        try:
            text = ((node.name or "") + " " + (node.description or "")).lower()
        except Exception:
            text = ""
        if all(w in text for w in words):
            return True, count
        try:
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        except Exception:
            children = []
        stack.extend(c for c in reversed(children) if c is not None)
    return False, count


def main():
    pid = int(sys.argv[1])
    words = sys.argv[2].lower().split()
    app = find_app(pid)
    for _ in sys.stdin:
        start = time.perf_counter()
        found, count = search(app, words) if app is not None else (False, 0)
        print(f"{(time.perf_counter() - start) * 1000:.1f} {int(found)} {count}", flush=True)


main()

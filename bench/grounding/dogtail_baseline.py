#!/usr/bin/python3
"""The exact-name baseline: dogtail's findChild(name=...) on the same elements.

dogtail_baseline.py PID TRUTH.json OUT.json. An exact-label query is a hit when the first element
named exactly so has its centre inside the truth frame; a relation query ("the <role> right of
<anchor>") cannot be said by name, so the baseline answers it with the first element of that role.

Without dogtail installed, the same search is made with pyatspi alone: dogtail's findChild is a
depth-first pre-order walk for the first showing node that satisfies the predicate, which
pyatspi.utils.findDescendant does as well. The output then says "baseline": "pyatspi"."""
import json
import statistics
import sys
import time

try:
    # The accessibility bus of the benchmark session is on; dogtail's own check asks a settings key
    # that the private session does not hold.
    from dogtail.config import config as _config  # noqa: E402

    _config.checkForA11y = False
    from dogtail import config, predicate, tree  # noqa: E402

    config.config.searchShowingOnly = True
    config.config.defaultDelay = 0
    config.config.searchBackoffDuration = 0
    config.config.searchCutoffCount = 1
    BASELINE = "dogtail"
except ImportError:
    import pyatspi
    import pyatspi.utils

    BASELINE = "pyatspi"


class Found:
    """A found accessible with dogtail's position and size."""

    def __init__(self, acc):
        ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        self.position, self.size = (ext.x, ext.y), (ext.width, ext.height)


def application(pid):
    if BASELINE == "dogtail":
        return next(a for a in tree.root.applications() if a.get_process_id() == pid)
    desktop = pyatspi.Registry.getDesktop(0)
    return next(a for a in desktop if a is not None and a.get_process_id() == pid)


def find_child(app, **wanted):
    if BASELINE == "dogtail":
        return app.findChild(predicate.GenericPredicate(**wanted), retry=False, requireResult=False)

    def satisfied(node):
        if node is None or not node.getState().contains(pyatspi.STATE_SHOWING):
            return False
        if "name" in wanted and node.name != wanted["name"]:
            return False
        return "roleName" not in wanted or node.getRoleName() == wanted["roleName"]

    node = pyatspi.utils.findDescendant(app, satisfied)
    return Found(node) if node is not None else None


def centre_inside(node, frame):
    try:
        x, y = node.position
        w, h = node.size
    except Exception:
        return False
    cx, cy = x + w / 2, y + h / 2
    return frame[0] <= cx < frame[0] + frame[2] and frame[1] <= cy < frame[1] + frame[3]


def main():
    pid, truth_path, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    truth = json.load(open(truth_path))
    app = application(pid)
    results = {"exact": [], "relation": []}
    for q in truth.get("queries", []):
        start = time.perf_counter()
        if q["kind"] == "relation":
            node = find_child(app, roleName=q["role"])
        else:
            node = find_child(app, name=q["name"])
        ms = (time.perf_counter() - start) * 1000
        kind = "relation" if q["kind"] == "relation" else "exact"
        results[kind].append({"hit": bool(node is not None and centre_inside(node, q["frame"])), "ms": ms})
    summary = {"baseline": BASELINE}
    for kind, rows in results.items():
        if rows:
            times = sorted(r["ms"] for r in rows)
            summary[kind] = {"queries": len(rows), "top1": sum(r["hit"] for r in rows) / len(rows),
                             "p50ms": statistics.median(times), "p95ms": times[int(0.95 * (len(times) - 1))]}
    json.dump(summary, open(out, "w"), indent=1)


main()

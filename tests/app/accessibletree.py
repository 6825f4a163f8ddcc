#!/usr/bin/python3
"""Reads one application's tree over AT-SPI, as a screen reader does, and acts on it as its user.

Usage: accessibletree.py APPLICATION [STEP]
STEP is "press:NAME" (the node so named does its Press action) or "enter:NAME" (the node so
named takes the focus through its SetFocus action, and Return is typed, as a person at the
keyboard would). Prints one JSON object: the applications registered on the accessibility bus
("applications"), the application's nodes in tree order, itself first ("nodes": role, name,
depth), whether the step was done ("done"), and the first errors met ("errors").
"""
import json
import sys
import time

import pyatspi

# A bound for a tree that keeps growing, or loops.
MAX_NODES = 4000
RETURN_KEYSYM = 0xFF0D


def walk(root, errors):
    nodes = []
    stack = [(root, 0)]
    seen = set()
    while stack and len(nodes) < MAX_NODES:
        node, depth = stack.pop()
        try:
            key = (node.app.bus_name if node.app else "", node.path)
            if key in seen:
                continue
            seen.add(key)
            nodes.append({"role": node.getRoleName(), "name": node.name or "", "depth": depth, "node": node})
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        except Exception as error:  # a node that went while it was read
            errors.append(str(error))
            continue
        for child in reversed(children):
            if child is not None:
                stack.append((child, depth + 1))
    return nodes


def do_action(node, wanted):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == wanted:
            return bool(action.doAction(i))
    return False


def step(nodes, what, errors):
    kind, _, name = what.partition(":")
    for entry in nodes:
        if entry["name"] != name:
            continue
        try:
            if kind == "press" and do_action(entry["node"], "Press"):
                return True
            if kind == "enter" and do_action(entry["node"], "SetFocus"):
                time.sleep(0.3)
                pyatspi.Registry.generateKeyboardEvent(RETURN_KEYSYM, None, pyatspi.KEY_SYM)
                return True
        except (NotImplementedError, Exception) as error:
            errors.append(str(error))
    return False


def main():
    application = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    applications = []
    nodes = []
    errors = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None:
            continue
        applications.append(app.name or "")
        if app.name == application and not nodes:
            nodes = walk(app, errors)
    result = {"applications": applications}
    if len(sys.argv) > 2:
        result["done"] = step(nodes, sys.argv[2], errors)
    result["nodes"] = [{k: v for k, v in entry.items() if k != "node"} for entry in nodes]
    result["errors"] = errors[:5]
    print(json.dumps(result))


if __name__ == "__main__":
    main()

"""The marks of the coroutine checks' fixtures: a line whose trailing comment names a word
("// flagged", "// kept", "// flagged kept") is one that check must report."""

import os
import re


def marked(folder, names, word):
    """(name, line number) of every line of the named fixtures whose trailing comment has `word`."""
    found = set()
    for name in names:
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            for number, text in enumerate(f, 1):
                m = re.search(r"//([\w ]*)$", text.rstrip())
                if m and word in m.group(1).split():
                    found.add((name, number))
    return found

"""What the source checks of scripts/ share: the program folders of a tree in layering order."""
import os
import re
import sys


def folders_in_order(root, check):
    """The folders of ROOT's CMakeLists.txt list SONNARIUS_FOLDERS, lowest layer first; `check` (the
    script's name) leads the message when the list is missing."""
    text = open(os.path.join(root, 'CMakeLists.txt'), encoding='utf-8').read()
    match = re.search(r'set\(SONNARIUS_FOLDERS(.*?)\)', text, re.S)
    if not match:
        sys.exit('%s: no SONNARIUS_FOLDERS list in %s/CMakeLists.txt' % (check, root))
    lines = [line.split('#', 1)[0] for line in match.group(1).splitlines()]
    return [word for line in lines for word in line.split()]

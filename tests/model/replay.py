#!/usr/bin/python3
"""Replays one terminal session that the property tests printed, showing the
screen after every step, and says where the program and the model part.

    replay.py PROGRAM '{"env": {...}, "steps": [...]}'
"""

import json
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import properties  # noqa: E402


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    properties.PROGRAM = os.path.realpath(sys.argv[1])
    session = json.loads(sys.argv[2])
    folder = tempfile.mkdtemp(prefix="truly-locales-")
    properties.make_locales(folder)

    def show(step, screen):
        rows, cursor = screen
        print(f"{step}: cursor {cursor}")
        for row in rows:
            print(f"  |{row}|")

    try:
        properties.run_terminal(session["env"], session["steps"], show=show)
    except properties.Failure as failure:
        print(f"FAIL {str(failure).split(chr(10) + '  replay:')[0]}")
        return 1
    finally:
        os.system(f"rm -rf '{folder}'")
    print("the program did what the model says")
    return 0


if __name__ == "__main__":
    sys.exit(main())

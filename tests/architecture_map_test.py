#!/usr/bin/env python3
"""Keeps the code map of ARCHITECTURE.md true to src/.

  architecture_map_test.py SOURCE_DIR

Every file of src/ that the map names in backticks (`process.h`, or
`src/process.h`) must exist, and every source file of src/ must be named,
except the unit tests (*_test.cc), which the map names as a group.
Patterns such as `NAME-posix.cc` name no file.
"""
import pathlib
import re
import sys


def main():
    top = pathlib.Path(sys.argv[1])
    text = (top / "ARCHITECTURE.md").read_text(encoding="utf-8")
    named = {name for name in re.findall(r"`(?:src/)?([\w-]+\.(?:cc|h))`", text)
             if "NAME" not in name}
    present = {path.name for path in (top / "src").iterdir() if path.suffix in (".cc", ".h")}
    problems = [f"ARCHITECTURE.md names src/{name}, which does not exist: correct or remove it"
                for name in sorted(named - present)]
    problems += [f"ARCHITECTURE.md does not name src/{name}: add it to the code map, in "
                 f"backticks, beside the files of its room"
                 for name in sorted(present - named) if not name.endswith("_test.cc")]
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

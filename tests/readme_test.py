#!/usr/bin/env python3
"""Keeps README.md true to the tool.

  readme_test.py tables SOURCE_DIR
      The tables "Environment variables" and "Settings keys" name every
      variable the sources read and every settings key they decode, and
      nothing else.
  readme_test.py examples SOURCE_DIR QLANE
      Each fenced block marked <!-- runnable --> runs, command by command,
      in a throw-away copy of the tool folder with examples/config, and
      prints what the block shows. A block marked <!-- runnable file=PATH -->
      shows the file PATH as the commands before it left it. Paths under
      /tmp/ are taken inside the throw-away folder, and the times, durations,
      host and version of records and metrics are not compared.
"""
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile

# The settings-key lists of the sources, by the file kind the README names.
KEY_LISTS = {"kApplicationKeys": "application", "kModuleKeys": "module", "kRunnerKeys": "runner"}


def sources(top):
    for path in sorted((top / "src").iterdir()):
        if path.suffix in (".cc", ".h") and not path.stem.endswith("_test"):
            yield path, path.read_text(encoding="utf-8")


def table(readme, heading):
    """The rows of the first table under `heading`, each a list of cells."""
    lines = readme.splitlines()
    try:
        start = lines.index(heading)
    except ValueError:
        sys.exit(f'README.md has no heading "{heading}": add it with its table')
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        if line.startswith("|"):
            rows.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif rows:
            break
    return rows[2:]  # below the header and its rule


def names_in(cell):
    return re.findall(r"`([^`]+)`", cell)


def variables_read(top):
    """Each variable name the sources read, with the first file reading it."""
    texts = dict(sources(top))
    constants = text_constants(texts.values())
    read = {}
    for path, text in texts.items():
        names = re.findall(r"\"(QLANE_[A-Z0-9_]+)\"", text)
        for call in re.findall(
                r"\b(?:environmentVariable|variable|environmentValue)\(([^()]*)\)", text):
            for argument in call.split(","):
                argument = argument.strip()
                if argument.startswith('"'):
                    names.append(argument.strip('"'))
                elif argument in constants:
                    names.append(constants[argument])
        for name in names:
            read.setdefault(name, path.name)
    return read


def text_constants(texts):
    """The text constants of the sources: kName[] = "text"."""
    constants = {}
    for text in texts:
        constants.update(re.findall(r"\b(k\w+)\[\]\s*=\s*\"([^\"]+)\"", text))
    return constants


def keys_decoded(top):
    """Each (file kind, key) the sources decode, with the file that lists it."""
    texts = dict(sources(top))
    constants = text_constants(texts.values())
    decoded = {}
    problems = []
    for path, text in texts.items():
        for listName, body in re.findall(r"\b(k\w+Keys)\s*=\s*\{([^}]*)\}", text):
            kind = KEY_LISTS.get(listName)
            if kind is None:
                problems.append(f"{path.name}: {listName} is a list of settings keys this test "
                                f"does not know: add it to KEY_LISTS in {sys.argv[0]}")
                continue
            for item in body.split(","):
                item = item.strip()
                if not item:
                    continue
                key = item.strip('"') if item.startswith('"') else constants.get(item)
                if key is None:
                    problems.append(f"{path.name}: {listName} holds {item}, which this test "
                                    f"cannot read as a text")
                else:
                    decoded[(kind, key)] = f"{listName} in src/{path.name}"
    return decoded, problems


def check_tables(top):
    readme = (top / "README.md").read_text(encoding="utf-8")
    problems = []

    documented = set()
    for row in table(readme, "### Environment variables"):
        documented.update(names_in(row[0]))
    read = variables_read(top)
    for name, file in sorted(read.items()):
        if name not in documented:
            problems.append(
                f'README.md, table "Environment variables": src/{file} reads {name}; add the row '
                f"| `{name}` | its values | its default | what a bad value does |")
    for name in sorted(documented - read.keys()):
        problems.append(f'README.md, table "Environment variables": no source in src/ reads '
                        f"{name}; remove its row or correct the name")

    decoded, listProblems = keys_decoded(top)
    problems += listProblems
    rows = {}
    for row in table(readme, "### Settings keys"):
        for key in names_in(row[0]):
            for kind in re.findall(r"application|module|runner", row[1]):
                rows[(kind, key)] = True
    for (kind, key), where in sorted(decoded.items()):
        if (kind, key) not in rows:
            problems.append(
                f'README.md, table "Settings keys": {where} decodes "{key}" in {kind} files; add '
                f"{kind} to the Files of its row, or the row "
                f"| `{key}` | {kind} | its values | its default | what a bad value does |")
    for kind, key in sorted(rows.keys() - decoded.keys()):
        problems.append(f'README.md, table "Settings keys": "{key}" is listed for {kind} files, '
                        f"which no list of keys in src/ holds; correct or remove it")
    return problems


MARKER = re.compile(r"<!-- runnable(?: file=(\S+))? -->")
ANSI = re.compile(r"\x1b\[[0-9;]*m")
# What changes from one run to the next, on both sides of a comparison.
VOLATILE = [
    (re.compile(r'"(started|finished|host|qlaneVersion)": "[^"]*"'), r'"\1": "…"'),
    (re.compile(r'"durationMs": \d+'), '"durationMs": …'),
    (re.compile(r"^(qlane_\w+_(?:timestamp|duration)_seconds\{.*\}) \S+$", re.M), r"\1 …"),
    (re.compile(r'^qlane_build_info\{version="[^"]*"\}', re.M), 'qlane_build_info{version="…"}'),
]


def runnable_blocks(readme):
    """Each marked block as (line number, file or None, fence body lines)."""
    lines = readme.splitlines()
    blocks = []
    for number, line in enumerate(lines):
        marker = MARKER.fullmatch(line.strip())
        if not marker:
            continue
        if not lines[number + 1].startswith("```"):
            sys.exit(f"README.md:{number + 1}: a runnable marker must stand right above a fence")
        end = lines.index("```", number + 2)
        blocks.append((number + 3, marker.group(1), lines[number + 2:end]))
    return blocks


def commands_of(body):
    """The commands of a console block, each with the output it shows."""
    commands = []
    for line in body:
        if line.startswith("$ "):
            commands.append((line[2:], []))
        elif commands:
            commands[-1][1].append(line)
        else:
            sys.exit(f"a console block starts with output, not a command: {line}")
    return commands


def masked(text):
    for pattern, replacement in VOLATILE:
        text = pattern.sub(replacement, text)
    return text


def tool_folder(top, qlane, scratch):
    folder = scratch / "qlane"
    shutil.copytree(top / "examples" / "config", folder / "config")
    shutil.copytree(top / "packaging" / "runners", folder / "runners")
    shutil.copy2(qlane, folder / "qlane")
    return folder


def stop_daemons(folder):
    """Ends the daemons the examples' start scripts left running."""
    for pidfile in (folder / "config").glob("*/*/*.pid"):
        try:
            os.kill(int(pidfile.read_text().strip()), signal.SIGTERM)
        except (ValueError, ProcessLookupError):
            pass


def difference(where, shown, got):
    return f"README.md:{where}: the README shows\n{shown}\n--- but it gives\n{got}\n"


def check_examples(top, qlane):
    readme = (top / "README.md").read_text(encoding="utf-8")
    problems = []
    with tempfile.TemporaryDirectory() as name:
        scratch = pathlib.Path(name)
        (scratch / "tmp").mkdir()
        folder = tool_folder(top, qlane, scratch)
        environment = dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}")
        for name in ("QLANE_TIMEOUT", "QLANE_CHECK_JOBS", "QLANE_RESULT_FILE",
                     "QLANE_METRICS_FILE", "QLANE_DRY_RUN"):
            environment.pop(name, None)
        local = lambda text: text.replace("/tmp/", f"{scratch}/tmp/")
        try:
            for where, file, body in runnable_blocks(readme):
                shown = "\n".join(body)
                if file:
                    path = pathlib.Path(local(file))
                    got = path.read_text(encoding="utf-8") if path.exists() else "(no file)\n"
                    got = got.replace(str(folder), "/opt/qlane")
                    if masked(got) != masked(shown + "\n"):
                        problems.append(difference(where, shown, got))
                    continue
                for line, output in commands_of(body):
                    run = subprocess.run(["sh", "-c", local(line)], cwd=scratch, env=environment,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    got = ANSI.sub("", run.stdout.decode("utf-8", "replace"))
                    got = got.replace(str(folder), "/opt/qlane")
                    expected = "".join(text + "\n" for text in output)
                    if got != expected:
                        problems.append(difference(where, f"$ {line}\n{expected}", got))
        finally:
            stop_daemons(folder)
    return problems


def main():
    mode, top = sys.argv[1], pathlib.Path(sys.argv[2])
    if mode == "tables":
        problems = check_tables(top)
    elif mode == "examples":
        problems = check_examples(top, pathlib.Path(sys.argv[3]))
    else:
        sys.exit(f"unknown mode {mode}")
    for problem in problems:
        print(problem)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""qlane.exe on a console whose code page is not UTF-8.

Wine gives a program whose standard streams are a pseudo-terminal a console
of its own, with output code page 437. The report must come out there as
its characters, and a script's output as well, whether the script wrote
UTF-8 or bytes in the console's code page.

Run as: console_test.py WINE QLANE_EXE (with WINEPREFIX set).
"""

import os
import pty
import shutil
import sys
import tempfile


def run_on_console(wine, folder, args):
    """Runs qlane.exe in `folder` on a pseudo-terminal; returns what the
    terminal received, without Wine's cursor switches and carriage returns,
    and the exit status."""
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execv(wine, [wine, "qlane.exe"] + args)
    received = b""
    while True:
        try:
            chunk = os.read(terminal, 65536)
        except OSError:  # the terminal closes when the program ends
            break
        if not chunk:
            break
        received += chunk
    _, status = os.waitpid(pid, 0)
    os.close(terminal)
    for noise in (b"\x1b[?25l", b"\x1b[?25h", b"\r"):
        received = received.replace(noise, b"")
    return received, os.waitstatus_to_exitcode(status)


def write_script(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as script:
        script.write(b"@echo off\r\n" + b"".join(line + b"\r\n" for line in lines))


def main():
    wine, qlane = sys.argv[1:3]
    with tempfile.TemporaryDirectory(prefix="qlane-console-") as folder:
        shutil.copy(qlane, os.path.join(folder, "qlane.exe"))
        modules = os.path.join(folder, "config", "app")
        # "caf\x82" is "café" in code page 437; the check mark is UTF-8.
        write_script(os.path.join(modules, "mod", "check.bat"),
                     [b"echo caf\x82 in 437", "echo \u2713 in UTF-8".encode()])
        write_script(os.path.join(modules, "m\u00f6d", "check.bat"),
                     [b"echo failed", b"exit /b 2"])
        received, status = run_on_console(wine, folder, ["app", "check"])

    red, reset = "\x1b[31m", "\x1b[0m"
    expected = ("\u25b8 app\n"
                "\u251c\u2500 \u23f3 mod check\n"
                "\u251c\u2500 \u2713 mod check\n"
                "\u2502    caf\u00e9 in 437\n"
                "\u2502    \u2713 in UTF-8\n"
                "\u2514\u2500 \u23f3 m\u00f6d check\n"
                f"{red}\u2514\u2500 \u2717 m\u00f6d check: exit status 2\n{reset}"
                "     failed\n"
                f"{red}Done: 1 succeeded, 1 failed\n{reset}"
                f"{red}1 of 2 action(s) failed\n{reset}")
    if received != expected.encode() or status != 1:
        print("expected:", expected.encode(), "status 1")
        print("received:", received, "status", status)
        return 1
    print("the report reads as its characters on a code page 437 console")
    return 0


if __name__ == "__main__":
    sys.exit(main())

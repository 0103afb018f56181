"""The module's own functions: the words and variables it hands qlane, what
it returns of each output, the modules it skips and the clean-up of record
folders left behind by dropped connections; then the module as a process
whose connection drops in the middle of a start.

QLANE names the qlane binary for the last part."""

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "plugins", "modules"))
import qlane  # noqa: E402

# No process has this pid: the system's limit is far below it.
GONE_PID = 2147483647


class WordsTest(unittest.TestCase):
    def test_words_come_after_the_end_of_options(self):
        words = qlane.qlane_words({"application": "-x", "action": "run",
                                   "script": "--help", "module": "web"})
        self.assertEqual(words, ["--", "-x", "run", "--help", "web"])

    def test_the_module_alone_decides_plan_record_and_metrics(self):
        play = {"QLANE_DRY_RUN": "1", "QLANE_RESULT_FILE": "/tmp/theirs.json",
                "QLANE_METRICS_FILE": "/tmp/theirs.prom", "QLANE_TIMEOUT": "9s", "PATH": "/bin"}
        cases = [
            (({"timeout": None, "jobs": None, "lock": "wait"}, False, {}),
             {"QLANE_RESULT_FILE": "r", "QLANE_DRY_RUN": "0", "QLANE_LOCK": "wait"}),
            (({"timeout": "5m", "jobs": 4, "lock": "none"}, True, {}),
             {"QLANE_RESULT_FILE": "r", "QLANE_DRY_RUN": "1", "QLANE_TIMEOUT": "5m",
              "QLANE_CHECK_JOBS": "4", "QLANE_LOCK": "none"}),
            # A play's environment neither turns a run into a plan nor adds
            # files; what the module does not set passes through.
            (({"timeout": None, "jobs": None, "lock": "fail"}, False, play),
             {"QLANE_RESULT_FILE": "r", "QLANE_DRY_RUN": "0", "QLANE_TIMEOUT": "9s",
              "PATH": "/bin", "QLANE_LOCK": "fail"}),
            (({"timeout": "0", "jobs": None, "lock": "wait"}, True, play),
             {"QLANE_RESULT_FILE": "r", "QLANE_DRY_RUN": "1", "QLANE_TIMEOUT": "0",
              "PATH": "/bin", "QLANE_LOCK": "wait"}),
        ]
        for (params, dry_run, inherited), expected in cases:
            with self.subTest(params=params, dry_run=dry_run, inherited=inherited):
                self.assertEqual(qlane.qlane_environment(params, "r", dry_run, inherited),
                                 expected)


class LockTest(unittest.TestCase):
    def test_waits_by_default_wherever_qlane_has_a_lock_folder(self):
        cases = [
            (("fail", False, {}), "fail", False),
            ((None, True, {}), "wait", False),
            ((None, False, {"XDG_RUNTIME_DIR": "/run/user/1000"}), "wait", False),
            ((None, False, {"QLANE_LOCK_FOLDER": "/srv/locks"}), "wait", False),
            ((None, False, {"XDG_RUNTIME_DIR": ""}), "none", True),
        ]
        for arguments, mode, warned in cases:
            with self.subTest(arguments=arguments):
                chosen, warning = qlane.lock_mode(*arguments)
                self.assertEqual(chosen, mode)
                self.assertEqual(warning is not None, warned)


def target(output, base64_bytes=None, **fields):
    entry = dict(application="shop", module="web", ok=True, error=None, ran=True,
                 output=output, outputBase64=None)
    if base64_bytes is not None:
        entry["outputBase64"] = base64.b64encode(base64_bytes).decode("ascii")
    entry.update(fields)
    return entry


class OutputTest(unittest.TestCase):
    def test_each_output_comes_back_once_without_colours_and_within_the_limit(self):
        red = "\x1b[31mfailed\x1b[0m"
        cases = [
            ("plain text", target("up\nready"), 100, ("up\nready", None, False)),
            ("no output", target(""), 100, ("", None, False)),
            ("colours", target(red + "\nok \x1b]0;title\x07done"), 100,
             ("failed\nok done", None, False)),
            ("carriage returns as text", target("a\nb", b"a\r\nb\r\n\n"), 100,
             ("a\nb", None, False)),
            ("bytes that are not UTF-8", target("a\ufffd", b"a\xff\n"), 100,
             (None, base64.b64encode(b"a\xff\n").decode(), False)),
            ("the tail kept", target("line 1\nline 2\nline 3"), 14,
             ("line 2\nline 3", None, True)),
            ("cut inside a character", target("\u00e9\u00e9\u00e9"), 4,
             ("\u00e9", None, True)),
            ("colours before the limit", target("\x1b[1m" * 50 + "end"), 4,
             ("end", None, False)),
        ]
        for name, entry, limit, (text, encoded, truncated) in cases:
            with self.subTest(name):
                returned = qlane.returned_output(entry, limit)
                self.assertEqual((returned["output"], returned["outputBase64"],
                                  returned["outputTruncated"]), (text, encoded, truncated))


class PlanTextTest(unittest.TestCase):
    def test_each_module_shows_its_steps_or_why_it_would_fail(self):
        def script(command, limit=0):
            return dict(script=command[-1], command=command, program="/bin/" + command[0],
                        timeLimitSeconds=limit, url="")
        targets = [
            target("", module="web", action="restart", planned=[
                script(["sh", "/srv/web/stop.sh"], 90),
                script(["sh", "/srv/web shop/start.sh", "a\"b"], 3600)]),
            target("", module="api", action="check",
                   planned=[dict(script="", command=[], program="", timeLimitSeconds=0,
                                 url="http://ops:***@127.0.0.1:8080/health")]),
            target("", module="db", action="check", ok=False, error="check script not found",
                   planned=[]),
        ]
        self.assertEqual(qlane.plan_text(targets),
                         "shop/web restart\n"
                         "  /bin/sh /srv/web/stop.sh (time limit 1m30s)\n"
                         "  /bin/sh \"/srv/web shop/start.sh\" \"a\\\"b\" (time limit 1h0m0s)\n"
                         "shop/api check\n"
                         "  GET http://ops:***@127.0.0.1:8080/health\n"
                         "shop/db check\n"
                         "  would fail: check script not found\n")


class SkipMissingTest(unittest.TestCase):
    def test_only_a_missing_script_of_the_action_is_skipped(self):
        cases = [
            ("start", target("", ok=False, ran=False, error="start script not found"), True),
            ("run", target("", ok=False, ran=False, error="run script not found"), True),
            ("check", target("", ok=False, ran=False, error="check script not found"), True),
            ("restart", target("", ok=False, ran=False, error="stop script not found"), True),
            ("fix", target("", ok=False, ran=False, error="stop script not found"), True),
            # The stop script ran and the start script is missing: the
            # module was stopped, which is a failure.
            ("restart", target("", ok=False, ran=True, error="start script not found"), False),
            ("start", target("", ok=False, ran=False, error="stop script not found"), False),
            ("start", target("", ok=False, ran=True, error="exit status 1"), False),
            ("check", target("", ok=True), False),
        ]
        for action, entry, skipped in cases:
            with self.subTest(action=action, error=entry["error"], ran=entry["ran"]):
                self.assertEqual(qlane.returned_target(entry, 100, True, True, action)["skipped"],
                                 skipped)
                self.assertFalse(qlane.returned_target(entry, 100, True, False, action)["skipped"])

class StaleRecordsTest(unittest.TestCase):
    def test_only_folders_of_ended_runs_go(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        elsewhere = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, elsewhere)
        names = {
            "qlane-result-%d-stale" % GONE_PID: False,
            "qlane-result-%d-mine" % os.getpid(): True,
            "qlane-result-stale": True,
            "other-%d-x" % GONE_PID: True,
        }
        for name in names:
            os.mkdir(os.path.join(folder, name))
            with open(os.path.join(folder, name, "result.json"), "w") as record:
                record.write("{}")
        link = "qlane-result-%d-link" % GONE_PID
        os.symlink(elsewhere, os.path.join(folder, link))
        names[link] = True
        self.assertEqual(qlane.collect_earlier_runs(folder, 100, True), [])
        for name, kept in names.items():
            with self.subTest(name=name):
                self.assertEqual(os.path.lexists(os.path.join(folder, name)), kept)
        self.assertTrue(os.path.isdir(elsewhere))


MODULE = os.path.join(os.path.dirname(__file__), "..", "plugins", "modules", "qlane.py")


def wait_for(condition, what):
    """Polls CONDITION; the bound only ends a test whose run went wrong."""
    for _ in range(1200):
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("gave up waiting for " + what)


class DroppedConnectionTest(unittest.TestCase):
    """The module runs in the session of the connection that started it; a
    dropped connection hangs that session up, and a Ctrl-C on the
    controller interrupts its process group."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        self.tmp = os.path.join(self.work, "tmp")
        tool = os.path.join(self.work, "tool")
        web = os.path.join(tool, "config", "shop", "web")
        os.makedirs(web)
        os.makedirs(os.path.join(tool, "runners"))
        os.mkdir(self.tmp)
        shutil.copy(os.environ["QLANE"], os.path.join(tool, "qlane"))
        with open(os.path.join(tool, "runners", "shell.yml"), "w") as runner:
            runner.write("name: Shell Script\nextension: .sh\nrunner: sh %v\n")
        self.begun = os.path.join(self.work, "begun")
        self.finished = os.path.join(self.work, "finished")
        with open(os.path.join(web, "start.sh"), "w") as script:
            script.write('touch "%s"; sleep 2; touch "%s"; echo migrated\n'
                         % (self.begun, self.finished))
        with open(os.path.join(web, "check.sh"), "w") as script:
            script.write("echo up\n")
        self.qlane = os.path.join(tool, "qlane")

    def module(self, action, **popen):
        arguments = os.path.join(self.work, action + ".json")
        with open(arguments, "w") as file:
            json.dump({"ANSIBLE_MODULE_ARGS": {"application": "shop", "action": action,
                                               "executable": self.qlane}}, file)
        return subprocess.Popen([sys.executable, MODULE, arguments], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=self.tmp),
                                **popen)

    def test_the_action_finishes_and_the_next_task_reports_it(self):
        for name, sign in [("hang-up", signal.SIGHUP), ("Ctrl-C", signal.SIGINT)]:
            with self.subTest(name):
                for mark in (self.begun, self.finished):
                    if os.path.exists(mark):
                        os.remove(mark)
                cut = self.module("start", start_new_session=True)
                wait_for(lambda: os.path.exists(self.begun), "the start script")
                os.killpg(cut.pid, sign)
                cut.communicate()
                folders = os.listdir(self.tmp)
                self.assertEqual(len(folders), 1)
                with open(os.path.join(self.tmp, folders[0], "qlane.pid")) as written:
                    pid = int(written.read())
                wait_for(lambda: not qlane.session_running(pid), "qlane to end")
                self.assertTrue(os.path.exists(self.finished))

                stdout, _ = self.module("check").communicate()
                returned = json.loads(stdout)
                self.assertEqual(len(returned["earlier_runs"]), 1)
                earlier = returned["earlier_runs"][0]
                self.assertEqual((earlier["running"], earlier["request"]["action"]),
                                 (False, "start"))
                self.assertEqual(earlier["result"]["exitStatus"], 0)
                self.assertEqual([t["output"] for t in earlier["results"]], ["migrated"])
                self.assertIn("ran to its end with status 0", returned["warnings"][0])
                self.assertEqual(os.listdir(self.tmp), [])


if __name__ == "__main__":
    unittest.main()

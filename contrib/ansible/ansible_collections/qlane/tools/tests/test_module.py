"""The module's own functions: the words and variables it hands qlane, and
the clean-up of record folders left behind by dropped connections."""

import os
import shutil
import sys
import tempfile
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

    def test_variables_are_set_only_when_asked_for(self):
        cases = [
            (({"timeout": None, "jobs": None, "lock": "wait"}, False),
             {"QLANE_RESULT_FILE": "r", "QLANE_LOCK": "wait"}),
            (({"timeout": "5m", "jobs": 4, "lock": "none"}, True),
             {"QLANE_RESULT_FILE": "r", "QLANE_DRY_RUN": "1", "QLANE_TIMEOUT": "5m",
              "QLANE_CHECK_JOBS": "4", "QLANE_LOCK": "none"}),
            (({"timeout": "0", "jobs": None, "lock": "fail"}, False),
             {"QLANE_RESULT_FILE": "r", "QLANE_TIMEOUT": "0", "QLANE_LOCK": "fail"}),
        ]
        for (params, dry_run), expected in cases:
            with self.subTest(params=params, dry_run=dry_run):
                self.assertEqual(qlane.qlane_environment(params, "r", dry_run), expected)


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
        qlane.remove_stale_record_folders(folder)
        for name, kept in names.items():
            with self.subTest(name=name):
                self.assertEqual(os.path.lexists(os.path.join(folder, name)), kept)
        self.assertTrue(os.path.isdir(elsewhere))


if __name__ == "__main__":
    unittest.main()

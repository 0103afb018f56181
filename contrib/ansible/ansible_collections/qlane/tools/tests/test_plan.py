"""The check-mode plan: which modules a request would act on, read from the
output of qlane --list."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "plugins", "modules"))
import qlane  # noqa: E402

LISTING = """Billing
  API Gateway (api)
  worker
Web Shop (shop)
  web
Empty
  (no modules)
"""


def plan(application="everything", module=None):
    params = {"application": application, "module": module, "action": "start"}
    return [(t["applicationFolder"], t["moduleFolder"], t["module"])
            for t in qlane.planned_targets(params, LISTING)]


class PlanTest(unittest.TestCase):
    def test_requests_resolve_as_qlane_resolves_them(self):
        cases = [
            (("everything", None), [("Billing", "api", "API Gateway"),
                                    ("Billing", "worker", "worker"),
                                    ("shop", "web", "web")]),
            (("  SHOP ", None), [("shop", "web", "web")]),
            (("web shop", "WEB"), [("shop", "web", "web")]),
            (("billing", "api"), [("Billing", "api", "API Gateway")]),
            (("billing", "api gateway"), [("Billing", "api", "API Gateway")]),
            (("billing", "nothing"), []),
            (("empty", None), []),
            (("nowhere", None), []),
        ]
        for (application, module), expected in cases:
            with self.subTest(application=application, module=module):
                self.assertEqual(plan(application, module), expected)

    def test_words_come_after_the_end_of_options(self):
        words = qlane.qlane_words({"application": "-x", "action": "run",
                                   "script": "--help", "module": "web"})
        self.assertEqual(words, ["--", "-x", "run", "--help", "web"])


if __name__ == "__main__":
    unittest.main()

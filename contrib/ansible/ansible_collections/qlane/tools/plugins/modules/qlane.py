#!/usr/bin/python
# Runs qlane on the managed host and returns its result record.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: qlane
short_description: Check, start, stop, restart or fix qlane modules, or run their scripts
description:
  - Runs C(qlane) on the managed host with C(QLANE_RESULT_FILE) pointing at a
    temporary file, and returns the result record that qlane writes there
    (see C(docs/result-record.schema.json) in qlane's sources), together with
    qlane's exit status and its two output streams.
  - The task fails when qlane ends with status 1, naming the modules whose
    action failed.
  - For POSIX hosts. Windows hosts run PowerShell modules, not Python ones;
    the collection's README shows the pattern for them.
version_added: "0.1.0"
author:
  - qlane developers
options:
  application:
    description:
      - The application to act on, by its configured name or its folder's name
        (letter case and surrounding blanks ignored), or C(everything) for
        every application.
    type: str
    default: everything
  action:
    description:
      - What to do with each module.
    type: str
    default: check
    choices: [check, start, stop, restart, fix, run]
  module:
    description:
      - The module to act on, by its configured name or its folder's name.
        Every module of the chosen applications when left out.
    type: str
  script:
    description:
      - The script to run from each module's C(run) folder. Required when
        C(action=run), not allowed otherwise.
    type: str
  executable:
    description:
      - The qlane executable, as a path or as a name looked up on the
        managed host's C(PATH). Each qlane installation reads the
        configuration folder beside its own executable.
    type: str
    default: qlane
notes:
  - Check mode runs C(action=check), which only reads. Any other action is
    not run; the task then lists the modules it would act on, found through
    C(qlane --list), and reports C(changed).
  - Script output that is not valid UTF-8 arrives with U+FFFD in C(output)
    and byte for byte in base64 in C(outputBase64).
requirements:
  - qlane on the managed host
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
"""

EXAMPLES = r"""
- name: Check every module of every application
  qlane.tools.qlane:

- name: Restart the web module of the shop
  qlane.tools.qlane:
    application: shop
    action: restart
    module: web

- name: Run the deploy script of each shop module, with qlane from a folder install
  qlane.tools.qlane:
    application: shop
    action: run
    script: deploy
    executable: /opt/qlane/qlane
  register: deployed

- name: Show the output of each module
  ansible.builtin.debug:
    msg: "{{ item.moduleFolder }}: {{ item.output }}"
  loop: "{{ deployed.results }}"
"""

RETURN = r"""
rc:
  description: qlane's exit status, 0 or 1.
  returned: when qlane ran
  type: int
  sample: 1
stdout:
  description: qlane's report, as an operator sees it (colour sequences included).
  returned: when qlane ran
  type: str
stderr:
  description: qlane's error lines, colour sequences included.
  returned: when qlane ran
  type: str
result:
  description:
    - The whole result record, version 1.
    - Null in check mode for an action that was not run.
  returned: always
  type: dict
  contains:
    version:
      description: The record's format version.
      type: int
      sample: 1
    started:
      description: When the run began, UTC, RFC 3339.
      type: str
      sample: "2026-03-01T09:05:07.042Z"
    finished:
      description: When the run ended, UTC, RFC 3339.
      type: str
    exitStatus:
      description: The same as C(rc).
      type: int
    error:
      description: The final error qlane printed, or null.
      type: str
      sample: "1 of 3 action(s) failed"
    request:
      description:
        - The request as parsed (application, action, module, script).
        - Null after a usage error.
      type: dict
    targets:
      description: The same list as C(results).
      type: list
    succeeded:
      description: How many actions succeeded.
      type: int
    failed:
      description: How many actions failed.
      type: int
results:
  description:
    - One entry per module acted on, in run order; the record's C(targets).
    - In check mode, for an action that was not run, the modules it would act on,
      each with C(ran) false.
  returned: always
  type: list
  elements: dict
  contains:
    application:
      description: The application's configured name.
      type: str
      sample: Billing
    module:
      description: The module's configured name.
      type: str
      sample: API Gateway
    applicationFolder:
      description: The application folder's own name.
      type: str
      sample: billing
    moduleFolder:
      description: The module folder's own name.
      type: str
      sample: api
    action:
      description: The action.
      type: str
      sample: check
    ok:
      description: Whether the action succeeded.
      type: bool
    error:
      description: Why it failed, or null.
      type: str
      sample: check script not found
    ran:
      description: Whether a script was launched or an HTTP request made.
      type: bool
    output:
      description: The module's output as the report shows it, without indentation.
      type: str
    outputBase64:
      description: The output byte for byte in base64 when it is not valid UTF-8, or null.
      type: str
    durationMs:
      description: How long the action took, in milliseconds.
      type: int
changed:
  description: False for C(check); otherwise true when any module's script was launched.
  returned: always
  type: bool
msg:
  description: On failure, the modules that failed and why, or qlane's own error.
  returned: failure
  type: str
  sample: "qlane failed on Billing/worker: check script not found"
"""

import json
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule


def qlane_words(params):
    """The positional words for qlane, after "--" so that no name is taken
    for an option."""
    words = ["--", params["application"], params["action"]]
    if params["action"] == "run":
        words.append(params["script"])
    if params["module"]:
        words.append(params["module"])
    return words


def find_executable(module, executable):
    if os.sep in executable:
        return executable
    return module.get_bin_path(executable, required=True)


def same_name(given, name):
    return given.strip().casefold() == name.strip().casefold()


def split_display_name(display):
    """qlane --list shows "Name (folder)", or the name alone when it is the
    folder's own name."""
    if display.endswith(")") and " (" in display:
        name, folder = display[:-1].rsplit(" (", 1)
        return name, folder
    return display, display


def listed_applications(text):
    """The applications of qlane --list, each with its modules."""
    applications = []
    for line in text.splitlines():
        if not line.startswith("  "):
            name, folder = split_display_name(line)
            applications.append({"name": name, "folder": folder, "modules": []})
        elif applications and line != "  (no modules)":
            applications[-1]["modules"].append(split_display_name(line[2:]))
    return applications


def planned_targets(params, text):
    """The modules a request would act on, as qlane resolves them: the first
    application (and module) whose name or folder matches, or all of them."""
    applications = listed_applications(text)
    if not same_name(params["application"], "everything"):
        applications = [a for a in applications
                        if same_name(params["application"], a["name"])
                        or same_name(params["application"], a["folder"])][:1]
    targets = []
    for application in applications:
        modules = application["modules"]
        if params["module"]:
            modules = [m for m in modules
                       if same_name(params["module"], m[0])
                       or same_name(params["module"], m[1])][:1]
        for name, folder in modules:
            targets.append({
                "application": application["name"],
                "module": name,
                "applicationFolder": application["folder"],
                "moduleFolder": folder,
                "action": params["action"],
                "ran": False,
            })
    return targets


def plan_only(module, executable):
    """Check mode for an action that changes things: say what would run."""
    rc, stdout, stderr = module.run_command([executable, "--list"],
                                            errors="surrogate_then_replace")
    if rc != 0:
        module.fail_json(msg="qlane --list failed: " + stderr.strip(), rc=rc,
                         stdout=stdout, stderr=stderr, result=None, results=[])
    targets = planned_targets(module.params, stdout)
    if not targets:
        module.fail_json(msg="no modules matched", rc=rc, stdout=stdout,
                         stderr=stderr, result=None, results=[])
    module.exit_json(changed=True, rc=rc, stdout=stdout, stderr=stderr,
                     result=None, results=targets,
                     msg="would %s %d module(s)" % (module.params["action"], len(targets)))


def run_with_record(module, executable):
    """Runs qlane with the record in a folder of its own, so that a record
    left by an earlier run can never be taken for this one's."""
    folder = tempfile.mkdtemp(prefix="qlane-result-")
    try:
        path = os.path.join(folder, "result.json")
        rc, stdout, stderr = module.run_command(
            [executable] + qlane_words(module.params),
            environ_update={"QLANE_RESULT_FILE": path},
            errors="surrogate_then_replace")
        record = None
        if os.path.exists(path):
            with open(path, "rb") as file:
                record = json.loads(file.read().decode("utf-8"))
        return rc, stdout, stderr, record
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def failure_message(record, stderr):
    failed = [t for t in record["targets"] if not t["ok"]]
    if failed:
        return "qlane failed on " + "; ".join(
            "%s/%s: %s" % (t["application"], t["module"], t["error"]) for t in failed)
    return record["error"] or stderr.strip()


def main():
    module = AnsibleModule(
        argument_spec=dict(
            application=dict(type="str", default="everything"),
            action=dict(type="str", default="check",
                        choices=["check", "start", "stop", "restart", "fix", "run"]),
            module=dict(type="str"),
            script=dict(type="str"),
            executable=dict(type="str", default="qlane"),
        ),
        required_if=[("action", "run", ["script"])],
        supports_check_mode=True,
    )
    params = module.params
    if params["script"] is not None and params["action"] != "run":
        module.fail_json(msg="script is only allowed with action=run")
    executable = find_executable(module, params["executable"])
    if module.check_mode and params["action"] != "check":
        plan_only(module, executable)

    rc, stdout, stderr, record = run_with_record(module, executable)
    if record is None:
        module.fail_json(msg="qlane wrote no result record: " + stderr.strip(), rc=rc,
                         stdout=stdout, stderr=stderr, result=None, results=[])
    targets = record["targets"]
    changed = params["action"] != "check" and any(t["ran"] for t in targets)
    outcome = dict(changed=changed, rc=rc, stdout=stdout, stderr=stderr,
                   result=record, results=targets)
    if rc != 0:
        module.fail_json(msg=failure_message(record, stderr), **outcome)
    module.exit_json(**outcome)


if __name__ == "__main__":
    main()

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
    qlane's exit status and its error lines.
  - The task fails when qlane ends with status 1, naming the modules whose
    action failed. A failing run fails the task like any other module, so a
    C(register) with a C(loop) over hosts' results needs C(ignore_errors)
    (or C(failed_when)) on the qlane task to reach the next task; see the
    examples.
  - The task also fails when qlane cannot be run (not found, not executable,
    ended by a signal), and when the host's tree holds no application, unless
    O(allow_empty) is set.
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
  allow_empty:
    description:
      - Accept a host whose tree holds no application (qlane then does
        nothing and ends with status 0). By default such a host fails the
        task, since it usually means a wrong O(executable) or a tree not
        deployed.
    type: bool
    default: false
  timeout:
    description:
      - The time limit of each script of the modules that set none, neither
        in their own C(config.yml) nor in their application's, in whole numbers
        with C(h), C(m) or C(s) (C(90s), C(5m), C(1h30m)), a bare number of
        seconds, or C(0) for no limit. Passed to qlane as C(QLANE_TIMEOUT).
        A value qlane cannot read fails those modules with
        C(bad timeout "VALUE") without running their scripts.
      - Unlike the task's own C(timeout) keyword, which leaves the remote
        run going, qlane ends a script that passes its limit together with
        everything it started.
    type: str
  jobs:
    description:
      - The most checks qlane runs at once (1 to 1024), passed as
        C(QLANE_CHECK_JOBS). Only C(action=check) runs in parallel; the
        other actions run one module after another whatever this says, since
        their order may matter. Left out, checks run one at a time.
    type: int
  lock:
    description:
      - The lock qlane takes on each module for start, stop, restart, fix and
        run, passed as C(QLANE_LOCK), so that the play, a timer and an
        operator never change one module at the same moment. C(wait) waits
        for a module that another qlane run holds; C(fail) fails that
        module at once (C(locked by pid N)); C(none) takes no lock. Checks
        and check mode take none.
      - Left out, C(wait) where qlane has a lock folder (qlane runs as root,
        or the session has C(XDG_RUNTIME_DIR), or C(QLANE_LOCK_FOLDER) is
        set), and otherwise C(none) with a warning.
    type: str
    choices: [wait, fail, none]
  return_output:
    description:
      - Return each module's output (C(output) and C(outputBase64) of each of
        O(results)). Set it to false when outputs may hold secrets, and they are
        then null. Ansible shows a failed task's whole return value without
        C(-v), and writes it to C(ANSIBLE_LOG_PATH); C(no_log=true) on the
        task hides everything, the failure message included.
    type: bool
    default: true
notes:
  - Check mode runs C(action=check) for real, and the check scripts it runs
    may do anything their authors wrote. Any other action is planned by
    qlane itself (C(QLANE_DRY_RUN=1)) and not run; names are resolved exactly
    as a run resolves them, and each module gets the scripts and command
    lines it would run in C(planned), or the error it would end with before
    launching anything (a missing script, a time limit that cannot be read,
    a runner program not found). The task fails where the run would fail
    before launching, and reports C(changed) when a script would be launched.
  - Each module's output comes back once, in O(results). qlane's report
    (stdout) repeats the outputs and is returned only when qlane wrote no
    record. Use C(no_log=true) on tasks whose outputs or errors may hold
    secrets, or O(return_output=false) to keep the rest visible.
  - Script output that is not valid UTF-8 arrives with U+FFFD in C(output);
    whenever C(output) is not the captured bytes exactly, they come byte for
    byte in base64 in C(outputBase64).
  - qlane runs from the folder C(/), so that a run as root (C(become=true))
    never starts from a folder another user may write, which qlane refuses.
    Scripts must not rely on their current folder.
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

- name: Restart the web module of the shop, each script within five minutes
  qlane.tools.qlane:
    application: shop
    action: restart
    module: web
    timeout: 5m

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

# A failing run fails the task: to report on every application, keep going
# with ignore_errors and look at each result afterwards.
- name: Check each application
  qlane.tools.qlane:
    application: "{{ item }}"
  loop: [shop, billing]
  register: checks
  ignore_errors: true

- name: Fail with the applications that failed
  ansible.builtin.fail:
    msg: "{{ checks.results | selectattr('failed') | map(attribute='msg') | list }}"
  when: checks.results | selectattr('failed') | list | length > 0

- name: Check a module whose output may hold secrets
  qlane.tools.qlane:
    application: billing
    jobs: 4
  no_log: true
"""

RETURN = r"""
rc:
  description:
    - qlane's exit status, 0 or 1.
    - 1 as well when qlane could not be run or ended otherwise (a signal, an
      unexpected status); C(msg) then says why, and C(result) and C(results)
      are empty.
  returned: always
  type: int
  sample: 1
stdout:
  description: qlane's report (colour sequences included), only when qlane wrote no record.
  returned: when qlane ran and wrote no record
  type: str
stderr:
  description: qlane's error lines, colour sequences included.
  returned: always
  type: str
result:
  description:
    - The result record, version 1, without its C(targets), which are
      O(results). Empty when qlane could not be run.
    - In check mode, for an action other than C(check), the plan (C(dryRun) true).
  returned: always
  type: dict
  contains:
    version:
      description: The record's format version.
      type: int
      sample: 1
    qlaneVersion:
      description: The version of qlane that wrote the record.
      type: str
      sample: "0.1.0"
    host:
      description: The managed host's name, as its system gives it.
      type: str
      sample: web1
    dryRun:
      description: True for a plan (check mode), false for a run.
      type: bool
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
    ignoredSettings:
      description: In a plan, the settings files that could not be used and so were ignored; null otherwise.
      type: list
      elements: str
    unknownSettings:
      description:
        - In a plan, the keys of runner files and usable settings files that qlane does not read
          (a misspelt C(timout)), each with its C(file) and C(key); null otherwise.
      type: list
      elements: dict
    succeeded:
      description: How many actions succeeded.
      type: int
    failed:
      description: How many actions failed.
      type: int
results:
  description:
    - One entry per module acted on, in run order; the record's C(targets).
      Empty when qlane could not be run.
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
      description: Whether the action succeeded (in a plan, whether it would get as far as launching).
      type: bool
    error:
      description: Why it failed, or null.
      type: str
      sample: check script not found
    ran:
      description: Whether a script's process was created or an HTTP request sent; false in a plan.
      type: bool
    changed:
      description:
        - Whether the action may have changed the module; false for C(check), in a plan,
          and when each script it ran ended with the module's C(unchanged-exit-status)
          (qlane's way for a script to say there was nothing to do).
      type: bool
    planned:
      description:
        - In a plan, the steps the action would take, each a script (C(script),
          C(program), C(command), C(timeLimitSeconds)) or a request (C(url)).
        - Null in a run.
      type: list
      elements: dict
    output:
      description: The module's output as the report shows it, without indentation; null with O(return_output=false).
      type: str
    outputBase64:
      description:
        - The captured bytes in base64 whenever C(output) does not give them back
          exactly (bytes that are not UTF-8, carriage returns, blank lines at the
          end), or null.
      type: str
    durationMs:
      description: How long the action took, in milliseconds.
      type: int
changed:
  description:
    - True when any module changed (see C(changed) of O(results)); false for C(check),
      and when every script ended with its module's C(unchanged-exit-status), so that a
      second run of an idempotent play reports C(ok).
    - In check mode, true when any module's script would be launched.
  returned: always
  type: bool
msg:
  description: On failure, the modules that failed and why, or why qlane could not run.
  returned: failure, and in check mode
  type: str
  sample: "qlane failed on Billing/worker: check script not found"
"""

import errno
import json
import os
import re
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule

# The folders that hold a run's record: the prefix, then the pid of the
# module that made it, so that a later run can tell a folder left behind by
# a dropped connection from one still in use.
RECORD_FOLDER_PREFIX = "qlane-result-"
RECORD_FOLDER = re.compile(r"^qlane-result-([0-9]+)-[A-Za-z0-9_]+$")


def qlane_words(params):
    """The positional words for qlane, after "--" so that no name is taken
    for an option."""
    words = ["--", params["application"], params["action"]]
    if params["action"] == "run":
        words.append(params["script"])
    if params["module"]:
        words.append(params["module"])
    return words


def lock_mode(requested, as_root, environment):
    """The lock qlane takes, and a warning when the default had to give way:
    the one asked for, or "wait" wherever qlane has a lock folder, since a
    fleet tool should not race itself."""
    if requested is not None:
        return requested, None
    if as_root or environment.get("XDG_RUNTIME_DIR") or environment.get("QLANE_LOCK_FOLDER"):
        return "wait", None
    return "none", ("no module lock taken: qlane runs as a user without XDG_RUNTIME_DIR; "
                    "set lock, or QLANE_LOCK_FOLDER in the task's environment")


def qlane_environment(params, record_path, dry_run):
    """The variables qlane reads: the record's path, the plan, the time
    limit, the parallel checks and the lock."""
    environment = {"QLANE_RESULT_FILE": record_path, "QLANE_LOCK": params["lock"]}
    if dry_run:
        environment["QLANE_DRY_RUN"] = "1"
    if params["timeout"] is not None:
        environment["QLANE_TIMEOUT"] = params["timeout"]
    if params["jobs"] is not None:
        environment["QLANE_CHECK_JOBS"] = str(params["jobs"])
    return environment


def process_running(pid):
    try:
        os.kill(pid, 0)
    except OSError as error:
        return error.errno != errno.ESRCH
    return True


def remove_stale_record_folders(folder):
    """Removes the record folders of earlier runs whose module is gone (a
    dropped connection ends a module before it can clean up): only folders
    of this user, never through a link, and never one whose pid still runs."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        match = RECORD_FOLDER.match(name)
        if not match or process_running(int(match.group(1))):
            continue
        path = os.path.join(folder, name)
        try:
            status = os.lstat(path)
        except OSError:
            continue
        if os.path.isdir(path) and not os.path.islink(path) and status.st_uid == os.getuid():
            shutil.rmtree(path, ignore_errors=True)


def fail_without_run(module, message):
    """qlane was not run, or could not be: the documented rc, nothing read."""
    module.fail_json(msg=message, rc=1, stdout="", stderr="", result={}, results=[],
                     changed=False)


def find_executable(module, executable):
    if os.sep in executable:
        return executable
    found = module.get_bin_path(executable)
    if found is None:
        fail_without_run(module, "qlane not found: no %s on the managed host's PATH" % executable)
    return found


def run_with_record(module, executable, dry_run):
    """Runs qlane with the record in a folder of its own, so that a record
    left by an earlier run can never be taken for this one's."""
    temporary = tempfile.gettempdir()
    remove_stale_record_folders(temporary)
    folder = tempfile.mkdtemp(prefix="%s%d-" % (RECORD_FOLDER_PREFIX, os.getpid()),
                              dir=temporary)
    try:
        path = os.path.join(folder, "result.json")
        try:
            rc, stdout, stderr = module.run_command(
                [executable] + qlane_words(module.params),
                environ_update=qlane_environment(module.params, path, dry_run),
                cwd="/", errors="surrogate_then_replace", handle_exceptions=False)
        except OSError as error:
            fail_without_run(module, "qlane could not be run: %s: %s"
                             % (executable, os.strerror(error.errno) if error.errno else error))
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
        verb = "would fail" if record.get("dryRun") else "failed"
        return "qlane %s on " % verb + "; ".join(
            "%s/%s: %s" % (t["application"], t["module"], t["error"]) for t in failed)
    return record["error"] or stderr.strip()


def without_outputs(targets):
    """The targets with their outputs left out."""
    return [dict(t, output=None, outputBase64=None) for t in targets]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            application=dict(type="str", default="everything"),
            action=dict(type="str", default="check",
                        choices=["check", "start", "stop", "restart", "fix", "run"]),
            module=dict(type="str"),
            script=dict(type="str"),
            executable=dict(type="str", default="qlane"),
            allow_empty=dict(type="bool", default=False),
            timeout=dict(type="str"),
            jobs=dict(type="int"),
            lock=dict(type="str", choices=["wait", "fail", "none"]),
            return_output=dict(type="bool", default=True),
        ),
        required_if=[("action", "run", ["script"])],
        supports_check_mode=True,
    )
    params = module.params
    if params["script"] is not None and params["action"] != "run":
        fail_without_run(module, "script is only allowed with action=run")
    executable = find_executable(module, params["executable"])
    dry_run = module.check_mode and params["action"] != "check"
    params["lock"], warning = lock_mode(params["lock"], os.geteuid() == 0, os.environ)
    if warning and params["action"] != "check" and not dry_run:
        module.warn(warning)

    rc, stdout, stderr, record = run_with_record(module, executable, dry_run)
    if record is None or rc not in (0, 1):
        ended = "status %d" % rc if rc >= 0 else "signal %d" % -rc
        if record is None:
            ended += " and wrote no result record"
        # Without a record the report is all there is to read; it holds the
        # outputs too.
        shown = stdout if params["return_output"] else ""
        module.fail_json(msg="qlane ended with %s: %s" % (ended, stderr.strip()), rc=1,
                         stdout=shown, stderr=stderr, result={}, results=[], changed=False)
    targets = record.pop("targets")
    if not params["return_output"]:
        targets = without_outputs(targets)
    if dry_run:
        changed = any(t["planned"] for t in targets)
    else:
        # A script that said "nothing to do" by its module's
        # unchanged-exit-status changed nothing, and a check never does.
        changed = any(t["changed"] for t in targets)
    # Each output comes back once, in results: the report on stdout and the
    # record's own targets would repeat every one.
    outcome = dict(changed=changed, rc=rc, stderr=stderr, result=record, results=targets)
    if rc != 0:
        module.fail_json(msg=failure_message(dict(record, targets=targets), stderr), **outcome)
    if not targets and not params["allow_empty"]:
        module.fail_json(msg="qlane found no application on this host; "
                         "set allow_empty to accept an empty tree", **outcome)
    if dry_run:
        outcome["msg"] = "would %s %d module(s)" % (params["action"], len(targets))
    module.exit_json(**outcome)


if __name__ == "__main__":
    main()

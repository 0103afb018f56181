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
      - Return each module's output (C(output) or C(outputBase64) of each of
        O(results)). Set it to false when outputs may hold secrets, and they are
        then null. Ansible shows a failed task's whole return value without
        C(-v), and writes it to C(ANSIBLE_LOG_PATH); C(no_log=true) on the
        task hides everything, the failure message included.
    type: bool
    default: true
  output_limit:
    description:
      - The most bytes of each module's output that come back. A longer
        output comes back as its last O(output_limit) bytes (the end of an
        output usually tells why it failed), with C(outputTruncated) true.
    type: int
    default: 1048576
  skip_missing:
    description:
      - Report a module that has no script for the action (for C(restart)
        and C(fix), nor a stop script to fall back on) as skipped, with
        C(skipped) true in its entry of O(results), instead of failing the
        task. qlane itself still counts it as failed, so C(rc) and
        C(result.failed) are unchanged.
    type: bool
    default: false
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
  - Each output comes back once, either as text in C(output) (as qlane's
    report shows it, without carriage returns at line ends or line breaks
    at the end) or, when it is not valid UTF-8, as its bytes in base64 in
    C(outputBase64). Terminal control sequences (colours) are left out of
    everything the module returns.
  - qlane runs in a session of its own, with its output going to files on
    the managed host. A dropped connection or a Ctrl-C on the controller
    ends the task, not the action; qlane finishes it and leaves its record,
    and the next task of this module on that host returns it in
    C(earlier_runs) with a warning. For actions that take longer than a
    connection can be trusted to stay up, use the task keywords C(async)
    and C(poll).
  - The module alone decides whether qlane plans or runs, and where it
    writes. C(QLANE_DRY_RUN), C(QLANE_RESULT_FILE) and C(QLANE_METRICS_FILE)
    from a play's C(environment) are not passed on.
  - qlane runs from the folder C(/), so that a run as root (C(become=true))
    never starts from a folder another user may write, which qlane refuses.
    Scripts must not rely on their current folder.
requirements:
  - qlane on the managed host
attributes:
  check_mode:
    support: full
  diff_mode:
    support: partial
    details: In check mode the diff is the plan, each module with the steps it would take.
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
  description: qlane's report without colours, only when qlane wrote no record (at most O(output_limit) bytes, its end).
  returned: when qlane ran and wrote no record
  type: str
stderr:
  description: qlane's error lines, without colours.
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
      description:
        - The module's output as the report shows it, without indentation and
          colours, when it is valid UTF-8; otherwise null.
        - Null with O(return_output=false).
      type: str
    outputBase64:
      description:
        - The output's bytes (without colours) in base64 when they are not
          valid UTF-8, otherwise null.
      type: str
    outputTruncated:
      description: True when only the last O(output_limit) bytes of the output came back.
      type: bool
    skipped:
      description: True when O(skip_missing) is set and the module has no script for the action.
      type: bool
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
earlier_runs:
  description:
    - The runs of this module on the host whose connection was dropped
      before they ended, reported once, oldest folder name first. Each holds
      the C(request) (application, action, module, script), qlane's C(pid),
      and C(running); once qlane has ended, also its C(result), C(results)
      and C(stderr) as this task returns its own. One still running is
      reported again by the next task.
  returned: always
  type: list
  elements: dict
msg:
  description: On failure, the modules that failed and why, or why qlane could not run.
  returned: failure, and in check mode
  type: str
  sample: "qlane failed on Billing/worker: check script not found"
"""

import base64
import errno
import json
import os
import re
import shutil
import subprocess
import tempfile

from ansible.module_utils.basic import AnsibleModule

# The folders that hold a run's record: the prefix, then the pid of the
# module that made it, so that a later run can tell a folder left behind by
# a dropped connection from one still in use.
RECORD_FOLDER_PREFIX = "qlane-result-"
RECORD_FOLDER = re.compile(r"^qlane-result-([0-9]+)-[A-Za-z0-9_]+$")

# What a run's folder holds besides the record: the request, written before
# qlane starts, qlane's pid once it has, and its two streams.
REQUEST_FILE = "request.json"
PID_FILE = "qlane.pid"
RECORD_FILE = "result.json"
STDOUT_FILE = "stdout"
STDERR_FILE = "stderr"

# Terminal control sequences: CSI (colours among them), OSC up to its
# terminator, and the other two-byte escapes.
CONTROL_SEQUENCE = re.compile(
    rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[@-Z\\-_]")

# The variables qlane reads for a run that the module decides alone: a
# play's environment must not turn a restart into a plan, nor have qlane
# write files the module did not ask for.
CHOSEN_BY_MODULE = ("QLANE_DRY_RUN", "QLANE_RESULT_FILE", "QLANE_METRICS_FILE")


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


def qlane_environment(params, record_path, dry_run, inherited):
    """The environment qlane runs with: the inherited one, without the
    variables the module chooses alone, then the record's path, the plan or
    run, the time limit, the parallel checks and the lock."""
    environment = dict((name, value) for name, value in inherited.items()
                       if name not in CHOSEN_BY_MODULE)
    environment["QLANE_RESULT_FILE"] = record_path
    environment["QLANE_LOCK"] = params["lock"]
    environment["QLANE_DRY_RUN"] = "1" if dry_run else "0"
    if params["timeout"] is not None:
        environment["QLANE_TIMEOUT"] = params["timeout"]
    if params["jobs"] is not None:
        environment["QLANE_CHECK_JOBS"] = str(params["jobs"])
    return environment


def without_control_sequences(data):
    """The bytes without terminal control sequences (colours)."""
    return CONTROL_SEQUENCE.sub(b"", data)


def plain_text(text):
    """A text qlane printed, without its colours."""
    return without_control_sequences(text.encode("utf-8", "surrogateescape")).decode(
        "utf-8", "replace")


def captured_bytes(target):
    """The bytes a module's action wrote, as the record gives them back."""
    if target.get("outputBase64"):
        return base64.b64decode(target["outputBase64"])
    if target.get("output"):
        return target["output"].encode("utf-8") + b"\n"
    return b""


def kept_tail(data, limit):
    """The last LIMIT bytes of DATA, starting at a character, and whether
    anything was cut."""
    if len(data) <= limit:
        return data, False
    tail = data[len(data) - limit:]
    start = 0
    while start < min(3, len(tail)) and 0x80 <= tail[start] <= 0xBF:
        start += 1
    return tail[start:], True


def report_text(text):
    """A text as qlane's report shows an output: no carriage return at a
    line end, no line break at the end."""
    return re.sub(r"\r+(?=\n|$)", "", text).rstrip("\n")


def returned_output(target, limit):
    """A module's output as the task returns it, once: the text when it is
    UTF-8, otherwise the bytes in base64; colours left out, and only the
    last LIMIT bytes when it is longer."""
    data, truncated = kept_tail(without_control_sequences(captured_bytes(target)), limit)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        return dict(output=None, outputBase64=base64.b64encode(data).decode("ascii"),
                    outputTruncated=truncated)
    return dict(output=report_text(text), outputBase64=None, outputTruncated=truncated)


def process_running(pid):
    try:
        os.kill(pid, 0)
    except OSError as error:
        return error.errno != errno.ESRCH
    return True


def session_running(pid):
    """Whether qlane, started as the leader of a session of its own, still
    runs; a reused pid leads no session of its number."""
    try:
        return os.getsid(pid) == pid
    except OSError:
        return False


def read_file(path):
    try:
        with open(path, "rb") as file:
            return file.read()
    except OSError:
        return None


def read_json(path):
    data = read_file(path)
    if data is None:
        return None
    try:
        return json.loads(data.decode("utf-8"))
    except ValueError:
        return None


def earlier_run(path, limit, return_output):
    """What became of a run whose module went away with its connection:
    None when it never started qlane, otherwise its request and, once qlane
    has ended, its record."""
    request = read_json(os.path.join(path, REQUEST_FILE))
    pid = read_file(os.path.join(path, PID_FILE))
    if request is None or not pid:
        return None
    pid = int(pid)
    if session_running(pid):
        return dict(request=request, pid=pid, running=True)
    run = dict(request=request, pid=pid, running=False)
    record = read_json(os.path.join(path, RECORD_FILE))
    run["stderr"] = plain_text((read_file(os.path.join(path, STDERR_FILE)) or b"").decode(
        "utf-8", "replace"))
    if record is None:
        run.update(result={}, results=[])
    else:
        targets = record.pop("targets", [])
        run.update(result=record,
                   results=[returned_target(t, limit, return_output) for t in targets])
    return run


def collect_earlier_runs(folder, limit, return_output):
    """Reports the runs of earlier modules that went away (a dropped
    connection ends a module, not the qlane it started) and removes their
    folders once their qlane has ended: only folders of this user, never
    through a link, and never one whose module still runs."""
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return []
    runs = []
    for name in names:
        match = RECORD_FOLDER.match(name)
        if not match or process_running(int(match.group(1))):
            continue
        path = os.path.join(folder, name)
        try:
            status = os.lstat(path)
        except OSError:
            continue
        if not os.path.isdir(path) or os.path.islink(path) or status.st_uid != os.getuid():
            continue
        run = earlier_run(path, limit, return_output)
        if run is not None:
            runs.append(run)
        if run is None or not run["running"]:
            shutil.rmtree(path, ignore_errors=True)
    return runs


def fail_without_run(module, message, **extra):
    """qlane was not run, or could not be: the documented rc, nothing read."""
    module.fail_json(msg=message, rc=1, stdout="", stderr="", result={}, results=[],
                     changed=False, **extra)


def find_executable(module, executable):
    if os.sep in executable:
        return executable
    found = module.get_bin_path(executable)
    if found is None:
        fail_without_run(module, "qlane not found: no %s on the managed host's PATH" % executable)
    return found


def write_file(path, data):
    with open(path, "wb") as file:
        file.write(data)


def start_qlane(executable, params, folder, dry_run):
    """Starts qlane in a session of its own, with its streams in files of
    the run's folder: a dropped connection or the controller's Ctrl-C hangs
    up or interrupts this module's session and process group, and must not
    end an action halfway; qlane then finishes and leaves its record here."""
    write_file(os.path.join(folder, REQUEST_FILE), json.dumps(
        dict((k, params[k]) for k in ("application", "action", "module", "script"))).encode())
    with open(os.path.join(folder, STDOUT_FILE), "wb") as stdout, \
            open(os.path.join(folder, STDERR_FILE), "wb") as stderr:
        process = subprocess.Popen(
            [executable] + qlane_words(params), stdin=subprocess.DEVNULL, stdout=stdout,
            stderr=stderr, cwd="/", start_new_session=True, close_fds=True,
            env=qlane_environment(params, os.path.join(folder, RECORD_FILE), dry_run,
                                  os.environ))
    write_file(os.path.join(folder, PID_FILE), str(process.pid).encode())
    return process


def run_with_record(module, executable, dry_run, limit):
    """Runs qlane with the record in a folder of its own, so that a record
    left by an earlier run can never be taken for this one's. The folder is
    removed only once qlane has ended and its files are read."""
    params = module.params
    temporary = tempfile.gettempdir()
    earlier = collect_earlier_runs(temporary, limit, params["return_output"])
    folder = tempfile.mkdtemp(prefix="%s%d-" % (RECORD_FOLDER_PREFIX, os.getpid()),
                              dir=temporary)
    try:
        process = start_qlane(executable, params, folder, dry_run)
    except OSError as error:
        shutil.rmtree(folder, ignore_errors=True)
        fail_without_run(module, "qlane could not be run: %s: %s"
                         % (executable, os.strerror(error.errno) if error.errno else error),
                         earlier_runs=earlier)
    rc = process.wait()
    stdout = read_file(os.path.join(folder, STDOUT_FILE)) or b""
    stderr = read_file(os.path.join(folder, STDERR_FILE)) or b""
    record = read_json(os.path.join(folder, RECORD_FILE))
    shutil.rmtree(folder, ignore_errors=True)
    return rc, stdout, plain_text(stderr.decode("utf-8", "replace")), record, earlier


def skipped_for_a_missing_script(target, action):
    """Whether the module lacks the script the action needs, and nothing ran:
    the direct action's own script, or for restart and fix, the stop script
    their fallback begins with."""
    missing = ["%s script not found" % action]
    if action in ("restart", "fix"):
        missing.append("stop script not found")
    return not target["ok"] and not target["ran"] and target["error"] in missing


def returned_target(target, limit, return_output, skip_missing=False, action=None):
    """A record's target as the task returns it."""
    returned = dict(target)
    if target.get("error") is not None:
        returned["error"] = plain_text(target["error"])
    if return_output:
        returned.update(returned_output(target, limit))
    else:
        returned.update(output=None, outputBase64=None, outputTruncated=False)
    returned["skipped"] = skip_missing and skipped_for_a_missing_script(target, action)
    return returned


def failure_message(record, targets, stderr):
    failed = [t for t in targets if not t["ok"] and not t["skipped"]]
    if failed:
        verb = "would fail" if record.get("dryRun") else "failed"
        return "qlane %s on " % verb + "; ".join(
            "%s/%s: %s" % (t["application"], t["module"], t["error"]) for t in failed)
    return plain_text(record["error"] or "") or stderr.strip()


# A command's field as the plan shows it: as it is when it holds nothing a
# reader could misread, otherwise quoted.
PLAIN_FIELD = re.compile(r"^[A-Za-z0-9_@%+=:,./-]+$")


def shown_field(field):
    return field if PLAIN_FIELD.match(field) else json.dumps(field, ensure_ascii=False)


def shown_time_limit(seconds):
    """A limit as qlane writes it: hours, minutes and seconds from the
    largest unit used."""
    hours, rest = divmod(seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    if hours:
        return "%dh%dm%ds" % (hours, minutes, seconds)
    if minutes:
        return "%dm%ds" % (minutes, seconds)
    return "%ds" % seconds


def plan_text(targets):
    """The plan as Ansible's diff shows it: each module, then one line per
    step it would take, or why it would fail."""
    lines = []
    for target in targets:
        lines.append("%s/%s %s" % (target["application"], target["module"], target["action"]))
        for step in target["planned"] or []:
            if step.get("url"):
                lines.append("  GET " + step["url"])
                continue
            command = [step["program"] or step["command"][0]] + step["command"][1:]
            line = "  " + " ".join(shown_field(field) for field in command)
            if step["timeLimitSeconds"]:
                line += " (time limit %s)" % shown_time_limit(step["timeLimitSeconds"])
            lines.append(line)
        if not target["ok"]:
            lines.append("  would fail: " + target["error"])
    return "".join(line + "\n" for line in lines)


def warn_of_earlier_runs(module, runs):
    for run in runs:
        request = run["request"]
        what = "%s of %s" % (request["action"], request["application"])
        if run["running"]:
            module.warn("an earlier qlane %s on this host, whose connection was dropped, "
                        "is still running (pid %d)" % (what, run["pid"]))
        else:
            status = run["result"].get("exitStatus")
            module.warn("an earlier qlane %s on this host, whose connection was dropped, "
                        "ran to its end with status %s; see earlier_runs"
                        % (what, "unknown" if status is None else status))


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
            output_limit=dict(type="int", default=1048576),
            skip_missing=dict(type="bool", default=False),
        ),
        required_if=[("action", "run", ["script"])],
        supports_check_mode=True,
    )
    params = module.params
    if params["script"] is not None and params["action"] != "run":
        fail_without_run(module, "script is only allowed with action=run")
    if params["output_limit"] < 1:
        fail_without_run(module, "output_limit must be 1 or more bytes")
    limit = params["output_limit"]
    executable = find_executable(module, params["executable"])
    dry_run = module.check_mode and params["action"] != "check"
    params["lock"], warning = lock_mode(params["lock"], os.geteuid() == 0, os.environ)
    if warning and params["action"] != "check" and not dry_run:
        module.warn(warning)

    rc, stdout, stderr, record, earlier = run_with_record(module, executable, dry_run, limit)
    warn_of_earlier_runs(module, earlier)
    if record is None or rc not in (0, 1):
        ended = "status %d" % rc if rc >= 0 else "signal %d" % -rc
        if record is None:
            ended += " and wrote no result record"
        # Without a record the report is all there is to read; it holds the
        # outputs too.
        shown = ""
        if params["return_output"]:
            shown = kept_tail(without_control_sequences(stdout), limit)[0].decode(
                "utf-8", "replace")
        module.fail_json(msg="qlane ended with %s: %s" % (ended, stderr.strip()), rc=1,
                         stdout=shown, stderr=stderr, result={}, results=[], changed=False,
                         earlier_runs=earlier)
    targets = [returned_target(t, limit, params["return_output"], params["skip_missing"],
                               params["action"]) for t in record.pop("targets")]
    if dry_run:
        changed = any(t["planned"] for t in targets)
    else:
        # A script that said "nothing to do" by its module's
        # unchanged-exit-status changed nothing, and a check never does.
        changed = any(t["changed"] for t in targets)
    # Each output comes back once, in results: the report on stdout and the
    # record's own targets would repeat every one.
    outcome = dict(changed=changed, rc=rc, stderr=stderr, result=record, results=targets,
                   earlier_runs=earlier)
    # Ansible takes a result with a non-zero rc and no "failed" for a failure,
    # and shows a task whose every module was skipped as skipped.
    outcome["failed"] = False
    outcome["skipped"] = bool(targets) and all(t["skipped"] for t in targets)
    if dry_run and module._diff:
        outcome["diff"] = dict(before="", after=plan_text(targets), after_header="plan")
    # A run whose only failures are modules skipped for a missing script
    # still ends with status 1; the task does not fail for them.
    if rc != 0 and not (targets and all(t["ok"] or t["skipped"] for t in targets)):
        module.fail_json(msg=failure_message(record, targets, stderr), **outcome)
    if not targets and not params["allow_empty"]:
        module.fail_json(msg="qlane found no application on this host; "
                         "set allow_empty to accept an empty tree", **outcome)
    if dry_run:
        outcome["msg"] = "would %s %d module(s)" % (params["action"], len(targets))
    module.exit_json(**outcome)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Property tests: random environments and sessions, the real program run in
each, held to the model (promise.py) after every step.

    properties.py PROGRAM [--examples N] [--seed N|random] [--only NAME]

Hypothesis makes the sessions and, on a failure, shrinks it to the smallest
session that still fails, printed as a command a person can paste to see it.
Every failure ever found stays below as an @example, run each time."""

import argparse
import json
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import termios
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from hypothesis import HealthCheck, example, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import drive  # noqa: E402
import promise  # noqa: E402
from promise import (Bindings, Dialogue, Keys, Locale,  # noqa: E402
                     keys_through_pipe, layout)

PROGRAM = None
WINE = False  # the program is the Windows build, run under wine
LOCALES = {}  # name -> (Locale, environment additions)

# --- The locales: C.UTF-8 is the C library's own; the others are made once.

_MADE = {
    "ISO-8859-15": ("de_DE", "ISO-8859-15", "iso8859_15"),
    "EUC-JP": ("ja_JP", "EUC-JP", "euc_jp"),
    "GB18030": ("zh_CN", "GB18030", "gb18030"),
}


def make_locales(folder):
    LOCALES["C.UTF-8"] = (Locale("C.UTF-8", "utf-8"), {})
    LOCALES["C"] = (Locale("C", "ascii"), {})
    for label, (source, charset, codec) in _MADE.items():
        name = f"{source}.{charset}"
        made = subprocess.run(
            ["localedef", "-i", source, "-f", charset, "--no-archive",
             os.path.join(folder, name)],
            capture_output=True, check=False)
        if os.path.isdir(os.path.join(folder, name)):
            LOCALES[label] = (Locale(name, codec, folder), {"LOCPATH": folder})
        else:
            print(f"SKIP locale {label}: localedef said {made.stderr[:200]!r}")


def environment(locale_label, term):
    locale, extra = LOCALES[locale_label]
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": locale.name}
    passed_on = ["ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"]
    if WINE:
        passed_on += ["HOME", "WINEPREFIX", "WINESERVER", "DISPLAY"]
    for name in passed_on:
        if name in os.environ:
            env[name] = os.environ[name]
    if term is not None:
        env["TERM"] = term
    env.update(extra)
    return env


# --- What users type --------------------------------------------------------

# Characters by the locales that have them: every one is one key.
_TEXT = {
    "C": "0123456789+-xXabcfAF .,",
    "C.UTF-8": ["0", "1", "2", "5", "7", "9", "+", "-", "x", "X", "a", "b", "f",
                " ", ",", "é", "ü", "£", "日", "本", "😀", "한"],
    "ISO-8859-15": "0123456789+-xXabf éü£€",
    "EUC-JP": "0123456789+-xXabf 日本語ｱ",
    "GB18030": "0123456789+-xXabf 中文😀",
}

# What terminals send that is no key, each tagged with what it stands for.
_SEQUENCES = [
    (b"\x1b[A", ""), (b"\x1b[1;5C", ""), (b"\x1b[3~", ""), (b"\x1bOP", ""),
    (b"\x1b[[A", ""), (b"\x1bx", ""), (b"\x1b[200~", ""),
    (b"\x1b[M !!", "mouse"), (b"\x1b[M\x7f\x7f\x7f", "mouse"),
    (b"\x1b]11;rgb:0000/0000/0000\x07", "strings"),
    (b"\x1b]10;rgb:ffff/ffff/ffff\x1b\\", "strings"),
    (b"\x1bP1$r0m\x1b\\", "strings"), (b"\x1b_app\x1b\\", "strings"),
    (b"\x9bA", "8-bit"), (b"\x9b1;5D", "8-bit"), (b"\x8fP", "8-bit"),
]

# Faults these tests found that are not mended yet, by the tag of the
# sequences above that find them: the sessions leave those out, so that
# everything else keeps being checked, until the fault is mended and its
# entry goes. --with-known-faults puts them back. (None stands open.)
KNOWN_FAULTS = {}
LEFT_OUT = set(KNOWN_FAULTS)


def sequences():
    return [seq for seq, tag in _SEQUENCES if tag not in LEFT_OUT]


_CONTROLS = [b"\t", b"\x01", b"\x13", b"\x1c", b"\x0b"]


@st.composite
def key(draw, locale_label, bindings):
    """One key's bytes, of every kind the manual page names."""
    kind = draw(st.sampled_from(
        ["text"] * 6 + ["erase", "enter", "control", "sequence", "invalid"]))
    if kind == "text":
        char = draw(st.sampled_from(list(_TEXT[locale_label])))
        return char.encode(LOCALES[locale_label][0].codec)
    if kind == "erase":
        return bytes([draw(st.sampled_from(
            [b for b in (bindings.erase, 0x7F, 0x08) if b >= 0]))])
    if kind == "enter":
        return draw(st.sampled_from([b"\r", b"\n", b"\r\n"]))
    if kind == "control":
        return draw(st.sampled_from(_CONTROLS))
    if kind == "sequence":
        return draw(st.sampled_from(sequences()))
    # A lead byte cut short; not in GB18030, whose four-byte forms the C
    # library takes with bytes that the set does not allow there.
    cut = [] if locale_label == "GB18030" else [b"\xc3"]
    if locale_label == "EUC-JP":
        cut.append(b"\xc35")  # a lead byte cut short by a digit
    return draw(st.sampled_from([b"\xff", b"\x80"] + cut))


# --- Pipes ------------------------------------------------------------------

_LINES = st.one_of(
    st.sampled_from([b"100", b"0x64", b"0X1f", b"0144", b"017", b"08", b"-0x10",
                     b"+7", b"- 5", b"abc", b"0xg", b"12abc", b"3.9", b"40000",
                     b"", b"  ", b"\t", b"-", b"0x", b"\x1b[A5", b"\xff1"]),
    st.integers(-200000, 200000).map(lambda n: str(n).encode()),
    st.binary(max_size=12),
    st.integers(500, 530).map(lambda n: b" " * n + b"42"),
)


@st.composite
def piped_input(draw):
    lines = draw(st.lists(_LINES, max_size=5))
    ends = draw(st.lists(st.sampled_from([b"\n", b"\r\n", b"\r"]),
                         min_size=len(lines), max_size=len(lines)))
    data = b"".join(line + end for line, end in zip(lines, ends))
    data += draw(st.sampled_from([b"", b"x", b"\n", b"\r\n", b"ab\n"]))
    if draw(st.booleans()) and data:
        data = data[: draw(st.integers(0, len(data)))]
    return data


@st.composite
def chunks_of(draw, data):
    cuts = sorted(set(draw(st.lists(st.integers(0, len(data)), max_size=4))))
    bounds = [0] + cuts + [len(data)]
    return [data[a:b] for a, b in zip(bounds, bounds[1:]) if b > a]


def replay_piped(data, stdin, stdout, nonblocking):
    text = "".join(chr(b) if 32 <= b < 127 and b not in b"\\'%" else f"\\{b:03o}"
                   for b in data)
    redirect = {"pipe": "", "file": " >out", "full": " >/dev/full",
                "closed": " >&-"}[stdout]
    source = f"printf '{text}' | "
    if stdin == "file":
        source = f"printf '{text}' >in && "
        return f"{source}LC_ALL=C.UTF-8 {PROGRAM} <in{redirect}; echo \"status $?\""
    if nonblocking:
        source += "perl -MFcntl -e 'fcntl(STDIN,F_SETFL,O_NONBLOCK);exec @ARGV' "
    return f"{source}LC_ALL=C.UTF-8 {PROGRAM}{redirect}; echo \"status $?\""


@given(data=piped_input(), st_data=st.data(),
       stdin=st.sampled_from(["pipe", "pipe", "file"]),
       stdout=st.sampled_from(["pipe", "pipe", "file", "full", "closed"]),
       nonblocking=st.booleans(), slow=st.booleans())
@example(data=b"abc\n42\n\n", st_data=None, stdin="pipe", stdout="pipe",
         nonblocking=False, slow=False)
@example(data=b"100\n\r\n", st_data=None, stdin="file", stdout="pipe",
         nonblocking=False, slow=False)
def test_pipes(data, st_data, stdin, stdout, nonblocking, slow):
    """Through pipes and files: the exact bytes, the status, and what a file
    still holds for the next reader."""
    if WINE:
        # Under wine: the console's own pipes and files, and what the
        # Windows program promises of them (no O_NONBLOCK there, and a
        # closed or full output is wine's to report).
        stdout = stdout if stdout in ("pipe", "file") else "pipe"
        nonblocking = False
    chunks = st_data.draw(chunks_of(data)) if st_data and slow else [data]
    out, err, status, offset = drive.piped(
        PROGRAM, chunks, environment("C.UTF-8", "xterm-256color"), stdin=stdin,
        stdout=stdout, delay=0.02 if slow else 0.0,
        nonblocking=nonblocking and stdin == "pipe")
    want_out, want_status, want_offset = promise.piped(data)
    replay = replay_piped(data, stdin, stdout, nonblocking)
    if stdout in ("full", "closed"):
        reason = ("No space left on device" if stdout == "full"
                  else "Bad file descriptor")
        want_err = f"truly-random: standard output: {reason}\n".encode()
        check(out == b"" and err == want_err and status == 1,
              f"status {status}, stderr {err!r}", replay)
        return
    check(out == want_out, f"standard output {out!r}\n  wanted {want_out!r}",
          replay)
    check(err == b"" and status == want_status,
          f"status {status}, stderr {err!r}", replay)
    if stdin == "file" and not WINE:
        want = len(data) if want_offset is None else want_offset
        check(offset == want, f"left the file at {offset}, wanted {want}",
              replay)


class Failure(AssertionError):
    pass


def check(ok, what, replay):
    if not ok:
        raise Failure(f"{what}\n  replay: {replay}")


# --- On a terminal ----------------------------------------------------------

_TERMS = ["xterm-256color", "xterm", "tmux-256color", "linux", "vt220",
          "screen", "vt100", "dumb"]

# How the program meets the terminal: keys and screen on it; keys through a
# pipe with the screen on it; keys from it with the output elsewhere and no
# controlling terminal (`setsid -w truly-random <"$(tty)" >out`).
TERMINAL, KEYS_PIPED, SCREEN_ELSEWHERE = "terminal", "keys-piped", "elsewhere"


@st.composite
def terminal_environment(draw):
    mode = draw(st.sampled_from([TERMINAL] * 4 + [KEYS_PIPED, SCREEN_ELSEWHERE]))
    shell = None
    if mode == TERMINAL:
        shell = draw(st.sampled_from([None, None, "dash", "bash", "busybox"]))
    term = draw(st.sampled_from(_TERMS))
    if mode == SCREEN_ELSEWHERE and term == "dumb":
        term = "xterm-256color"  # the echo's own motions are another matter
    return {
        "mode": mode,
        "term": term,
        "locale": draw(st.sampled_from(sorted(LOCALES))),
        "erase": draw(st.sampled_from([0x7F, 0x08, 0x18])),
        "intr": draw(st.sampled_from([0x03, 0x02])),
        "susp": draw(st.sampled_from([0x1A, 0x19])),
        "isig": draw(st.sampled_from([True, True, True, False])),
        "output": draw(st.sampled_from(["opost onlcr", "-opost", "-onlcr"])),
        "shell": shell,
        # Started in the background, its shell holding settings of its own
        # until `fg`, as a line editor does.
        "background": shell is not None and draw(st.booleans()),
        "ignored": draw(st.sets(st.sampled_from(["INT", "TSTP", "TTOU", "QUIT"]),
                                max_size=2)),
        "blocked": draw(st.sets(st.sampled_from(["INT", "TSTP", "CONT", "TTOU"]),
                                max_size=2)),
        "columns": draw(st.integers(2, 90)),
        "rows": draw(st.integers(3, 30)),
        "nonblocking": draw(st.booleans()),
    }


def owns_screen(env):
    """The program cleared the screen and so draws it again on a resize."""
    return env.get("mode", TERMINAL) != SCREEN_ELSEWHERE and env["term"] != "dumb"


@st.composite
def terminal_session(draw, env):
    if env.get("mode") == KEYS_PIPED:
        return draw(piped_session(env))
    bindings = Bindings(env["erase"], env["intr"], env["susp"], env["isig"])
    steps = []
    for _ in range(draw(st.integers(1, 8))):
        kinds = ["keys"] * 5 + ["number", "resize", "suspend", "cont",
                                "interrupt", "esc", "esc-resize", "term"]
        if not owns_screen(env):
            kinds = [k for k in kinds if "resize" not in k]
        what = draw(st.sampled_from(kinds))
        if what == "keys":
            keys = draw(st.lists(key(env["locale"], bindings), min_size=1,
                                 max_size=12))
            steps.append(["keys", b"".join(keys).hex()])
        elif what == "number":
            steps.append(["keys", draw(st.sampled_from(
                [b"100\r", b"-0x10\n", b"abc\r", b"\r", b"42\r\n\n", b"12345678\r",
                 b"1" * 50])).hex()])
        elif what == "esc":
            steps.append(["keys", b"\x1b".hex()])
        elif what in ("resize", "esc-resize"):
            steps.append([what, draw(st.integers(2, 90)),
                          draw(st.integers(3, 30))])
        elif what == "suspend":
            steps.append(["keys", bytes([env["susp"]]).hex()])
        elif what == "interrupt":
            steps.append(["keys", bytes([env["intr"]]).hex()])
        else:
            steps.append([what])
    steps.append(["keys", b"100\rq".hex()])
    return steps


@st.composite
def piped_session(draw, env):
    """Pieces of piped input, resizes between them, then the pipe's end."""
    data = draw(piped_input())
    steps = [["keys", chunk.hex()] for chunk in draw(chunks_of(data))]
    for _ in range(draw(st.integers(0, 3 if owns_screen(env) else 0))):
        at = draw(st.integers(0, len(steps)))
        steps.insert(at, ["resize", draw(st.integers(2, 90)),
                          draw(st.integers(3, 30))])
    if draw(st.booleans()):
        steps.insert(draw(st.integers(0, len(steps))), ["term"])
    steps.append(["close"])
    return steps


def stty_for(env):
    def apply(attrs):
        cc = attrs[6]
        cc[termios.VERASE] = bytes([env["erase"]])
        cc[termios.VINTR] = bytes([env["intr"]])
        cc[termios.VSUSP] = bytes([env["susp"]])
        if not env["isig"]:
            attrs[3] &= ~termios.ISIG
        if env["output"] == "-opost":
            attrs[1] &= ~termios.OPOST
        elif env["output"] == "-onlcr":
            attrs[1] &= ~termios.ONLCR
    return apply


def replay_terminal(env, steps):
    here = os.path.dirname(os.path.abspath(__file__))
    return (f"{here}/replay.py {PROGRAM} "
            + shlex.quote(json.dumps({"env": env, "steps": steps},
                                     default=sorted)))


class PipedKeys:
    """The model's side of a session whose keys come through a pipe, with
    the dialogue's few calls that run_terminal makes."""

    def __init__(self):
        self.data, self.closed = b"", False
        self.phase, self.status, self.final_key = Dialogue.LINE, None, False

    def feed(self, chunk=b"", close=False):
        self.data += chunk
        self.closed = self.closed or close
        if keys_through_pipe(self.data, self.closed)[1]:
            self.phase, self.status = Dialogue.ENDED, 0

    def text(self):
        return keys_through_pipe(self.data, self.closed)[0]


def run_terminal(env, steps, show=None):
    """Runs one session on a pseudo-terminal and holds it to the model after
    every step. `show`, when given, is called with each step's screens."""
    mode = env.get("mode", TERMINAL)
    locale = LOCALES[env["locale"]][0]
    shells = {"dash": ["dash"], "bash": ["bash", "--norc", "--noprofile"],
              "busybox": ["busybox", "sh"]}
    ignored, blocked = set(env["ignored"]), set(env["blocked"])
    job = shells.get(env["shell"])
    stoppable = (job is not None and "TSTP" not in ignored | blocked
                 and mode == TERMINAL)
    if mode == KEYS_PIPED:
        model = PipedKeys()
    else:
        model = Dialogue(locale, stoppable=stoppable,
                         interrupt_ignored="INT" in ignored,
                         motions=env["term"] != "dumb",
                         echo_only=mode == SCREEN_ELSEWHERE)
    keys = Keys(locale, Bindings(env["erase"], env["intr"], env["susp"],
                                 env["isig"]))
    columns, rows = env["columns"], env["rows"]
    run = drive.PtyRun(
        PROGRAM, environment(env["locale"], env["term"]), columns, rows,
        codec=locale.codec, stty=stty_for(env), job_shell=job,
        ignored=sorted(ignored), blocked=sorted(blocked),
        nonblocking=env["nonblocking"], stdin_pipe=mode == KEYS_PIPED,
        stdout_file=mode == SCREEN_ELSEWHERE,
        controlling=mode != SCREEN_ELSEWHERE,
        background="-icanon -echo min 1" if env.get("background") else None)
    replay = replay_terminal(env, steps)
    start_settings = run.start_stty
    unread = b""  # typed after the final key: the next program's
    scrolled = 0  # rows of the dialogue scrolled off the screen
    # After a stop the screen holds what the shell wrote too, which the
    # model does not know: from then on only the rest is checked. So it is
    # for a start in the background, which stops before it is in front.
    screen_known = not env.get("background")
    try:
        state = run.settle()
        while env.get("background") and state == "stopped":
            state = run.settle()  # until its shell brings it to the front
        check(state == "waiting", f"at the start the program is {state} "
              f"(status {run.status}, standard error {run.stderr()!r})", replay)
        for number, step in enumerate(steps):
            where = f"after step {number + 1} {step}"
            if model.phase == Dialogue.ENDED:
                break  # the terminal is the next program's
            if step[0] == "keys" and mode == KEYS_PIPED:
                run.type(bytes.fromhex(step[1]))
                model.feed(bytes.fromhex(step[1]))
            elif step[0] == "keys":
                data = bytes.fromhex(step[1])
                run.type(data)
                for at, kind, char in keys.burst_at(data):
                    model.key(kind, char, columns)
                    if kind in (promise.TEXT, promise.ENTER, promise.ERASE):
                        scrolled = layout(model.text(), columns, rows,
                                          scrolled)[2]
                    if model.phase in (Dialogue.ENDED, Dialogue.STOPPED):
                        break
                if model.phase == Dialogue.ENDED and model.final_key:
                    unread = data[at + 1:]
                if keys.waits_after(data):
                    run.idle(0.25)  # the program's wait for the rest of a key
            elif step[0] in ("resize", "esc-resize"):
                if step[0] == "esc-resize":
                    # Esc, and the window's change within the program's
                    # short wait for the rest of a key: Esc stays a key.
                    run.type(b"\x1b")
                    for at, kind, char in keys.burst_at(b"\x1b"):
                        model.key(kind, char, columns)
                columns, rows = step[1], step[2]
                run.resize(columns, rows)
                if step[0] == "esc-resize":
                    run.idle(0.25)
                scrolled = 0  # all drawn again, from the top
            elif step[0] == "close":
                run.close_input()
                model.feed(close=True)
            elif step[0] == "cont":
                run.signal(signal.SIGCONT)
            elif step[0] == "term":
                run.signal(signal.SIGTERM)
                model.phase, model.status = Dialogue.ENDED, 143
            state = run.settle()
            if model.phase == Dialogue.STOPPED:
                check(state == "stopped",
                      f"{where}: the program is {state}, not stopped", replay)
                during = run.stopped_settings()
                check(during == start_settings,
                      f"{where}: settings while stopped {during}, "
                      f"not {start_settings}", replay)
                run.fg()
                model.resume()
                screen_known = False
                state = run.settle()
            if model.phase == Dialogue.ENDED:
                check(state == "ended", f"{where}: the program is {state}, not "
                      f"ended with status {model.status} ({run.last_wait})",
                      replay)
                check(run.status == model.status,
                      f"{where}: status {run.status}, wanted {model.status}"
                      f" (standard error {run.stderr()[:400]!r})", replay)
                # Ended by the signal itself, as the manual page says, where
                # no shell stands between (a shell loop around it stops too).
                if job is None:
                    check(run.signalled == (model.status > 128),
                          f"{where}: ended by exit({run.status}), not by a "
                          "signal" if model.status > 128 else
                          f"{where}: ended by a signal", replay)
            else:
                check(state == "waiting", f"{where}: the program is {state}",
                      replay)
            if screen_known and (model.phase != Dialogue.ENDED or
                                 model.status == 0):
                got = run.rows_and_cursor()
                *want, scrolled = layout(model.text(), columns, rows, scrolled)
                want = tuple(want)
                check(got == want, f"{where}: the screen\n"
                      + show_screens(got, want), replay)
            if show:
                show(step, run.rows_and_cursor())
        check(model.phase == Dialogue.ENDED, "the session did not end", replay)
        settings = drive.stty_g(run.slave)
        check(settings == start_settings, f"the terminal's settings {settings}"
              f" were not given back as {start_settings}", replay)
        if mode == SCREEN_ELSEWHERE and model.status == 0:
            out = run.stdout_file()
            want = model.output.encode(locale.codec)
            check(out == want, f"the output {out!r}, wanted {want!r}", replay)
        if model.status == 0 and mode != KEYS_PIPED:
            # The terminal may take a CR typed behind the final key as the
            # LF it maps it to once its own settings are back (icrnl).
            left = run.leftover().replace(b"\r", b"\n")
            unread = unread.replace(b"\r", b"\n")
            # A CR that ended the wait and the LF right behind it may be
            # taken as one Enter.
            check(left in (unread, unread[1:] if unread[:1] == b"\n" else unread),
                  f"left unread {left!r}, wanted {unread!r}", replay)
        # (A shell may note on it how its job ended.)
        if job is None or model.status == 0:
            check(run.stderr() == b"", f"standard error {run.stderr()!r}",
                  replay)
    finally:
        run.close()


def show_screens(got, want):
    lines = []
    for label, (rows, cursor) in (("program", got), ("model", want)):
        lines.append(f"  {label}: cursor {cursor}")
        lines.extend(f"    |{row}|" for row in rows)
    return "\n".join(lines)


@given(st.data())
def test_terminal(data):
    """On a terminal: the screen and cursor after every step, the status,
    the settings given back and while stopped, and what stays unread."""
    env = data.draw(terminal_environment(), label="environment")
    steps = data.draw(terminal_session(env), label="session")
    run_terminal(env, steps)


# Sessions these tests once found failing, each run every time (with the
# known fault it shows, if it is not mended yet).
_C = {"term": "xterm-256color", "locale": "C", "erase": 127, "intr": 3,
      "susp": 26, "isig": True, "output": "opost onlcr", "shell": None,
      "ignored": [], "blocked": [], "columns": 2, "rows": 3,
      "nonblocking": False}
EXAMPLES = [
    ("", dict(_C), [["keys", "1b5b4d202121"], ["keys", "3130300d71"]]),
    ("", dict(_C, locale="C.UTF-8"), [["keys", "c330"], ["keys", "3130300d71"]]),
    ("", dict(_C), [["keys", "307f"], ["keys", "3130300d71"]]),
    ("", dict(_C, locale="GB18030"),
     [["keys", "ff"], ["keys", "34320d0a0a"], ["keys", "3130300d71"]]),
    ("", dict(_C, shell="bash"), [["keys", "31"], ["keys", "19"],
                                  ["keys", "3130300d71"]]),
    # Two stops under bash, which leaves a loop when a job in it stops.
    ("", dict(_C, shell="bash"), [["keys", "1a"], ["keys", "30"],
                                  ["keys", "1a"], ["keys", "3130300d71"]]),
    # Started in the background: the settings the shell sets then are not
    # the ones to give back.
    ("", dict(_C, term="dumb", locale="EUC-JP", shell="dash", background=True,
              blocked=["INT"], columns=57, rows=4, nonblocking=True),
     [["keys", "78"], ["keys", "3130300d71"]]),
    # Esc, and a resize within the wait for the rest of its key.
    ("", dict(_C), [["esc-resize", 20, 13], ["keys", "3130300d71"]]),
    # A terminal without motions, its line erased across a wrap.
    ("", dict(_C, term="dumb", columns=44, rows=6),
     [["keys", "313233343536"], ["keys", "7f7f7f"], ["keys", "3130300d71"]]),
    # Keys through a pipe, the screen on the terminal, resized between.
    ("", dict(_C, mode="keys-piped", columns=30, rows=8),
     [["keys", "3130"], ["resize", 12, 5], ["keys", "300d"], ["close"]]),
    # Keys from a terminal that is not the controlling one, output in a file.
    ("", dict(_C, mode="elsewhere", columns=20, rows=5),
     [["keys", "34321a7f"], ["keys", "3130300d71"]]),
    ("", dict(_C, columns=5, rows=9),
     [["keys", "1a"], ["keys", "3130300d71"]]),
    ("", dict(_C, columns=4, rows=11, shell="dash"),
     [["cont"], ["keys", "3130300d71"]]),
    ("", dict(_C, locale="GB18030"),
     [["keys", "9439fc36"], ["keys", "3130300d71"]]),
]


def test_examples():
    for fault, env, steps in EXAMPLES:
        if fault not in LEFT_OUT and env["locale"] in LOCALES:
            run_terminal(env, steps)


# --- Running them -----------------------------------------------------------

TESTS = {"examples": test_examples, "pipes": test_pipes,
         "terminal": test_terminal}


def main():
    global PROGRAM, WINE
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program")
    parser.add_argument("--examples", type=int, default=100)
    parser.add_argument("--seed", default="0",
                        help="a number, or 'random' for a fresh one")
    parser.add_argument("--only", choices=sorted(TESTS))
    parser.add_argument("--with-known-faults", action="store_true",
                        help="also make the sessions that find the faults "
                        "in KNOWN_FAULTS")
    parser.add_argument("--wine", action="store_true",
                        help="PROGRAM runs the Windows build under wine: "
                        "the piped property alone")
    args = parser.parse_args()
    WINE = args.wine
    if WINE:
        args.only = "pipes"
    if args.with_known_faults:
        LEFT_OUT.clear()
    PROGRAM = os.path.realpath(args.program)
    folder = tempfile.mkdtemp(prefix="truly-locales-")
    try:
        make_locales(folder)
        seed = (int.from_bytes(os.urandom(4), "little")
                if args.seed == "random" else int(args.seed))
        print(f"seed {seed}, {args.examples} examples a property")
        for name in sorted(LEFT_OUT):
            print(f"left out, a known fault: {name}: {KNOWN_FAULTS[name]}")
        passed = failed = 0
        for name, test in TESTS.items():
            if args.only and name != args.only:
                continue
            if name != "examples":
                test = settings(max_examples=args.examples, database=None,
                                deadline=None,
                                suppress_health_check=list(HealthCheck),
                                print_blob=False)(test)
                test._hypothesis_internal_use_seed = seed
            try:
                test()
                passed += 1
                print(f"PASS {name}")
            except Exception:  # noqa: BLE001 - reported, and counted
                failed += 1
                print(f"FAIL {name}")
                traceback.print_exc(limit=0, file=sys.stdout)
        print(f"{passed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        subprocess.run(["rm", "-rf", folder], check=False)


if __name__ == "__main__":
    sys.exit(main())

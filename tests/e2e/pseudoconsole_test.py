#!/usr/bin/python3
"""The program as Windows Terminal hosts it, under wine.

Windows Terminal runs a program in a pseudoconsole: the terminal's bytes go
in and the console turns them into key events, and the console draws with a
VT stream that the terminal renders. Here tests/windows/pseudoconsole_host.cc
stands for the terminal, and pyte's screen model renders its VT stream: each
case checks the rows and the cursor a person would see. Inside the
pseudoconsole the console launcher (tests/windows/console_launcher.cc) sets
the console's modes as a host hands them over, starts the program, and
notes the modes as the program left them.

Where wine's pseudoconsole differs from Windows', it is said here, once:
  - its console interprets none of the program's escape sequences (VT
    processing is accepted and changes nothing), so the program clears by
    filling the buffer, as on an old console;
  - it turns the input's bytes into key events whatever the input mode, so
    VT input mode left on (0x200) would not show on the screen: the case
    for it checks that the mode is given back;
  - a typed 0x03 ends the processes on it with status 0, where Windows
    hands the program a Ctrl+C key: Ctrl+C is the console suite's;
  - a program it starts gets no standard handles, where Windows gives it
    the console's: the launcher gives the program the console's;
  - on a resize it cuts the buffer to the new width, where Windows
    re-wraps it.

Usage: pseudoconsole_test.py WINE HOST LAUNCHER PROGRAM
"""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pyte

# Every wait is for a condition, with a deadline generous enough for a
# loaded machine; a pass takes only as long as the program needs.
WAIT_SECONDS = 20

PROMPT = "What do you want the max number to be?  "
OPENING = "The random number will be between one and a number."
CLOSING = "Hit enter to quit."


def result_line(maximum, number):
    return ("The (truly) random number generated between 1 and "
            f"{maximum} was {number}.")


def windows_path(path):
    """A path as a Windows program under wine names it."""
    return "Z:" + path


class Session:
    """One run: the host, the launcher and the program, in a pseudoconsole
    of the given size, its VT stream rendered as it comes."""

    def __init__(self, tools, work, columns, rows, options):
        wine, host, launcher, program = tools
        self.work = work
        for name in ("host", "report", "out"):
            path = os.path.join(work, name)
            if os.path.exists(path):
                os.unlink(path)
        self.screen = pyte.Screen(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.lock = threading.Lock()
        command = [
            wine, host, "--size", f"{columns}x{rows}", "--report",
            windows_path(os.path.join(work, "host")), "--",
            windows_path(launcher), "--report",
            windows_path(os.path.join(work, "report")), *options, "--",
            windows_path(program)
        ]
        # A session of its own, so that everything wine starts for it can be
        # ended together.
        self.process = subprocess.Popen(
            command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            env=dict(os.environ, WINEDEBUG="-all"), start_new_session=True)
        self.reader = threading.Thread(target=self._render, daemon=True)
        self.reader.start()

    def _render(self):
        while True:
            data = self.process.stdout.read1(4096)
            if not data:
                return
            with self.lock:
                self.stream.feed(data)

    def rows(self):
        """The visible rows, without trailing blanks."""
        with self.lock:
            return [row.rstrip() for row in self.screen.display]

    def row(self, number):
        """Row NUMBER, counted from 1 at the top."""
        return self.rows()[number - 1]

    def cursor(self):
        with self.lock:
            return (self.screen.cursor.x, self.screen.cursor.y)

    def _command(self, line):
        try:
            self.process.stdin.write(line.encode() + b"\n")
            self.process.stdin.flush()
            return True
        except BrokenPipeError:
            return False

    def type(self, data):
        """The bytes, in one write, as a terminal sends a key or a paste."""
        return self._command("type " + data.hex())

    def resize(self, columns, rows):
        with self.lock:
            self.screen.resize(rows, columns)
        return self._command(f"resize {columns} {rows}")

    def end(self):
        """The exit status once the host has ended, or None after the wait
        (and the session is ended)."""
        try:
            return self.process.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.stop()
            return None

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.reader.join()

    def report(self, name="report"):
        """The launcher's report as lines."""
        try:
            with open(os.path.join(self.work, name),
                      encoding="utf-8") as report:
                return report.read().splitlines()
        except FileNotFoundError:
            return []

    def host_report(self):
        return self.report("host")


class Suite:
    def __init__(self, tools):
        self.tools = tools
        # A folder whose name holds blanks, so that the paths the host hands
        # the launcher on its command line must be quoted to arrive whole.
        self.work = tempfile.mkdtemp(prefix="pseudoconsole work ")
        self.passes = 0
        self.failures = 0
        self.skips = 0
        self.case = ""
        self.case_failed = False
        self.case_skipped = False
        self.session = None

    def start(self, columns, rows, *options):
        self.session = Session(self.tools, self.work, columns, rows, options)
        return self.session

    def fail(self, what):
        print(f"FAIL {self.case}: {what}")
        self.failures += 1
        self.case_failed = True

    def skip(self, why):
        print(f"skipped: {self.case} ({why})")
        self.case_skipped = True

    def expect_eq(self, what, expected, actual):
        if expected != actual:
            self.fail(f"{what}: expected [{expected}], got [{actual}]")

    def expect_row(self, number, text):
        self.expect_eq(f"row {number}", text, self.session.row(number))

    def wait_for(self, what, condition):
        """Polls until CONDITION holds; a failure after the wait."""
        deadline = time.monotonic() + WAIT_SECONDS
        while not condition():
            if time.monotonic() >= deadline:
                self.fail(f"timed out waiting for {what}")
                return False
            time.sleep(0.05)
        return True

    def at_prompt(self, text, column):
        """TEXT on the cursor's row, and the cursor in COLUMN."""
        x, y = self.session.cursor()
        return x == column and text in self.session.row(y + 1)

    def prompted(self):
        return self.wait_for("the prompt", lambda: self.at_prompt(
            PROMPT.rstrip(), len(PROMPT)))

    def asked_for_key(self):
        return self.wait_for("the closing prompt", lambda: self.at_prompt(
            CLOSING, len(CLOSING) + 2))

    def expect_end(self, status):
        """The program ended with STATUS; the console's modes are those it
        found, and the launcher had nothing to complain of."""
        actual = self.session.end()
        if actual is None:
            self.fail("timed out waiting for the program to end")
            return False
        self.expect_eq("exit status", status, actual)
        report = self.session.report()
        complaints = [line for line in report if not line.startswith(
            ("before ", "during ", "after ", "unread=", "ctrl-c=",
             "status="))]
        self.expect_eq("the launcher's complaints", [], complaints)
        modes = {line.split(" ", 1)[0]: line.split(" ", 1)[1]
                 for line in report if " input=" in line}
        self.expect_eq("the console's modes after the program",
                       modes.get("before"), modes.get("after"))
        return True

    def expect_report(self, line):
        """The launcher's report holds LINE (of the form name=value)."""
        name = line.split("=", 1)[0] + "="
        self.expect_eq(name, line, next(
            (entry for entry in self.session.report()
             if entry.startswith(name)), None))

    def run(self, name, function, *arguments):
        self.case = name
        self.case_failed = False
        self.case_skipped = False
        try:
            function(self, *arguments)
        finally:
            if self.session is not None:
                if self.case_failed:
                    for row in self.session.rows():
                        print(f"    | {row}")
                self.session.stop()
                self.session = None
        if self.case_failed:
            return
        if self.case_skipped:
            self.skips += 1
        else:
            self.passes += 1


# --- The cases ---------------------------------------------------------

def erase_across_a_wrap(suite):
    """11 digits after the 40-column prompt at 50 columns: the last wraps,
    and three Backspaces (DEL, as Windows Terminal sends it) come back
    across the wrap, in the output mode Windows Terminal hands over."""
    s = suite.start(50, 24, "--output-mode", "0x7")
    if not suite.prompted():
        return
    suite.expect_row(1, OPENING[:50])
    suite.expect_row(2, OPENING[50:])
    s.type(b"12345678901")
    if not suite.wait_for("the wrap", lambda: s.row(3) == PROMPT + "1234567890"
                          and s.row(4) == "1" and s.cursor() == (1, 3)):
        return
    s.type(b"\x7f\x7f\x7f")
    if not suite.wait_for("the erasure", lambda: s.row(3) == PROMPT +
                          "12345678" and s.row(4) == ""
                          and s.cursor() == (48, 2)):
        return
    s.type(b"\r")
    if not suite.asked_for_key():
        return
    # 12345678 is kept modulo 65536, as 24910.
    suite.expect_row(5, result_line(24910, 12393)[:50].rstrip())
    suite.expect_row(6, result_line(24910, 12393)[50:])
    suite.expect_row(8, CLOSING)
    s.type(b"\r")
    suite.expect_end(0)


def the_bottom_row(suite):
    """The prompt on the window's last row: the wrap scrolls the console
    under the line, and Backspace still comes back across it."""
    s = suite.start(50, 3, "--output-mode", "0x7")
    if not suite.prompted():
        return
    suite.expect_eq("the prompt's row", 2, s.cursor()[1])
    s.type(b"12345678901")
    if not suite.wait_for("the scroll", lambda: s.rows() == [
            OPENING[50:], PROMPT + "1234567890", "1"] and s.cursor() == (1, 2)):
        return
    s.type(b"\x7f\x7f\x7f")
    if not suite.wait_for("the erasure", lambda: s.rows() == [
            OPENING[50:], PROMPT + "12345678", ""] and s.cursor() == (48, 1)):
        return
    s.type(b"\r")
    if not suite.asked_for_key():
        return
    suite.expect_eq("the rows", ["24910 was 12393.", "", CLOSING], s.rows())
    s.type(b"\r")
    suite.expect_end(0)


def one_column(suite):
    """A pseudoconsole one column wide, in the output mode Windows Terminal
    hands over: the prompt's last characters are a row each, and each digit
    typed on the last row scrolls the console a row; Backspace (DEL) blanks
    each where it went, the cursor back on the first one's row; a digit
    typed then is the line."""
    s = suite.start(1, 24, "--output-mode", "0x7")
    if not suite.wait_for("the prompt", lambda: s.rows()[-4:] == [
            "?", "", "", ""] and s.cursor() == (0, 23)):
        return
    s.type(b"12")
    if not suite.wait_for("the digits", lambda: s.rows()[-6:] == [
            "?", "", "", "1", "2", ""] and s.cursor() == (0, 23)):
        return
    s.type(b"\x7f\x7f")
    if not suite.wait_for("the erasure", lambda: s.rows()[-6:] == [
            "?", "", "", "", "", ""] and s.cursor() == (0, 21)):
        return
    s.type(b"3\r")
    # The closing prompt's last characters, a row each.
    if not suite.wait_for("the closing prompt", lambda: s.rows()[-4:] == [
            ".", "", "", ""] and s.cursor() == (0, 23)):
        return
    s.type(b"x")
    suite.expect_end(0)


def inherited_vt_input_mode(suite):
    """Input mode 0x2f7, VT input on, as an earlier program may leave it:
    arrows between the digits type nothing, and the mode goes back."""
    s = suite.start(80, 24, "--input-mode", "0x2f7", "--output-mode", "0x7")
    if not suite.prompted():
        return
    s.type(b"1\x1b[A2\x1b[D3")
    if not suite.wait_for("the digits", lambda: s.row(2) == PROMPT + "123"
                          and s.cursor() == (43, 1)):
        return
    s.type(b"\r")
    if not suite.asked_for_key():
        return
    suite.expect_row(4, result_line(123, 60))
    s.type(b"x")
    suite.expect_end(0)
    suite.expect_report("unread=1")  # the x's key-up


def output_redirected(suite):
    """Standard output to a file: it holds exactly the dialogue, and the
    console shows only the echo of what is typed."""
    out = os.path.join(suite.work, "out")
    s = suite.start(80, 24, "--output-mode", "0x7", "--stdout",
                    windows_path(out))
    s.type(b"100")
    if not suite.wait_for("the echo", lambda: s.row(1) == "100"
                          and s.cursor() == (3, 0)):
        return
    s.type(b"\r")
    if not suite.wait_for("the Enter", lambda: s.cursor() == (0, 1)):
        return
    s.type(b"x")
    if not suite.expect_end(0):
        return
    suite.expect_eq("the screen", ["100"] + [""] * 23, s.rows())
    with open(out, "rb") as written:
        suite.expect_eq("standard output", (
            f"{OPENING}\n{PROMPT}\n{result_line(100, 49)}\n\n{CLOSING}  "
        ).encode(), written.read())


def cr_lf_enter(suite, later):
    """A terminal whose Enter sends CR LF, or a paste of 100 and CR LF: the
    pseudoconsole hands it over as Enter and then Ctrl+Enter, one Enter, so
    the final wait goes on to the q. An LF typed later is a key of its own,
    and ends the final wait."""
    s = suite.start(80, 24, "--output-mode", "0x7")
    if not suite.prompted():
        return
    s.type(b"100\r" if later else b"100\r\n")
    if not suite.asked_for_key():
        return
    suite.expect_eq("the rows", [
        OPENING, PROMPT + "100", "", result_line(100, 49), "", CLOSING
    ] + [""] * 18, s.rows())
    s.type(b"\n" if later else b"q")
    suite.expect_end(0)
    # The key-ups of the key that ended the wait: the LF's Enter and Ctrl,
    # or the q.
    suite.expect_report("unread=2" if later else "unread=1")


def resized_between_keys(suite):
    """The pseudoconsole made wider after the prompt, as a terminal's window
    is: the digits typed then wrap at the new width, and Backspace follows
    it. Where the pseudoconsole cannot be resized (wine 8's
    ResizePseudoConsole is not implemented), the digits wrap at the old
    width, and the case is passed over once the host's report says why."""
    s = suite.start(50, 24, "--output-mode", "0x7")
    if not suite.prompted():
        return
    s.resize(60, 24)
    s.type(b"123456789012345")
    resized = lambda: (s.row(3) == PROMPT + "123456789012345"
                       and s.cursor() == (55, 2))
    not_resized = lambda: (s.row(3) == PROMPT + "1234567890"
                           and s.row(4) == "12345" and s.cursor() == (5, 3))
    if not suite.wait_for("the digits", lambda: resized() or not_resized()):
        return
    if not_resized():
        s.type(b"\r")
        if suite.asked_for_key():
            s.type(b"\r")
        status = s.end()
        why = "ResizePseudoConsole failed (0x80004001)"
        if status == 0 and why in s.host_report():
            suite.skip(f"the pseudoconsole cannot be resized: {why}")
        else:
            suite.fail("the digits wrapped at the old width")
        return
    s.type(b"\x7f\x7f")
    if not suite.wait_for("the erasure", lambda: s.row(3) == PROMPT +
                          "1234567890123" and s.cursor() == (53, 2)):
        return
    s.type(b"\r")
    if not suite.asked_for_key():
        return
    s.type(b"\r")
    suite.expect_end(0)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.rsplit("\n\n", 1)[1])
    suite = Suite(sys.argv[1:])
    suite.run("erasing across a wrap", erase_across_a_wrap)
    suite.run("typing on the bottom row", the_bottom_row)
    suite.run("one column", one_column)
    suite.run("inherited VT input mode", inherited_vt_input_mode)
    suite.run("output redirected", output_redirected)
    suite.run("CR LF in one burst", cr_lf_enter, False)
    suite.run("LF typed after the CR", cr_lf_enter, True)
    suite.run("resized between keys", resized_between_keys)
    print(f"{suite.passes} passed, {suite.failures} failed, "
          f"{suite.skips} skipped")
    for name in os.listdir(suite.work):
        os.unlink(os.path.join(suite.work, name))
    os.rmdir(suite.work)
    sys.exit(0 if suite.failures == 0 else 1)


if __name__ == "__main__":
    main()

"""Runs the real program the ways a user does, for the property tests: through
pipes and files, and on a pseudo-terminal with a screen model behind it
(pyte, a VT emulator that cuts its rows on a resize, as xterm does), under
no job control or under a real shell's. Knows what a run looks like from
outside only: bytes, the screen, /proc, the terminal's settings."""

import codecs
import errno
import fcntl
import os
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unicodedata

import pyte

# The system calls that mean "waiting for input": read, poll, select, ppoll
# and pselect6, by the numbers of this machine's processor.
_WAITING = {
    "x86_64": {0, 7, 23, 270, 271},
    "aarch64": {63, 72, 73},
}.get(os.uname().machine, {0, 7, 23, 270, 271})


def _syscall(pid):
    try:
        with open(f"/proc/{pid}/syscall") as f:
            return f.read().split()
    except OSError:
        return None


def _state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def stty_g(fd):
    """The terminal's settings, as `stty -g` writes them."""
    return subprocess.run(["stty", "-g"], stdin=fd, capture_output=True,
                          text=True, check=True).stdout.strip()


def _defaults():
    """In a child before exec: every signal at its default and none
    blocked, whatever this process inherited (a shell's background job has
    SIGINT and SIGQUIT ignored), so that each run starts from what its
    environment says and nothing else."""
    for sig in range(1, signal.NSIG):
        try:
            signal.signal(sig, signal.SIG_DFL)
        except (OSError, ValueError, RuntimeError):
            pass  # SIGKILL, SIGSTOP and the C library's own
    signal.pthread_sigmask(signal.SIG_SETMASK, set())


def _read_so_far(pid):
    """The bytes the process has read so far (rchar)."""
    try:
        with open(f"/proc/{pid}/io") as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def _signal_pending(pid):
    """True when a signal is pending for the process that it does not
    block: it is about to run its handler."""
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    except OSError:
        return False
    pending = int(fields.get("SigPnd", "0"), 16) | int(fields.get("ShdPnd", "0"), 16)
    return bool(pending & ~int(fields.get("SigBlk", "0"), 16))


class Emulator(pyte.Screen):
    """pyte's screen, with a wide character that does not fit at the right
    margin moved whole to the next row, as xterm and tmux do (pyte draws it
    across the margin)."""

    def draw(self, data):
        for char in data:
            if (
                self.cursor.x == self.columns - 1
                and pyte.modes.DECAWM in self.mode
                and _wide(char)
            ):
                self.cursor.x = self.columns  # wrap first
            super().draw(char)


def _wide(char):
    from promise import width

    return width(char) == 2


class PtyRun:
    """The program on a pseudo-terminal of its own, its screen rendered by
    the emulator. `job_shell` (dash, bash, busybox) runs it as a job under
    job control; None starts it as the terminal's session leader, where
    nothing can stop it."""

    def __init__(self, program, env, columns, rows, codec="utf-8",
                 stty=None, job_shell=None, ignored=(), blocked=(),
                 stdout_file=False, nonblocking=False, stdin_pipe=False,
                 controlling=True, background=None):
        """`stdin_pipe`: keys come through a pipe (type() writes to it,
        close_input() ends it), the output is the terminal. `stdout_file`:
        the output goes to a file, the keys come from the terminal.
        `controlling`: the terminal is the program's controlling terminal
        (else it runs in a session of its own without one, as under setsid
        -w). `background`: under the job shell, stty settings the shell holds
        while it starts the program in the background, before `fg` (as a
        shell's line editor holds its own)."""
        self.columns, self.rows = columns, rows
        self.master, slave = os.openpty()
        self._winsize(columns, rows)
        self.screen = Emulator(columns, rows)
        self.stream = pyte.Stream(self.screen)
        self.codec = codec
        self.decoder = codecs.getincrementaldecoder(codec)(errors="replace")
        self.slave = slave
        if stty:
            attrs = termios.tcgetattr(slave)
            stty(attrs)
            termios.tcsetattr(slave, termios.TCSANOW, attrs)
        # As stty(1) writes them, noted before anything else can change them
        # (a shell that starts the program in the background sets its own).
        self.start_stty = stty_g(slave)
        self.work = tempfile.mkdtemp(prefix="truly-model-")
        self.out_path = os.path.join(self.work, "out")
        self.err_path = os.path.join(self.work, "err")
        err = os.open(self.err_path, os.O_WRONLY | os.O_CREAT, 0o600)
        stdout = (os.open(self.out_path, os.O_WRONLY | os.O_CREAT, 0o600)
                  if stdout_file else slave)
        stdin, self.writer = slave, None
        if stdin_pipe:
            stdin, self.writer = os.pipe()

        def child():
            _defaults()
            os.setsid()
            if controlling:
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            if nonblocking:
                flags = fcntl.fcntl(slave, fcntl.F_GETFL)
                fcntl.fcntl(slave, fcntl.F_SETFL, flags | os.O_NONBLOCK)

        self.job_shell = job_shell
        launch = ["perl", "-e", _LAUNCH, os.path.join(self.work, "pid"),
                  ",".join(ignored), ",".join(blocked), program]
        if job_shell:
            os.mkfifo(os.path.join(self.work, "go"))
            if background:
                env = dict(env, BACKGROUND=background)
            argv = job_shell + ["-c", _JOB_SCRIPT.format(work=self.work),
                                "job"] + launch
        else:
            argv = launch
        # A job-control shell hands the terminal to its jobs through its
        # standard error, so it keeps the terminal there, and the program's
        # goes to the file.
        self.proc = subprocess.Popen(
            argv, stdin=stdin, stdout=stdout,
            stderr=slave if job_shell else err, env=env,
            preexec_fn=child, close_fds=True)
        os.close(err)
        if stdout_file:
            os.close(stdout)
        if stdin_pipe:
            os.close(stdin)
        self.status = None
        self.signalled = False  # ended by a signal, not by exit()
        self.pid = None
        self.expected_read = 0
        self.last_wait = ""  # how the last wait looked, for a failure

    def _winsize(self, columns, rows):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ,
                    struct.pack("HHHH", rows, columns, 0, 0))

    # --- watching the program

    def program_pid(self):
        if self.pid is None:
            deadline = time.monotonic() + 10
            path = os.path.join(self.work, "pid")
            while time.monotonic() < deadline:
                try:
                    with open(path) as f:
                        text = f.read().strip()
                    if text:
                        self.pid = int(text)
                        break
                except OSError:
                    pass
                self.pump(0.005)
        return self.pid

    def pump(self, wait=0.0):
        """Feeds whatever the program wrote to the emulator; True when
        something came."""
        came = False
        while True:
            ready, _, _ = select.select([self.master], [], [], wait)
            if not ready:
                return came
            try:
                data = os.read(self.master, 65536)
            except OSError as e:
                if e.errno == errno.EIO:
                    return came
                raise
            if not data:
                return came
            self.stream.feed(self.decoder.decode(data))
            came, wait = True, 0.0

    def idle(self, seconds):
        """Lets `seconds` pass, showing whatever the program writes."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump(max(0.0, deadline - time.monotonic()))

    def settle(self, timeout=10.0):
        """Waits until the program waits for input with everything it wrote
        on the screen, or has stopped or ended. Returns "waiting", "stopped"
        or "ended". Waiting means: asleep in a read or a poll, every byte
        typed since the last look read (the terminal is read a byte at a
        time), no signal pending that it does not block, and nothing more
        written."""
        pid = self.program_pid()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.002)
            if self.ended():
                self.pump(0.01)
                return "ended"
            state = _state(pid)
            if state == "T":
                self.pump(0.01)
                return "stopped"
            if state != "S" or _read_so_far(pid) < self.expected_read:
                continue
            call = _syscall(pid)
            if not (call and call[0].isdigit() and int(call[0]) in _WAITING):
                continue
            if _signal_pending(pid):
                continue
            if not self.pump(0.01) and _state(pid) == "S":
                self.last_wait = (f"pid {pid}, system call {' '.join(call[:2])}, "
                                  f"read {_read_so_far(pid)} of "
                                  f"{self.expected_read}")
                return "waiting"
        raise TimeoutError("the program neither waited for input nor ended")

    def ended(self):
        if self.status is not None:
            return True
        code = self.proc.poll()
        if code is None:
            return False
        self.signalled = code < 0
        # A shell ends by SIGINT itself when its job did (dash does), before
        # it notes the job's status: its own status is the job's then.
        self.status = 128 - code if code < 0 else code
        path = os.path.join(self.work, "status")
        if self.job_shell and os.path.exists(path):
            with open(path) as f:
                self.status = int(f.read().strip() or -1)
        return True

    # --- acting on it

    def type(self, data):
        self.expected_read = _read_so_far(self.program_pid()) + len(data)
        os.write(self.writer if self.writer is not None else self.master, data)

    def close_input(self):
        """Ends the pipe the keys come through: its writer has gone."""
        os.close(self.writer)
        self.writer = -1

    def resize(self, columns, rows):
        self.columns, self.rows = columns, rows
        self.screen.resize(rows, columns)
        self._winsize(columns, rows)

    def signal(self, sig):
        os.kill(self.program_pid(), sig)

    def fg(self):
        """As the job shell's fg: continues the stopped program in the
        foreground."""
        with open(os.path.join(self.work, "go"), "w") as f:
            f.write("fg\n")
        deadline = time.monotonic() + 10
        while _state(self.pid) == "T" and time.monotonic() < deadline:
            self.pump(0.002)

    def stopped_settings(self):
        """The settings the shell found while the program was stopped."""
        path = os.path.join(self.work, "during")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    text = f.read()
                if text.endswith("\n"):
                    os.unlink(path)
                    return text.strip()
            except OSError:
                pass
            self.pump(0.005)
        raise TimeoutError("the shell did not note the settings of a stop")

    def leftover(self):
        """Whatever is still unread on the terminal, read without waiting."""
        attrs = termios.tcgetattr(self.slave)
        raw = list(attrs)
        raw[3] &= ~termios.ICANON
        raw[6] = list(raw[6])
        raw[6][termios.VMIN], raw[6][termios.VTIME] = 0, 0
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        try:
            return os.read(self.slave, 65536)
        finally:
            termios.tcsetattr(self.slave, termios.TCSANOW, attrs)

    def rows_and_cursor(self):
        rows = [unicodedata.normalize("NFC", row).rstrip()
                for row in self.screen.display]
        cursor = (min(self.screen.cursor.x, self.columns - 1), self.screen.cursor.y)
        return rows, cursor

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read()

    def stdout_file(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def close(self):
        if self.status is None:
            for pid in (self.pid, self.proc.pid):
                if pid:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        for fd in (self.master, self.slave, self.writer):
            try:
                if fd is not None and fd >= 0:
                    os.close(fd)
            except OSError:
                pass
        subprocess.run(["rm", "-rf", self.work], check=False)


# A job-control shell that runs the program as its job: it notes the job's
# pid, and when the job stops, the terminal's settings while it is stopped,
# then waits for the test's word before `fg`. Nothing of it reaches the
# screen. Written for any POSIX shell (dash, bash, busybox sh).
_JOB_SCRIPT = r"""
set -m
exec 9>"{work}/shell.log"
if [ -n "$BACKGROUND" ]; then
  start=$(stty -g)
  stty $BACKGROUND
  "$@" 2>"{work}/err" &
  while [ -e /proc/$! ] && ! grep -q '^State:[[:space:]]*T' /proc/$!/status; do
    sleep 0.01
  done
  stty "$start"
  fg >/dev/null
else
  "$@" 2>"{work}/err"
fi
status=$?
# Not a loop: bash leaves a loop when a job in it stops.
continue_if_stopped() {{
  if [ $status -ge 147 ] && [ $status -le 150 ]; then
    stty -g >"{work}/during"
    read word <"{work}/go"
    fg >/dev/null
    status=$?
  fi
}}
continue_if_stopped
continue_if_stopped
continue_if_stopped
continue_if_stopped
continue_if_stopped
continue_if_stopped
continue_if_stopped
continue_if_stopped
echo $status >"{work}/status"
"""

# Starts the program with the signals named (SIGINT as INT, comma-separated)
# ignored, and others blocked, as a parent may leave them, and notes its pid.
_LAUNCH = r"""
use POSIX;
my ($note, $ignored, $blocked) = splice @ARGV, 0, 3;
$SIG{$_} = "IGNORE" for grep { length } split /,/, $ignored;
my @blocked = map { POSIX->can("SIG$_")->() } grep { length } split /,/, $blocked;
sigprocmask(SIG_BLOCK, POSIX::SigSet->new(@blocked)) or die "sigprocmask: $!";
open my $f, ">", $note or die "$note: $!";
print $f $$;
close $f;
exec { $ARGV[0] } @ARGV or die "exec: $!";
"""


def piped(program, chunks, env, stdin="pipe", stdout="pipe", delay=0.0,
          nonblocking=False):
    """Runs the program with `chunks` of input through a pipe (each written
    after `delay` seconds), a file, /dev/null or nothing; its output to a
    pipe, a file, /dev/full or nothing. Returns (stdout bytes, stderr bytes,
    status, offset of a file's next unread byte or None)."""
    work = tempfile.mkdtemp(prefix="truly-model-")
    try:
        data = b"".join(chunks)
        kw = {}
        writer = None
        offset_fd = None
        if stdin == "pipe":
            r, w = os.pipe()
            kw["stdin"] = r
            writer = w
        elif stdin == "file":
            path = os.path.join(work, "in")
            with open(path, "wb") as f:
                f.write(data)
            offset_fd = os.open(path, os.O_RDONLY)
            kw["stdin"] = offset_fd
        elif stdin == "null":
            kw["stdin"] = subprocess.DEVNULL
        elif stdin == "folder":
            kw["stdin"] = os.open(work, os.O_RDONLY)
        elif stdin == "closed":
            kw["stdin"] = None
        out_path = os.path.join(work, "out")
        if stdout == "pipe":
            kw["stdout"] = subprocess.PIPE
        elif stdout == "file":
            kw["stdout"] = os.open(out_path, os.O_WRONLY | os.O_CREAT, 0o600)
        elif stdout == "full":
            kw["stdout"] = os.open("/dev/full", os.O_WRONLY)
        elif stdout == "closed":
            kw["stdout"] = None

        def child():
            _defaults()
            if stdin == "closed":
                os.close(0)
            if stdout == "closed":
                os.close(1)
            if nonblocking:
                flags = fcntl.fcntl(0, fcntl.F_GETFL)
                fcntl.fcntl(0, fcntl.F_SETFL, flags | os.O_NONBLOCK)
            os.setsid()  # no controlling terminal

        proc = subprocess.Popen([program], stderr=subprocess.PIPE, env=env,
                                preexec_fn=child, close_fds=True, **kw)
        for fd in (kw.get("stdin"), kw.get("stdout")):
            if isinstance(fd, int) and fd >= 0 and fd != offset_fd:
                os.close(fd)
        if writer is not None:
            try:
                for chunk in chunks:
                    if delay:
                        time.sleep(delay)
                    os.write(writer, chunk)
            except BrokenPipeError:
                pass
            if delay:
                time.sleep(delay)  # the writer ends while the program waits
            os.close(writer)
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()  # a program that never ends is not left behind
            proc.communicate()
            raise
        if stdout == "file":
            with open(out_path, "rb") as f:
                out = f.read()
        code = proc.returncode
        status = 128 - code if code < 0 else code
        offset = None
        if offset_fd is not None:
            offset = os.lseek(offset_fd, 0, os.SEEK_CUR)
            os.close(offset_fd)
        return out or b"", err, status, offset
    finally:
        subprocess.run(["rm", "-rf", work], check=False)

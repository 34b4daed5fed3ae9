#!/usr/bin/env python3
"""A test tool: runs a command on a pseudo-terminal of its own, inside the
terminal emulator it was started in, passing bytes both ways unchanged and
the window's size on as it changes (so the command gets SIGWINCH as it
would from the emulator itself), and lets a test ask the emulator what the
command cannot see:

    pty_relay.py CONTROL ANSWER COMMAND...

CONTROL is a FIFO of commands, one a line; answers are written whole to the
file ANSWER (a new file each time, renamed into place):
    cursor      asks the emulator where its cursor is (CSI 6 n); the answer,
                "ROW COL" counted from 1, goes to ANSWER, not to the command
    print       asks the emulator to print its screen (CSI i), which xterm
                hands to its printerCommand
    mark        writes "#" in the top left corner, the cursor put back (ESC
                7, CSI H, ESC 8): only the command's clearing the screen
                takes it away again
    size        "ROWS COLS" of the command's pseudo-terminal
    type HEX    the bytes HEX, as if typed
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import tty

CURSOR_REPORT = re.compile(rb"\x1b\[(\d+);(\d+)R")


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def answer(path, text):
    with open(path + ".new", "w") as out:
        out.write(text)
    os.rename(path + ".new", path)


def main():
    control, answer_path, command = sys.argv[1], sys.argv[2], sys.argv[3:]
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)

    def copy_size(*_):
        size = fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8)
        fcntl.ioctl(master, termios.TIOCSWINSZ, size)

    copy_size()
    signal.signal(signal.SIGWINCH, copy_size)
    tty.setraw(0)
    # Opened for writing too, so that the FIFO never reports its end.
    commands = os.open(control, os.O_RDWR | os.O_NONBLOCK)
    pending = b""  # the emulator's input while its cursor report is awaited
    asking = False
    lines = b""
    while True:
        try:
            ready, _, _ = select.select([0, master, commands], [], [])
        except InterruptedError:
            continue
        if master in ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # the command and its terminal are gone
                data = b""
            if not data:
                return
            write_all(1, data)
        if 0 in ready:
            data = os.read(0, 4096)
            if not data:
                return
            if asking:
                pending += data
                found = CURSOR_REPORT.search(pending)
                if not found:
                    continue
                answer(answer_path, "%s %s" % (found[1].decode(),
                                               found[2].decode()))
                data = pending[:found.start()] + pending[found.end():]
                pending = b""
                asking = False
            write_all(master, data)
        if commands in ready:
            lines += os.read(commands, 4096)
            while b"\n" in lines:
                line, lines = lines.split(b"\n", 1)
                word, _, rest = line.decode().partition(" ")
                if word == "cursor":
                    asking = True
                    write_all(1, b"\x1b[6n")
                elif word == "print":
                    write_all(1, b"\x1b[i")
                elif word == "mark":
                    write_all(1, b"\x1b7\x1b[H#\x1b8")
                elif word == "size":
                    size = fcntl.ioctl(master, termios.TIOCGWINSZ, b"\0" * 8)
                    rows, cols = struct.unpack("HHHH", size)[:2]
                    answer(answer_path, "%d %d" % (rows, cols))
                elif word == "type":
                    write_all(master, bytes.fromhex(rest))


if __name__ == "__main__":
    main()

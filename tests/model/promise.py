"""What truly-random promises, as an executable model.

Written from the manual page (doc/truly-random.1.in) and the README, and
sharing no code with src/: given an environment and a session, it says what
must happen. Each part names the section of the manual page it stands for.
It knows nothing of how the program works inside: bytes in; bytes, screens,
statuses and terminal settings out.

What it leaves out, and why, is in tests/model/README.md.
"""

import ctypes
import ctypes.util
import os
import unicodedata

INTRO = "The random number will be between one and a number.\n"
PROMPT = "What do you want the max number to be?  "
CLOSING = "\n\nHit enter to quit.  "
MAX_LINE = 512  # characters typed, or bytes through a pipe

# --- DESCRIPTION: the reported number --------------------------------------


def reported(maximum):
    """The size of the mean of 1000 draws below `maximum` from the source
    that starts from the same state in every run, as a whole number."""
    state, total = 1, 0
    for _ in range(1000):
        state = (state * 22695477 + 1) & 0xFFFFFFFF
        product = ((state >> 16) & 0x7FFF) * maximum
        total += abs(product) // 32768 * (1 if product >= 0 else -1)
    return abs(total) // 1000


def result_text(maximum):
    return (
        "\nThe (truly) random number generated between 1 and "
        f"{maximum} was {reported(maximum)}."
    )


# --- READING THE MAXIMUM: one line, as strtol(3) with base 0 ---------------

BLANK = "blank"  # white space alone: passed over, the prompt not repeated
NONE = "none"  # no number: the maximum is 0, and nothing more is read


def scan(line):
    """BLANK, NONE, or the maximum (its low 16 bits, signed) of one line."""
    text = line.lstrip(b" \t\n\v\f\r")
    if not text:
        return BLANK
    sign = -1 if text[:1] == b"-" else 1
    if text[:1] in (b"+", b"-"):
        text = text[1:]
    if not text or text[0] not in b"0123456789":
        return NONE
    if text[:2] in (b"0x", b"0X"):
        base, text = 16, text[2:]
    elif text[:1] == b"0" and text[1:2] and text[1] in b"01234567":
        base, text = 8, text[1:]
    elif text[:1] == b"0":
        return 0  # "0" and anything else: what follows stays unread
    else:
        base = 10
    digits = "0123456789abcdef"[:base]
    end = 0
    while end < len(text) and chr(text[end]).lower() in digits:
        end += 1
    if end == 0:
        return NONE  # "0x" with no hexadecimal digit
    value = (sign * int(text[:end], base)) & 0xFFFF
    return value - 0x10000 if value >= 0x8000 else value


# --- PIPES: the dialogue without echo or editing ----------------------------


def pipe_lines(data):
    """Piped input as lines: each ends at LF, CR LF or a lone CR and keeps at
    most 512 bytes. Returns the lines and, for each, the offset just past
    its line end."""
    lines, ends, at = [], [], 0
    while at < len(data):
        end = at
        while end < len(data) and data[end] not in b"\r\n":
            end += 1
        lines.append(data[at:end][:MAX_LINE])
        end += 2 if data[end : end + 2] == b"\r\n" else 1
        ends.append(min(end, len(data)))
        at = end
    return lines, ends


def piped(data):
    """A run with `data` on standard input through a pipe or a file and
    standard output not a terminal: the exact bytes of standard output, the
    status, and the offset of the first byte that a file must still hold for
    the next reader (None where the program read to the end)."""
    lines, ends = pipe_lines(data)
    maximum, used = 0, 0
    for used, line in enumerate(lines, 1):
        found = scan(line)
        if found != BLANK:
            maximum = 0 if found == NONE else found
            break
    out = (INTRO + PROMPT + result_text(maximum) + CLOSING).encode()
    after = ends[used - 1] if used else 0
    if used == 0 or after >= len(data):
        return out, 0, None  # the end of input at either wait ends it
    # The final wait takes one character: a key, where CR LF is one Enter.
    taken = 2 if data[after : after + 2] == b"\r\n" else 1
    return out, 0, after + taken


# --- KEYS: what a terminal sends, as keys -----------------------------------

TEXT, ENTER, ERASE, INTERRUPT, SUSPEND, CONTROL, IGNORED = (
    "text enter erase interrupt suspend control ignored".split()
)
ESC, BEL = 0x1B, 0x07


class Locale:
    """A character set by which typed bytes are characters: its name for
    LC_ALL, the folder it was made in (LOCPATH) if not the C library's own,
    and the Python codec that a terminal in that set would use to show text.
    Typed bytes are read as the C library reads them (mbrtowc(3))."""

    def __init__(self, name, codec, folder=None):
        self.name, self.codec, self.folder = name, codec, folder

    def decoder(self):
        return _CharacterReader(self)

    def starts_character(self, byte):
        """True when `byte` alone is, or begins, a character of the set."""
        decoder = self.decoder()
        try:
            got = decoder.decode(bytes([byte]))
        except UnicodeDecodeError:
            return False
        return not got or printable(got[0])


_libc = ctypes.CDLL(ctypes.util.find_library("c"))
_libc.wcwidth.argtypes = [ctypes.c_wchar]
_libc.setlocale.restype = ctypes.c_char_p
_libc.setlocale.argtypes = [ctypes.c_int, ctypes.c_char_p]
_libc.mbrtowc.restype = ctypes.c_size_t
_libc.mbrtowc.argtypes = [ctypes.POINTER(ctypes.c_wchar), ctypes.c_char_p,
                          ctypes.c_size_t, ctypes.c_void_p]
_LC_CTYPE = 0
_in_force = [None]


def _use(locale):
    """Puts this process's LC_CTYPE in `locale` (C.UTF-8 for None)."""
    key = (locale.name, locale.folder) if locale else ("C.UTF-8", None)
    if _in_force[0] == key:
        return
    if key[1]:
        os.environ["LOCPATH"] = key[1]
    else:
        os.environ.pop("LOCPATH", None)
    if _libc.setlocale(_LC_CTYPE, key[0].encode()) is None:
        raise RuntimeError(f"no locale {key[0]}")
    _in_force[0] = key


class _CharacterReader:
    """The C library's reading of a locale's characters, a byte at a time:
    decode() gives "" while a character is incomplete, the character once it
    is, and raises UnicodeDecodeError at a byte that cannot go on."""

    def __init__(self, locale):
        self.locale = locale
        self.state = ctypes.create_string_buffer(16)  # an mbstate_t

    def decode(self, data):
        _use(self.locale)
        wide = ctypes.c_wchar()
        got = _libc.mbrtowc(ctypes.byref(wide), data, 1, self.state)
        if got == ctypes.c_size_t(-2).value:
            return ""
        if got == ctypes.c_size_t(-1).value:
            raise UnicodeDecodeError(self.locale.name, data, 0, 1, "invalid")
        return wide.value or "\0"


def width(char):
    """A character's columns: as the C library gives them, and where the
    library gives none to a printable character, as a terminal does."""
    _use(None)
    found = _libc.wcwidth(char)
    if found >= 0:
        return found
    return 2 if unicodedata.east_asian_width(char) in "WF" else 1


def printable(char):
    return unicodedata.category(char)[0] not in "C" or char == "\u00ad"


class Bindings:
    """The terminal's keys at the start (stty erase, intr, susp; -1 where
    undefined) and whether its signal keys are on (isig)."""

    def __init__(self, erase=0x7F, intr=0x03, susp=0x1A, isig=True):
        self.erase, self.intr, self.susp, self.isig = erase, intr, susp, isig


class Keys:
    """Typed bytes as keys, a burst at a time. A burst is what the terminal
    sends at once: an escape sequence, or a string a terminal sends, that is
    still open at its end is over then (the program waits only briefly for
    the rest of a key); a lone Esc is then a control key, a cut sequence an
    ignored one. Keys: (kind, character)."""

    def __init__(self, locale, bindings):
        self.locale, self.b = locale, bindings
        self.decoder = locale.decoder()
        self.pending = False  # inside a multi-byte character
        self.seq = None  # inside an escape sequence: its state
        self.left = 0  # bytes still to come of a mouse report
        self.after_cr = False

    def burst_at(self, data):
        """The keys of one burst, each with the offset of its last byte."""
        for at, byte in enumerate(data):
            for kind, char in self.byte(byte):
                yield at, kind, char
        if self.seq is not None:
            lone = self.seq == "esc"
            self.seq = None
            yield len(data) - 1, (CONTROL if lone else IGNORED), ""

    def waits_after(self, data):
        """True when the program must wait briefly for more after `data`: it
        ends inside an escape sequence (decided before the burst's end)."""
        keys = Keys(self.locale, self.b)
        for byte in data:
            keys.byte(byte)
        return keys.seq is not None

    def byte(self, byte):
        if self.seq is not None:
            return self._in_sequence(byte)
        if self.pending and (byte < 0x20 or byte == 0x7F):
            self._reset_character()  # a cut character; the byte is itself
        if not self.pending:
            cr_lf = self.after_cr and byte == 0x0A
            self.after_cr = byte == 0x0D
            if cr_lf:
                return []  # the LF of CR LF: the same Enter
            b = self.b
            if b.isig and byte == b.intr:
                return [(INTERRUPT, "")]
            if b.isig and byte == b.susp:
                return [(SUSPEND, "")]
            if byte in (b.erase, 0x7F, 0x08):
                return [(ERASE, "")]
            if byte in (0x0D, 0x0A):
                return [(ENTER, "")]
            if byte == ESC:
                self.seq = "esc"
                return []
            # 8-bit CSI and SS3, where they begin no character of the set.
            if byte in (0x9B, 0x8F) and not self.locale.starts_character(byte):
                self.seq = "csi" if byte == 0x9B else "ss3"
                return []
            if byte < 0x20:
                return [(CONTROL, chr(byte))]
        return self._character(byte)

    def _reset_character(self):
        self.pending = False
        self.decoder = self.locale.decoder()

    def _character(self, byte):
        try:
            got = self.decoder.decode(bytes([byte]))
        except UnicodeDecodeError:
            cut = self.pending
            self._reset_character()
            # A byte that cannot go on with a cut character ends it. It is a
            # key of its own where it is ASCII, or where the set is UTF-8,
            # whose bytes say where a character starts; in another set it
            # goes with the bytes it follows, which form no character.
            if cut and (byte < 0x80 or self.locale.codec == "utf-8"):
                return [(IGNORED, "")] + self.byte(byte)
            return [(IGNORED, "")]  # a byte that begins no character
        self.pending = not got
        if not got:
            return []
        return [(TEXT if printable(got[0]) else CONTROL, got[0])]

    def _in_sequence(self, byte):
        """The grammar of what terminals send: CSI (ESC [ or 8-bit) params
        0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E; CSI M with no
        parameters and the three bytes of an X10 mouse report; ESC [ [ X;
        SS3 (ESC O or 8-bit) params and a final; OSC, DCS, APC, PM and SOS
        strings (ESC ] P _ ^ X) up to BEL or ST; Alt+key, ESC and a
        character. Each is one ignored key."""
        seq, done = self.seq, [(IGNORED, "")]
        if seq == "esc":
            follows = {ord("["): "csi", ord("O"): "ss3"}
            if byte in follows:
                self.seq = follows[byte]
            elif byte in b"]P_^X":
                self.seq = "string"
            elif self.locale.starts_character(byte) and byte >= 0x80:
                self.seq = "alt"  # ESC and a character of several bytes
                self.decoder = self.locale.decoder()
                self.decoder.decode(bytes([byte]))
            else:
                self.seq = None
                return done
            return []
        if seq == "alt":
            try:
                got = self.decoder.decode(bytes([byte]))
            except UnicodeDecodeError:
                got = "?"
            if got:
                self.seq = None
                self._reset_character()
                return done
            return []
        if seq == "csi" and byte == ord("["):
            self.seq = "linux"
            return []
        if seq == "csi" and byte == ord("M"):
            self.seq, self.left = "mouse", 3
            return []
        if seq in ("csi", "csi-params", "ss3"):
            if 0x20 <= byte <= 0x3F:
                self.seq = "ss3" if seq == "ss3" else "csi-params"
                return []
            self.seq = None
            return done
        if seq == "mouse":
            self.left -= 1
            if self.left:
                return []
            self.seq = None
            return done
        if seq == "linux":
            self.seq = None
            return done
        if seq == "string":
            if byte in (BEL, 0x9C):
                self.seq = None
                return done
            if byte == ESC:
                self.seq = "string-esc"
            return []
        if seq == "string-esc":
            self.seq = None if byte == ord("\\") else "string"
            return done if self.seq is None else []
        raise AssertionError(seq)


# --- The dialogue on a terminal ---------------------------------------------


class Dialogue:
    """The dialogue as keys from a terminal reach it: what the screen holds
    as text (the dialogue's own and the echo of the line being typed), where
    the program is, and its status once it ended.

    `stoppable`: the suspend key stops the program (job control); where
    nothing could stop it, the key is ignored. `interrupt_ignored`: SIGINT
    was ignored by whoever started the program, and the key does nothing.
    `motions`: the terminal has cursor motions (KEYS: without them Backspace
    blanks in place while it can, and otherwise writes the prompt and the
    line kept again on a fresh row). `echo_only`: the output goes elsewhere,
    and the terminal shows the echo of the keys alone (PIPES)."""

    LINE, FINAL, STOPPED, ENDED = "line final stopped ended".split()

    def __init__(self, locale, stoppable=True, interrupt_ignored=False,
                 motions=True, echo_only=False):
        self.locale = locale
        self.stoppable, self.interrupt_ignored = stoppable, interrupt_ignored
        self.motions, self.echo_only = motions, echo_only
        # The text above the line being typed: on the screen, or where the
        # output goes (the echo of each line ended goes to the screen).
        self.before = "" if echo_only else INTRO + PROMPT
        self.output = INTRO + PROMPT  # what standard output holds
        self.line = []  # the characters kept
        self.prompt_row = PROMPT  # the text on the row the line began on
        self.phase = self.LINE
        self.status = None
        self.final_key = False  # the last key fed ended the program

    def text(self):
        return self.before + "".join(self.line)

    def key(self, kind, char, columns=80):
        """Feeds one key, on a screen `columns` wide. Returns "stop" when it
        stopped the program."""
        self.final_key = False
        if kind == INTERRUPT:
            if self.interrupt_ignored:
                return None
            self.phase, self.status = self.ENDED, 130
            return None
        if kind == SUSPEND:
            if not self.stoppable:
                return None
            self.resume_to = self.phase
            self.phase = self.STOPPED
            return "stop"
        if self.phase == self.LINE:
            self._line_key(kind, char, columns)
        elif self.phase == self.FINAL and kind != IGNORED:
            if not self.echo_only:
                self.before += "\n"  # it ends on a fresh row
            self.phase, self.status, self.final_key = self.ENDED, 0, True
        return None

    def _line_key(self, kind, char, columns):
        if kind == TEXT and len(self.line) < MAX_LINE:
            self.line.append(char)
        elif kind == ERASE and self.line:
            if not self.motions and not self._erases_in_place(columns):
                self.before += "".join(self.line) + "\n" + self.prompt_row
                self.line.pop()
                return
            self.line.pop()
        elif kind == ENTER:
            typed = "".join(self.line).encode(self.locale.codec)
            found = scan(typed)
            self.before += "".join(self.line) + "\n"
            self.line = []
            self.prompt_row = ""
            if found != BLANK:
                maximum = 0 if found == NONE else found
                self.output += result_text(maximum) + CLOSING
                if not self.echo_only:
                    self.before += result_text(maximum) + CLOSING
                self.phase = self.FINAL

    def _erases_in_place(self, columns):
        """True when the last character and the line's new end are on the
        cursor's row."""
        cursor_x, cursor_row = _end(self.text(), columns)
        if cursor_x == columns:
            # A row just filled: terminals differ on where a backspace from
            # the margin goes, so the cursor counts as off that row.
            return False
        start = _end(self.text()[:-1], columns)
        char_row = start[1] + (start[0] + width(self.line[-1]) > columns)
        return char_row == cursor_row and start[1] == cursor_row

    def resume(self):
        self.phase = self.resume_to


def keys_through_pipe(data, closed):
    """With the keys through a pipe and the output on a terminal (PIPES): the
    text on the screen so far, and whether the program ended (status 0). A
    line is read once its line end came, or the end of input."""
    lines, ends = pipe_lines(data)
    if not (closed or data[-1:] in (b"\r", b"\n")):
        lines = lines[:-1]
    text = INTRO + PROMPT
    for line, after in zip(lines, ends):
        found = scan(line)
        if found == BLANK:
            continue
        text += result_text(0 if found == NONE else found) + CLOSING
        ended = closed or len(data) > after
        return text + ("\n" if ended else ""), ended
    if closed:
        return text + result_text(0) + CLOSING + "\n", True
    return text, False


# --- The screen: the text laid out on a terminal of a given size ------------


def _end(text, columns):
    """Where writing `text` from the top left leaves the cursor: its column
    (the right margin itself when a row was just filled) and row."""
    x, y = 0, 0
    for char in text:
        if char == "\n":
            x, y = 0, y + 1
            continue
        w = width(char)
        if w and x + w > columns:
            x, y = 0, y + 1
        x += w
    return x, y


def layout(text, columns, rows, scrolled=0):
    """The screen that `text` written from the top left gives at this size:
    each character by its width, a row full at the right margin going on at
    the next (a wide character that does not fit moves there whole), a line
    end starting the next row, and a text taller than the window scrolled up
    as it was written, by at least `scrolled` rows (a row that scrolled away
    stays away when the text gets shorter). Returns the rows (trailing
    blanks cut), the cursor's column and row (a cursor past the last column
    shows on it), and the rows scrolled away."""
    grid, x = [[]], 0
    for char in text:
        if char == "\n":
            grid.append([])
            x = 0
            continue
        w = width(char)
        if w == 0:
            if grid[-1]:
                grid[-1][-1] += char
            continue
        if x + w > columns:
            grid.append([])
            x = 0
        grid[-1].append(char)
        if w == 2:
            grid[-1].append("")
        x += w
    top = max(scrolled, len(grid) - rows)
    shown = [unicodedata.normalize("NFC", "".join(row)).rstrip()
             for row in grid[top:top + rows]]
    shown += [""] * (rows - len(shown))
    return shown, (min(x, columns - 1), len(grid) - 1 - top), top

#!/usr/bin/env bash
# Never leaving the terminal broken: signals at both waits, stops under job
# control, the terminal going away, and redirected streams.
# The shell code in single quotes is for the scripts written here and the
# shell in the pane, which expand it; 'C-\' is tmux's name for Ctrl+\.
# shellcheck disable=SC2016,SC1003
set -u
source "$(dirname "$0")/tmux_lib.sh"

# Each signal whose default action ends a process, sent from outside at
# either wait: the program ends by it (128 + its number), writes nothing
# more and restores the terminal. Those that dump core by default, the
# Linux-only ones and real-time signals at both ends of their range and
# inside it are among them.
# Types 12, and Enter for the final wait: the program waits at the line or
# at the key.
type_12_and_wait_at() {  # "line" or "key"
  text 12
  if [[ $1 == key ]]; then
    keys Enter
    asked_for_key
  else
    wait_for "the echo" shows "${prompt}12"
  fi
}

ended_by_signal() {  # signal, wait ("line" or "key")
  start 80 24
  prompted || return
  type_12_and_wait_at "$2" || return
  local before
  before=$(screen)
  kill -s "$1" "$(prog_pid)"
  expect_end $((128 + $(kill -l "$1")))
  expect_eq "the screen after SIG$1" "$before" "$(screen)"
}

for signal in TERM HUP INT QUIT PIPE USR1 ALRM ABRT TRAP SYS BUS SEGV ILL \
  FPE IO PWR STKFLT RTMIN RTMIN+5 RTMAX; do
  for at in line key; do
    name=sig_${signal/+/_plus_}_at_${at}
    eval "$name() { ended_by_signal $signal $at; }"
    run_case "SIG$signal at the $at" "$name"
  done
done

# Conditions and helpers on the program's process and the pane's terminal.
# delivered PID SIGNAL: SIGNAL is no longer pending, so the program has
# taken it (or it was discarded); a signal sent after it cannot overtake it.
delivered() {
  local bit mask
  bit=$((1 << ($(kill -l "$2") - 1)))
  # awk prints each mask on a line of its own, one word.
  # shellcheck disable=SC2013
  for mask in $(awk '/^(SigPnd|ShdPnd):/ {print $2}' "/proc/$1/status" 2>/dev/null); do
    ((0x$mask & bit)) && return 1
  done
  return 0
}
signal_taken() {  # signal, process id
  kill -s "$1" "$2"
  wait_for "SIG$1 to be taken" delivered "$2" "$1"
}
# The job has the terminal: its process group is the terminal's foreground.
in_foreground() {
  local pid group terminal_group
  pid=$(prog_pid) || return 1
  read -r group terminal_group <<<"$(ps -o pgid=,tpgid= -p "$pid")"
  [[ -n $group && $group == "$terminal_group" ]]
}
pane_settings() { stty -g <"$(tm display -p -t e2e '#{pane_tty}')"; }
settings_are() { [[ "$(pane_settings)" == "$1" ]]; }
last_prompt_is() { [[ "$(screen | grep -F "$prompt" | tail -n 1 | sed 's/ *$//')" == "$1" ]]; }
# stop_by HOW: SIGTSTP to the program (signal) or to its process group
# (group), or a key typed.
stop_by() {
  case $1 in
    signal) kill -s TSTP "$(prog_pid)" ;;
    # The program first, then the rest of its group: the shell continues
    # the group once the shell script that leads it stops, and a continue
    # that came before the program's own stop would take that stop away
    # (it would then have stopped nothing, and draw nothing).
    group)
      local pid
      pid=$(prog_pid)
      kill -s TSTP "$pid"
      wait_for "the program's stop" stopped "$pid" || return
      kill -s TSTP -- "-$(ps -o pgid= -p "$pid" | tr -d ' ')" ;;
    *) keys "$1" ;;
  esac
}
# The settings noted while stopped match those found at start. Not when the
# stop is SIGTSTP sent from outside to the whole group: it reaches the shell
# the program runs under as soon as the program, and the wrapper may note
# the settings before the program has given them back.
expect_stopped_settings() {  # stop (see stop_by), what
  [[ $1 == group ]] ||
    expect_eq "stty -g while stopped $2" "$(cat "$work/before")" "$(cat "$work/during")"
}

# Stopped at the line twice and at the key once, each time continued by the
# wrapper's fg: while stopped, the terminal has the settings found at start;
# after fg the job has the terminal, the current row is drawn again and
# editing goes on. Under dash a second stop shows what the program itself
# gave back (bash puts back what it noted at fg). With BG set, the first
# stop is continued in the background first, where the program must leave
# the shell's settings alone as it stops again to read.
stopped_and_continued() {  # mode, stop (see stop_by), an ignored key, [VAR=VALUE...]
  local mode=$1 stop=$2 ignored=$3 redrawn
  shift 3
  start 80 24 MODE="$mode" "$@"
  prompted || return
  text 4
  wait_for "the echo" shows "${prompt}4" || return
  for redrawn in 2 3; do
    rm -f "$work/during"
    stop_by "$stop"
    wait_for "stop $((redrawn - 1))" test -s "$work/during" || return
    expect_stopped_settings "$stop" "($((redrawn - 1)))"
    # Continued by fg: the prompt and the line so far are drawn again, on
    # the row after the shell's notices.
    wait_for "the redraw" shows_times "${prompt}4" "$redrawn" || return
    wait_for "the job in the foreground" in_foreground || return
  done
  [[ -e $work/shell-settings ]] &&
    expect_eq "stty -g stopped again in the background" \
      "$(cat "$work/shell-settings")" "$(cat "$work/during-bg")"
  # An ignored key neither stops the program nor changes the line: no stop
  # noted, no row drawn again.
  rm -f "$work/during"
  keys "$ignored"
  text 2
  wait_for "the line after an ignored key" last_prompt_is "${prompt}42" || return
  expect_eq "the cursor after 42" 42 "$(cursor | cut -d' ' -f1)"
  expect_eq "stopped by the ignored key" no "$(test -e "$work/during" && echo yes || echo no)"
  expect_eq "prompt rows" 3 "$(screen | grep -cF "$prompt")"
  keys BSpace BSpace
  text 42
  keys Enter
  asked_for_key || return
  expect_eq "the last prompt row" "${prompt}42" "$(screen | grep -F "$prompt" | tail -n 1)"
  wait_for "the result" shows "between 1 and 42 was 20."
  stop_by "$stop"  # stopped again, at the key
  wait_for "the stop at the key" test -s "$work/during" || return
  expect_stopped_settings "$stop" "at the key"
  wait_for "the closing prompt drawn again" \
    shows_times "Hit enter to quit.  " 2 || return
  keys q  # one key, without Enter
  expect_end 0
}

# The terminal taken from the program by another job as it waits at the
# line, with no stop first: the key it reads then is echoed, and at its next
# read it stops, giving the settings back as at any stop; fg continues it.
terminal_taken_away() {
  start 80 24 MODE=dash-jobs TAKE_AWAY=1
  prompted || return
  text 4
  wait_for "the echo" shows "${prompt}4" || return
  touch "$work/take-away"
  wait_for "the terminal taken" test -e "$work/taken" || return
  text 2
  wait_for "the stop" test -s "$work/during" || return
  expect_eq "stty -g while stopped" "$(cat "$work/before")" "$(cat "$work/during")"
  wait_for "the redraw" shows_times "${prompt}42" 2 || return
  wait_for "the job in the foreground" in_foreground || return
  keys Enter
  asked_for_key || return
  wait_for "the result" shows "between 1 and 42 was 20." || return
  keys q
  expect_end 0
}

# Standard output a pipe that is full (4096 bytes of x, at its smallest
# size) until the file `drain` exists; its reader then writes all it reads
# to `out`. With NONBLOCK set, the pipe is left non-blocking (O_NONBLOCK).
# The program's process id is noted in `pid`.
cat >"$work/full-pipe" <<'FULL_PIPE'
#!/bin/sh
exec perl -MFcntl -e '
  pipe(my $r, my $w) or die "pipe: $!";
  fcntl($w, 1031, 4096) or die "F_SETPIPE_SZ: $!";
  !$ENV{NONBLOCK} or fcntl($w, F_SETFL, fcntl($w, F_GETFL, 0) | O_NONBLOCK)
    or die "O_NONBLOCK: $!";
  syswrite($w, "x" x 4096) == 4096 or die "fill: $!";
  my $pid = fork // die "fork: $!";
  if ($pid == 0) {
    close $w;
    select(undef, undef, undef, 0.05) until -e "$ENV{WORK}/drain";
    open my $out, ">", "$ENV{WORK}/out.new" or die "out: $!";
    while (sysread($r, my $buf, 65536)) { print $out $buf }
    close $out;
    rename "$ENV{WORK}/out.new", "$ENV{WORK}/out";
    exit 0;
  }
  close $r;
  open STDOUT, ">&", $w or die "dup: $!";
  close $w;
  open my $note, ">", "$ENV{WORK}/pid" or die "pid: $!";
  print $note $$;
  close $note;
  exec { $ARGV[0] } @ARGV or die "exec: $!"' "$THE_PROGRAM"
FULL_PIPE
chmod +x "$work/full-pipe"
writing() { [[ $(cat "/proc/$1/wchan" 2>/dev/null) == *pipe_write ]]; }
# What the dialogue for 100 writes to a file or pipe.
dialogue_for_100=$(printf '%s\n%s\n%s\n\n%s' \
  'The random number will be between one and a number.' \
  'What do you want the max number to be?  ' \
  'The (truly) random number generated between 1 and 100 was 49.' \
  'Hit enter to quit.  ')

# The program on a pseudo-terminal of its own, inside the pane, left
# non-blocking (O_NONBLOCK, on the one open file its input and output share,
# as node.js leaves a terminal) and full: nothing is read from its other end
# until the file `drain` exists; then bytes pass both ways between it and
# the pane unchanged, and the pane gets its settings back at the end. Its
# status is the program's, whose process id is noted in `pid`.
cat >"$work/full-terminal" <<'FULL_TERMINAL'
#!/usr/bin/env python3
import fcntl, os, select, struct, sys, termios, time, tty

master, slave = os.openpty()
fcntl.ioctl(master, termios.TIOCSWINSZ,
            fcntl.ioctl(0, termios.TIOCGWINSZ, b"\0" * 8))
fcntl.fcntl(slave, fcntl.F_SETFL,
            fcntl.fcntl(slave, fcntl.F_GETFL) | os.O_NONBLOCK)


def fill():
    while True:
        try:
            os.write(slave, b"x" * 4096)
        except BlockingIOError:
            return


def taken_up():
    return struct.unpack("i", fcntl.ioctl(master, termios.FIONREAD,
                                          b"\0" * 4))[0]


# A terminal takes what is written in two steps: a buffer, from which its
# other end's line discipline takes up to 4095 bytes a little later. It is
# full for good once both are.
fill()
while taken_up() < 4095:
    fill()
fill()
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.execv(os.environ["THE_PROGRAM"], [os.environ["THE_PROGRAM"]])
os.close(slave)
with open(os.environ["WORK"] + "/pid", "w") as note:
    note.write(str(pid))
# Until then, or until the program has ended without it.
status = None
while not os.path.exists(os.environ["WORK"] + "/drain") and status is None:
    ended, status = os.waitpid(pid, os.WNOHANG)
    status = status if ended else None
    time.sleep(0.05)
found = termios.tcgetattr(0)
tty.setraw(0)
while True:
    ready, _, _ = select.select([0, master], [], [])
    if master in ready:
        try:
            data = os.read(master, 65536)
        except OSError:  # the program and its terminal are gone
            break
        while data:
            data = data[os.write(1, data):]
    if 0 in ready:
        os.write(master, os.read(0, 4096))
termios.tcsetattr(0, termios.TCSANOW, found)
if status is None:
    _, status = os.waitpid(pid, 0)
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
FULL_TERMINAL
chmod +x "$work/full-terminal"
# The program waits in poll() (7, or ppoll, 271), or is no more.
polling() {
  local call=""
  { read -r call _ <"/proc/$1/syscall"; } 2>/dev/null
  [[ $call == 7 || $call == 271 ]]
}
gone() { [[ ! -e /proc/$1 || $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) == Z ]]; }
polling_or_gone() { polling "$1" || gone "$1"; }
nonblocking_fd() {  # pid, fd
  local flags
  flags=$(awk '/^flags:/ {print $2}' "/proc/$1/fdinfo/$2" 2>/dev/null)
  [[ -n $flags ]] && ((8#$flags & 8#4000))
}

# Standard output left non-blocking and full, its reader not reading yet:
# the program waits for room as for any output, its flags left as they
# are, and once its reader reads, the dialogue goes on as any other: through
# a pipe, its bytes exactly, after the filler; on a terminal, its rows and
# cursor.
full_nonblocking_output() {  # pipe or terminal
  rm -f "$work/drain" "$work/pid"
  if [[ $1 == pipe ]]; then
    start 80 24 PROG="$work/full-pipe" THE_PROGRAM="$prog" NONBLOCK=1
  else
    start 80 24 PROG="$work/full-terminal" THE_PROGRAM="$prog"
  fi
  wait_for "the program" test -s "$work/pid" || return
  local pid
  pid=$(cat "$work/pid")
  wait_for "the wait for room" polling_or_gone "$pid" || return
  if gone "$pid"; then
    wait_for "the status" ended
    fail "ended before its output was read, status $(cat "$work/status")"
    return
  fi
  nonblocking_fd "$pid" 1 || fail "O_NONBLOCK taken off standard output"
  touch "$work/drain"
  if [[ $1 == pipe ]]; then
    text 100
    wait_for "the echo" shows 100 || return
    keys Enter Enter
    expect_end 0
    wait_for "the pipe's reader" test -e "$work/out" || return
    expect_eq "the filler in the pipe" 4096 "$(head -c 4096 "$work/out" | tr -cd x | wc -c)"
    expect_eq "the pipe after the filler" "$dialogue_for_100" "$(tail -c +4097 "$work/out")"
    return
  fi
  prompted || return
  text 100
  keys Enter
  asked_for_key || return
  expect_row 1 "The random number will be between one and a number."
  expect_row 2 "${prompt}100"
  expect_row 4 "$(result_line 100 49)"
  expect_row 6 "Hit enter to quit."
  expect_eq "the cursor" "20 5" "$(cursor)"
  keys Enter
  expect_end 0
}
full_nonblocking_pipe() { full_nonblocking_output pipe; }
full_nonblocking_terminal() { full_nonblocking_output terminal; }

# Stopped inside a write to a full pipe, the keys' terminal held: the
# settings go back while stopped, and once continued and the pipe drained,
# the write goes on where it was and the dialogue ends as any other.
stopped_inside_a_write() {
  rm -f "$work/drain"
  start 80 24 MODE=dash-jobs PROG="$work/full-pipe" THE_PROGRAM="$prog"
  wait_for "the program" running || return
  local pid
  pid=$(prog_pid)
  wait_for "the write to the full pipe" writing "$pid" || return
  stop_by signal
  wait_for "the stop" test -s "$work/during" || return
  expect_eq "stty -g while stopped" "$(cat "$work/before")" "$(cat "$work/during")"
  wait_for "the job in the foreground" in_foreground || return
  wait_for "the write again" writing "$pid" || return
  touch "$work/drain"
  text 100
  wait_for "the echo" shows 100 || return
  keys Enter Enter
  expect_end 0
  wait_for "the pipe's reader" test -e "$work/out" || return
  expect_eq "the pipe" "$(printf 'x%.0s' {1..4096})$(printf '%s\n%s\n%s\n\n%s' \
    'The random number will be between one and a number.' \
    'What do you want the max number to be?  ' \
    'The (truly) random number generated between 1 and 100 was 49.' \
    'Hit enter to quit.  ')" "$(cat "$work/out")"
}

# The program under a shell that leads the job's process group.
printf '%s\n' '#!/bin/sh' '"$THE_PROGRAM"; true' >"$work/in-a-shell"
chmod +x "$work/in-a-shell"
in_a_shell=(PROG="$work/in-a-shell" THE_PROGRAM="$prog")

# The program with the signals BLOCKED (names, blank-separated) blocked by
# the parent that starts it.
cat >"$work/blocking" <<'BLOCKING'
#!/bin/sh
exec perl -MPOSIX -e '
  my $set = POSIX::SigSet->new(map { eval "POSIX::SIG$_" } split " ", $ENV{BLOCKED});
  sigprocmask(SIG_BLOCK, $set) or die "sigprocmask: $!";
  exec { $ARGV[0] } @ARGV or die "exec: $!"' "$THE_PROGRAM"
BLOCKING
chmod +x "$work/blocking"
blocking=(PROG="$work/blocking" THE_PROGRAM="$prog")

# The interrupt key ends the program by SIGINT itself, not by an exit with
# status 130: only for a death by SIGINT does a job-control shell leave the
# loop the program runs in (bash with set -m, as an interactive shell).
interrupted_in_a_loop() {  # wait ("line" or "key")
  start 80 24 MODE=loop
  prompted || return
  type_12_and_wait_at "$1" || return
  local before at
  before=$(screen)
  at=$(cursor)
  keys C-c
  wait_for "the loop to end or go on" ended_or_started_again || return
  expect_eq "runs started" 1 "$(wc -l <"$work/starts")"
  ((current_failed)) && return
  expect_end 130
  expect_eq "the screen after the interrupt" "$before" "$(screen)"
  expect_eq "the cursor after the interrupt" "$at" "$(cursor)"
}
ended_or_started_again() { ended || (($(wc -l <"$work/starts") > 1)); }
interrupted_in_a_loop_at_the_line() { interrupted_in_a_loop line; }
interrupted_in_a_loop_at_the_key() { interrupted_in_a_loop key; }

# A signal ignored by whoever started the program stays ignored: SIGHUP
# under nohup, or another that ends a process, at either wait, changes
# nothing.
ignored_at_start() {  # signal, wrapper settings
  local signal=$1
  shift
  start 80 24 "$@"
  prompted || return
  text 100
  wait_for "the echo" shows "${prompt}100" || return
  signal_taken "$signal" "$(prog_pid)" || return
  keys Enter
  asked_for_key || return
  wait_for "the result" shows "between 1 and 100 was 49." || return
  signal_taken "$signal" "$(prog_pid)" || return
  keys Enter
  expect_end 0
}
hangup_ignored() { ignored_at_start HUP MODE=nohup; }

# A signal that dumps core by default still does, once the terminal is
# given back: with a core size limit and a folder the program can write,
# its wait status says so (WCOREDUMP) and the core is there. One that does
# not dump core by default dumps none.
core_by_signal() {  # signal, "dumped" or "none"
  if [[ $(cat /proc/sys/kernel/core_pattern) == "|"* || $(ulimit -H -c) == 0 ]]; then
    skip "cores go to a program or are not allowed here"
    return
  fi
  start 80 24 MODE=cores
  prompted || return
  type_12_and_wait_at line || return
  kill -s "$1" "$(prog_pid)"
  expect_end $((128 + $(kill -l "$1")))
  expect_eq "the core (WCOREDUMP)" "$2" "$(cat "$work/core")"
  local files
  files=$(find "$work/cores" -type f -name "core*" | wc -l)
  expect_eq "core files" "$(if [[ $2 == dumped ]]; then echo 1; else echo 0; fi)" "$files"
}

# The interrupt key sends no SIGINT where the parent ignored it, as the
# terminal's own key would not end the program then: at either wait it is
# no key at all.
interrupt_ignored() {
  start 80 24 MODE=ignoring IGNORED=INT
  prompted || return
  text 1
  keys C-c
  text 00
  keys Enter
  asked_for_key || return
  expect_row 2 "${prompt}100"
  wait_for "the result" shows "between 1 and 100 was 49." || return
  keys C-c q
  expect_end 0
}

# Where a stop could not come as the terminal's own suspend key would bring
# it, with SIGTSTP ignored or blocked by the parent, the key is no key at
# either wait: nothing stops, and the terminal stays as the program set it.
suspend_key_unheard() {  # wrapper settings
  start 80 24 "$@"
  prompted || return
  local raw
  raw=$(pane_settings)
  text 1
  keys C-z
  text 00
  wait_for "the line after the suspend key" last_prompt_is "${prompt}100" || return
  expect_eq "stty -g after the suspend key" "$raw" "$(pane_settings)"
  keys Enter
  asked_for_key || return
  wait_for "the result" shows "between 1 and 100 was 49." || return
  keys C-z
  expect_eq "stty -g after the suspend key at the key" "$raw" "$(pane_settings)"
  keys q
  expect_end 0
}
suspend_ignored() { suspend_key_unheard MODE=ignoring IGNORED=TSTP; }
suspend_blocked() { suspend_key_unheard MODE=dash-jobs "${blocking[@]}" BLOCKED=TSTP; }

# Stopped by SIGSTOP, which no handler sees, the settings changed meanwhile
# as a shell's line editor would, then continued: the program takes the
# terminal again and editing goes on, also with SIGCONT blocked by the
# parent.
stopped_by_sigstop() {  # [wrapper settings]
  start 80 24 "$@"
  prompted || return
  text 4
  wait_for "the echo" shows "${prompt}4" || return
  local raw pid
  raw=$(pane_settings)
  pid=$(prog_pid)
  kill -s STOP "$pid"
  wait_for "the stop" stopped "$pid" || return
  stty -F "$(tm display -p -t e2e '#{pane_tty}')" "$(cat "$work/before")"
  kill -s CONT "$pid"
  wait_for "the terminal taken again" settings_are "$raw" || return
  text 2
  wait_for "the key after the continue" last_prompt_is "${prompt}42" || return
  keys Enter
  asked_for_key || return
  wait_for "the result" shows "between 1 and 42 was 20." || return
  keys q
  expect_end 0
}
stopped_by_sigstop_plain() { stopped_by_sigstop; }
stopped_by_sigstop_continue_blocked() { stopped_by_sigstop "${blocking[@]}" BLOCKED=CONT; }

# With no controlling terminal (setsid), nothing can stop the program: a
# SIGTSTP and SIGCONT from outside leave it reading keys one at a time, and
# the suspend key is ignored like other control keys.
without_a_controlling_terminal() {
  start 80 24 MODE=setsid
  prompted || return
  local raw pid
  raw=$(pane_settings)
  pid=$(prog_pid)
  text 4
  keys C-z
  text 2
  wait_for "the line after the suspend key" row_is 2 "${prompt}42" || return
  expect_eq "the cursor after the suspend key" "42 1" "$(cursor)"
  expect_eq "stty -g after the suspend key" "$raw" "$(pane_settings)"
  # The stop never comes (the kernel does not stop an orphaned process
  # group), and no continue need follow to take the terminal again.
  signal_taken TSTP "$pid" || return
  wait_for "keys read one at a time after SIGTSTP" settings_are "$raw" || return
  signal_taken CONT "$pid" || return
  wait_for "keys read one at a time after SIGCONT" settings_are "$raw" || return
  keys BSpace
  wait_for "Backspace" cursor_at "41 1" || return
  expect_row 2 "${prompt}4"
  text 2
  keys Enter
  asked_for_key || return
  wait_for "the result" shows "between 1 and 42 was 20." || return
  keys q  # one key, without Enter
  expect_end 0
}

# A line wrapped at 60 columns: the prompt's 40 and 20 digits on its first
# row, 30 on the next.
digits=12345678901234567890123456789012345678901234567890
rows() { screen | sed 's/ *$//'; }
# expect_typed TEXT: the screen's rows and cursor are the dialogue's with
# TEXT typed, at 60 columns from the top left.
expect_typed() {
  layout 60 24 "$asked$1"
  expect_eq "the rows with $1 typed" "$laid" "$(rows)"
  expect_eq "the cursor with $1 typed" "$laid_cursor" "$(cursor)"
}
not_stopped() { ! stopped "$1"; }
# The program of this run, found by the WORK in its environment: under
# script it is in a session of a terminal of its own.
run_pid() {
  local pid
  for pid in $(pgrep -x "$(basename "$prog")"); do
    grep -qzxF "WORK=$work" "/proc/$pid/environ" 2>/dev/null && echo "$pid"
  done
}

# The program as the pane's own command, as `tmux new truly-random` runs
# it: it leads a session and a process group of its own on its controlling
# terminal, and the pane stays when it ends, with its status.
start_as_the_pane() {  # width, height
  end_run
  runs=$((runs + 1))
  socket="$socket_base-$runs"
  tm new-session -d -s e2e -x "$1" -y "$2" \
    env WORK="$work" TERM=tmux-256color LC_ALL=C.UTF-8 "$prog"
  tm set-option -t e2e remain-on-exit on
}
# The command ended, PID its process id: gone, or a zombie, which tmux under
# load now and then leaves unreaped for long; its status from tmux, or the
# zombie's own (the wait status, field 52 of its stat).
pane_command_ended() {
  [[ ! -e /proc/$1 || $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) == Z ]]
}
pane_command_status() {
  local code
  code=$(awk '{print $52}' "/proc/$1/stat" 2>/dev/null)
  if [[ -n $code ]]; then
    echo $((code >> 8))
  else
    wait_for "tmux's note of the status" pane_dead_status_known || return
    tm display -p -t e2e '#{pane_dead_status}'
  fi
}
pane_dead_status_known() { [[ -n $(tm display -p -t e2e '#{pane_dead_status}') ]]; }
printf '%s\n' '#!/bin/sh' 'exec script -q -e -c '\''exec "$THE_PROGRAM"'\'' /dev/null' \
  >"$work/under-script"
chmod +x "$work/under-script"

# Where nothing can stop the program, the kernel discards every stop: it
# leads an orphaned process group, as the pane's own command, under a shell
# without job control, under `script -c` or `ssh -t` (a session of its own
# on a terminal of its own), or has no controlling terminal (setsid). Then
# the suspend key, SIGTSTP, a SIGCONT that finds it running, and SIGSTOP
# with the continue tmux sends its pane's command after it leave the screen
# as it was: no row is drawn again under the wrapped line, and Backspace
# erases across the wrap from where the line is. The terminal stays held.
nothing_stops_it() {  # host (pane, plain, setsid, script), event (C-z or a signal)
  case $1 in
    pane) start_as_the_pane 60 24 ;;
    plain) start 60 24 ;;
    setsid) start 60 24 MODE=setsid ;;
    script) start 60 24 PROG="$work/under-script" THE_PROGRAM="$prog" ;;
  esac
  prompted || return
  text "$digits"
  wait_for "the wrapped line" cursor_at "30 2" || return
  local raw pid
  raw=$(pane_settings)
  pid=$(run_pid)
  case $2 in
    C-z) keys C-z ;;
    STOP)
      kill -s STOP "$pid"
      wait_for "SIGSTOP to be taken" delivered "$pid" STOP || return
      wait_for "tmux's continue" not_stopped "$pid" || return ;;
    *) signal_taken "$2" "$pid" || return ;;
  esac
  # A key after it is read only once the event has been dealt with.
  text 7
  wait_for "the 7" shows "${digits:20}7" || return
  expect_typed "${digits}7"
  expect_eq "stty -g after $2" "$raw" "$(pane_settings)"
  ((current_failed)) && return
  # shellcheck disable=SC2046 # 36 words, a key each
  keys $(printf 'BSpace %.0s' {1..36})
  wait_for "Backspace across the wrap" cursor_at "55 1" || return
  expect_typed "${digits:0:15}"
  keys Enter
  asked_for_key || return
  keys Enter
  if [[ $1 == pane ]]; then
    wait_for "the program to end" pane_command_ended "$pid" || return
    expect_eq "exit status" 0 "$(pane_command_status "$pid")"
  else
    expect_end 0
  fi
}

# Under an interactive shell's job control, a SIGCONT that finds the
# program running draws nothing either; the suspend key stops it, and after
# the shell's fg, which moved the cursor to a fresh row, the whole line is
# drawn again there, wrapped, and Backspace erases it across the wrap.
continued_under_a_shell() {  # shell, its status variable
  start 60 24 MODE=interactive INTERACTIVE="$1" PS1='$ ' \
    XDG_CONFIG_HOME="$work" XDG_DATA_HOME="$work"
  text '"$PROG"'
  keys Enter
  prompted || return
  text "$digits"
  wait_for "the wrapped line" cursor_at "30 2" || return
  local pid y
  pid=$(prog_pid)
  signal_taken CONT "$pid" || return
  text 7
  wait_for "the 7" shows "${digits:20}7" || return
  expect_typed "${digits}7"
  ((current_failed)) && return
  keys C-z
  wait_for "the suspend key's stop" stopped "$pid" || return
  text fg
  keys Enter
  wait_for "the redraw" shows_times "$prompt${digits:0:20}" 2 || return
  wait_for "the job in the foreground" in_foreground || return
  y=$(screen | grep -nF "$prompt" | tail -n 1 | cut -d: -f1)
  expect_eq "the row after the redraw" "${digits:20}7" "$(row $((y + 1)))"
  expect_eq "the cursor after the redraw" "31 $y" "$(cursor)"
  # shellcheck disable=SC2046 # 36 words, a key each
  keys $(printf 'BSpace %.0s' {1..36})
  wait_for "Backspace across the wrap" cursor_at "55 $((y - 1))" || return
  expect_row "$y" "$prompt${digits:0:15}"
  expect_row $((y + 1)) ""
  keys Enter
  asked_for_key || return
  keys Enter
  wait_for "the program to end" test ! -e "/proc/$pid" || return
  text "echo $2 >\"\$WORK/job\"; exit"
  keys Enter
  expect_end 0
}

started_in_the_background() {  # wrapper settings
  start 80 24 "$@"
  wait_for "the stop" test -s "$work/during" || return
  expect_eq "stty -g while stopped" "$(cat "$work/before")" "$(cat "$work/during")"
  prompted || return
  text 100
  keys Enter
  asked_for_key || return
  wait_for "the result" shows "between 1 and 100 was 49."
  keys Enter
  expect_end 0
}

# Piped in and started in the background, the output on the terminal: the
# output settings already suit, so the program neither changes them nor is
# stopped for it, and runs to its end with the shell's settings as found.
background_piped_in() {
  start 80 24 MODE=background-piped
  expect_end 0
  expect_row 1 "The random number will be between one and a number."
  expect_row 2 "What do you want the max number to be?"
  expect_row 3 "$(result_line 100 49)"
  expect_row 5 "Hit enter to quit."
}

# Started in the background from an interactive shell (`&`, then `fg`),
# the program reads the settings to give back, and the control characters
# it honours, once it first holds the terminal in the foreground, not while
# the shell's own line editor holds it: busybox sh and fish keep the
# settings a job leaves, and would run the next command with the editor's
# (no echo, no signal keys), and fish's editor turns off the suspend key.
# The program starts once the shell is back in its editor (`go`). The
# suspend key then stops it, and at the end the shell runs its next command
# with the settings it ran the first one with.
printf '%s\n' '#!/bin/sh' 'while [ ! -e "$WORK/go" ]; do sleep 0.05; done' \
  'exec "$PROG"' >"$work/late"
chmod +x "$work/late"
stopped() { [[ $(ps -o stat= -p "$1") == T* ]]; }
late_started() { pgrep -f "$work/late" >/dev/null; }
shell_editing() { late_started && ! settings_are "$(cat "$work/shell-before")"; }
started_in_the_background_interactively() {  # shell, its status variable, "edits" or not
  rm -f "$work/go" "$work/shell-before" "$work/shell-after"
  start 80 24 MODE=interactive INTERACTIVE="$1" PS1='$ ' \
    XDG_CONFIG_HOME="$work" XDG_DATA_HOME="$work"
  text 'stty -g >"$WORK/shell-before"'
  keys Enter
  wait_for "the shell's first command" test -s "$work/shell-before" || return
  text '"$WORK/late" &'
  keys Enter
  if [[ $3 == edits ]]; then
    wait_for "the shell's line editor" shell_editing || return
  else
    wait_for "the job" late_started || return
  fi
  touch "$work/go"
  wait_for "the program" running || return
  local pid
  pid=$(prog_pid)
  wait_for "the stop in the background" stopped "$pid" || return
  text fg
  keys Enter
  prompted || return
  text 4
  wait_for "the echo" shows "${prompt}4" || return
  keys C-z
  wait_for "the suspend key's stop" stopped "$pid" || return
  text fg
  keys Enter
  wait_for "the redraw" shows_times "${prompt}4" 2 || return
  wait_for "the job in the foreground" in_foreground || return
  text 2
  keys Enter
  asked_for_key || return
  wait_for "the result" shows "between 1 and 42 was 20." || return
  keys Enter
  wait_for "the program to end" test ! -e "/proc/$pid" || return
  text "echo $2 >\"\$WORK/job\"; stty -g >\"\$WORK/shell-after\"; exit"
  keys Enter
  expect_end 0
  expect_eq "stty -g for the shell's next command" \
    "$(cat "$work/shell-before")" "$(cat "$work/shell-after" 2>/dev/null)"
}

gone_when_the_pane_is_killed() {  # extra wrapper settings
  start 80 24 "$@"
  prompted || return
  local pid
  pid=$(prog_pid)
  tm kill-pane -t e2e
  # The terminal is gone: the program must end, not spin on failed reads.
  local deadline=$((SECONDS + 5))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "still running after the pane was killed"
    kill -9 "$pid"
  fi
}
pane_killed() { gone_when_the_pane_is_killed; }
pane_killed_hangup_ignored() { gone_when_the_pane_is_killed MODE=nohup; }
# With SIGHUP ignored, the program learns of the hang-up from its read
# (EIO): that is no failure but the end, as by a hang-up, said nowhere.
pane_killed_status() {
  gone_when_the_pane_is_killed MODE=hung-up
  wait_for "the status" ended || return
  expect_eq "exit status" 129 "$(cat "$work/status")"
  expect_eq "standard error" "" "$(cat "$work/err")"
}

# Output in a file: the echo goes to the terminal the keys come from, also
# when standard input is that terminal opened only to read, which the
# program opens again to write.
output_to_a_file() {  # wrapper settings
  start 80 24 "$@"
  wait_for "the program" running || return
  text 100
  wait_for "the echo on the terminal" shows 100 || return
  keys BSpace
  text 0
  keys Enter Enter
  expect_end 0
  expect_eq "the file" "$(printf '%s\n%s\n%s\n\n%s' \
    'The random number will be between one and a number.' \
    'What do you want the max number to be?  ' \
    'The (truly) random number generated between 1 and 100 was 49.' \
    'Hit enter to quit.  ')" "$(cat "$work/out")"
  expect_eq "the dialogue on the terminal" "" "$(screen | grep -F 'random number')"
}

input_from_dev_null() {
  start 80 24 MODE=stdin-null
  expect_end 0
  expect_eq "history" "" "$(history | grep filler)"
  expect_row 1 "The random number will be between one and a number."
  expect_row 2 "What do you want the max number to be?"
  expect_row 3 "The (truly) random number generated between 1 and 0 was 0."
  expect_row 5 "Hit enter to quit."
}

# A stream that cannot be read or written is a failure, as for cat: one
# line on standard error names the program, the stream and the error, the
# status is 1, and the terminal is given back. On the terminal the message
# has a row of its own. With a standard stream closed, the terminal the
# program opens for its echo must not take its place: the dialogue would go
# to the terminal and the run pass for a good one.
output_fails() {
  start 80 24 MODE=stdout-full
  expect_end 1
  expect_eq "the screen" "" "$(screen | grep -F 'random number')"
  expect_eq "the message" 1 \
    "$(screen | grep -cx 'truly-random: standard output: No space left on device')"
}
unreadable_input() {  # redirections, the error's text, wrapper settings
  local redirect=$1 error=$2
  shift 2
  start 80 24 MODE=redirect REDIRECT="$redirect" "$@"
  expect_end 1
  expect_row 1 "The random number will be between one and a number."
  expect_row 2 "What do you want the max number to be?"
  expect_row 3 "truly-random: standard input: $error"
  expect_eq "the cursor" "0 3" "$(cursor)"
}
input_closed() { unreadable_input '<&-' "Bad file descriptor" STTY=-onlcr; }
input_a_folder() { unreadable_input '</' "Is a directory"; }
output_closed() {
  start 80 24 MODE=redirect REDIRECT='</dev/tty >&-'
  expect_end 1
  expect_eq "the dialogue on the terminal" "" "$(screen | grep -F 'random number')"
  expect_eq "the message" 1 \
    "$(screen | grep -cx 'truly-random: standard output: Bad file descriptor')"
}

# Standard output on another terminal, which goes away while the program
# waits at the line: the echo goes there too, and the first key's fails,
# named as standard output, not as the terminal the keys come from.
printf '%s\n' '#!/bin/sh' 'while [ ! -s "$WORK/other" ]; do sleep 0.05; done' \
  'exec "$THE_PROGRAM" >"$(cat "$WORK/other")"' >"$work/to-other"
chmod +x "$work/to-other"
other_shows() { tm capture-pane -p -t e2e:1 | grep -qF -- "$1"; }
output_on_a_terminal_gone() {
  start 80 24 PROG="$work/to-other" THE_PROGRAM="$prog"
  tm new-window -d -t e2e:1 'exec sleep 600'
  tm display -p -t e2e:1 '#{pane_tty}' >"$work/other.new"
  mv "$work/other.new" "$work/other"
  wait_for "the prompt on the other terminal" other_shows "${prompt%  }" || return
  tm kill-window -t e2e:1
  text 5
  expect_end 1
  expect_eq "the message" 1 \
    "$(screen | grep -cx 'truly-random: standard output: Input/output error')"
}

stopped_bash() { stopped_and_continued jobs signal 'C-\'; }
stopped_dash() { stopped_and_continued dash-jobs signal 'C-\'; }
suspended_dash() { stopped_and_continued dash-jobs C-z 'C-\'; }
suspended_bash() { stopped_and_continued jobs C-z 'C-\'; }
suspended_by_another_key() { stopped_and_continued dash-jobs C-x C-z STTY="susp ^X"; }
group_stopped() { stopped_and_continued dash-jobs group 'C-\' "${in_a_shell[@]}"; }
continued_in_the_background() { stopped_and_continued dash-jobs signal 'C-\' BG=1; }
group_suspended_dash() { stopped_and_continued dash-jobs C-z 'C-\' "${in_a_shell[@]}"; }
run_case "stopped and continued under job control (bash, SIGTSTP)" stopped_bash
run_case "stopped and continued under job control (dash, SIGTSTP)" stopped_dash
run_case "suspended and continued (dash, the suspend key)" suspended_dash
run_case "suspended and continued (bash, the suspend key)" suspended_bash
run_case "suspended by the terminal's own suspend key ^X" suspended_by_another_key
run_case "not leading its process group (dash, SIGTSTP to the group)" group_stopped
run_case "continued in the background by bg, then fg (dash)" continued_in_the_background
run_case "the terminal taken away as it runs, then fg (dash)" terminal_taken_away
run_case "stopped inside a write to a full pipe (dash)" stopped_inside_a_write
run_case "output to a full pipe left non-blocking" full_nonblocking_pipe
run_case "output to a full terminal left non-blocking" full_nonblocking_terminal
continued_in_the_background_blocked() {
  stopped_and_continued dash-jobs signal 'C-\' BG=1 "${blocking[@]}" BLOCKED="TTIN TTOU CONT"
}
run_case "continued in the background, SIGTTIN, SIGTTOU and SIGCONT blocked" continued_in_the_background_blocked
run_case "not leading its process group (dash, the suspend key)" group_suspended_dash
run_case "the interrupt key in a job-control loop, at the line" interrupted_in_a_loop_at_the_line
run_case "the interrupt key in a job-control loop, at the key" interrupted_in_a_loop_at_the_key
background_bash() { started_in_the_background MODE=background; }
background_dash() { started_in_the_background MODE=dash-jobs BACKGROUND=1; }
run_case "started in the background (bash)" background_bash
run_case "started in the background (dash)" background_dash
background_ttou_blocked() {
  started_in_the_background MODE=dash-jobs BACKGROUND=1 SHELL_STTY=-echo \
    "${blocking[@]}" BLOCKED=TTOU
}
run_case "started in the background, SIGTTOU blocked (dash)" background_ttou_blocked
run_case "piped in and started in the background" background_piped_in
# The shell's command line | its status variable | whether it edits its
# own line.
while IFS='|' read -r shell status edits; do
  name=interactive_${shell%% *}
  eval "$name() { started_in_the_background_interactively '$shell' '$status' $edits; }"
  run_case "started in the background from an interactive ${shell%% *}" "$name"
done <<'SHELLS'
bash --norc --noprofile -i|$?|edits
dash -i|$?|-
busybox sh -i|$?|edits
fish --no-config --private -i|$status|edits
SHELLS
run_case "SIGHUP ignored by the parent" hangup_ignored
# Not SIGSEGV, SIGBUS or SIGFPE: AddressSanitizer handles those itself from
# the start, ignored or not.
for signal in ABRT SYS IO RTMIN+5; do
  name=ignored_${signal/+/_plus_}
  eval "$name() { ignored_at_start $signal MODE=ignoring IGNORED=$signal; }"
  run_case "SIG$signal ignored by the parent" "$name"
done
for row in ABRT:dumped SEGV:dumped SYS:dumped PWR:none RTMIN+5:none; do
  signal=${row%:*}
  name=core_${signal/+/_plus_}
  eval "$name() { core_by_signal $signal ${row#*:}; }"
  run_case "SIG$signal with cores allowed: ${row#*:}" "$name"
done
run_case "SIGINT ignored by the parent" interrupt_ignored
run_case "SIGTSTP ignored by the parent: the suspend key" suspend_ignored
run_case "SIGTSTP blocked by the parent: the suspend key (dash)" suspend_blocked
run_case "stopped by SIGSTOP, the settings changed, continued" stopped_by_sigstop_plain
run_case "stopped by SIGSTOP, the settings changed, continued, SIGCONT blocked" stopped_by_sigstop_continue_blocked
run_case "no controlling terminal: stopped, continued and the suspend key" without_a_controlling_terminal
for row in pane:C-z pane:TSTP pane:CONT pane:STOP plain:C-z setsid:C-z \
  setsid:TSTP setsid:CONT script:C-z script:CONT; do
  name=nothing_stops_${row/:/_}
  eval "$name() { nothing_stops_it ${row/:/ }; }"
  run_case "nothing can stop it (${row%:*}): ${row#*:} on a wrapped line" "$name"
done
while IFS='|' read -r shell status; do
  name=continued_under_${shell%% *}
  eval "$name() { continued_under_a_shell '$shell' '$status'; }"
  run_case "SIGCONT while running, then the suspend key and fg, on a wrapped line (${shell%% *})" "$name"
done <<'SHELLS'
bash --norc --noprofile -i|$?
dash -i|$?
busybox sh -i|$?
fish --no-config --private -i|$status
SHELLS
run_case "the pane killed" pane_killed
run_case "the pane killed, SIGHUP ignored" pane_killed_hangup_ignored
run_case "the pane killed, SIGHUP ignored: the status" pane_killed_status
output_to_a_file_input_read_only() {
  output_to_a_file MODE=redirect REDIRECT='</dev/tty >"$WORK/out"'
}
output_to_a_file_plain() { output_to_a_file MODE=stdout-file; }
run_case "output to a file" output_to_a_file_plain
run_case "output to a file, input the terminal opened to read" output_to_a_file_input_read_only
run_case "input from /dev/null" input_from_dev_null
run_case "output that cannot be written" output_fails
run_case "input closed, output settings held" input_closed
run_case "input a folder" input_a_folder
run_case "output closed, input the terminal opened to read" output_closed
run_case "output on another terminal, which goes away" output_on_a_terminal_gone
summary

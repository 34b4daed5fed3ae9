# Helpers for running the program on a pseudo-terminal inside tmux and
# looking at the screen a person would see. Sourced by the terminal tests.
#
# Each run starts a fresh tmux session whose only window runs a wrapper: it
# fills the screen and its history with other text, notes `stty -g`, runs the
# program, then notes the program's exit status and `stty -g` again.

prog=$(realpath "${1:?usage: $0 PROGRAM}")
work=$(mktemp -d)
socket_base="truly-e2e-$$"
socket=$socket_base
runs=0
passes=0
failures=0
skips=0
skipped=()
current=""

tm() { tmux -L "$socket" -f /dev/null "$@" 2>/dev/null; }

# Ends the last run's server, and with it the pane, and then whatever of
# that run outlived the pane: every process with this suite's WORK in its
# environment, such as a program that a test gave up on under setsid,
# nohup or screen, which a hang-up does not end. wine's server and its
# system processes are spared: the first wine program of any run starts
# them, with that run's environment, and every copy of a suite shares them.
end_run() {
  tm kill-server
  local pid command
  for pid in $(grep -lzxF "WORK=$work" /proc/[0-9]*/environ 2>/dev/null |
    sed -E 's|^/proc/([0-9]+)/environ$|\1|'); do
    command=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)
    case $command in
      *wineserver* | [Cc]:\\windows\\system32\\*) ;;
      *) kill -9 "$pid" 2>/dev/null ;;
    esac
  done
}

cleanup() {
  end_run
  [[ -n "${KEEP_WORK:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

# Something a case needs from the machine (a program, a locale) is a part,
# named as the case says it is missing: tmux, screen, strace, Xvfb, kitty...
# Where it is missing, the case is skipped, and said so, unless TRULY_REQUIRE
# (part names separated by spaces, or "all"; the test presets set it) names
# it: then the case fails. A suite none of whose cases could run exits with
# status 77, which CTest shows as Skipped (SKIP_RETURN_CODE).
required() { [[ " ${TRULY_REQUIRE:-} " == *" all "* || " ${TRULY_REQUIRE:-} " == *" $1 "* ]]; }

# suite_missing PART WHY: no case of the suite can run without PART.
suite_missing() {
  if required "$1"; then
    printf 'FAIL every case: TRULY_REQUIRE requires %s: %s\n' "$1" "$2"
    exit 1
  fi
  printf 'skipped: every case (%s)\n' "$2"
  exit 77
}

# Whether PROGRAM is on PATH. (command -v would also answer for a function,
# and the suites have one called screen.)
installed() { type -P "$1" >/dev/null; }

installed tmux || suite_missing tmux "tmux is not installed"

# The wrapper that the pane runs. With STTY set, it first changes the
# terminal's settings by it. MODE says how the program is started:
#   (unset)      in the foreground, on the terminal
#   jobs         as a job under job control (set -m); if it stops, the
#                settings are noted in `during`, a shell's notices are
#                written, and `fg` continues it
#   background   as a background job, then `fg` (settings noted in between)
#   background-piped  as a background job with standard input from a pipe
#                that holds 100, LF, LF, waited for, with no `fg`
#   stdout-file  with standard output to the file `out`
#   stdin-null   with standard input from /dev/null
#   stdout-full  with standard output to /dev/full, where writes fail
#   nohup        with SIGHUP ignored, as nohup(1) starts a program
#   ignoring     with the signal IGNORED ignored, as a parent may leave it
#   cores        with the hard core size limit, in the folder `cores`, under perl,
#                which notes in `core` whether the wait status says a core
#                was dumped (WCOREDUMP): "dumped" or "none"
#   strace       under strace, its reads, writes and polls in `trace`
#   go-file      only once the file `go` exists, started by the shell VIA
#                (bash unless set): keys typed before then wait for it
#   stdin-pipe   with standard input from a pipe that holds 100, LF, LF
#   loop         twice in a loop of a job-control bash, each start noted in
#                `starts`: bash leaves the loop if a run dies by SIGINT
#   dash-jobs    as a job of dash under job control, as for jobs (jobs.dash);
#                with TAKE_AWAY set, the terminal taken from it as it runs
#                by another job, once the file `take-away` exists (`taken`
#                then); with BACKGROUND set, started in the background, then `fg`
#                (with SHELL_STTY, under those settings until it stops);
#                with BG set, continued by `bg` after its first stop, under
#                settings of the shell's own (noted in `shell-settings`), and
#                once stopped again in the background (settings noted in
#                `during-bg`), by `fg`
#   setsid       under `setsid -w`, in a session of its own with no
#                controlling terminal
#   hung-up      as nohup, under perl, which outlives the terminal and
#                itself notes the program's status; its standard error to
#                the file `err`
#   redirect     with the redirections REDIRECT (shell syntax) on its
#                command line
#   nonblocking  with its standard input, the terminal, set non-blocking
#                (O_NONBLOCK) by perl, as a parent sharing it may leave it
#   interactive  no program, but the interactive shell INTERACTIVE (a
#                command line), with job control and its own line editing,
#                typed at by the test; the status is what it writes to `job`
# With LEFTOVER set, it also reads one line after the program ends: whatever
# the program left unread in the terminal.
cat >"$work/wrap.sh" <<'WRAP'
ulimit -S -c 0
# The shell's own notices (a job killed) go to a file, and the program's
# standard error stays on the terminal, as fd 3. Under job control the shell
# keeps its standard error: it hands the terminal to its jobs through it.
exec 3>&2
if [[ "${MODE:-}" == jobs || "${MODE:-}" == background* ]]; then
  set -m
else
  exec 2>"$WORK/shell.log"
fi
if [[ -n "${STTY:-}" ]]; then stty $STTY; fi
for i in $(seq 1 120); do echo "filler line $i of what was on the screen before"; done
stty -g >"$WORK/before"
continue_if_stopped() {
  if ((status >= 128 + 19 && status <= 128 + 22)); then
    stty -g >"$WORK/during"
    # What an interactive shell says of the stop, and then of the fg.
    printf '\n[1]+  Stopped    truly-random\n$ fg\n'
    fg
    status=$?
  fi
}
case "${MODE:-}" in
  jobs)
    "$PROG" 2>&3
    status=$?
    # Not a loop: bash breaks out of a loop when a job in it stops.
    continue_if_stopped
    continue_if_stopped
    continue_if_stopped ;;
  background)
    "$PROG" 2>&3 &
    wait $!
    stty -g >"$WORK/during"
    fg >/dev/null
    status=$? ;;
  background-piped)
    printf '100\n\n' | "$PROG" 2>&3 &
    wait $!
    status=$? ;;
  stdout-file) "$PROG" >"$WORK/out" 2>&3; status=$? ;;
  stdin-null) "$PROG" </dev/null 2>&3; status=$? ;;
  stdout-full) "$PROG" >/dev/full 2>&3; status=$? ;;
  nohup) (trap '' HUP; exec "$PROG" 2>&3); status=$? ;;
  ignoring) (trap '' "$IGNORED"; exec "$PROG" 2>&3); status=$? ;;
  # AddressSanitizer would turn core dumps off.
  cores)
    mkdir "$WORK/cores"
    (cd "$WORK/cores" && ulimit -S -c "$(ulimit -H -c)" &&
      ASAN_OPTIONS=disable_coredump=0 exec perl -e '
        my $pid = fork // die "fork: $!";
        if ($pid == 0) { exec { $ARGV[0] } @ARGV or die "exec: $!" }
        waitpid($pid, 0);
        open my $note, ">", "$ENV{WORK}/core" or die "core: $!";
        print $note ($? & 128 ? "dumped" : "none");
        close $note;
        exit($? & 127 ? 128 + ($? & 127) : $? >> 8)' "$PROG" 2>&3)
    status=$? ;;
  # LeakSanitizer cannot work under ptrace; a sanitized build runs without it.
  strace) ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=read,write,poll -o "$WORK/trace" "$PROG" 2>&3; status=$? ;;
  go-file)
    while [[ ! -e $WORK/go ]]; do sleep 0.05; done
    "${VIA:-bash}" -c 'exec "$0"' "$PROG" 2>&3; status=$? ;;
  stdin-pipe) printf '100\n\n' | "$PROG" 2>&3; status=$? ;;
  loop)
    : >"$WORK/starts"
    bash --norc --noprofile -m -c \
      'for i in 1 2; do echo "$i" >>"$WORK/starts"; "$PROG"; done' 2>&3
    status=$? ;;
  dash-jobs) dash "$WORK/jobs.dash" 2>&3; status=$? ;;
  setsid) setsid -w "$PROG" 2>&3; status=$? ;;
  hung-up)
    perl -e '$SIG{HUP} = "IGNORE";
      my $pid = fork // die "fork: $!";
      if ($pid == 0) { exec { $ARGV[0] } @ARGV or die "exec: $!" }
      waitpid($pid, 0);
      open my $note, ">", "$ENV{WORK}/status.new" or die "status: $!";
      print $note ($? & 127 ? 128 + ($? & 127) : $? >> 8), "\n";
      close $note;
      rename "$ENV{WORK}/status.new", "$ENV{WORK}/status"' "$PROG" 2>"$WORK/err"
    status=$? ;;
  redirect) eval "\"\$PROG\" $REDIRECT 2>&3"; status=$? ;;
  nonblocking)
    perl -MFcntl -e 'fcntl(STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK)
      or die "fcntl: $!"; exec { $ARGV[0] } @ARGV or die "exec: $!"' "$PROG" 2>&3
    status=$? ;;
  interactive) $INTERACTIVE 2>&3; status=$(cat "$WORK/job") ;;
  *) "$PROG" 2>&3; status=$? ;;
esac
# Under wine the terminal's settings are held by wine's console host, which
# gives them back as it ends, maybe after the program: it is waited for.
if [[ -n ${TRULY_E2E_WINE:-} ]]; then
  while pgrep -s 0 -f '^[^ ]*conhost\.exe --unix' >/dev/null; do sleep 0.05; done
fi
echo $status >"$WORK/status.new"
stty -g >"$WORK/after"
if [[ -n "${LEFTOVER:-}" ]]; then
  IFS= read -r -t 20 rest
  printf '%s' "$rest" >"$WORK/leftover"
fi
mv "$WORK/status.new" "$WORK/status"
exec sleep 600
WRAP

# MODE=dash-jobs: the program as a job of dash, whose job control differs
# from bash's in one way that matters here: bash notes the terminal's
# settings when its fg continues a job and puts them back when the job
# stops again or ends, where dash leaves them as the job did. So only under
# dash does a second stop show what the program itself gave back.
cat >"$work/jobs.dash" <<'DASH'
set -m
if [ -n "${TAKE_AWAY:-}" ]; then
  # Another job of the shell takes the terminal from the program as it runs,
  # without stopping it first, once the file `take-away` exists; then it
  # notes `taken` and ends.
  perl -MPOSIX -e '$SIG{TTOU} = "IGNORE";
    select(undef, undef, undef, 0.05) until -e "$ENV{WORK}/take-away";
    open my $tty, "<", "/dev/tty" or die "tty: $!";
    tcsetpgrp(fileno($tty), getpgrp()) or die "tcsetpgrp: $!";
    open my $note, ">", "$ENV{WORK}/taken" or die "taken: $!"' &
fi
if [ -n "${BACKGROUND:-}" ]; then
  # Started in the background, it stops as it first changes the terminal's
  # settings; noted, then continued in the foreground. With SHELL_STTY set,
  # the shell holds the terminal with those settings until the stop, as a
  # line editor would, and then puts back those found.
  if [ -n "${SHELL_STTY:-}" ]; then stty $SHELL_STTY; fi
  "$PROG" &
  until jobs >"$WORK/jobs" && grep -q Stopped "$WORK/jobs"; do sleep 0.05; done
  if [ -n "${SHELL_STTY:-}" ]; then stty "$(cat "$WORK/before")"; fi
  status=$((128 + 22))
else
  "$PROG"
  status=$?
fi
continue_if_stopped() {
  if [ "$status" -ge $((128 + 19)) ] && [ "$status" -le $((128 + 22)) ]; then
    stty -g >"$WORK/during"
    if [ -n "${BG:-}" ]; then
      # In the background under settings the shell set for itself, as its
      # line editor would: the job reads, and stops again, leaving them be.
      BG=
      stty -echo
      stty -g >"$WORK/shell-settings"
      bg >/dev/null
      until jobs >"$WORK/jobs" && grep -q Stopped "$WORK/jobs"; do sleep 0.05; done
      stty -g >"$WORK/during-bg"
      stty echo
    fi
    printf '$ fg\n'  # after dash's own notice of the stop
    fg >/dev/null
    status=$?
  fi
}
continue_if_stopped
continue_if_stopped
continue_if_stopped
exit "$status"
DASH

# start WIDTH HEIGHT [VAR=VALUE...]: a fresh session running the program.
start() {
  local width=$1 height=$2
  shift 2
  # Each run has a server of its own, so none can meet the last one's exit.
  end_run
  runs=$((runs + 1))
  socket="$socket_base-$runs"
  rm -rf "$work"/{before,during,during-bg,shell-settings,other,take-away,taken,after,status,leftover,out,trace,report,core,cores,job,err}
  tm new-session -d -s e2e -x "$width" -y "$height" \
    env WORK="$work" PROG="$prog" TERM=tmux-256color LC_ALL=C.UTF-8 "$@" \
    bash --norc --noprofile "$work/wrap.sh"
}

# wait_for DESCRIPTION COMMAND...: polls until COMMAND succeeds. The deadline
# is generous so that a loaded two-core machine still passes; a pass takes
# only as long as the program needs.
wait_for() {
  local what=$1
  shift
  local deadline=$((SECONDS + 20))
  until "$@"; do
    if ((SECONDS >= deadline)); then
      fail "timed out waiting for $what"
      return 1
    fi
    sleep 0.05
  done
}

screen() { tm capture-pane -p -N -t e2e; }         # the visible rows
history() { tm capture-pane -p -N -S - -E - -t e2e; } # the rows scrolled off too
cursor() { tm display -p -t e2e '#{cursor_x} #{cursor_y}'; }
# Row N, counted from 1 at the top, without trailing blanks: an erased cell
# and one never written look the same to a person. Where the blanks after a
# prompt matter, the tests check the cursor.
row() { screen | sed -n "$1{s/ *\$//;p}"; }
keys() { tm send-keys -t e2e "$@"; }
pane_pid() { tm display -p -t e2e '#{pane_pid}'; }
# The program's process id, once it runs: the process of that name in the
# pane's session (maybe under a shell of its own), or else the wrapper's
# child, which under setsid has a session of its own.
prog_pid() {
  pgrep -s "$(pane_pid)" -x "$(basename "$prog")" ||
    pgrep -P "$(pane_pid)" -x "$(basename "$prog")"
}
text() { tm send-keys -t e2e -l "$1"; }

# Conditions for wait_for, looked at afresh on every poll.
shows() { screen | grep -qF -- "$1"; }
shows_times() { [[ "$(screen | grep -cF -- "$1")" == "$2" ]]; }
cursor_at() { [[ "$(cursor)" == "$1" ]]; }
row_is() { [[ "$(row "$1")" == "$2" ]]; }
running() { [[ -n "$(prog_pid)" ]]; }
ended() { [[ -s "$work/status" ]]; }

# Under wine (TRULY_E2E_WINE set, PROGRAM a launcher of the Windows build),
# the program has a real Win32 console, which wine's console host draws on
# the pane. Where that differs from a Windows console, it is said here, once:
#   - it draws rows without their trailing blanks, so a prompt is known by
#     its text and the cursor after it;
#   - its screen buffer is the pane's window: clearing it cannot reach the
#     pane's own history, which tmux keeps;
#   - it reads everything typed into its own input buffer, so keys typed
#     after the final key do not reach the next program;
#   - the POSIX terminal's settings (stty intr) and system calls (strace)
#     are not the program's to use;
#   - its host acts on some keys itself before the program sees them
#     (Ctrl+\, Ctrl+S then Ctrl+Q, Shift+F5), so those are not typed there;
#   - it keeps a wide character in one cell of its buffer and a combining
#     mark in a cell of its own, but draws them as the pane does, so what
#     Backspace blanks over them is drawn wrongly (the kept line is right);
#     the editing suite, which checks that, runs on POSIX terminals only;
#   - it draws a character beyond U+FFFF as two U+FFFD, one for each of its
#     UTF-16 halves;
#   - STATUS_CONTROL_C_EXIT reaches the Unix parent as its low byte, 58;
#   - it cannot show Windows Terminal's own scrollback: under ConPTY the
#     console's buffer is only the window, and whether CSI 3J clears the
#     terminal's scrollback is up to the terminal, which wine's console is
#     not;
#   - with VT processing in the output mode (0x4) it leaves the cursor in
#     the last column after a character written there, but it interprets no
#     escape sequence: each of its characters takes a cell of the buffer, and
#     goes on to the pane as it is, where tmux acts on it;
#   - it ignores DISABLE_NEWLINE_AUTO_RETURN (0x8): "\n" returns to the first
#     column in any mode, so the console suite checks the mode the program
#     writes with;
#   - a Ctrl+C typed on the pane reaches the program as a control event,
#     even with processed input off, where Windows hands it over as a key;
#     the console launcher types it as that key;
#   - it refuses to send CTRL_BREAK_EVENT (GenerateConsoleCtrlEvent), so the
#     console launcher starts the program's control handlers itself;
#   - its console host holds the terminal's settings while a program runs
#     and gives them back as it ends, which may be after the program: the
#     wrapper waits for it before noting them.
under_wine() { [[ -n "${TRULY_E2E_WINE:-}" ]]; }
interrupt_status() { if under_wine; then echo 58; else echo 130; fi; }
# wine_skips REASON: true (and the case is passed over) under wine.
wine_skips() {
  if under_wine; then
    skip "under wine: $1"
    return 0
  fi
  return 1
}

# The dialogue's own texts, as the suites look for them.
prompt="What do you want the max number to be?  "
result_line() { printf 'The (truly) random number generated between 1 and %s was %s.' "$1" "$2"; }
# What the program shows as it asks, up to the line typed.
asked="The random number will be between one and a number."$'\n'"$prompt"

# layout WIDTH HEIGHT TEXT [at-once]: the rows TEXT fills when written on an
# empty screen WIDTH wide from the top left, those scrolled off the top
# included and padded to HEIGHT rows, in `laid`; the cursor, as tmux reports
# it (its column is WIDTH while a wrap is pending), in `laid_cursor`. With
# at-once, a row wraps as soon as its last column is written, as a Windows
# console's does, so a full row's line end leaves an empty row after it.
layout() {
  local width=$1 height=$2 line="" full=$1
  [[ ${4:-} == at-once ]] && full=$((width - 1))
  local -a lines rows=()
  mapfile -t lines <<<"$3"
  for line in "${lines[@]}"; do
    while ((${#line} > full)); do
      rows+=("${line:0:width}")
      line=${line:width}
    done
    rows+=("$line")
  done
  local y=$((${#rows[@]} - 1))
  ((y < height)) || y=$((height - 1))
  laid_cursor="${#line} $y"
  while ((${#rows[@]} < height)); do rows+=(""); done
  laid=$(printf '%s\n' "${rows[@]}" | sed 's/ *$//')
}

# The result line the program shows for LINE, from a piped run.
result_for() { printf '%s\n\n' "$1" | "$prog" | tr -d '\r' | grep -F 'The (truly)'; }
# The whole dialogue after LINE and Enter, at the final wait.
ended_with() { printf '%s\n\n%s\n\nHit enter to quit.  ' "$asked$1" "$(result_for "$1")"; }

# at_prompt TEXT COLUMN: the prompt's text is on the cursor's row, and the
# cursor after its trailing blanks.
at_prompt() {
  local x y
  read -r x y <<<"$(cursor)"
  [[ $x == "$2" ]] && screen | sed -n "$((y + 1))p" | grep -qF -- "$1"
}
prompted() {
  wait_for "the prompt" at_prompt "What do you want the max number to be?" 40
}
asked_for_key() {
  wait_for "the closing prompt" at_prompt "Hit enter to quit." 20
}

fail() {
  printf 'FAIL %s: %s\n' "$current" "$1"
  failures=$((failures + 1))
  current_failed=1
}

# skip WHY: the current case is passed over, for a reason that is not a
# missing part (a host setting, or wine).
skip() {
  printf 'skipped: %s (%s)\n' "$current" "$1"
  skipped+=("$current ($1)")
  current_skipped=1
}

# missing PART WHY: the current case cannot run without PART.
missing() {
  if required "$1"; then
    fail "TRULY_REQUIRE requires $1: $2"
  else
    skip "$2"
  fi
}

expect_eq() {  # what, expected, actual
  [[ "$2" == "$3" ]] || fail "$1: expected [$2], got [$3]"
}

expect_row() { expect_eq "row $1" "$2" "$(row "$1")"; }

# Waits for the program to end and checks its status and that the terminal's
# settings are exactly those it found.
expect_end() {
  wait_for "the program to end" ended || return
  expect_eq "exit status" "$1" "$(cat "$work/status")"
  expect_eq "stty -g after the program" "$(cat "$work/before")" "$(cat "$work/after")"
}

# run_case NAME FUNCTION: one test case, counted once.
run_case() {
  current=$1
  current_failed=0
  current_skipped=0
  "$2"
  if ((current_failed)); then
    screen | sed 's/^/    | /'
  elif ((current_skipped)); then
    skips=$((skips + 1))
  else
    passes=$((passes + 1))
  fi
}

# The counts, and each case skipped by name. Status 1 if any case failed,
# 77 if every case was skipped.
summary() {
  printf '%d passed, %d failed, %d skipped\n' "$passes" "$failures" "$skips"
  ((skips == 0)) || printf '  skipped: %s\n' "${skipped[@]}"
  ((failures == 0)) || return 1
  ((passes > 0 || skips == 0)) || return 77
}

# shellcheck shell=bash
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
  # grep -l names files /proc/PID/environ, and sed leaves their PIDs: each is
  # one word, so the words of the output are what is wanted.
  # shellcheck disable=SC2013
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

# The wrapper that the pane runs (pane_wrapper.sh, which says what its MODE,
# STTY and LEFTOVER do) and dash's job script for its dash-jobs mode
# (jobs.dash), copied from beside this file into the run's WORK, where
# start runs the wrapper as wrap.sh and the wrapper runs jobs.dash.
cp "$(dirname "${BASH_SOURCE[0]}")/pane_wrapper.sh" "$work/wrap.sh"
cp "$(dirname "${BASH_SOURCE[0]}")/jobs.dash" "$work/jobs.dash"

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
# laid and laid_cursor are set for the suites, which read them.
# shellcheck disable=SC2034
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

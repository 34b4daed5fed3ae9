#!/usr/bin/env bash
# The program in X terminal emulators whose screens tmux does not stand
# for, each on a virtual X server (Xvfb):
#   kitty          its scrolled-back lines, read through its remote control
#                  (kitty @ get-text --extent all);
#   rxvt-unicode   its own screen and cursor, shown to the test by a small
#                  extension of urxvt's (tests/e2e/urxvt/truly-screen), which
#                  also types for it, through the terminal's pty.
# Both run the tmux suites' wrapper (tmux_lib.sh): the screen and its
# history filled with other text first, the status and `stty -g` noted. A
# terminal that is not installed is skipped, and said so.
#
# The X server takes the first display number free among TRULY_X_DISPLAYS
# (by default 31 to 39, then 81 to 120, clear of the resize suite's), so
# that copies of the suite can run side by side, many at once under a
# mutation run.
set -u
source "$(dirname "$0")/tmux_lib.sh"
urxvt_lib=$(cd "$(dirname "$0")/urxvt" && pwd)

x_pid=""
term_pid=""
term_kind=""

# Starts Xvfb on the first free display and exports DISPLAY. Xvfb writes the
# display's number to -displayfd once it accepts clients, and ends at once
# when the display is taken.
start_x() {
  local display
  for display in ${TRULY_X_DISPLAYS:-$(seq 31 39) $(seq 81 120)}; do
    : >"$work/display"
    Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp -displayfd 3 \
      3>"$work/display" >"$work/xvfb.log" 2>&1 &
    x_pid=$!
    local deadline=$((SECONDS + 20))
    while [[ ! -s "$work/display" ]] && kill -0 "$x_pid" 2>/dev/null &&
      ((SECONDS < deadline)); do
      sleep 0.05
    done
    if [[ -s "$work/display" ]]; then
      export DISPLAY=":$display"
      return 0
    fi
    kill "$x_pid" 2>/dev/null
    wait "$x_pid" 2>/dev/null
    x_pid=""
  done
  return 1
}

stop_terminal() {
  if [[ -n $term_pid ]]; then
    kill "$term_pid" 2>/dev/null
    wait "$term_pid" 2>/dev/null
    term_pid=""
  fi
}

stop_x() {
  stop_terminal
  if [[ -n $x_pid ]]; then
    kill "$x_pid" 2>/dev/null
    wait "$x_pid" 2>/dev/null
    x_pid=""
  fi
}
trap 'stop_x; cleanup' EXIT

# The screen and cursor of whichever terminal runs, for the tmux suites'
# helpers (row, at_prompt, shows, and the rows shown when a case fails).
screen() {
  case $term_kind in
    urxvt) sed 1,2d "$work/urxvt/screen" 2>/dev/null ;;
    kitty) kitty_text screen ;;
  esac
}
cursor() { sed -n 's/^cursor //p' "$work/urxvt/screen" 2>/dev/null; }

# Each terminal runs the wrapper in its own environment: no user's settings,
# the locale the tmux suites use; the terminal sets TERM itself. Started in
# the background, the terminal is the process $! names.
terminal_env() {
  exec env -u TERM HOME="$work/home" XDG_CONFIG_HOME="$work/home" \
    XDG_CACHE_HOME="$work/home" WORK="$work" PROG="$prog" LC_ALL=C.UTF-8 "$@"
}

# start_urxvt COLUMNS ROWS [VAR=VALUE...]: a fresh rxvt-unicode with the
# extension.
start_urxvt() {
  local columns=$1 height=$2
  shift 2
  stop_terminal
  rm -rf "$work/urxvt" "${work:?}/home" "$work"/{before,during,after,status}
  mkdir -p "$work/urxvt" "$work/home"
  term_kind=urxvt
  terminal_env TRULY_URXVT_DIR="$work/urxvt" "$@" \
    urxvt -perl-lib "$urxvt_lib" -pe truly-screen -geometry "${columns}x$height" \
    -e bash --norc --noprofile "$work/wrap.sh" >"$work/terminal.log" 2>&1 &
  term_pid=$!
}

# Types BYTES (printf's escapes) in urxvt, once the last keys have gone.
urxvt_type() {
  # shellcheck disable=SC2059 # the keys are given as printf's format
  printf "$1" >"$work/urxvt/keys.new"
  mv "$work/urxvt/keys.new" "$work/urxvt/keys"
  wait_for "the keys typed" keys_gone
}
keys_gone() { [[ ! -e "$work/urxvt/keys" ]]; }

# start_kitty COLUMNS ROWS [VAR=VALUE...]: a fresh kitty, which listens for
# remote control on a socket of its own.
start_kitty() {
  local columns=$1 height=$2
  shift 2
  stop_terminal
  rm -rf "${work:?}/home" "$work/kitty.sock" "$work"/{before,during,after,status}
  mkdir -p "$work/home"
  term_kind=kitty
  terminal_env "$@" kitty --config NONE -o allow_remote_control=yes \
    -o remember_window_size=no -o "initial_window_width=${columns}c" \
    -o "initial_window_height=${height}c" --listen-on "unix:$work/kitty.sock" \
    bash --norc --noprofile "$work/wrap.sh" >"$work/terminal.log" 2>&1 &
  term_pid=$!
}

# kitty_text EXTENT: the text kitty holds (screen, or all: the scrolled-back
# lines and the screen).
kitty_text() {
  kitty @ --to "unix:$work/kitty.sock" get-text --extent "$1" 2>/dev/null
}
kitty_send() { kitty @ --to "unix:$work/kitty.sock" send-text -- "$1"; }
fillers_held() { [[ "$(kitty_text all | grep -c '^filler line')" == "$1" ]]; }

# What the terminal itself said, for a case that could not start it.
terminal_said() { sed 's/^/    terminal: /' "$work/terminal.log"; }

# Passes over the case where its terminal is not installed (tmux_lib.sh's
# missing: a skip, or a failure where the terminal is required).
needs() {
  if ! installed "$1"; then
    missing "$1" "$1 is not installed"
    return 1
  fi
}

# kitty's own type, xterm-kitty, has no E3 in its description, but its clear
# is ECMA-48's: the program adds CSI 3 J, and the 97 lines that had scrolled
# out of view go with the screen.
kitty_erases_the_scrolled_back_lines() {
  needs kitty || return
  start_kitty 80 24 MODE=go-file
  # 120 lines and the cursor's row on 24 rows: 97 have scrolled back.
  wait_for "the filler lines" fillers_held 120 || { terminal_said; return; }
  expect_eq "lines held before the program" 121 "$(kitty_text all | wc -l)"
  : >"$work/go"
  wait_for "the prompt" shows "What do you want the max number to be?" || return
  expect_eq "filler lines held" 0 "$(kitty_text all | grep -c 'filler line')"
  expect_eq "first line held" "The random number will be between one and a number." \
    "$(kitty_text all | head -n 1)"
  kitty_send '100\r'
  wait_for "the result line" shows "$(result_line 100 49)" || return
  kitty_send '\r'
  expect_end 0
}

# In rxvt-unicode a wide character that does not fit in a row's last column
# leaves a filler there, which urxvt takes for the second half of a wide
# character: written over, it blanks the column before it. Backspace over
# the wrapped character goes back onto the filler and erases it, so that
# the character typed again leaves the row above as it was.
urxvt_retypes_a_wide_character_that_wrapped() {
  needs urxvt || return
  start_urxvt 80 24
  prompted || { terminal_said; return; }
  urxvt_type "4$(x 38)"
  at "79 1" || return
  urxvt_type '界'  # one column left: it wraps
  at "2 2" || return
  expect_row 2 "${prompt}4$(x 38)"
  expect_row 3 "界"
  urxvt_type '\177'
  at "79 1" || return
  expect_row 3 ""
  urxvt_type '界'  # again, from the column the filler was in
  at "2 2" || return
  expect_row 2 "${prompt}4$(x 38)"
  expect_row 3 "界"
  urxvt_type '\177\177'
  at "78 1" || return
  expect_row 2 "${prompt}4$(x 37)"
  urxvt_type '\r'
  wait_for "the result line" shows "$(result_line 4 1)" || return
  urxvt_type '\r'
  expect_end 0
}
x() { printf "%${1}s" '' | tr ' ' x; }
at() { wait_for "the cursor at $1" cursor_at "$1"; }

installed Xvfb || suite_missing Xvfb "Xvfb is not installed"
if ! start_x; then
  echo "no X display free among ${TRULY_X_DISPLAYS:-31 to 39 and 81 to 120}" >&2
  exit 1
fi
run_case "kitty erases the scrolled-back lines" kitty_erases_the_scrolled_back_lines
run_case "rxvt-unicode: a wide character that wrapped, typed again" urxvt_retypes_a_wide_character_that_wrapped
stop_x
summary

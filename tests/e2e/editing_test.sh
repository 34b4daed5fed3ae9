#!/usr/bin/env bash
# Line editing on a real terminal emulator, on wide and narrow screens:
# wrapped lines, the last column, wide characters and unknown keys. tmux
# reports a cursor column equal to the width while a wrap is pending.
set -u
source "$(dirname "$0")/tmux_lib.sh"

x() { printf "%${1}s" '' | tr ' ' x; }
rep() { printf "%${2}s" '' | tr ' ' "$1"; }  # rep CHARACTER COUNT
at() { wait_for "the cursor at $1" cursor_at "$1"; }
joined() { tm capture-pane -p -J -t e2e; } # wrapped rows joined again
result_shown() { joined | grep -qF "generated between 1 and $1 was $2."; }
reports() { wait_for "the result line" result_shown "$1" "$2"; }
# The program has the terminal: no kernel line editing.
raw_mode() { stty -a -F "$(tm display -p -t e2e '#{pane_tty}')" | grep -qw -- -icanon; }

# With the terminal's width unknown (stty cols 0, on a pane 80 wide), the
# program takes 80 columns: Backspace still comes back across the wrap.
erasing_back_across_a_wrap() {  # [wrapper settings]
  start 80 24 "$@"
  prompted || return
  text "100$(x 60)"
  at "23 2" || return
  expect_row 3 "$(x 23)"
  keys -N 60 BSpace
  at "43 1" || return
  expect_row 2 "${prompt}100"
  expect_row 3 ""
  keys Enter
  reports 100 49
  keys Enter
  expect_end 0
}

# A description of the suite's own, compiled with tic into a folder that
# TERMINFO names: tmux's with its motions one step at a time (cuu1 and cuf1
# but no cuu or cuf), so that the editor moves with cuf1 repeated, and
# reverse index (ESC M, tmux's own cuu1) for up.
one_step_motions() {
  mkdir -p "$work/terminfo"
  printf '%s\n' 'truly-one-step|tmux with one-step motions only,' \
    '	cuu@, cuf@, use=tmux-256color,' >"$work/one-step.src"
  if ! tic -o "$work/terminfo" "$work/one-step.src" >"$work/tic.log" 2>&1; then
    fail "tic could not compile the description: $(cat "$work/tic.log")"
    return 1
  fi
}
erasing_with_one_step_motions() {
  one_step_motions || return
  erasing_back_across_a_wrap TERMINFO="$work/terminfo" TERM=truly-one-step
}

erasing_from_the_last_column() {
  start 80 24
  prompted || return
  text "15$(x 38)"
  at "80 1" || return  # the row is full: a wrap is pending
  keys BSpace
  at "79 1" || return
  text x
  at "80 1" || return
  text y
  at "1 2" || return
  expect_row 3 "y"
  keys BSpace
  at "80 1" || return  # pending again, so the next key goes on the next row
  expect_row 3 ""
  text z
  at "1 2" || return
  expect_row 3 "z"
  keys BSpace Enter
  reports 15 6
  expect_row 3 ""
  expect_row 4 "The (truly) random number generated between 1 and 15 was 6."
  keys Enter
  expect_end 0
}

the_first_character_wraps_on_40_columns() {
  start 40 24
  prompted || return  # the first line takes two rows: the prompt is row 3
  at "40 2" || return
  text 100
  at "3 3" || return
  expect_row 4 "100"
  keys -N 5 BSpace
  at "40 2" || return
  expect_row 3 "${prompt%  }"
  expect_row 4 ""
  text 42
  keys Enter
  reports 42 20
  keys Enter
  expect_end 0
}

a_wide_character_at_the_last_column() {  # [wrapper settings]
  start 41 24 "$@"
  prompted || return
  at "40 2" || return
  text "中"  # two columns do not fit in the one left: it wraps whole
  at "2 3" || return
  expect_row 4 "中"
  keys BSpace
  at "40 2" || return
  expect_row 4 ""
  text 7
  at "41 2" || return
  keys Enter
  reports 7 2
  keys Enter
  expect_end 0
}

# A locale whose character map gives 中 three columns, made here with
# localedef from the UTF-8 one: no character takes more than two, as on the
# terminal, so 中 still wraps whole from the last column and Backspace takes
# it back from two.
a_wide_character_said_to_be_wider() {
  mkdir -p "$work/locale"
  if ! { zcat /usr/share/i18n/charmaps/UTF-8.gz | sed '/^END WIDTH/i <U4E2D>\t3' \
    >"$work/wide.charmap" &&
    localedef -i C -f "$work/wide.charmap" --no-archive "$work/locale/wide" \
      >"$work/localedef.log" 2>&1; }; then
    fail "localedef could not make the locale (the locales package): $(cat "$work/localedef.log")"
    return
  fi
  a_wide_character_at_the_last_column LOCPATH="$work/locale" LC_ALL=wide
}

utf8_and_wide_characters() {
  start 80 24
  prompted || return
  text $'\u00e9\u4e2d\U0001f600e\u0301'
  at "46 1" || return
  expect_row 2 "${prompt}"$'\u00e9\u4e2d\U0001f600e\u0301'
  keys -N 4 BSpace
  at "40 1" || return
  expect_row 2 "${prompt%  }"
  text 5
  keys Enter
  reports 5 1
  keys Enter
  expect_end 0
}

unknown_sequences_leave_nothing() {
  start 80 24
  prompted || return
  # The first has intermediate bytes ($) before its final one (y).
  text $'\e[?1;2$y\e[1;5P\e[57428u\e[?62;c\eO2Q\e[[B\e[200~1\e[201~'
  keys C-Up S-Left M-Left
  text 5
  at "42 1" || return
  expect_row 2 "${prompt}15"
  keys Enter
  reports 15 6
  keys Enter
  expect_end 0
}

# With standard output in a file, the echo goes to the terminal the keys
# come from, and Backspace goes by that terminal's width (40, not a default
# of 80): from the start of a wrapped row back to the full row above, with its
# wrap pending again. The echo starts at the first column of the last row.
erasing_across_a_wrap_with_output_in_a_file() {
  start 40 24 MODE=stdout-file
  wait_for "the keys read one at a time" raw_mode || return
  text "4$(x 40)"
  at "1 23" || return
  expect_row 23 "4$(x 39)"
  expect_row 24 "x"
  keys BSpace
  at "40 22" || return
  expect_row 24 ""
  keys BSpace
  at "39 22" || return
  expect_row 23 "4$(x 38)"
  keys Enter Enter
  expect_end 0
  grep -qF "generated between 1 and 4 was 1." "$work/out" || fail "no result in the file"
}

# TERM=dumb: no cursor motions, and no clearing, so the dialogue starts at
# the bottom of the screen, after what was there. A character is erased in
# place while it and the line's new end are on the cursor's row; past that
# the prompt and the kept line are written again on a fresh row.
erasing_across_a_wrap_on_a_dumb_terminal() {
  start 80 24 TERM=dumb
  wait_for "the prompt" at_prompt "What do you want the max number to be?" 40 || return
  local line_start
  line_start="${prompt}$(rep a 19)界$(rep b 18)"
  text "$(rep a 19)界$(rep b 18)界界"  # the first of the two wraps
  at "4 23" || return
  expect_row 23 "$line_start"
  expect_row 24 "界界"
  keys BSpace
  at "2 23" || return
  expect_row 24 "界"
  keys BSpace  # out of reach of BS: the line again, on a fresh row
  at "79 23" || return
  expect_row 24 "$line_start"
  expect_row 22 "$line_start"
  keys BSpace
  at "78 23" || return
  expect_row 24 "${prompt}$(rep a 19)界$(rep b 17)"
  keys -N 37 BSpace
  at "40 23" || return
  expect_row 24 "${prompt%  }"
  text 42
  keys Enter
  reports 42 20
  keys Enter
  expect_end 0
}

# A multibyte locale other than UTF-8: Japanese in EUC-JP, made here with
# localedef, under GNU screen inside tmux. screen's window speaks EUC-JP to
# the program and UTF-8 to tmux, converting both ways, so what tmux shows
# is what the program read and echoed in EUC-JP. (screen converts kanji and
# kana both ways, but not every other character.)
typing_in_an_euc_jp_locale() {
  if ! installed screen; then
    missing screen "GNU screen is not installed"
    return
  fi
  mkdir -p "$work/locale"
  if ! localedef -i ja_JP -f EUC-JP --no-archive "$work/locale/ja_JP.EUC-JP" \
    >"$work/localedef.log" 2>&1; then
    missing ja_JP.EUC-JP "localedef could not make ja_JP.EUC-JP (the locales package): $(cat "$work/localedef.log")"
    return
  fi
  # $work is there already: the mode is for screen's own folder, which it
  # wants private.
  # shellcheck disable=SC2174
  mkdir -p -m 700 "$work/screen"
  # When the test gives up and the pane goes, screen must not detach and
  # keep the program running.
  printf 'startup_message off\ndefencoding eucJP\nautodetach off\n' >"$work/screenrc"
  cat >"$work/in_screen.sh" <<'IN_SCREEN'
#!/bin/sh
export SCREENDIR="$WORK/screen"
exec screen -c "$WORK/screenrc" \
  env LOCPATH="$WORK/locale" LC_ALL=ja_JP.EUC-JP "$EUC_JP_PROG"
IN_SCREEN
  chmod +x "$work/in_screen.sh"
  start 80 24 PROG="$work/in_screen.sh" EUC_JP_PROG="$prog"
  prompted || return
  text "1界あ2"  # a kanji and a kana, two columns each
  at "46 1" || return
  expect_row 2 "${prompt}1界あ2"
  keys -N 2 BSpace
  at "43 1" || return
  expect_row 2 "${prompt}1界"
  keys BSpace
  at "41 1" || return
  expect_row 2 "${prompt}1"
  text "界"
  keys Enter
  reports 1 0
  keys Enter
  wait_for "the program to end" ended
}

a_megabyte_pasted() {
  start 80 24
  prompted || return
  { printf 7; head -c 1048576 /dev/zero | tr '\0' x; } >"$work/paste"
  tm load-buffer "$work/paste"
  tm paste-buffer -t e2e
  keys Enter  # behind the whole paste
  reports 7 2 || return
  # Only 512 characters were kept: the line takes 552 columns of 80.
  expect_row 2 "${prompt}7$(x 39)"
  expect_row 8 "$(x 72)"
  expect_row 9 ""
  keys Enter
  expect_end 0
}

run_case "erasing back across a wrap" erasing_back_across_a_wrap
erasing_at_an_unknown_width() { erasing_back_across_a_wrap STTY="cols 0"; }
run_case "erasing back across a wrap, the width unknown" erasing_at_an_unknown_width
run_case "erasing back across a wrap, motions one step at a time" erasing_with_one_step_motions
run_case "erasing from the last column" erasing_from_the_last_column
run_case "the first character wraps on 40 columns" the_first_character_wraps_on_40_columns
run_case "a wide character at the last column" a_wide_character_at_the_last_column
run_case "a wide character the locale gives three columns" a_wide_character_said_to_be_wider
run_case "UTF-8 and wide characters" utf8_and_wide_characters
run_case "unknown sequences leave nothing" unknown_sequences_leave_nothing
run_case "erasing across a wrap, output in a file" erasing_across_a_wrap_with_output_in_a_file
run_case "erasing across a wrap on a dumb terminal" erasing_across_a_wrap_on_a_dumb_terminal
run_case "typing in an EUC-JP locale" typing_in_an_euc_jp_locale
run_case "a megabyte pasted" a_megabyte_pasted
summary

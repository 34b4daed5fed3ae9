#!/usr/bin/env bash
# The program in a Windows console (under wine), started by the console
# launcher (tests/windows/console_launcher.cc): the console's output mode as
# other programs leave it, key events that a terminal cannot send, and
# Ctrl+Break, with the console's modes given back on every way out.
set -u
source "$(dirname "$0")/tmux_lib.sh"

if ! under_wine; then
  echo "the console suite runs the Windows build under wine only" >&2
  exit 1
fi


# start_console WIDTH HEIGHT OPTIONS: a fresh session running the program
# through the launcher with OPTIONS (quoted as for the shell), its report in
# the work folder.
start_console() {
  start "$1" "$2" TRULY_CONSOLE="--report 'Z:$work/report' $3"
}

# The modes noted in the report at WHEN (before, during, after).
modes_at() { sed -n "s/^$1 //p" "$work/report"; }
mode_at() {  # WHEN input|output: the one mode, as a number
  local modes
  modes=$(modes_at "$1")
  modes=${modes#*"$2"=}
  echo $((${modes%% *}))
}

# After the end: the launcher had nothing to complain of, and the console's
# modes are the ones the program found.
expect_modes_as_found() {
  wait_for "the launcher's report" test -s "$work/report" || return
  expect_eq "the launcher's complaints" "" \
    "$(grep -vE '^(before|during|after) |^(unread|ctrl-c|status)=|^Ctrl\+Break sent' "$work/report")"
  expect_eq "the console's modes after the program" "$(modes_at before)" "$(modes_at after)"
}

# The opening line, 51 characters, as a 50-column console wraps it.
expect_opening_at_50() {
  expect_row 1 "The random number will be between one and a number"
  expect_row 2 "."
}

# 11 digits after the 40-column prompt at 50 columns: the last one wraps to
# the next row, and three Backspaces come back across the wrap. Whatever
# output mode an earlier program left (MODE), the erasure is drawn where the
# characters were, "\n" returns to the first column, and the mode is given
# back at the end.
# shellcheck disable=SC2016 # the conditions are eval's, expanded at each try
erase_across_a_wrap() {  # MODE
  start_console 50 24 "--output-mode $1 --wait 'to be?' --modes"
  prompted || return
  expect_opening_at_50
  text 12345678901
  wait_for "the wrap" eval 'row_is 3 "${prompt}1234567890" && row_is 4 1 && cursor_at "1 3"' || return
  keys BSpace BSpace BSpace
  if ! wait_for "the erasure" eval 'row_is 3 "${prompt}12345678" && row_is 4 "" && cursor_at "48 2"'; then
    expect_row 3 "${prompt}12345678"
    expect_row 4 ""
    expect_eq "cursor after the erasure" "48 2" "$(cursor)"
    return
  fi
  keys Enter
  asked_for_key || return
  # 12345678 is kept modulo 65536, as 24910.
  expect_row 3 "${prompt}12345678"
  expect_row 4 ""
  expect_row 5 "The (truly) random number generated between 1 and"
  expect_row 6 "24910 was 12393."
  expect_row 7 ""
  expect_row 8 "Hit enter to quit."
  expect_eq "cursor" "20 7" "$(cursor)"
  keys Enter
  expect_end 0 || return
  expect_eq "cursor after the end" "0 8" "$(cursor)"
  expect_modes_as_found
  expect_eq "the output mode the program found" $(($1)) "$(mode_at before output)"
  # While it ran, "\n" returned to the first column (no
  # DISABLE_NEWLINE_AUTO_RETURN) and rows wrapped at their end.
  expect_eq "the output mode while it ran, less VT processing" 3 \
    $(($(mode_at during output) & 0xB))
  # Keys came as key events: no line input, echo, Ctrl+C processing or VT
  # input; and changes of the buffer's size as events too.
  expect_eq "the input mode while it ran" \
    $((($(mode_at before input) & ~0x207) | 0x8)) "$(mode_at during input)"
}

# A character can come on the key-up of Alt: Alt+Numpad entry, the classic
# console's paste of a character not on the keyboard, and Windows Terminal's
# emoji, a UTF-16 half on each. A character typed with AltGr (the left Ctrl
# and the right Alt), or with the lock keys on, counts; so do characters of
# every length in UTF-8, one beyond U+3FFFF among them, and U+10400, whose
# second UTF-16 half is the lowest there is. Other key-ups, Alt
# alone and Alt+letter (either Alt) type nothing, at the line and at the final wait, where a character on Alt's
# key-up ends the wait and leaves the q after it unread (its key-down and
# key-up). Wine draws the emoji's halves as two U+FFFD; the launcher looks
# for the emoji itself in the console's buffer.
characters_on_alt_key_ups() {
  local ignored="{up:9}{alt+x}{ralt+y}{alt}" far=$'\U000F0041' low=$'\U00010400'
  start_console 80 24 "--wait 'to be?' --keys '1{alt-up:€}{alt-up:😀}${ignored}{altgr+@}{locks:3}é{U+F0041}{U+10400}2{enter}' --wait 'to be?  1€😀@3é${far}${low}2' --wait 'Hit enter to quit.' --keys '${ignored}{alt-up:€}q'"
  # The final keys go in as soon as the closing prompt shows.
  wait_for "the result" shows "The (truly)" || return
  expect_row 2 "${prompt}1€"$'\uFFFD\uFFFD'"@3é"$'\uFFFD\uFFFD\uFFFD\uFFFD'"2"
  expect_row 4 "$(result_line 1 0)"
  expect_end 0 || return
  expect_modes_as_found
  expect_eq "input events left unread" "unread=2" "$(grep '^unread=' "$work/report")"
}

# Enter on a console is one key event: Ctrl+Enter (an LF) pressed after it
# is a key of its own, and ends the final wait. One already waiting behind
# the Enter when the program reads it is the same Enter, as a pseudoconsole
# hands over a terminal's CR LF: the final wait goes on to the q, whose
# key-up is left unread.
ctrl_enter_after_enter() {  # later|waiting
  local keys="--wait 'to be?' --keys '42{enter}' --wait 'Hit enter to quit.' --keys '{ctrl-enter}'"
  local unread=1  # Ctrl+Enter's key-up
  if [[ $1 == waiting ]]; then
    keys="--wait 'to be?' --keys '42{enter}{ctrl-enter}' --wait 'Hit enter to quit.' --keys q"
  fi
  start_console 80 24 "$keys"
  expect_end 0 || return
  expect_row 2 "${prompt}42"
  expect_row 4 "$(result_line 42 20)"
  expect_row 6 "Hit enter to quit."
  expect_modes_as_found
  expect_eq "input events left unread" "unread=$unread" "$(grep '^unread=' "$work/report")"
}
ctrl_enter_pressed_later() { ctrl_enter_after_enter later; }
ctrl_enter_waiting_behind_enter() { ctrl_enter_after_enter waiting; }

# console_screen FILE WIDTH HEIGHT TEXT: into FILE, the rows TEXT fills on a
# console WIDTH by HEIGHT (the last HEIGHT, up to the cursor's, where it
# scrolls) and then the cursor, as the launcher's --expect compares them.
# TEXT is laid out on a screen taller than it, where the cursor's row says
# how many rows it fills: the layout's text leaves out the blank rows at its
# end, which at one column are rows of the text's own blanks.
console_screen() {
  layout "$2" 1000 "$4" at-once
  local x y
  read -r x y <<<"$laid_cursor"
  local -a rows
  mapfile -t rows <<<"$laid"
  rows=("${rows[@]:0:y+1}")
  while ((${#rows[@]} < y + 1)); do rows+=(""); done
  if ((y >= $3)); then
    rows=("${rows[@]:y+1-$3}")
    y=$(($3 - 1))
  fi
  while ((${#rows[@]} < $3)); do rows+=(""); done
  printf '%s\n' "${rows[@]}" "cursor $x $y" >"$1"
}
# expect_screens FILE...: the launcher found each screen as expected (it
# writes FILE.got with what it saw where it did not).
expect_screens() {
  local file
  for file in "$@"; do
    if [[ -e $file.got ]]; then
      fail "the screen is not ${file##*/}"
      diff "$file" "$file.got" | sed 's/^/    /'
    fi
  done
}

# A host resizing its window: the launcher changes the screen buffer's size
# between keys (every cell marked first, so that only a screen the program
# cleared and drew again passes), and after every step the buffer and the
# cursor are the dialogue as if written at the new size from the top left,
# at the window's height (scrolled where it is short), as the console wraps:
# at once when a row's last column is written. The editor goes on exactly
# from each redraw: Backspace across the new wraps, the line kept whole.
resized_between_keys() {  # height
  local h=$1 steps=() screens=() line
  # screen_is WIDTH TEXT: the next step waits for TEXT laid out at WIDTH.
  screen_is() {
    screens+=("$work/screen${#screens[@]}")
    console_screen "${screens[-1]}" "$1" "$h" "$2"
    steps+=(--expect "'Z:${screens[-1]}'")
  }
  rm -f "$work"/screen*
  line=$(ended_with 12345678901)
  steps+=(--wait "'to be?'")
  # Each step, and then the line typed so far as the screen shows it (or
  # the dialogue at the final wait), at the width of the last resize.
  local action value typed width=50
  while read -r action value typed; do
    if [[ $action == keys ]]; then
      steps+=(--keys "'$value'")
    else
      steps+=(--resize "${value}x$h")
      width=$value
    fi
    if [[ $typed == ended ]]; then
      screen_is "$width" "$line"
    else
      screen_is "$width" "$asked$typed"
    fi
  done <<TABLE
keys 1234567890123456789012345 1234567890123456789012345
resize 30 1234567890123456789012345
keys {bs}{bs}{bs} 1234567890123456789012
resize 70 1234567890123456789012
keys 9 12345678901234567890129
resize 23 12345678901234567890129
keys $(printf '{bs}%.0s' {1..12}) 12345678901
keys {enter} ended
resize 35 ended
resize 80 ended
TABLE
  steps+=(--keys q)
  start_console 50 "$h" "${steps[*]}"
  expect_end 0 || return
  expect_screens "${screens[@]}"
  expect_modes_as_found
}
resized_24_rows() { resized_between_keys 24; }
resized_5_rows() { resized_between_keys 5; }

# One column, where each character typed on the buffer's last row scrolls
# it a row: Backspace blanks each character where it went and puts the
# cursor back on the first one's row, the rows scrolled staying blank below
# it, as on any console. At one column the cursor's row is the last (the
# 24th), so the digits' rows are the 22nd and 23rd. A resize to two columns
# then draws the dialogue afresh, and the line goes on from there.
resized_to_1_column() {
  local s=$work/narrow
  rm -f "$s".*
  console_screen "$s.0" 1 24 "$asked"
  console_screen "$s.1" 1 24 "${asked}12"
  sed -e '22,23s/.*//' -e 's/^cursor .*/cursor 0 21/' "$s.1" >"$s.2"
  console_screen "$s.3" 2 24 "$asked"
  console_screen "$s.4" 2 24 "${asked}3"
  start_console 50 24 "--wait 'to be?' --resize 1x24 --expect 'Z:$s.0' --keys 12 --expect 'Z:$s.1' --keys '{bs}{bs}' --expect 'Z:$s.2' --resize 2x24 --expect 'Z:$s.3' --keys 3 --expect 'Z:$s.4' --keys '{enter}' --wait 'Hit enter' --keys q"
  expect_end 0 || return
  expect_screens "$s".[0-4]
  expect_modes_as_found
}

# A dragged window: many sizes one after another with keys typed among
# them, and then a last one. The screen ends exact at the last size, and
# the line holds every key in order.
resized_in_a_burst() {
  local steps=(--wait "'to be?'" --keys 12345678901) i typed=12345678901
  for ((i = 0; i < 24; i++)); do
    if ((i == 5)); then
      steps+=(--keys "'{bs}'")
      typed=${typed%?}
    fi
    steps+=(--keys $((i % 10)) --drag "$((20 + i * 7 % 45))x$((6 + i * 5 % 25))")
    typed+=$((i % 10))
  done
  rm -f "$work/screen.got"
  console_screen "$work/screen" 33 24 "$asked$typed"
  steps+=(--resize 33x24 --expect "'Z:$work/screen'" --keys "'{enter}'" --wait "'Hit enter'" --keys q)
  start_console 50 24 "${steps[*]}"
  expect_end 0 || return
  expect_screens "$work/screen"
  expect_modes_as_found
}

# The classic console keeps what scrolled out of view in its buffer, above
# the window: the clear empties all of it, and the dialogue starts at the
# top of the buffer.
clearing_the_whole_buffer() {
  start_console 80 24 "--output-mode 0x3 --scrollback 100 --buffer 'Z:$work/buffer'"
  prompted || return
  expect_eq "the screen before typing" "" "$(screen | grep filler)"
  text 100
  keys Enter
  asked_for_key || return
  keys Enter
  expect_end 0 || return
  expect_modes_as_found
  wait_for "the buffer" test -s "$work/buffer" || return
  expect_eq "the buffer's rows" 124 "$(wc -l <"$work/buffer")"
  expect_eq "the buffer's first rows" \
    "The random number will be between one and a number.|${prompt}100||$(result_line 100 49)||Hit enter to quit." \
    "$(head -n 6 "$work/buffer" | sed 's/ *$//' | paste -sd '|')"
  expect_eq "the rest of the buffer" "" "$(sed 1,6d "$work/buffer" | tr -d '\n')"
}

# Input through a Windows pipe, as cmd.exe's `echo 100| truly-random` gives
# it: its end, once the writer has gone, is the end of input, here at the
# final wait; nothing is echoed.
piped_in() {
  start_console 80 24 "--output-mode 0x7 --stdin-text '100\\n'"
  expect_end 0 || return
  expect_row 1 "The random number will be between one and a number."
  expect_row 2 "${prompt%  }"
  expect_row 3 "$(result_line 100 49)"
  expect_row 4 ""
  expect_row 5 "Hit enter to quit."
  expect_eq "cursor" "0 5" "$(cursor)"
  expect_modes_as_found
}

# A standard input that cannot be read (a folder) is no end of input: the
# opening lines, then the line on standard error, status 1, and the
# console's output mode given back (here Windows Terminal's).
unreadable_input() {
  start_console 120 24 "--output-mode 0x7 --stdin 'Z:/'"
  expect_end 1 || return
  expect_row 1 "The random number will be between one and a number."
  expect_row 2 "${prompt}truly-random: standard input: Invalid function."
  expect_eq "cursor" "0 2" "$(cursor)"
  expect_modes_as_found
}

# Ctrl+Break, or Ctrl+C read as a key, at either wait ends the program at
# once with STATUS_CONTROL_C_EXIT, writing nothing more, and gives the
# console's modes back: here modes other than wine's own, Windows Terminal's
# output mode and ones that an earlier program left. Ctrl+C, which the
# console hands over as a key, then reaches the other processes on the
# console as the console would have sent it: the launcher, as a batch
# file's cmd.exe, has it once. (Ctrl+C typed on the pane reaches the
# program as a control event under wine; the launcher types it as the key a
# console hands over.)
interrupted() {  # line|key, break|ctrl-c, the launcher's mode options
  local wait_text="to be?  12" row=2 text="${prompt}12" at="42 1"
  if [[ $1 == key ]]; then
    wait_text="Hit enter to quit." row=6 text="Hit enter to quit." at="20 5"
  fi
  local options="$3 --wait '$wait_text'"
  if [[ $2 == break ]]; then options+=" --break"; else options+=" --keys '{ctrl+c}' --await-ctrl-c"; fi
  start_console 80 24 "$options"
  prompted || return
  if [[ $1 == key ]]; then
    text 100
    keys Enter
    asked_for_key || return
  else
    text 12
    wait_for "the echo" shows "$wait_text" || return
  fi
  expect_end "$(interrupt_status)" || return
  expect_row "$row" "$text"
  expect_eq "text after it" "" "$(screen | sed -n "$((row + 1)),\$p" | tr -d '\n')"
  expect_eq "cursor" "$at" "$(cursor)"
  expect_modes_as_found
  if [[ $2 == break ]]; then
    expect_eq "Ctrl+Break sent" 1 "$(grep -c '^Ctrl+Break sent' "$work/report")"
  else
    expect_eq "Ctrl+C events the launcher had" "ctrl-c=1" "$(grep '^ctrl-c=' "$work/report")"
  fi
}

# Started with Ctrl+C ignored (the attribute a parent ignoring it passes on,
# or a process group of its own, as `start /b` starts a program), the
# program takes Ctrl+C for no key at either wait, as the console would
# ignore it for the program: the line is 12, and the q after the second
# Ctrl+C ends the final wait (its key-up left unread).
ctrl_c_ignored() {  # the launcher's option
  start_console 80 24 "$1 --wait 'to be?' --keys '1{ctrl+c}2{enter}' --wait 'Hit enter to quit.' --keys '{ctrl+c}q'"
  expect_end 0 || return
  expect_row 2 "${prompt}12"
  expect_row 4 "$(result_line 12 5)"
  expect_row 6 "Hit enter to quit."
  expect_modes_as_found
  expect_eq "input events left unread" "unread=1" "$(grep '^unread=' "$work/report")"
  expect_eq "Ctrl+C events the launcher had" "ctrl-c=0" "$(grep '^ctrl-c=' "$work/report")"
}

for mode in 0x3 0x7 0xB 0xF; do
  eval "erase_in_${mode}() { erase_across_a_wrap $mode; }"
  run_case "erasing across a wrap, output mode $mode" "erase_in_${mode}"
done
run_case "characters on Alt key-ups" characters_on_alt_key_ups
run_case "Ctrl+Enter pressed after Enter" ctrl_enter_pressed_later
run_case "Ctrl+Enter waiting behind Enter" ctrl_enter_waiting_behind_enter
run_case "clearing the whole buffer, scrolled-back rows too" clearing_the_whole_buffer
run_case "the buffer resized between keys, 24 rows" resized_24_rows
run_case "the buffer resized between keys, 5 rows" resized_5_rows
run_case "the buffer resized to 1 column, digits and Backspace" resized_to_1_column
run_case "the buffer resized in a burst, keys among the sizes" resized_in_a_burst
run_case "input through a Windows pipe" piped_in
run_case "a standard input that cannot be read" unreadable_input
while read -r where how options; do
  name="${how}_at_the_${where}"
  eval "${name//-/_}() { interrupted $where $how '$options'; }"
  run_case "$how at the $where, $options" "${name//-/_}"
done <<'TABLE'
line break --output-mode 0x7
key break --output-mode 0xF --input-mode 0x2f7
line ctrl-c --output-mode 0xB --input-mode 0x87
key ctrl-c --output-mode 0x3
TABLE
for option in --ignore-ctrl-c --new-group; do
  eval "ctrl_c_ignored_${option//-/_}() { ctrl_c_ignored $option; }"
  run_case "Ctrl+C ignored at start, $option" "ctrl_c_ignored_${option//-/_}"
done
summary

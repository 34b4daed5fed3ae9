#include "console/screen.h"

#include "console/platform/terminal.h"

namespace truly::console {

void Screen::write(std::string_view text) {
  if (terminal_) record_.add(text);
  while (!text.empty()) {
    if (out_size_ == sizeof out_) flush();
    const std::size_t room = sizeof out_ - out_size_;
    const std::size_t take = text.size() < room ? text.size() : room;
    text.copy(out_ + out_size_, take);
    out_size_ += take;
    text.remove_prefix(take);
  }
}

void Screen::flush() {
  if (out_size_ == 0) return;
  terminal::write_output({out_, out_size_});
  out_size_ = 0;
}

void Screen::clear() {
  if (!terminal_) return;
  flush();  // what was written before goes first
  if (terminal::clear_screen()) record_.clear();
}

void Screen::echo(std::string_view bytes, std::size_t erased) {
  terminal::write_echo(bytes, erased);
}

void Screen::line_ended(std::string_view line) {
  if (!terminal_) return;
  record_.add(line);
  record_.add("\r\n");
}

void Screen::draw_row_again(std::string_view typed) const {
  // After a stop, whatever ran meanwhile (a shell saying the job stopped,
  // and then that it goes on) has moved the cursor to a row of its own, so
  // the current row is drawn again: the text since the last line end and
  // the line being typed. The editor's layout holds again from there.
  terminal::write_echo(terminal::motions().row_start());
  terminal::write_echo(prompt());
  if (!typed.empty()) terminal::write_echo(typed);
}

void Screen::draw_again(std::string_view typed) {
  // Where the program cleared the screen, all on it is the program's: it is
  // cleared again and everything is written again, for the terminal to lay
  // out at its new size.
  const Redraw redraw = record_.after_resize(typed);
  if (!redraw.clear) return;
  terminal::clear_screen();
  terminal::write_output(redraw.text);
  if (!redraw.line.empty()) terminal::write_line(redraw.line);
}

}  // namespace truly::console

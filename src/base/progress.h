// Progress: what a step of a run shows while it works, drawn in this one
// place.
//
// A step begins with a title, counts the item at hand ("Reading 00042"),
// adds marks ('.', 'o') as it goes, and ends by clearing its line. On a
// terminal each of these is drawn at once, the line overwritten by carriage
// returns and cleared by "ESC [K". Off a terminal (a pipe, a file, cron's
// mail) nothing of it is written and no number of it is formatted: such
// output holds whole lines only. The lines that stay (the user pass's line
// per user, its summary, the reports) start through line_start() or line(),
// which on a terminal take the line from whatever progress stands on it.
//
// Off a terminal a line may be left open by a prompt that was pushed out
// before its answer was read; the next line that starts ends it first.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace pelkaro {

// A text in a few pieces, written one after the other without being joined
// first (a user's line: its prefix, the name, what became of the user).
using TextPieces = std::initializer_list<std::string_view>;

// The length of the text of `pieces`.
size_t length_of(TextPieces pieces);
// Copies the text of `pieces` to `to`, at most `most` bytes; returns how
// many it copied.
size_t copy_pieces(char* to, TextPieces pieces, size_t most);

class Progress {
 public:
  explicit Progress(Console& console) : console_(console) {}

  // Whether progress is drawn: only where a terminal shows the output.
  bool drawn() const { return console_.output_is_terminal(); }

  // A step begins: `title` from the start of the line, over what stood there.
  void begin(std::string_view title);
  // A step begins on a line cleared first.
  void restart(std::string_view title);
  // More of the step's text where the cursor stands.
  void append(std::string_view text);
  // One mark where the cursor stands.
  void mark(char c);
  // The item at hand: `before`, `value` as "%05d" writes it, then `after`,
  // from the start of the line. Off a terminal a call costs the question
  // whether it is one.
  void count(std::string_view before, int value, std::string_view after = {}) {
    if (drawn()) draw_count(before, value, after, nullptr);
  }
  // Two numbers of the item at hand: `before`, `first`, `between`, `second`.
  void count(std::string_view before, int first, std::string_view between, int second) {
    if (drawn()) draw_count(before, first, between, &second);
  }
  // The step ends: its line is cleared.
  void end();

  // A line that stays, over the progress that stood on the line: `text` and
  // a line feed, on a terminal and off it.
  void line(std::string_view text) { line_pieces({text}); }
  // The same for a text in pieces, made in one buffer and written at once.
  void line_pieces(TextPieces pieces);
  // Where a line that stays begins (a report's line, an answer's reason):
  // on a terminal the start of the line, off it the end of an open prompt.
  void line_start();
  // Text that stays, where the cursor stands (whole lines, as a rule).
  void text(std::string_view text);
  // A question whose answer is read next: shown and pushed out at once.
  void prompt(std::string_view text);

 private:
  void draw(std::string_view text) {
    if (drawn()) console_.write(text);
  }
  // "\r", `before`, `first`, `after` and `second` when there is one, in
  // one write.
  void draw_count(std::string_view before, int first, std::string_view after, const int* second);
  Console& console_;
  // Off a terminal: the last text written left its line open (a prompt).
  bool line_open_ = false;
  std::string line_;  // the line at hand, kept for its capacity
};

// `value` as "%05d" writes it (at least five characters, zeros after a minus
// sign), without the printf machinery.
std::string five_digits(int value);

}  // namespace pelkaro

// Tune texts on a terminal. The texts are bytes as their authors stored them:
// UTF-8 in newer files, Latin-1 in most older ones, and now and then a line
// break or an escape sequence. On their way to a terminal a text is read as
// UTF-8 when it is valid UTF-8 and as Latin-1 otherwise; TAB, CR and LF become
// blanks and every other control character one '?', so that no byte of it can
// steer the terminal; and it is put in the locale's character set, each
// character that set cannot show becoming one '?'. The listing, the batch
// announcements, the panel, the progress line and every message that names a
// file show texts through here.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

// Takes the user's locale for the character set only; everything else keeps
// the C rules. Called first thing at start.
void text_use_locale();

// The characters of a text as Unicode code points: read as UTF-8 when the
// whole text is valid UTF-8, as Latin-1 otherwise.
std::u32string text_decode(const char *text);
// Whether a character would steer a terminal or the order of the text around
// it: the C0 controls and DEL, the C1 controls (U+0080 to U+009F) and the
// bidirectional marks.
bool text_is_control(char32_t c);
// Appends a code point to out in UTF-8.
void text_append_utf8(std::string &out, char32_t c);

// The one rule of what a text shows, whatever displays it: TAB, CR and LF
// become a blank, every other control character (text_is_control) one '?',
// and every other character stays as it is.
char32_t text_visible(char32_t c);
// The text as a window shows it: decoded, each character made visible by the
// rule above, and encoded in UTF-8, which is all GTK takes. The locale plays
// no part: a window can show every character.
std::string text_utf8_form(const char *text);

// The text as a terminal shows it, in the locale's character set: each
// character decoded, made visible and encoded as above. With cells at 0 or
// more it is cut to at most that many screen cells; a character of two cells
// that would end past the last cell is left out, and so is everything after it.
std::string text_terminal_form(const char *text, int cells = -1);
// The text as out shows it: its terminal form when out is a terminal, its
// bytes unchanged otherwise (into a pipe or a file). Every message that names a
// file or quotes a tune passes the name through here, as in
//   std::fprintf(stderr, "%s: reading `%s' failed.\n", program_name,
//                text_as_shown(stderr, path).c_str());
std::string text_as_shown(FILE *out, const char *text);

// Writes text to out as text_as_shown gives it.
void text_write(FILE *out, const char *text);

// Fills out (room for capacity wide characters, the closing NUL included) with
// the text as shown on a terminal, cut to at most `cells` screen cells and
// padded with blanks to exactly `cells` cells. A character of two cells that
// would end past the last cell is left out. capacity must exceed cells.
void text_fit_cells(const char *text, wchar_t *out, size_t capacity, int cells);

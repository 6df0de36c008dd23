// Tune texts on their way to a terminal, in-process under the UTF-8 locale and
// the C locale: written to a real terminal (a pty) and into a pipe, and fitted
// into the panel's fields of screen cells. Each expected text is worked out by
// hand from the rules: valid UTF-8 is read as UTF-8, anything else as Latin-1
// (one byte, one character); TAB, CR and LF become blanks; the other control
// characters (C0, DEL, C1), the right-to-left marks and whatever the locale
// cannot show become one '?' each.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "text.h"

namespace {

// Switches LC_CTYPE for one test and back.
struct ctype_locale {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    explicit ctype_locale(const char *name) { EXPECT_NE(std::setlocale(LC_CTYPE, name), nullptr) << name; }
    ~ctype_locale() { std::setlocale(LC_CTYPE, saved.c_str()); }
};

// What text_write puts on a terminal: the bytes read back from a pty's master
// side, the terminal in raw mode so that nothing is translated on the way.
std::string written_to_terminal(const std::string &text) {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    FILE *out = fdopen(slave, "w");
    text_write(out, text.c_str());
    std::fclose(out);
    std::string got;
    fcntl(master, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(master);
    return got;
}

std::string written_to_pipe(const std::string &text) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    FILE *out = fdopen(fds[1], "w");
    text_write(out, text.c_str());
    std::fclose(out);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(fds[0]);
    return got;
}

struct text_case {
    const char *name, *stored, *utf8_locale, *c_locale;
};

const text_case text_cases[] = {
    {"plain ASCII", "Tune 1 (c) 1987", "Tune 1 (c) 1987", "Tune 1 (c) 1987"},
    {"CR LF in a real misc text", "rip by rnR 2k7 \r\n  YO!", "rip by rnR 2k7     YO!", "rip by rnR 2k7     YO!"},
    {"TAB", "a\tb", "a b", "a b"},
    {"escape sequences and BEL", "\x1b[2J\x1b]0;pwned\x07" "evil", "?[2J?]0;pwned?evil", "?[2J?]0;pwned?evil"},
    {"other C0 bytes and DEL", "\x01\x08\x0b\x0c\x1f\x7f.", "??????.", "??????."},
    {"Latin-1 acute accent", "You\xb4ve", "You\xc2\xb4ve", "You?ve"},
    {"Latin-1 C1 CSI", "x\x9b" "31m", "x?31m", "x?31m"},
    {"valid UTF-8", "caf\xc3\xa9", "caf\xc3\xa9", "caf?"},
    {"UTF-8 wide characters", "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac", "??"},
    {"UTF-8 encoded C1 CSI", "\xc2\x9b" "31m", "?31m", "?31m"},
    {"UTF-8 combining accent", "e\xcc\x81", "e\xcc\x81", "e?"},
    {"UTF-8 line separator", "a\xe2\x80\xa8" "b", "a?b", "a?b"},
    {"UTF-8 right-to-left override", "\xe2\x80\xae" "abc", "?abc", "?abc"},
    // One byte that is not UTF-8 makes the whole text Latin-1.
    {"UTF-8 and one stray byte", "\xc3\xa9\xe9", "\xc3\x83\xc2\xa9\xc3\xa9", "???"},
    {"overlong sequence", "\xc0\xaf", "\xc3\x80\xc2\xaf", "??"},
    {"surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0?", "???"},
    {"truncated at the end", "ab\xe6\x97", "ab\xc3\xa6?", "ab??"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4???", "????"},
    {"empty", "", "", ""},
};

TEST(Text, OnATerminalInTheUtf8Locale) {
    ctype_locale l("C.UTF-8");
    for (const text_case &c : text_cases) EXPECT_EQ(written_to_terminal(c.stored), c.utf8_locale) << c.name;
}

TEST(Text, OnATerminalInTheCLocale) {
    ctype_locale l("C");
    for (const text_case &c : text_cases) EXPECT_EQ(written_to_terminal(c.stored), c.c_locale) << c.name;
}

TEST(Text, IntoAPipeByteForByteInEitherLocale) {
    for (const char *name : {"C.UTF-8", "C"}) {
        ctype_locale l(name);
        for (const text_case &c : text_cases) EXPECT_EQ(written_to_pipe(c.stored), c.stored) << c.name << " in " << name;
    }
}

struct cells_case {
    const char *name, *stored;
    int cells;
    size_t capacity;
    const wchar_t *fitted;
};

TEST(Text, FitsIntoScreenCellsInTheUtf8Locale) {
    ctype_locale l("C.UTF-8");
    const cells_case cases[] = {
        {"shorter: padded", "abc", 5, 66, L"abc  "},
        {"longer: cut", "abcdefgh", 5, 66, L"abcde"},
        {"exactly the width", "abcde", 5, 66, L"abcde"},
        {"two cells each", "\xe6\x97\xa5\xe6\x9c\xac", 4, 66, L"\u65e5\u672c"},
        {"a wide character left out at the end", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 5, 66, L"\u65e5\u672c "},
        {"Latin-1", "You\xb4ve", 8, 66, L"You\u00b4ve  "},
        {"controls", "a\r\nb\x1b[m", 7, 66, L"a  b?[m"},
        {"combining accent takes no cell", "e\xcc\x81x", 3, 66, L"e\u0301x "},
        // Zero-width characters are kept only while the blanks still fit.
        {"many combining accents", "e\xcc\x81\xcc\x81\xcc\x81\xcc\x81\xcc\x81", 3, 6, L"e\u0301\u0301  "},
        {"empty", "", 3, 66, L"   "},
    };
    for (const cells_case &c : cases) {
        wchar_t out[66];
        text_fit_cells(c.stored, out, c.capacity, c.cells);
        EXPECT_EQ(std::wstring(out), std::wstring(c.fitted)) << c.name;
    }
}

TEST(Text, FitsIntoScreenCellsInTheCLocale) {
    ctype_locale l("C");
    wchar_t out[66];
    text_fit_cells("\xe6\x97\xa5\xe6\x9c\xac", out, 66, 4);
    EXPECT_EQ(std::wstring(out), L"??  ");
    text_fit_cells("You\xb4ve\tx", out, 66, 10);
    EXPECT_EQ(std::wstring(out), L"You?ve x  ");
}

// The terminal form cut to a number of cells, as the progress line cuts a file
// name: never inside a character, a wide one that would pass the last cell
// left out, zero-width ones kept with the character they follow.
TEST(Text, TerminalFormCutToScreenCells) {
    ctype_locale l("C.UTF-8");
    const struct {
        const char *name, *stored;
        int cells;
        const char *cut;
    } cases[] = {
        {"uncut", "\x1b[2Jab\xe6\x97\xa5", -1, "?[2Jab\xe6\x97\xa5"},
        {"shorter", "abc", 5, "abc"},
        {"cut", "abcdef", 4, "abcd"},
        {"nothing", "abc", 0, ""},
        {"a wide character left out", "\xe6\x97\xa5\xe6\x9c\xac", 3, "\xe6\x97\xa5"},
        {"a control as one cell", "a\xc2\x9b" "b", 2, "a?"},
        {"Latin-1 decoded first", "caf\xe9!", 4, "caf\xc3\xa9"},
        {"a combining accent with its letter", "e\xcc\x81x", 1, "e\xcc\x81"},
    };
    for (const auto &c : cases) EXPECT_EQ(text_terminal_form(c.stored, c.cells), c.cut) << c.name;
}

// The decoding every consumer of tune texts shares, whatever the locale: the
// code points of valid UTF-8, else one Latin-1 character per byte.
TEST(Text, DecodesUtf8OrElseLatin1AndNamesItsControls) {
    EXPECT_EQ(text_decode("caf\xC3\xA9"), U"caf\u00E9");
    EXPECT_EQ(text_decode("caf\xE9"), U"caf\u00E9");             // not UTF-8: Latin-1
    EXPECT_EQ(text_decode("\xC3\xA9\xE9"), U"\u00C3\u00A9\u00E9"); // one bad byte: all Latin-1
    EXPECT_EQ(text_decode("\xF0\x9F\x8E\xB5"), U"\U0001F3B5");
    EXPECT_EQ(text_decode(""), U"");
    for (char32_t c : {U'\0', U'\x1B', U'\x1F', U'\x7F', U'\x80', U'\x9B', U'\x9F', U'\u202E', U'\u2066', U'\u200F'})
        EXPECT_TRUE(text_is_control(c)) << unsigned(c);
    for (char32_t c : {U' ', U'~', U'\xA0', U'\xE9', U'\u2010', U'\U0001F3B5'})
        EXPECT_FALSE(text_is_control(c)) << unsigned(c);
}

} // namespace

// A window's form of a text is the terminal's rule in UTF-8, whatever the
// locale: every character a window can draw stays, controls become '?'.
TEST(Text, WindowFormIsUtf8ByTheSameRuleInAnyLocale) {
    for (const char *locale : {"C.UTF-8", "C"}) {
        ctype_locale l(locale);
        EXPECT_EQ(text_utf8_form("caf\xE9\t\x1B[2J\x9B"), "caf\xC3\xA9 ?[2J?");   // Latin-1
        EXPECT_EQ(text_utf8_form("\xE2\x80\xAE\xE6\x97\xA5\xC2\x9B\r\n"), "?\xE6\x97\xA5?  ");  // UTF-8
    }
}

// Tune texts as a terminal shows them: decoded as UTF-8 or Latin-1, their
// control characters made visible, and encoded in the locale's character set.
#include "text.h"

#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdint>
#include <cwchar>

// Wide characters are Unicode code points here, so a decoded character needs
// no further table to become a wchar_t.
static_assert(__STDC_ISO_10646__ >= 200009L);

namespace {

// Length of the UTF-8 sequence at p and its code point, or 0 when the bytes
// there are no well-formed sequence (a stray continuation byte, a truncated or
// overlong sequence, a surrogate, or a value beyond U+10FFFF).
int utf8_sequence(const uint8_t *p, char32_t *code) {
    uint8_t b = p[0];
    int length;
    char32_t c, least;
    if (b < 0x80) {
        *code = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, c = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, c = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, c = b & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;   // also stops at the closing NUL
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    *code = c;
    return length;
}

bool valid_utf8(const uint8_t *p) {
    char32_t c;
    while (*p) {
        int n = utf8_sequence(p, &c);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

// The next character of a text and the position after it.
char32_t next_char(const uint8_t *&p, bool utf8) {
    char32_t c = *p;
    p += utf8 ? utf8_sequence(p, &c) : 1;
    return c;
}

// The marks that reorder the text after them in a terminal that lays out
// right-to-left scripts: shown, they could carry the panel's frame along.
bool bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// A character as the terminal is given it: a blank for TAB, CR and LF, '?' for
// every other control character and for each one the locale cannot show.
wchar_t shown(char32_t c) {
    c = text_visible(c);
    if (c == U'?' || c == U' ') return wchar_t(c);
    wchar_t w = wchar_t(c);
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    if (wcwidth(w) < 0 || std::wcrtomb(bytes, w, &state) == size_t(-1)) return L'?';
    return w;
}

} // namespace

// Only the character set is taken from the environment: it is all the text
// rule and the wide-character panel use, and loading the locale's other
// categories (numbers, dates, messages, collation) costs more at every start
// than the whole of `zirpa --version' otherwise does.
void text_use_locale() { std::setlocale(LC_CTYPE, ""); }

std::u32string text_decode(const char *text) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    bool utf8 = valid_utf8(p);
    std::u32string out;
    while (*p) out += next_char(p, utf8);
    return out;
}

bool text_is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || bidi_control(c); }

char32_t text_visible(char32_t c) {
    if (c == '\t' || c == '\r' || c == '\n') return U' ';
    return text_is_control(c) ? U'?' : c;
}

void text_append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

std::string text_utf8_form(const char *text) {
    std::string out;
    for (char32_t c : text_decode(text)) text_append_utf8(out, text_visible(c));
    return out;
}

std::string text_terminal_form(const char *text, int cells) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    bool utf8 = valid_utf8(p);
    std::string out;
    int used = 0;
    while (*p) {
        wchar_t w = shown(next_char(p, utf8));
        if (cells >= 0) {
            int width = wcwidth(w);
            if (used + width > cells) break;
            used += width;
        }
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        out.append(bytes, std::wcrtomb(bytes, w, &state));
    }
    return out;
}

std::string text_as_shown(FILE *out, const char *text) {
    return isatty(fileno(out)) ? text_terminal_form(text) : std::string(text);
}

void text_write(FILE *out, const char *text) { std::fputs(text_as_shown(out, text).c_str(), out); }

void text_fit_cells(const char *text, wchar_t *out, size_t capacity, int cells) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    bool utf8 = valid_utf8(p);
    size_t count = 0;
    int used = 0;
    while (*p) {
        wchar_t w = shown(next_char(p, utf8));
        int width = wcwidth(w);
        // Stop where the character would pass the last cell, or where the
        // blanks still to come would no longer fit (zero-width characters,
        // such as combining accents, take room but no cell).
        if (used + width > cells || count + 1 + size_t(cells - used - width) >= capacity) break;
        out[count++] = w;
        used += width;
    }
    while (used < cells) {
        out[count++] = L' ';
        used++;
    }
    out[count] = L'\0';
}

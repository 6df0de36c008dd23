// Fuzz target: the text rule's terminal form of arbitrary bytes, whole, cut to
// a number of screen cells (the progress line's file name) and fitted into a
// field of cells (the panel's). The first byte gives the cells (0 to 79), the
// second's lowest bit the locale (UTF-8 or C), the rest up to a NUL is the text.
// Every form must be fit for a terminal; a cut is a beginning of the whole form
// and takes at most its cells, and at least all but one of them when the whole
// form is longer (only a character of two cells is left out at the end); a
// field takes exactly its cells.
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "fuzz_support.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int cells = data[0] % 80;
    const bool utf8 = (data[1] & 1) == 0;
    if (!std::setlocale(LC_CTYPE, utf8 ? "C.UTF-8" : "C")) std::abort();
    const std::string text(reinterpret_cast<const char *>(data + 2), size - 2);

    const std::string whole = text_terminal_form(text.c_str());
    if (!fuzz_fit_for_terminal(whole, utf8, false)) std::abort();
    const std::string cut = text_terminal_form(text.c_str(), cells);
    if (whole.compare(0, cut.size(), cut) != 0) std::abort();
    const int cut_cells = fuzz_cells(cut);
    if (cut_cells > cells) std::abort();
    if (cut.size() < whole.size() && cut_cells < cells - 1) std::abort();

    wchar_t field[2 * 80 + 1];
    text_fit_cells(text.c_str(), field, sizeof field / sizeof field[0], cells);
    if (wcswidth(field, sizeof field / sizeof field[0]) != cells) std::abort();
    std::mbstate_t state{};
    for (const wchar_t *w = field; *w; w++) {
        char bytes[MB_LEN_MAX];
        size_t n = std::wcrtomb(bytes, *w, &state);
        if (n == size_t(-1) || !fuzz_fit_for_terminal(std::string(bytes, n), utf8, false)) std::abort();
    }
    return 0;
}

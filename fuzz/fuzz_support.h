// Shared by the fuzz targets: hands the fuzzer's bytes to the tune reader, which
// reads from a path, through an in-memory file; and tells whether bytes are fit
// for a terminal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Replaces the contents of the in-memory file and returns its path.
const char *fuzz_file_with(const uint8_t *data, size_t size);

// Whether a terminal may be given these bytes in the current locale (UTF-8
// when utf8 is set, else ASCII): valid in its character set, every character
// one it can show, and no control character (but TAB and LF where layout is
// set), no C1 control, no bidirectional mark.
bool fuzz_fit_for_terminal(const std::string &bytes, bool utf8, bool layout);
// The screen cells such bytes take.
int fuzz_cells(const std::string &bytes);

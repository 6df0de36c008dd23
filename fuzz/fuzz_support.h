// Shared by the fuzz targets: hands the fuzzer's bytes to the tune reader, which
// reads from a path, through an in-memory file.
#pragma once
#include <cstddef>
#include <cstdint>

// Replaces the contents of the in-memory file and returns its path.
const char *fuzz_file_with(const uint8_t *data, size_t size);

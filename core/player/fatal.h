// The end of the program after a fatal error, once it has started playing.
#pragma once

// Writes the one line (a printf format and its values; the line begins with the
// program name) to the error stream, lets the front-end show it where its user
// looks, and ends the program with status 1. The caller has already shut the
// front-end down and closed the sound output where the message calls for it.
[[noreturn]] void fatal_exit(const char *format, ...) __attribute__((format(printf, 1, 2)));

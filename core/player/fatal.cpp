// The end of the program after a fatal error: the line on the error stream, the
// same line in the front-end (a dialog in the window program), status 1.
#include "fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "frontend.h"

void fatal_exit(const char *format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    frontend_show_error(line);
    std::exit(1);
}

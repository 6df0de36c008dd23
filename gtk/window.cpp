// Placeholder until the window lands.
#include <cstdio>
#include <cstdlib>

#include "frontend.h"
#include "options.h"

bool display_valid = false;

void frontend_init(int, char **) {
    std::fprintf(stderr, "%s: the window is not built yet.\n", program_name);
    std::exit(1);
}
int frontend_poll() { return 1; }
void frontend_invalidate() { display_valid = false; }
void frontend_shutdown() {}

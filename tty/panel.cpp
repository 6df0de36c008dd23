// Placeholder until the full-screen panel lands.
#include "tty.h"

#include <cstdio>
#include <cstdlib>
#include "options.h"

void panel_init(int, char **) {
    std::fprintf(stderr, "%s: the full-screen panel is not built yet; use -n.\n", program_name);
    std::exit(1);
}
int panel_poll() { return 1; }
void panel_shutdown() {}

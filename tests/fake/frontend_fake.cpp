// A silent front-end for test programs that run the controller without a screen:
// it draws nothing and takes no input, so every poll lets the track go on.
#include "frontend.h"

bool display_valid = false;

void frontend_init(int, char **) { display_valid = false; }
int frontend_poll() {
    display_valid = true;
    return 1;
}
void frontend_invalidate() { display_valid = false; }
void frontend_shutdown() {}
void frontend_show_error(const char *) {}

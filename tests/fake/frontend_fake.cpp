// The stand-in front-end (see frontend_fake.h): the four operations of
// frontend.h, counted, with the poll's answer left to an optional hook.
#include "frontend_fake.h"

#include "frontend.h"

bool display_valid = false;
fake_frontend_counts fake_frontend = {};
int (*fake_frontend_poll_hook)() = nullptr;

void fake_frontend_reset() {
    fake_frontend = {};
    fake_frontend_poll_hook = nullptr;
    display_valid = false;
}

void frontend_init(int, char **) {
    fake_frontend.inits++;
    display_valid = false;
}

int frontend_poll() {
    fake_frontend.polls++;
    display_valid = true;
    return fake_frontend_poll_hook ? fake_frontend_poll_hook() : 1;
}

void frontend_invalidate() {
    fake_frontend.invalidations++;
    display_valid = false;
}

void frontend_shutdown() { fake_frontend.shutdowns++; }
void frontend_show_error(const char *) { fake_frontend.errors_shown++; }
void frontend_report(const char *) { fake_frontend.reports++; }

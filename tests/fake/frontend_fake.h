// The one stand-in front-end for the programs that run the core without a
// screen: the tests, the benchmarks and the fuzzers link it in place of a real
// front-end. It draws nothing and takes no input. It counts every operation in
// fake_frontend and keeps display_valid as a real front-end does (an
// invalidation clears it, a poll redraws and sets it). A poll returns 1, so the
// running track goes on, unless the program sets fake_frontend_poll_hook: then
// the poll returns the hook's answer (0 ends the run, as a user's stop does).
#pragma once

struct fake_frontend_counts {
    int inits, polls, invalidations, shutdowns, errors_shown, reports;
};

extern fake_frontend_counts fake_frontend;
extern int (*fake_frontend_poll_hook)();

// Zeroes the counts, drops the hook and clears display_valid.
void fake_frontend_reset();

// The preconditions on which the renderer's closed forms rest: a reciprocal
// gives an exact quotient only for dividends up to its limit, a block's sums
// stay exact only while they fit their bits. Each proof's premise is stated at
// its use with PROOF_REQUIRES. The sanitizer build checks them (ZIRPA_PROOF_CHECKS)
// and stops the program at the first one broken, naming it; every other build
// compiles them away, so that the per-sample paths pay nothing.
#pragma once

#if ZIRPA_PROOF_CHECKS
#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void proof_broken(const char *premise, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: a closed form used outside its proof: %s\n", file, line, premise);
    std::abort();
}
#define PROOF_REQUIRES(premise) ((premise) ? void(0) : proof_broken(#premise, __FILE__, __LINE__))
#else
#define PROOF_REQUIRES(premise) ((void)0)
#endif

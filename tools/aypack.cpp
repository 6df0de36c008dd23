// aypack: writes an AY tune file from its description on the command line.
//   aypack OUT --author TEXT --misc TEXT
//          { --track NAME [--regs HHLL] [--sp N] [--init N] [--interrupt N]
//            { --block ADDRESS FILE } }
// Numbers are C style (0x8000 or 32768). Used by the build for examples/.
#include "aybuild.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

// Walks the arguments once, left to right, filling one ay_tune: author and misc belong to the
// tune, while the register, address and block options change the track most recently opened by
// --track. Exceptions thrown on the way end in one message and exit status 1, and the output is
// written only once the whole command line has been accepted.
int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: aypack OUT [--author T] [--misc T] --track NAME ...\n");
        return 1;
    }
    try {
        ay_tune t;
        // Base 0 lets the prefix choose the radix, so a leading 0 means octal. Callers narrow the
        // result: --regs 0x1234 gives reg_hi 0x12 and reg_lo 0x34.
        auto num = [](const char *s) { return int(std::strtol(s, nullptr, 0)); };
        for (int i = 2; i < argc; i++) {
            // Must run before i moves, as the message names argv[i]. With argc 5 and i 4, need(1)
            // throws because 5 >= 5.
            auto need = [&](int k) {
                if (i + k >= argc) throw std::runtime_error(std::string("missing value after ") + argv[i]);
            };
            auto cur = [&]() -> ay_track & {
                if (t.tracks.empty()) throw std::runtime_error("--track must come first");
                return t.tracks.back();
            };
            if (!std::strcmp(argv[i], "--author")) { need(1); t.author = argv[++i]; }
            else if (!std::strcmp(argv[i], "--misc")) { need(1); t.misc = argv[++i]; }
            else if (!std::strcmp(argv[i], "--track")) { need(1); t.tracks.push_back(ay_track{}); t.tracks.back().name = argv[++i]; }
            else if (!std::strcmp(argv[i], "--regs")) { need(1); int v = num(argv[++i]); cur().reg_hi = uint8_t(v >> 8); cur().reg_lo = uint8_t(v); }
            else if (!std::strcmp(argv[i], "--sp")) { need(1); cur().sp = uint16_t(num(argv[++i])); }
            else if (!std::strcmp(argv[i], "--init")) { need(1); cur().init = uint16_t(num(argv[++i])); }
            else if (!std::strcmp(argv[i], "--interrupt")) { need(1); cur().interrupt = uint16_t(num(argv[++i])); }
            else if (!std::strcmp(argv[i], "--block")) {
                need(2);
                ay_block b;
                b.address = uint16_t(num(argv[i + 1]));
                b.bytes = ay_read_file(argv[i + 2]);
                cur().blocks.push_back(b);
                // Steps over the address and file name; the loop's own i++ then reaches the next
                // option.
                i += 2;
            } else throw std::runtime_error(std::string("unknown argument ") + argv[i]);
        }
        if (t.tracks.empty()) throw std::runtime_error("no track given");
        ay_write_file(argv[1], ay_build(t));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "aypack: %s\n", e.what());
        return 1;
    }
    return 0;
}

#include "tunes.h"

#include "run.h"

namespace {

// The code of every tone track is the same but for its last byte, the count.
const std::vector<unsigned char> &tone_code() {
    static const std::vector<unsigned char> code = assemble_z80(R"(
        org 0x8000
        jp init             ; INIT at 0x8000
        jp intr             ; INTERRUPT at 0x8003

init:   ld a,7
        ld e,0x3E           ; tone A on; tones B, C and all noise off
        call ay_write
        ld a,0
        ld e,0x00           ; channel A period 0x100
        call ay_write
        ld a,1
        ld e,0x01
        call ay_write
        ld a,8
        ld e,15             ; channel A at full volume
        call ay_write
        ret

intr:   ld a,(count)
        or a
        ret z               ; 0: never falls silent
        dec a
        ld (count),a
        ret nz
        ld a,8
        ld e,0              ; silence channel A
        jp ay_write

ay_write:                   ; AY register A = E
        ld bc,0xFFFD
        out (c),a
        ld b,0xBF
        out (c),e
        ret

count:  db 0                ; patched per track
)");
    return code;
}

} // namespace

ay_track tone_track(const std::string &name, int sound_frames) {
    std::vector<unsigned char> code = tone_code();
    code.back() = static_cast<unsigned char>(sound_frames);
    ay_track t;
    t.name = name;
    t.sp = 0xF000;
    t.init = 0x8000;
    t.interrupt = 0x8003;
    t.blocks.push_back({0x8000, code});
    return t;
}

std::vector<unsigned char> tone_file(const std::string &author, const std::string &misc,
                                     const std::vector<ay_track> &tracks) {
    ay_tune tune;
    tune.author = author;
    tune.misc = misc;
    tune.tracks = tracks;
    return ay_build(tune);
}

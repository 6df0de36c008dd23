// The playback tests' small tunes (see tunes.h). One Z80 routine, assembled
// once from the source below, is the code of every tone track; each track
// patches its frame count into the routine's last byte, and the tools' builder
// packs the tracks into an AY file. Beside them, the texts a terminal must show
// safely, each with the views worked out for both locales.
#include "tunes.h"

#include "run.h"

namespace {

// The code of every tone track is the same but for its last byte, the count.
const std::vector<unsigned char> &tone_code() {
    // Assembled on the first call and then shared, so the tone tracks cost one run of the
    // assembler. The count must stay the last byte the source emits, because tone_track patches it
    // by position; data added after it would be patched instead. The routine counts down in its
    // own memory, so a replay needs the block copied in afresh.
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

// With sound_frames 3 the interrupt calls take the count to 2, then 1, then 0, and the third one
// writes volume 0; later calls return at once. The cast keeps the low eight bits, so 256 would
// become 0 and the tone would never stop.
ay_track tone_track(const std::string &name, int sound_frames) {
    // A copy, so that the patch leaves the shared routine as it was for the next track.
    std::vector<unsigned char> code = tone_code();
    code.back() = static_cast<unsigned char>(sound_frames);
    ay_track t;
    t.name = name;
    // The stack grows down from here, far above the code at 0x8000.
    t.sp = 0xF000;
    t.init = 0x8000;
    // The JP at 0x8000 takes three bytes, which puts the second entry here; the block's address
    // below must equal the ORG.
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

std::string write_tone_file(const std::string &path, const std::string &author, const std::string &misc,
                            const std::vector<ay_track> &tracks) {
    ay_write_file(path, tone_file(author, misc, tracks));
    return path;
}

ay_track voices_track(const std::string &name, int sound_frames) {
    // The register loop relies on ay_write changing only BC: A is the register number and HL the
    // table pointer. The table's 11 bytes must match the CP 11, and the count must again come
    // last.
    std::vector<unsigned char> code = assemble_z80(R"(
        org 0x8000
        jp init             ; INIT at 0x8000
        jp intr             ; INTERRUPT at 0x8003

init:   ld hl,start
        ld a,0              ; registers 0 to 10 from the table
next:   ld e,(hl)
        call ay_write
        inc hl
        inc a
        cp 11
        jr nz,next
        ret

intr:   ld a,(count)
        or a
        ret z               ; silent since the count ran out
        dec a
        ld (count),a
        jr z,stop
        ld a,(beeper)
        xor 0x10            ; bit 4 of port 0xFE: the beeper's level
        ld (beeper),a
        out (0xFE),a
        ret
stop:   ld e,0              ; channels A, B and C silent; the beeper stays
        ld a,8
        call ay_write
        inc a
        call ay_write
        inc a
        jp ay_write

ay_write:                   ; AY register A = E
        ld bc,0xFFFD
        out (c),a
        ld b,0xBF
        out (c),e
        ret

start:  db 0x00,0x01        ; A: period 0x100
        db 0xA0,0x00        ; B: period 0xA0
        db 0x60,0x00        ; C: period 0x60
        db 0,0x38           ; noise period; mixer: tones on, noise off
        db 15,15,15         ; volumes
beeper: db 0
count:  db 0                ; patched per track
)");
    // At least 2 for the beeper to sound: with 1 the first call already jumps to stop, before the
    // flip, and with 0 each call returns early and the channels play on.
    code.back() = static_cast<unsigned char>(sound_frames);
    ay_track t;
    t.name = name;
    t.sp = 0xF000;
    t.init = 0x8000;
    t.interrupt = 0x8003;
    t.blocks.push_back({0x8000, code});
    return t;
}

const terminal_text &text_with_line_breaks() {
    // Blank, CR, LF and two blanks make five blanks: CR LF is not merged into one.
    static const terminal_text t = {"rip by rnR 2k7 \r\n  YO!", "rip by rnR 2k7     YO!", "rip by rnR 2k7     YO!"};
    return t;
}

const terminal_text &text_with_tab() {
    // TAB gives a single blank, with no advance to a tab stop.
    static const terminal_text t = {"by\tNobody", "by Nobody", "by Nobody"};
    return t;
}

const terminal_text &text_in_latin1() {
    // 0xB4 cannot begin a UTF-8 character, so the whole text is read as Latin-1.
    static const terminal_text t = {"You\xb4ve got \xe9t\xe9", "You\xc2\xb4ve got \xc3\xa9t\xc3\xa9", "You?ve got ?t?"};
    return t;
}

const terminal_text &text_with_wide_characters() {
    // The C form has one '?' per character, not per byte or cell: six bytes, four cells, two
    // marks.
    static const terminal_text t = {"\xe6\x97\xa5\xe6\x9c\xac caf\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac caf\xc3\xa9",
                                    "?? caf?"};
    return t;
}

const terminal_text &text_with_escapes() {
    // The literal is split because the 'e' of "evil" would otherwise be read as another hex digit
    // of \x07.
    static const terminal_text t = {"\x1b[2J\x1b]0;pwned\x07" "evil", "?[2J?]0;pwned?evil", "?[2J?]0;pwned?evil"};
    return t;
}

const terminal_text &text_of_255_bytes() {
    static const terminal_text t = [] {
        terminal_text x;
        // 85 characters of three bytes make 255 bytes, which take 170 cells in UTF-8 but 85 in the
        // C locale.
        for (int i = 0; i < 85; i++) x.stored += "\xe6\x97\xa5";
        x.utf8 = x.stored;
        x.c = std::string(85, '?');
        return x;
    }();
    return t;
}

; fade.asm - benchmark tune for the fade: a full three-voice chord that
; changes every half second and never falls silent, so that every sample of
; the fade-out has all three channels at work. ZX Spectrum 128, IM 1.
;
;   INIT      0x8000: tones A, B, C on, no noise.
;   INTERRUPT 0x8003: every 25 frames the next of four chords (A minor, F,
;             C, G); volumes 15, 13, 12 with a slow tremolo on channel A.

        ORG 0x8000

        jp init                 ; 0x8000
        jp interrupt            ; 0x8003

init:
        ld a,7
        ld e,0x38               ; tones on, noise off
        call ay_write
        ld a,9
        ld e,13
        call ay_write
        ld a,10
        ld e,12
        jp ay_write

interrupt:
        ld hl,count
        inc (hl)
        ld a,(hl)
        and 7
        cp 4                    ; tremolo: volume 15 or 14 on channel A
        ld e,15
        jr c,tremolo
        dec e
tremolo:
        ld a,8
        call ay_write
        ld hl,frames
        dec (hl)
        ret nz
        ld (hl),25
        ld hl,(chord)           ; the next chord
        ld a,(hl)
        or a
        jr nz,chord_play
        ld hl,chords
chord_play:
        ld de,shadow            ; R0 to R5 from the chord, the rest kept
        ld bc,6
        ldir
        ld (chord),hl
        ld hl,shadow
        jp ay_write_13

        INCLUDE "ay_write.inc"

chords:                         ; tone periods A, B, C (never 0 in the low byte)
        dw 1008, 847, 673       ; A minor
        dw 1269, 1008, 847      ; F
        dw 1695, 1346, 1131     ; C
        dw 1131, 898, 755       ; G
        db 0

chord:  dw chords
frames: db 1
count:  db 0
shadow: db 0, 0, 0, 0, 0, 0, 0, 0x38, 15, 13, 12, 0, 0

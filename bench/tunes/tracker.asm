; tracker.asm - benchmark tune of the first kind: a tracker-style player in
; the frame interrupt (IM 1, called after each HALT of the start-up loop)
; that works out every frame in a shadow of the AY registers and writes them
; all, then waits in HALT for the next frame. ZX Spectrum 128.
;
;   INIT      0x8000: clears the shadow registers.
;   INTERRUPT 0x8003: one frame, about 6500 T-states:
;             - channel A: a 16-step melody, a step every 4 frames, with a
;               software volume decay within the step;
;             - channel B: tone periods 1 to 8, one a frame (88 to 14 kHz:
;               the chip's output flips several times within one sample);
;             - channel C: the envelope at a short period (16 to 47), its
;               shape rewritten every frame (sawtooth and triangle shapes
;               8, 10, 12, 14 in turn), so the envelope restarts each frame;
;             - noise on B and C, its period stepping 1 to 31;
;             - an effects pass over a 48-byte table through IX, the kind of
;               per-frame bookkeeping a tracker does for its channels.
;   It never falls silent.

        ORG 0x8000

        jp init                 ; 0x8000
        jp interrupt            ; 0x8003

init:
        ld hl,shadow
        ld b,14
init_clear:
        ld (hl),0
        inc hl
        djnz init_clear
        ret

interrupt:
        ld hl,frame
        inc (hl)
        ld a,(hl)
        ld c,a                  ; C = frame number (mod 256)

        ; channel A: step = frame / 4 mod 16, period from the melody
        rrca
        rrca
        and 0x0F
        add a,a
        ld e,a
        ld d,0
        ld hl,melody
        add hl,de
        ld a,(hl)
        ld (shadow+0),a
        inc hl
        ld a,(hl)
        ld (shadow+1),a
        ld a,c                  ; volume 15, 14, 13, 12 within the step
        and 3
        neg
        add a,15
        ld (shadow+8),a

        ; channel B: period (frame mod 8) + 1, volume 11
        ld a,c
        and 7
        inc a
        ld (shadow+2),a
        xor a
        ld (shadow+3),a
        ld a,11
        ld (shadow+9),a

        ; channel C: tone 0x0C0, on the envelope, period 16 + (frame mod 32)
        ld a,0xC0
        ld (shadow+4),a
        xor a
        ld (shadow+5),a
        ld a,0x10
        ld (shadow+10),a
        ld a,c
        and 31
        add a,16
        ld (shadow+11),a
        xor a
        ld (shadow+12),a

        ; noise period 1 to 31, noise on B and C, every tone on
        ld a,c
        and 31
        jr nz,noise_set
        inc a
noise_set:
        ld (shadow+6),a
        ld a,0x08
        ld (shadow+7),a

        ; the effects pass: 48 steps of arithmetic on the table
        ld ix,effects
        ld b,48
effects_step:
        ld a,(ix+0)             ; 19
        add a,(ix+1)            ; 19
        ld (ix+2),a             ; 19
        rrca                    ; 4
        xor c                   ; 4
        ld (ix+1),a             ; 19
        inc ix                  ; 10
        djnz effects_step       ; 13

        ld hl,shadow
        call ay_write_13
        ld a,(frame)            ; R13: shape 8, 10, 12, 14 in turn
        and 3
        add a,a
        add a,8
        ld e,a
        ld a,13
        jp ay_write

        INCLUDE "ay_write.inc"

; A minor arpeggios over two octaves (periods for the 1773400 Hz clock).
melody:
        dw 1008, 847, 673, 504, 424, 336, 252, 212
        dw 252, 336, 424, 504, 673, 847, 1008, 1131

frame:  db 0
shadow: ds 14
effects:
        ds 52

; tracker_unheard.asm - benchmark tune of the first kind whose envelope nobody
; hears, as several archive trackers leave it: the envelope period at 0
; (R11 = R12 = 0), no channel on the envelope (bit 4 of R8 to R10 clear), and
; shape 8, which repeats, written again every frame. At period 0 the envelope
; steps at every tick of 16 chip clocks, some 2200 times a frame, unheard. A
; tracker-style player in the frame interrupt (IM 1, called after each HALT
; of the start-up loop) that works out every frame in a shadow of the AY
; registers and writes them all, then waits in HALT. ZX Spectrum 128.
;
;   INIT      0x8000: clears the shadow registers.
;   INTERRUPT 0x8003: one frame, under 2000 T-states:
;             - channel A: a 16-step melody, a step every 4 frames, with a
;               software volume decay within the step;
;             - channel B: the melody an octave up, a step every 8 frames,
;               volume 10;
;             - channel C: a bass note an octave down, a step every 16 frames, volume 12
;               with the noise (period 1 to 31) beside it;
;             - R11 = R12 = 0 and R13 = 8, every frame.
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

        ; channel B: step = frame / 8 mod 16, half the melody's period
        ld a,c
        rrca
        rrca
        rrca
        and 0x0F
        add a,a
        ld e,a
        ld d,0
        ld hl,melody
        add hl,de
        ld e,(hl)
        inc hl
        ld d,(hl)
        srl d
        rr e
        ld a,e
        ld (shadow+2),a
        ld a,d
        ld (shadow+3),a
        ld a,10
        ld (shadow+9),a

        ; channel C: bass = twice the melody's period at step frame / 16
        ld a,c
        rrca
        rrca
        rrca
        rrca
        and 0x0F
        add a,a
        ld e,a
        ld d,0
        ld hl,melody
        add hl,de
        ld e,(hl)
        inc hl
        ld d,(hl)
        ex de,hl
        add hl,hl
        ld a,l
        ld (shadow+4),a
        ld a,h
        and 0x0F
        ld (shadow+5),a
        ld a,12
        ld (shadow+10),a

        ; noise period 1 to 31 on C, every tone on
        ld a,c
        and 31
        jr nz,noise_set
        inc a
noise_set:
        ld (shadow+6),a
        ld a,0x18
        ld (shadow+7),a

        ; the envelope left at period 0, on no channel
        xor a
        ld (shadow+11),a
        ld (shadow+12),a

        ld hl,shadow
        call ay_write_13
        ld e,8                  ; R13: shape 8 again, every frame
        ld a,13
        jp ay_write

        INCLUDE "ay_write.inc"

; A minor arpeggios over two octaves (periods for the 1773400 Hz clock).
melody:
        dw 1008, 847, 673, 504, 424, 336, 252, 212
        dw 252, 336, 424, 504, 673, 847, 1008, 1131

frame:  db 0
shadow: ds 14

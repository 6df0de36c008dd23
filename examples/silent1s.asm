; silent1s.asm - fixture silent1s.ay: one track, A4 (period 252, 439.8 Hz) on
; channel A for exactly 50 frames (1 s), then silence.
;
;   INIT 0x8000, INTERRUPT 0x8003 (ZX Spectrum 128).
;   frame 1: no sound; frames 2 to 52: the tone, from sample 84 of frame 2 to
;   sample 84 of frame 52; frames 53 to 252: silent. The track streams 252
;   frames (889056 bytes at 44100 Hz, 16-bit stereo).
;
; The timing is worked out in tone_gate.inc, with N = 50.

        ORG 0x8000

        jp init                 ; 0x8000
        jp tone_gate_interrupt  ; 0x8003

init:   ld hl,252               ; A4
        ld a,50                 ; N
        jp tone_gate_init

        INCLUDE "tone_gate.inc"

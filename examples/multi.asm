; multi.asm - fixture multi.ay: three tracks, each a tone on channel A for a
; different time, then silence (ZX Spectrum 128). INTERRUPT is 0x8009 for all.
;
;   track  INIT    tone                     N (frames)  streams (N + 202 frames)
;   1      0x8000  A4,  period 252, 439.8 Hz   25        227 frames
;   2      0x8003  C#5, period 200, 554.2 Hz   50        252 frames
;   3      0x8006  E5,  period 168, 659.7 Hz   75        277 frames
;
; In each track frame 1 has no sound, frames 2 to N+2 the tone (from sample
; 84 of frame 2 to sample 84 of frame N+2), the rest is silent; the timing is
; worked out in tone_gate.inc.

        ORG 0x8000

        jp track1               ; 0x8000
        jp track2               ; 0x8003
        jp track3               ; 0x8006
        jp tone_gate_interrupt  ; 0x8009

track1: ld hl,252               ; A4
        ld a,25
        jp tone_gate_init
track2: ld hl,200               ; C#5
        ld a,50
        jp tone_gate_init
track3: ld hl,168               ; E5
        ld a,75
        jp tone_gate_init

        INCLUDE "tone_gate.inc"

; beeper_engine.asm - benchmark tune of the second kind: a two-voice beeper
; engine that runs from INIT for ever with interrupts off and never HALTs,
; so every T-state of every frame is spent in its loop. ZX Spectrum; the
; speaker is bit 4 of port 0xFE and the AY is never touched.
;
; One pass of the loop takes 78 T-states (6 more for each voice that flips)
; and writes the port twice, once per voice: about 1800 writes a frame. Voice 1 keeps
; its level in A, voice 2 in A'; each counts its half-period in passes
; (D from H, E from L) and flips its level when the count runs out. A note
; lasts 40 x 256 passes, about 0.23 s.

SPEAKER EQU 0x10

        ORG 0x8000

init:
        di
song_start:
        ld ix,song
note:
        ld h,(ix+0)             ; half-period of voice 1 in passes, 0 = end
        ld a,h
        or a
        jr z,song_start
        ld l,(ix+1)             ; half-period of voice 2
        inc ix
        inc ix
        ld d,h
        ld e,l
        ld bc,40 * 256          ; passes per note (B counts, C = 0 runs 256)
        xor a
        ex af,af'
        xor a
pass:
        ex af,af'               ; 4   voice 2
        dec e                   ; 4
        out (0xFE),a            ; 11
        jr nz,voice2_kept       ; 12 / 7
        ld e,l                  ; 4
        xor SPEAKER             ; 7
voice2_kept:
        ex af,af'               ; 4   voice 1
        dec d                   ; 4
        out (0xFE),a            ; 11
        jr nz,voice1_kept       ; 12 / 7
        ld d,h                  ; 4
        xor SPEAKER             ; 7
voice1_kept:
        dec c                   ; 4
        jr nz,pass              ; 12
        djnz pass               ; 13
        jr note

; Half-periods in passes of about 78 T-states (3546900 T-states a second):
; voice 1 the tune, voice 2 a drone a fifth or an octave below.
song:
        db 50, 100              ; about 455 Hz over 227 Hz
        db 45, 67
        db 40, 60
        db 45, 90
        db 50, 75
        db 60, 90
        db 67, 100
        db 60, 120
        db 0

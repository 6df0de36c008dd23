; delay_c.asm - benchmark tune of the third kind: a player that runs from
; INIT for ever and keeps time with the shortest counted loop, DEC C /
; JR NZ,$-1 (16 T-states a pass), nearly all of its instructions. Interrupts
; are on in IM 1 and answered by the start-up page's EI / RET at 0x0038, so
; the frame interrupt breaks into the loop once a frame. ZX Spectrum 128.
;
; Each step sets new notes on channels A and B and waits 17 times 256 passes
; (17 x (7 + 255 x 16 + 11 + 4 + 12) = 69938 T-states), about one frame; the
; tune is an eight-note arpeggio over a held bass.

        ORG 0x8000

init:
        im 1
        ei
        ld a,7
        ld e,0x3C               ; tones A and B on, noise off
        call ay_write
step:
        ld hl,(position)
        ld a,(hl)
        or a
        jr nz,step_play
        ld hl,arpeggio
        ld a,(hl)
step_play:
        ld (shadow+0),a         ; channel A: the arpeggio
        inc hl
        ld (position),hl
        ld hl,shadow
        call ay_write_13
        ld b,17
wait:
        ld c,0                  ; 7
wait_c:
        dec c                   ; 4
        jr nz,wait_c            ; 12 / 7: 256 passes
        dec b                   ; 4
        jr nz,wait              ; 12
        jr step

        INCLUDE "ay_write.inc"

arpeggio: db 0xD5, 0xA9, 0x8E, 0x6A, 0x8E, 0xA9, 0xBE, 0x9F, 0
position: dw arpeggio
shadow: db 0xD5, 0, 0xAA, 3, 0, 0, 0, 0x3C, 13, 10, 0, 0, 0

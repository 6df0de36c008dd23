; delay_bc.asm - benchmark tune of the third kind: a player that runs from
; INIT for ever and keeps time with the counted spin DEC BC / LD A,B / OR C /
; JR NZ (26 T-states a pass). Interrupts are on in IM 1 and answered by the
; start-up page's EI / RET at 0x0038, so the frame interrupt breaks into the
; spin once a frame, as it does in many real players. ZX Spectrum 128.
;
; Each step sets new notes on all three channels and spins 2700 passes
; (70200 T-states); the tune is a four-note walk with noise on channel C.

        ORG 0x8000

init:
        im 1
        ei
        ld a,7
        ld e,0x18               ; tones on, noise on C
        call ay_write
        ld a,6
        ld e,5
        call ay_write
step:
        ld hl,(position)
        ld a,(hl)
        or a
        jr nz,step_play
        ld hl,walk
        ld a,(hl)
step_play:
        ld (shadow+0),a         ; low bytes of A, B, C: the walk
        inc hl
        ld (position),hl
        ld (shadow+2),a
        rrca
        ld (shadow+4),a
        ld hl,shadow
        call ay_write_13
        ld bc,2700
spin:
        dec bc                  ; 6
        ld a,b                  ; 4
        or c                    ; 4
        jr nz,spin              ; 12
        jr step

        INCLUDE "ay_write.inc"

walk:   db 0xF0, 0xA0, 0x80, 0xA0, 0xC0, 0x90, 0
position: dw walk
shadow: db 0xF0, 1, 0xA0, 2, 0x80, 0, 5, 0x18, 14, 12, 11, 0, 0

; delay_de.asm - benchmark tune of the third kind: a player that runs from
; INIT for ever and keeps time with the counted spin on DE, DEC DE / LD A,D /
; OR E / JR NZ back to the DEC (26 T-states a pass). Interrupts are on in
; IM 1 and answered by the start-up page's EI / RET at 0x0038, so the frame
; interrupt breaks into the spin once a frame. ZX Spectrum 128.
;
; Each step changes the volumes of all three channels (a slow swell and
; fall over a held chord) and spins 2690 passes (69940 T-states); the chord
; moves every 16 steps.

        ORG 0x8000

init:
        im 1
        ei
        ld a,7
        ld e,0x38               ; tones on, noise off
        call ay_write
step:
        ld hl,count
        inc (hl)
        ld a,(hl)
        and 15                  ; volume 8 to 15 and back within 16 steps
        cp 8
        jr c,step_up
        cpl
        and 7
step_up:
        add a,8
        ld (shadow+8),a
        ld (shadow+9),a
        ld (shadow+10),a
        ld a,(hl)
        and 0x30                ; the chord: one of four, by bits 5-4
        rrca
        rrca
        rrca
        ld e,a
        ld d,0
        ld hl,chords
        add hl,de
        ld a,(hl)
        ld (shadow+0),a
        inc hl
        ld a,(hl)
        ld (shadow+2),a
        ld hl,shadow
        call ay_write_13
        ld de,2690
spin:
        dec de                  ; 6
        ld a,d                  ; 4
        or e                    ; 4
        jr nz,spin              ; 12
        jr step

        INCLUDE "ay_write.inc"

chords: db 0xFE, 0xA9, 0xE2, 0x97, 0xD5, 0x8E, 0xBE, 0x7F
count:  db 0
shadow: db 0xFE, 0, 0xA9, 0, 0x7F, 1, 0, 0x38, 8, 8, 8, 0, 0

; delay_bc_cp.asm - benchmark tune of the third kind: a player that runs from
; INIT for ever and keeps time with a counted spin that looks at its counter
; on the way, DEC BC / LD A,C / CP 80h / JR Z,midway / OR B / JR NZ (40
; T-states a pass): each time the low byte comes to 80h it leaves the spin
; for a short vibrato step on channel A and goes back into it. Interrupts are
; on in IM 1 and answered by the start-up page's EI / RET at 0x0038. ZX
; Spectrum 128.
;
; Each step sets a new note and spins 1740 passes (about 70000 T-states with
; the vibrato steps, one every 256 passes).

        ORG 0x8000

init:
        im 1
        ei
        ld a,7
        ld e,0x3E               ; tone A on, noise off
        call ay_write
        ld a,8
        ld e,14
        call ay_write
step:
        ld hl,(position)
        ld a,(hl)
        or a
        jr nz,step_play
        ld hl,tune
        ld a,(hl)
step_play:
        ld (note),a
        inc hl
        ld (position),hl
        ld bc,1740
spin:
        dec bc                  ; 6
        ld a,c                  ; 4
        cp 0x80                 ; 7
        jr z,midway             ; 7 / 12
        or b                    ; 4
        jr nz,spin              ; 12
        jr step
midway:
        push bc                 ; channel A's period: the note, 1 up or down
        ld hl,vibrato
        inc (hl)
        ld a,(hl)
        and 1
        add a,a
        dec a
        ld hl,note
        add a,(hl)
        ld e,a
        xor a
        call ay_write
        pop bc
        jr spin

        INCLUDE "ay_write.inc"

tune:   db 0xBE, 0xA9, 0x97, 0x8E, 0x7F, 0x8E, 0x97, 0xA9, 0
position: dw tune
note:   db 0xBE
vibrato: db 0

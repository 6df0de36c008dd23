; delay_djnz.asm - benchmark tune of the third kind: a player that runs from
; INIT for ever with interrupts off and keeps time by spinning in DJNZ $:
; each step writes the AY registers, then waits 21 x 256 passes of DJNZ $
; (21 x (255 x 13 + 8 + 4 + 12) = 70287 T-states), about one frame.
; ZX Spectrum 128.
;
; Channel A plays a 16-step melody, a step every 6 waits; B holds a drone;
; C plays the melody an octave up at a lower volume.

        ORG 0x8000

init:
        di
        ld a,7
        ld e,0x38               ; tones on, noise off
        call ay_write
        ld b,0
step:
        ld hl,count
        inc (hl)
        ld a,(hl)
        cp 6
        jr c,step_hold
        ld (hl),0
        ld hl,(position)        ; next note, back to the start after 16
        inc hl
        inc hl
        ld de,melody_end
        or a
        sbc hl,de
        add hl,de
        jr c,step_note
        ld hl,melody
step_note:
        ld (position),hl
        ld e,(hl)
        inc hl
        ld d,(hl)
        ld (shadow+0),de        ; channel A
        srl d                   ; channel C: an octave up
        rr e
        ld (shadow+4),de
step_hold:
        ld hl,shadow
        call ay_write_13
        ld c,21
        ld b,0
wait:
        djnz $                  ; 256 passes: 255 x 13 + 8
        dec c                   ; 4
        jr nz,wait              ; 12
        jr step

        INCLUDE "ay_write.inc"

melody:
        dw 673, 504, 424, 504, 673, 847, 1008, 847
        dw 673, 566, 449, 566, 673, 756, 898, 1008
melody_end:

position: dw melody
count:  db 0
shadow: db 0xA1, 2, 0xF0, 7, 0x50, 1, 0, 0x38, 15, 12, 10, 0, 0

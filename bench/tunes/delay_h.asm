; delay_h.asm - benchmark tune of the third kind: a player that runs from
; INIT for ever with interrupts off and keeps time in two counted loops on
; H, DEC H / JP NZ,$-1 (14 T-states a pass) and DEC H / JR NZ,$-1 (16). ZX
; Spectrum 128.
;
; Each step writes the AY registers and waits 9 times for both loops of 256
; passes (9 x (7 + 256 x 14 + 7 + 255 x 16 + 11 + 13) = 69318 T-states),
; about one frame. Channel C walks down a scale, a step every 5 waits; A and
; B hold a fifth.

        ORG 0x8000

init:
        di
        ld a,7
        ld e,0x38               ; tones on, noise off
        call ay_write
step:
        ld hl,count
        inc (hl)
        ld a,(hl)
        cp 5
        jr c,step_hold
        ld (hl),0
        ld hl,(position)        ; the next note, back to the top after 8
        ld a,(hl)
        or a
        jr nz,step_note
        ld hl,scale
        ld a,(hl)
step_note:
        ld (shadow+4),a
        inc hl
        ld (position),hl
step_hold:
        ld hl,shadow
        call ay_write_13
        ld b,9
wait:
        ld h,0                  ; 7
wait_jp:
        dec h                   ; 4
        jp nz,wait_jp           ; 10: 256 passes
        ld h,0                  ; 7
wait_jr:
        dec h                   ; 4
        jr nz,wait_jr           ; 12 / 7: 256 passes
        djnz wait               ; 13
        jr step

        INCLUDE "ay_write.inc"

scale:  db 0x6A, 0x77, 0x86, 0x8E, 0x9F, 0xB3, 0xC9, 0xD5, 0
position: dw scale
count:  db 0
shadow: db 0x53, 1, 0xE2, 0, 0x6A, 0, 0, 0x38, 12, 11, 14, 0, 0

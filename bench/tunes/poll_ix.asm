; poll_ix.asm - benchmark tune of the fourth kind: a player that runs from
; INIT for ever and waits for each frame in a polling loop on IX, the index
; register's instructions at its heart: LD A,(IX+0) / INC IX / LD (nn),IX /
; DEC IX / CP (IX+1) / JR Z (90 T-states a pass, five of its six
; instructions prefixed). Its own IM 2 handler counts the frames; the loop
; waits for the count to move, then the player plays one frame and polls
; again, so about nine tenths of the time goes to the loop. ZX Spectrum 128.
;
; Channel A plays a 16-step melody, a step every 6 frames, with a software
; decay; channel B an echo of it one step behind.

        ORG 0x8000

VECTOR  EQU 0x90FF              ; the IM 2 vector with I = 0x90

init:
        di
        ld hl,frame_handler
        ld (VECTOR),hl
        ld a,0x90
        ld i,a
        im 2
        ld a,7
        ld e,0x3C               ; tones A and B on, noise off
        call ay_write
        ld ix,frames
        ei
poll:
        ld a,(ix+0)             ; 19  the frames counted
        inc ix                  ; 10
        ld (poll_at),ix         ; 20  where the count last seen is
        dec ix                  ; 10
        cp (ix+1)               ; 19  the count last seen
        jr z,poll               ; 12 / 7
        ld (ix+1),a
        call play
        jr poll

frame_handler:
        push af
        ld a,(frames)
        inc a
        ld (frames),a
        pop af
        ei
        reti

play:
        ld hl,count
        inc (hl)
        ld a,(hl)
        cp 6
        jr c,play_decay
        ld (hl),0
        ld a,(step_at)          ; the next step of 16
        inc a
        and 15
        ld (step_at),a
        ld hl,melody
        ld e,a
        ld d,0
        add hl,de
        ld a,(shadow+0)         ; B takes the note A leaves
        ld (shadow+2),a
        ld a,(hl)
        ld (shadow+0),a
        ld a,15
        ld (shadow+8),a
        jr play_write
play_decay:
        ld hl,shadow+8          ; A decays by one a frame, to 9 at the least
        ld a,(hl)
        cp 10
        jr c,play_write
        dec (hl)
play_write:
        ld hl,shadow
        jp ay_write_13

        INCLUDE "ay_write.inc"

melody: db 0xD5, 0xBE, 0xA9, 0x9F, 0x8E, 0x9F, 0xA9, 0xBE
        db 0xD5, 0xE2, 0xFE, 0xE2, 0xBE, 0xA9, 0xBE, 0xE2
frames: db 0                    ; the frames counted, then the count last seen
seen:   db 0
poll_at: dw 0
count:  db 0
step_at: db 0
shadow: db 0xD5, 0, 0xD5, 0, 0, 0, 0, 0x3C, 15, 9, 0, 0, 0

; cpc.asm - a steady tone on an Amstrad CPC (fixture cpc.ay). The AY sits
; behind the PPI: port A (0xF4xx) carries a register number or a data byte,
; port C (0xF6xx) bits 7-6 give the command (11 select, 10 write, 00 idle).
; The first OUT to 0xF4xx makes the machine a CPC: AY clock 1000000 Hz and
; 80000 T-states per frame.
;
;   INIT      0x8000: in frame 1, within its first 800 T-states: R0/R1 = 142
;             (A4, 1000000 / (16 * 142) = 440.1 Hz; the same period at the
;             Spectrum clock would give 780.5 Hz), R7 = 0x3E (tone A only),
;             R8 = 15.
;   INTERRUPT 0x8003: call k runs in frame k+1. Call 100, in frame 101,
;             waits about 6700 T-states and then writes R8 = 0 (sample 75 of
;             882). No other call writes anything.
;
; The tone sounds from frame 1 to frame 101; frame 102 is the first silent
; frame and frame 301 the 200th, so the track streams 301 frames.

PPI_A           EQU 0xF4        ; high byte of the PPI port A
PPI_C           EQU 0xF6        ; high byte of the PPI port C
PSG_SELECT      EQU 0xC0        ; port C bits 7-6 = 11
PSG_WRITE       EQU 0x80        ; port C bits 7-6 = 10
PSG_IDLE        EQU 0x00

        INCLUDE "tone_a_start.inc"

        ORG 0x8000

        jp init                 ; 0x8000
        jp interrupt            ; 0x8003

init:
        TONE_A_START 142
        jp ay_write

interrupt:
        ld hl,calls
        inc (hl)
        ld a,(hl)
        cp 100
        ret nz
        ld b,0                  ; wait, so the write falls well inside the frame
wait1:  djnz wait1
wait2:  djnz wait2
        ld a,8                  ; volume A off
        ld e,0

; Writes E to AY register A through the PPI.
ay_write:
        ld b,PPI_A
        out (c),a               ; register number onto port A
        ld b,PPI_C
        ld a,PSG_SELECT
        out (c),a
        ld a,PSG_IDLE
        out (c),a
        ld b,PPI_A
        out (c),e               ; data byte onto port A
        ld b,PPI_C
        ld a,PSG_WRITE
        out (c),a
        ld a,PSG_IDLE
        out (c),a
        ret

calls:  db 0                    ; INTERRUPT calls so far (wraps after 255)

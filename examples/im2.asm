; im2.asm - a tune that brings its own interrupt-mode-2 handler (fixture
; im2.ay). INTERRUPT is 0, so the start-up code only loops on IM 2, EI, HALT;
; whatever answers the frame interrupt is set up by INIT. ZX Spectrum 128, AY
; clock 1773400 Hz.
;
;   INIT 0x8000: fills 0xFE00-0xFF00 (257 bytes) with 0xFD, so the vector read
;        at I * 256 + any bus byte is 0xFDFD; puts JP handler at 0xFDFD; sets
;        I = 0xFE; then, in frame 1 within its first 6000 T-states, writes
;        R0/R1 = 252 (A4, 439.8 Hz), R7 = 0x3E (tone A only), R8 = 15.
;   handler: entered through the vector once per frame, call k in frame k+1.
;        Call 100, in frame 101, waits about 6700 T-states and writes R8 = 0
;        (sample 85 of 882); the other calls write nothing.
;
; The tone sounds from frame 1 to frame 101; frame 102 is the first silent
; frame and frame 301 the 200th, so the track streams 301 frames. If the
; mode-2 vector were not followed the handler would never run and the tone
; would never stop.

AY_SELECT       EQU 0xFFFD      ; OUT here selects the AY register
AY_DATA_HIGH    EQU 0xBF        ; high byte of 0xBFFD, the AY data port

VECTOR_PAGE     EQU 0xFE        ; I: the table of vectors at 0xFE00-0xFF00
VECTOR_BYTE     EQU 0xFD        ; every byte of the table
HANDLER_JUMP    EQU 0xFDFD      ; where each vector points

        INCLUDE "tone_a_start.inc"

        ORG 0x8000

init:
        ld hl,VECTOR_PAGE * 256
        ld de,VECTOR_PAGE * 256 + 1
        ld bc,256
        ld (hl),VECTOR_BYTE
        ldir                    ; 257 bytes
        ld a,0xC3               ; JP handler
        ld (HANDLER_JUMP),a
        ld hl,handler
        ld (HANDLER_JUMP+1),hl
        ld a,VECTOR_PAGE
        ld i,a

        TONE_A_START 252
        jp ay_write

handler:
        push af
        push bc
        push de
        push hl
        ld hl,calls
        inc (hl)
        ld a,(hl)
        cp 100
        jr nz,handler_done
        ld b,0                  ; wait, so the write falls well inside the frame
wait1:  djnz wait1
wait2:  djnz wait2
        ld a,8                  ; volume A off
        ld e,0
        call ay_write
handler_done:
        pop hl
        pop de
        pop bc
        pop af
        ei
        reti

; Writes E to AY register A.
ay_write:
        ld bc,AY_SELECT
        out (c),a
        ld b,AY_DATA_HIGH
        out (c),e
        ret

calls:  db 0                    ; handler calls so far (wraps after 255)

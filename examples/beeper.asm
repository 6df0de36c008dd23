; beeper.asm - a short beeper tune for the ZX Spectrum (fixture beeper.ay).
; The speaker is bit 4 of port 0xFE; the AY is never touched.
;
;   INIT      0x8000: sets up the note pointer; no sound.
;   INTERRUPT 0x8003: call k runs in frame k+1 (frame 1 = the frame of INIT).
;             Calls 1 to 150 each play a burst of about 60000 T-states of one
;             note (an even number of half-periods, starting and ending with
;             the speaker bit clear), then return; the rest of the frame the
;             speaker stays put. Calls 151 on do nothing.
;
; Notes, 25 calls (0.5 s) each; a half-period is 41 + 13 * D T-states of the
; 3546900 T-states per second (70938 per frame):
;
;   calls     note  D    half-period  frequency  half-periods per call
;   1-25      E5    204  2693 T       658.5 Hz   22
;   26-50     G5    171  2264 T       783.3 Hz   26
;   51-75     C6    127  1692 T       1048.1 Hz  36
;   76-100    G5    171  2264 T       783.3 Hz   26
;   101-125   C6    127  1692 T       1048.1 Hz  36
;   126-150   E6    100  1341 T       1322.5 Hz  44
;
; The last speaker edge is in frame 151. From frame 152 on the speaker level
; is constant, so frame 152 is the first silent frame and frame 351 the 200th:
; the track streams 351 frames.

SPEAKER         EQU 0x10        ; bit 4 of port 0xFE

        ORG 0x8000

        jp init                 ; 0x8000
        jp interrupt            ; 0x8003

init:
        ld hl,notes
        ld (note_ptr),hl
        ld a,(notes+2)
        ld (frames_left),a
        ret

interrupt:
        ld hl,(note_ptr)
        ld a,(hl)               ; D, or 0 at the end of the tune
        or a
        ret z
        ld c,a
        inc hl
        ld d,(hl)               ; half-periods per call
        call burst
        ld hl,frames_left
        dec (hl)
        ret nz
        ld hl,(note_ptr)        ; next note
        inc hl
        inc hl
        inc hl
        ld (note_ptr),hl
        inc hl
        inc hl
        ld a,(hl)
        ld (frames_left),a
        ret

; Toggles the speaker D times, waiting 41 + 13 * C T-states from one edge to
; the next (the cost of one pass of this loop).
burst:
        ld l,0                  ; speaker bit clear before the first edge
burst_half:
        ld a,l                  ; 4
        xor SPEAKER             ; 7
        ld l,a                  ; 4
        out (0xFE),a            ; 11
        ld b,c                  ; 4
burst_wait:
        djnz burst_wait         ; 13 per pass, 8 for the last
        dec d                   ; 4
        jr nz,burst_half        ; 12 while more follow
        ret

; D, half-periods per call, calls (frames) per note; a D of 0 ends the tune.
notes:
        db 204, 22, 25          ; E5
        db 171, 26, 25          ; G5
        db 127, 36, 25          ; C6
        db 171, 26, 25          ; G5
        db 127, 36, 25          ; C6
        db 100, 44, 25          ; E6
        db 0, 0, 0

note_ptr:       dw 0
frames_left:    db 0

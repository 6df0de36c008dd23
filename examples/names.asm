; names.asm - fixture names.ay: texts longer than 65 bytes (for the panels)
; on two tracks that both play the never-ending A4 of steady_tone.inc.
; INIT 0x8000, INTERRUPT 0x8003.

        ORG 0x8000
        INCLUDE "steady_tone.inc"

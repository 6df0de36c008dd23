; demo.asm - "Cicada Dance", the zirpa demo tune, for the ZX Spectrum 128's
; AY-3-8912 (clock 1773400 Hz, tone frequency = 1773400 / (16 * period)).
;
; A little piece in A minor at 125 beats a minute: an intro of two bars, the
; theme (eight bars), a bridge (four bars), the theme again and a closing bar,
; 23 bars of 16 rows, 6 frames a row: 2208 frames, 44.2 s.
;
;   channel A  the melody, with a software volume curve and a gentle
;              vibrato on long notes
;   channel B  the bass, in octaves, with a plucked volume curve
;   channel C  a three-note arpeggio of the chord, one note a frame, which
;              gives way to the drums: kick (falling tone), snare (tone and
;              noise) and hi-hat (noise), each shaped by the envelope
;              generator (shape 0: one decay, then silence)
;
; The closing bar fades: every other row takes one step off the volumes of
; the voices and the arpeggio, eight steps in all, and then the song stops.
;
; INIT is 0x8000, INTERRUPT 0x8003: the interrupt routine plays one frame.
; Call k of it runs in frame k+1; calls 1 to 2208 play the song, call 2209
; (frame 2210) sets all three volumes to 0, and from then on the routine
; writes nothing. Frames 2211 to 2410 are silent, so the track ends after
; 2410 frames (48.2 s).
;
; The player keeps a shadow copy of the AY registers R0 to R13, works out a
; frame in it and then writes R0 to R12 to the chip; R13 only when a drum
; starts, since writing R13 restarts the envelope.

AY_SELECT       EQU 0xFFFD      ; OUT here selects the AY register
AY_DATA_HIGH    EQU 0xBF        ; high byte of 0xBFFD, the AY data port

; AY registers
R_TONE_A        EQU 0           ; R0/R1: tone period of channel A (12 bits)
R_TONE_B        EQU 2
R_TONE_C        EQU 4
R_NOISE         EQU 6           ; noise period (5 bits)
R_MIXER         EQU 7           ; bits 0-2 tone A-C off, bits 3-5 noise A-C off
R_VOLUME_A      EQU 8           ; bits 0-3 volume, bit 4 follow the envelope
R_VOLUME_B      EQU 9
R_VOLUME_C      EQU 10
R_ENV_PERIOD    EQU 11          ; R11/R12: envelope period (16 bits)
R_ENV_SHAPE     EQU 13

; Mixer values: tones A and B always on, their noise off; channel C as given.
MIXER_C_TONE    EQU 0x38        ; C: tone only (arpeggio, kick)
MIXER_C_BOTH    EQU 0x18        ; C: tone and noise (snare)
MIXER_C_NOISE   EQU 0x1C        ; C: noise only (hi-hat)
ENVELOPE_VOLUME EQU 0x10        ; volume register value: follow the envelope
SHAPE_DECAY     EQU 0           ; envelope shape: 15 down to 0, then hold 0

SPEED           EQU 6           ; frames per row
BAR_ROWS        EQU 16          ; rows per bar
VIBRATO_DELAY   EQU 18          ; frames a note lasts before its vibrato starts

; Note numbers: index into note_periods, semitones from C2.
C2  EQU 0
D2  EQU 2
E2  EQU 4
F2  EQU 5
G2  EQU 7
A2  EQU 9
C3  EQU 12
D3  EQU 14
E3  EQU 16
F3  EQU 17
G3  EQU 19
Gs3 EQU 20
A3  EQU 21
B3  EQU 23
C4  EQU 24
D4  EQU 26
E4  EQU 28
F4  EQU 29
G4  EQU 31
Gs4 EQU 32
A4  EQU 33
B4  EQU 35
C5  EQU 36
D5  EQU 38
E5  EQU 40
F5  EQU 41
G5  EQU 43
A5  EQU 45
REST EQU 0xFF                   ; no note: the voice is silent

; Drums, as used in the drum patterns.
KICK  EQU 1
SNARE EQU 2
HAT   EQU 3

; A voice (melody or bass): where it reads its pattern and what it plays.
V_PATTERN       EQU 0           ; word: next event of the pattern
V_ROWS          EQU 2           ; rows left of the current note
V_NOTE          EQU 3           ; note number or REST
V_TIME          EQU 4           ; frames since the note began (stops at 255)
V_VOLUMES       EQU 5           ; word: the instrument's volume curve
V_TONE_REG      EQU 7           ; the voice's tone period register
V_VOLUME_REG    EQU 8           ; the voice's volume register
V_VIBRATO       EQU 9           ; 1 if long notes get vibrato

        ORG 0x8000

        jp init                 ; 0x8000: INIT
        jp play_frame           ; 0x8003: INTERRUPT

; ---------------------------------------------------------------------------
; INIT: start the song from its first bar, with the chip silent.

init:
        ld hl,song
        ld (song_pos),hl
        ld hl,regs              ; all shadow registers 0 ...
        ld de,regs+1
        ld bc,13
        ld (hl),0
        ldir
        ld a,MIXER_C_TONE       ; ... but the mixer
        ld (regs+R_MIXER),a
        xor a
        ld (row),a
        ld (finished),a
        ld (drum_frames),a
        ld (new_envelope),a
        ld (arp_step),a
        ld (fading),a
        ld (attenuation),a
        ld a,REST
        ld (melody+V_NOTE),a
        ld (bass+V_NOTE),a
        ld a,1                  ; the first frame starts a row
        ld (row_frames),a
        jp write_registers

; ---------------------------------------------------------------------------
; INTERRUPT: one frame of the song.

play_frame:
        ld a,(finished)
        or a
        ret nz                  ; the song is over; the chip stays silent
        ld hl,frame_count
        inc (hl)
        ld hl,row_frames
        dec (hl)
        jr nz,play_voices
        ld (hl),SPEED
        call next_row
        ld a,(finished)
        or a
        jr nz,write_registers   ; the song just ended: write the silence
play_voices:
        ld ix,melody
        call voice_frame
        ld ix,bass
        call voice_frame
        call channel_c_frame
        ld hl,arp_time
        inc (hl)

; Sends the shadow registers R0 to R12 to the chip, and R13 when a drum has
; asked for a new envelope.
write_registers:
        ld hl,regs
        ld d,0                  ; register number
write_next:
        ld bc,AY_SELECT
        out (c),d
        ld b,AY_DATA_HIGH
        ld a,(hl)
        out (c),a
        inc hl
        inc d
        ld a,d
        cp R_ENV_SHAPE
        jr c,write_next
        ld a,(new_envelope)
        or a
        ret z
        xor a
        ld (new_envelope),a
        ld bc,AY_SELECT
        out (c),d               ; D = 13
        ld b,AY_DATA_HIGH
        ld a,(hl)
        out (c),a
        ret

; ---------------------------------------------------------------------------
; A new row: a new bar first when the last one is over, then the voices'
; next notes, the arpeggio's pulse and the row's drum.

next_row:
        ld a,(row)
        or a
        call z,next_bar
        ld a,(finished)
        or a
        ret nz
        ld ix,melody
        call voice_row
        ld ix,bass
        call voice_row
        xor a
        ld (arp_time),a
        ld hl,(drum_row)
        ld a,(hl)
        inc hl
        ld (drum_row),hl
        or a
        call nz,start_drum
        ld a,(fading)           ; the last bar fades: one step every other row
        or a
        jr z,row_done
        ld a,(row)
        and 1
        jr z,row_done
        ld hl,attenuation
        inc (hl)
row_done:
        ld a,(row)
        inc a
        and BAR_ROWS-1
        ld (row),a
        ret

; Takes the next bar of the song: melody, bass and drum patterns and the
; chord. A melody word of 0 ends the song: all volumes go to 0. The bar
; before it fades.
next_bar:
        ld hl,(song_pos)
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld a,d
        or e
        jr z,song_over
        ld (melody+V_PATTERN),de
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld (bass+V_PATTERN),de
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld (drum_row),de
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld (chord),de
        ld (song_pos),hl
        ld a,1                  ; both voices read their first note now
        ld (melody+V_ROWS),a
        ld (bass+V_ROWS),a
        ld a,(hl)               ; the end follows: this is the last bar
        inc hl
        or (hl)
        ret nz
        ld a,1
        ld (fading),a
        ret
song_over:
        ld a,1
        ld (finished),a
        xor a
        ld (regs+R_VOLUME_A),a
        ld (regs+R_VOLUME_B),a
        ld (regs+R_VOLUME_C),a
        ret

; IX = voice. When its note has run its rows, reads the next event of its
; pattern: note number, length in rows.
voice_row:
        dec (ix+V_ROWS)
        ret nz
        ld l,(ix+V_PATTERN)
        ld h,(ix+V_PATTERN+1)
        ld a,(hl)
        ld (ix+V_NOTE),a
        inc hl
        ld a,(hl)
        ld (ix+V_ROWS),a
        inc hl
        ld (ix+V_PATTERN),l
        ld (ix+V_PATTERN+1),h
        ld (ix+V_TIME),0
        ret

; ---------------------------------------------------------------------------
; IX = voice: its tone period and volume for this frame, into the shadow
; registers.

voice_frame:
        ld a,(ix+V_NOTE)
        cp REST
        jr z,voice_silent
        call note_period
        ld a,(ix+V_VIBRATO)
        or a
        jr z,voice_period
        ld a,(ix+V_TIME)
        cp VIBRATO_DELAY
        jr c,voice_period
        ld a,(frame_count)      ; vibrato: a period offset that swings
        and 7                   ; over 8 frames (6.25 Hz)
        ld e,a
        ld d,0
        push hl
        ld hl,vibrato
        add hl,de
        ld a,(hl)
        pop hl
        ld e,a                  ; sign-extend the offset into DE
        add a,a
        sbc a,a
        ld d,a
        add hl,de
voice_period:
        ld a,(ix+V_TONE_REG)
        call set_period
        ld l,(ix+V_VOLUMES)     ; the volume curve, one entry a frame,
        ld h,(ix+V_VOLUMES+1)   ; its 16th entry held
        ld a,(ix+V_TIME)
        cp 15
        jr c,voice_volume
        ld a,15
voice_volume:
        ld e,a
        ld d,0
        add hl,de
        ld a,(hl)
        jr voice_store
voice_silent:
        xor a
voice_store:
        call attenuate
        ld e,a
        ld a,(ix+V_VOLUME_REG)
        call set_register
        ld a,(ix+V_TIME)
        inc a
        ret z
        ld (ix+V_TIME),a
        ret

; ---------------------------------------------------------------------------
; Channel C: the running drum, or else the arpeggio of the bar's chord.

channel_c_frame:
        ld a,(drum_frames)
        or a
        jr nz,drum_frame
        ld hl,(chord)           ; arpeggio: the chord's three notes in turn
        ld a,(arp_step)
        ld e,a
        ld d,0
        add hl,de
        ld a,(hl)
        call note_period
        ld a,R_TONE_C
        call set_period
        ld a,(arp_step)
        inc a
        cp 3
        jr c,arp_next
        xor a
arp_next:
        ld (arp_step),a
        ld a,(arp_time)         ; its volume falls during each row
        and 7
        ld e,a
        ld d,0
        ld hl,arp_volumes
        add hl,de
        ld a,(hl)
        call attenuate
        ld (regs+R_VOLUME_C),a
        ld a,MIXER_C_TONE
        ld (regs+R_MIXER),a
        ret

drum_frame:
        dec a
        ld (drum_frames),a
        ld hl,(drum_tone)       ; this frame's tone period of the drum
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld (drum_tone),hl
        ex de,hl
        ld a,R_TONE_C
        jp set_period

; A = drum number (KICK, SNARE, HAT): set up its noise, mixer, volume and
; envelope, restart the envelope, and let it take channel C for its frames.
start_drum:
        dec a
        add a,a                 ; 8 bytes per drum
        add a,a
        add a,a
        ld e,a
        ld d,0
        ld hl,drums
        add hl,de
        ld a,(hl)               ; frames
        ld (drum_frames),a
        inc hl
        ld a,(hl)               ; mixer
        ld (regs+R_MIXER),a
        inc hl
        ld a,(hl)               ; noise period
        ld (regs+R_NOISE),a
        inc hl
        ld a,(hl)               ; volume
        ld (regs+R_VOLUME_C),a
        inc hl
        ld a,(hl)               ; envelope period
        ld (regs+R_ENV_PERIOD),a
        inc hl
        ld a,(hl)
        ld (regs+R_ENV_PERIOD+1),a
        inc hl
        ld e,(hl)               ; the drum's tone periods, one a frame
        inc hl
        ld d,(hl)
        ld (drum_tone),de
        ld a,SHAPE_DECAY
        ld (regs+R_ENV_SHAPE),a
        ld a,1
        ld (new_envelope),a
        ret

; ---------------------------------------------------------------------------
; Helpers.

; A = note number -> HL = its tone period.
note_period:
        add a,a
        ld e,a
        ld d,0
        ld hl,note_periods
        add hl,de
        ld a,(hl)
        inc hl
        ld h,(hl)
        ld l,a
        ret

; Shadow register A (low byte) and A+1 (high byte) = HL.
set_period:
        ex de,hl
        ld c,a
        ld b,0
        ld hl,regs
        add hl,bc
        ld (hl),e
        inc hl
        ld (hl),d
        ret

; A = volume -> A = volume less the fade's attenuation, at least 0.
attenuate:
        ld c,a
        ld a,(attenuation)
        ld b,a
        ld a,c
        sub b
        ret nc
        xor a
        ret

; Shadow register A = E.
set_register:
        ld c,a
        ld b,0
        ld hl,regs
        add hl,bc
        ld (hl),e
        ret

; ---------------------------------------------------------------------------
; Player state.

regs:           ds 14           ; shadow of R0 to R13
song_pos:       dw 0            ; next bar of the song
row:            db 0            ; row within the bar, 0 to 15
row_frames:     db 0            ; frames left of the current row
frame_count:    db 0            ; frames played (wraps), for the vibrato
finished:       db 0            ; 1 once the song is over
chord:          dw 0            ; the bar's chord: three note numbers
arp_step:       db 0            ; which of them plays this frame
arp_time:       db 0            ; frames since the row began
drum_row:       dw 0            ; the drum of the next row
drum_frames:    db 0            ; frames left of the running drum
drum_tone:      dw 0            ; its tone period for the next frame
new_envelope:   db 0            ; 1 when R13 must be written this frame
fading:         db 0            ; 1 in the last bar
attenuation:    db 0            ; taken off the volumes of the voices and arpeggio

; The two voices: pattern, rows, note, time, volume curve, registers, vibrato.
melody:         dw 0
                db 0, REST, 0
                dw melody_volumes
                db R_TONE_A, R_VOLUME_A, 1
bass:           dw 0
                db 0, REST, 0
                dw bass_volumes
                db R_TONE_B, R_VOLUME_B, 0

; ---------------------------------------------------------------------------
; Instruments.

; Volume curves, one value a frame from the start of a note; the last holds.
melody_volumes: db 14, 15, 14, 13, 13, 12, 12, 12, 11, 11, 11, 11, 11, 11, 11, 11
bass_volumes:   db 15, 14, 13, 12, 12, 11, 11, 10, 10, 10, 9, 9, 9, 9, 9, 9
arp_volumes:    db 11, 10, 9, 8, 8, 7, 7, 7

; Vibrato: tone period offsets over 8 frames.
vibrato:        db 0, 1, 1, 1, 0, -1, -1, -1

; Drums, 8 bytes each: frames, mixer, noise period, volume, envelope period
; (word), tone periods (a word pointing to one word a frame). One envelope
; decay lasts 256 * envelope period / 1773400 s.
drums:
        db 6, MIXER_C_TONE, 0, ENVELOPE_VOLUME  ; kick: a falling tone,
        dw 660, kick_tones                      ; 95 ms decay
        db 6, MIXER_C_BOTH, 6, ENVELOPE_VOLUME  ; snare: tone and noise,
        dw 800, snare_tones                     ; 115 ms decay
        db 2, MIXER_C_NOISE, 1, ENVELOPE_VOLUME ; hi-hat: bright noise,
        dw 120, hat_tones                       ; 17 ms decay

kick_tones:     dw 300, 600, 900, 1300, 1800, 2400
snare_tones:    dw 260, 280, 300, 320, 340, 360
hat_tones:      dw 100, 100

; Tone periods of the notes from C2 to C6: 1773400 / (16 * frequency), with
; A4 = 440 Hz in equal temperament.
note_periods:
        dw 1695, 1599, 1510, 1425, 1345, 1270   ; C2  C#2 D2  D#2 E2  F2
        dw 1198, 1131, 1068, 1008,  951,  898   ; F#2 G2  G#2 A2  A#2 B2
        dw  847,  800,  755,  712,  673,  635   ; C3  C#3 D3  D#3 E3  F3
        dw  599,  566,  534,  504,  476,  449   ; F#3 G3  G#3 A3  A#3 B3
        dw  424,  400,  377,  356,  336,  317   ; C4  C#4 D4  D#4 E4  F4
        dw  300,  283,  267,  252,  238,  224   ; F#4 G4  G#4 A4  A#4 B4
        dw  212,  200,  189,  178,  168,  159   ; C5  C#5 D5  D#5 E5  F5
        dw  150,  141,  133,  126,  119,  112   ; F#5 G5  G#5 A5  A#5 B5
        dw  106                                 ; C6

; ---------------------------------------------------------------------------
; The song: one line per bar, melody pattern, bass pattern, drums, chord.

song:
        dw mel_rest, bass_am, drums_hats,  chord_am   ; intro
        dw mel_rest, bass_am, drums_lead,  chord_am
        dw mel_a1,   bass_am, drums_main,  chord_am   ; theme
        dw mel_a2,   bass_f,  drums_main,  chord_f
        dw mel_a3,   bass_c,  drums_main,  chord_c
        dw mel_a4,   bass_g,  drums_main,  chord_g
        dw mel_a5,   bass_am, drums_main,  chord_am
        dw mel_a6,   bass_f,  drums_main,  chord_f
        dw mel_a7,   bass_g,  drums_main,  chord_g
        dw mel_a8,   bass_e,  drums_fill,  chord_e
        dw mel_b1,   bass_dm, drums_half,  chord_dm   ; bridge
        dw mel_b2,   bass_am, drums_half,  chord_am
        dw mel_b3,   bass_dm, drums_half,  chord_dm
        dw mel_b4,   bass_e,  drums_fill,  chord_e
        dw mel_a1,   bass_am, drums_main,  chord_am   ; theme again
        dw mel_a2,   bass_f,  drums_main,  chord_f
        dw mel_a3,   bass_c,  drums_main,  chord_c
        dw mel_a4,   bass_g,  drums_main,  chord_g
        dw mel_a5,   bass_am, drums_main,  chord_am
        dw mel_a6,   bass_f,  drums_main,  chord_f
        dw mel_a7,   bass_g,  drums_main,  chord_g
        dw mel_a8,   bass_e,  drums_fill,  chord_e
        dw mel_end,  bass_end, drums_end,  chord_am   ; close
        dw 0

; Chords for the arpeggio.
chord_am:       db A3, C4, E4
chord_f:        db F3, A3, C4
chord_c:        db G3, C4, E4
chord_g:        db G3, B3, D4
chord_e:        db Gs3, B3, E4
chord_dm:       db A3, D4, F4

; Melody patterns: note, rows; 16 rows a bar.
mel_rest:       db REST, 16
mel_a1:         db E5, 4, A4, 2, C5, 2, E5, 2, D5, 2, C5, 2, B4, 2
mel_a2:         db C5, 6, A4, 2, F4, 4, A4, 2, C5, 2
mel_a3:         db G4, 4, C5, 2, E5, 2, G5, 4, E5, 2, C5, 2
mel_a4:         db D5, 6, B4, 2, G4, 4, REST, 2, D5, 2
mel_a5:         db E5, 4, A5, 4, G5, 2, E5, 2, C5, 2, E5, 2
mel_a6:         db F5, 4, E5, 2, D5, 2, C5, 4, A4, 4
mel_a7:         db B4, 4, D5, 2, G5, 2, F5, 2, E5, 2, D5, 2, B4, 2
mel_a8:         db Gs4, 4, B4, 4, E5, 6, REST, 2
mel_b1:         db F5, 8, E5, 4, D5, 4
mel_b2:         db C5, 8, E5, 4, A4, 4
mel_b3:         db D5, 6, F5, 2, A5, 4, G5, 4
mel_b4:         db E5, 4, Gs4, 4, B4, 4, D5, 4
mel_end:        db A4, 16

; Bass patterns: eighth notes jumping between the root and its octave.
bass_am:        db A2, 2, A3, 2, A2, 2, A3, 2, A2, 2, A3, 2, A2, 2, A3, 2
bass_f:         db F2, 2, F3, 2, F2, 2, F3, 2, F2, 2, F3, 2, F2, 2, F3, 2
bass_c:         db C3, 2, C4, 2, C3, 2, C4, 2, C3, 2, C4, 2, C3, 2, C4, 2
bass_g:         db G2, 2, G3, 2, G2, 2, G3, 2, G2, 2, G3, 2, G2, 2, G3, 2
bass_e:         db E2, 2, E3, 2, E2, 2, E3, 2, E2, 2, E3, 2, E2, 2, E3, 2
bass_dm:        db D2, 2, D3, 2, D2, 2, D3, 2, D2, 2, D3, 2, D2, 2, D3, 2
bass_end:       db A2, 16

; Drum patterns: one entry a row, 0 for none.
drums_hats:     db HAT, 0, HAT, 0, HAT, 0, HAT, 0, HAT, 0, HAT, 0, HAT, 0, HAT, HAT
drums_lead:     db KICK, 0, HAT, 0, SNARE, 0, HAT, 0, KICK, 0, KICK, 0, SNARE, 0, SNARE, SNARE
drums_main:     db KICK, 0, HAT, 0, SNARE, 0, HAT, 0, KICK, 0, KICK, HAT, SNARE, 0, HAT, 0
drums_fill:     db KICK, 0, HAT, 0, SNARE, 0, HAT, 0, KICK, 0, SNARE, 0, SNARE, SNARE, SNARE, SNARE
drums_half:     db KICK, 0, HAT, 0, HAT, 0, HAT, 0, SNARE, 0, HAT, 0, HAT, 0, HAT, HAT
drums_end:      db KICK, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

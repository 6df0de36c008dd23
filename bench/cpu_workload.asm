; A busy Z80 program for the processor benchmark: the kind of work a tune's
; player does (AY register writes from a table in an IM 1 interrupt routine,
; counters in (IX+d) variables) around general code that never halts: a
; checksum loop, a bubble sort through IX, block copies both ways, BCD
; arithmetic with DAA and bit operations on registers and memory.

data    equ 4000h       ; 1 KiB of input for the checksum and the copies
table   equ 5000h       ; 32 bytes to sort
copy    equ 6000h
vars    equ 7000h       ; the interrupt routine's variables (IX+d)
result  equ 7100h

        org 0
        di
        im 1
        ei
main:   call checksum
        call sort
        call blocks
        call bcd
        call bits
        jr main

        ds 38h - $
; The frame interrupt: 14 AY registers from the table at regs, through the
; Spectrum's ports 0xFFFD (select) and 0xBFFD (data), then the tune's counters.
irq:    push af
        push bc
        push de
        push hl
        push ix
        ld hl,regs
        ld d,0
reg:    ld bc,0FFFDh
        out (c),d
        ld b,0BFh
        ld a,(hl)
        out (c),a
        inc hl
        inc d
        ld a,d
        cp 14
        jr nz,reg
        ld ix,vars
        inc (ix+0)
        ld a,(ix+1)
        add a,(ix+2)
        ld (ix+1),a
        bit 0,(ix+0)
        jr z,even
        ld hl,regs
        inc (hl)
even:   pop ix
        pop hl
        pop de
        pop bc
        pop af
        ei
        reti

; 16-bit sum of the 1 KiB at data.
checksum:
        ld hl,data
        ld bc,1024
        ld de,0
ck:     ld a,(hl)
        add a,e
        ld e,a
        jr nc,nocarry
        inc d
nocarry:
        inc hl
        dec bc
        ld a,b
        or c
        jr nz,ck
        ld (result),de
        ret

; Bubble sort of 32 bytes, refreshed from the seed each time.
sort:   ld hl,seed
        ld de,table
        ld bc,32
        ldir
        ld c,31
pass:   ld ix,table
        ld b,c
inner:  ld a,(ix+0)
        cp (ix+1)
        jr c,keep
        jr z,keep
        ld d,(ix+1)
        ld (ix+1),a
        ld (ix+0),d
keep:   inc ix
        djnz inner
        dec c
        jr nz,pass
        ret

; 512 bytes up with LDIR, back down with LDDR.
blocks: ld hl,data
        ld de,copy
        ld bc,512
        ldir
        dec hl
        dec de
        ex de,hl
        ld bc,512
        lddr
        ret

; Two 4-byte BCD numbers added 16 times.
bcd:    ld b,16
bcdl:   push bc
        ld hl,result+4
        ld de,result+8
        ld b,4
        and a
digit:  ld a,(de)
        adc a,(hl)
        daa
        ld (hl),a
        inc hl
        inc de
        djnz digit
        pop bc
        djnz bcdl
        ret

; Rotates, shifts and bit operations.
bits:   ld hl,result+12
        ld b,64
        ld a,5Ah
bitl:   rlc a
        rr (hl)
        sla e
        srl d
        bit 3,a
        jr z,clear
        set 7,(hl)
        jr next
clear:  res 7,(hl)
next:   xor (hl)
        djnz bitl
        ret

regs:   db 10h, 01h, 20h, 02h, 30h, 03h, 1Fh, 38h, 0Fh, 0Eh, 0Dh, 00h, 10h, 08h
seed:   db 31, 7, 25, 2, 19, 30, 12, 5, 28, 1, 17, 9, 22, 14, 3, 27
        db 8, 20, 11, 26, 4, 16, 29, 6, 23, 10, 18, 0, 24, 13, 21, 15

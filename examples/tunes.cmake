# The example tunes and test fixtures. Each fixture's behaviour is described at
# the top of its source and in README.md; the tests rely on both.
set(AUTHOR "the zirpa authors")
set(OUT ${ZIRPA_EXAMPLES_OUT})

zirpa_example(demo SOURCES demo.asm PACK
  --author ${AUTHOR} --misc "zirpa demo tune: melody, octave bass, arpeggio and drums"
  --track "Cicada Dance" --init 0x8000 --interrupt 0x8003 --block 0x8000 ${OUT}/demo.bin)

zirpa_example(beeper SOURCES beeper.asm PACK
  --author ${AUTHOR} --misc "zirpa test fixture: beeper, 3 s"
  --track "beeper arpeggio" --init 0x8000 --interrupt 0x8003 --block 0x8000 ${OUT}/beeper.bin)

zirpa_example(cpc SOURCES cpc.asm PACK
  --author ${AUTHOR} --misc "zirpa test fixture: CPC, 2 s of A4"
  --track "CPC tone" --init 0x8000 --interrupt 0x8003 --block 0x8000 ${OUT}/cpc.bin)

zirpa_example(im2 SOURCES im2.asm PACK
  --author ${AUTHOR} --misc "zirpa test fixture: own IM 2 handler, 2 s of A4"
  --track "IM 2 tone" --init 0x8000 --interrupt 0 --block 0x8000 ${OUT}/im2.bin)

zirpa_example(silent1s SOURCES silent1s.asm PACK
  --author ${AUTHOR} --misc "zirpa test fixture: 1 s of A4, then silence"
  --track "one second" --init 0x8000 --interrupt 0x8003 --block 0x8000 ${OUT}/silent1s.bin)

zirpa_example(multi SOURCES multi.asm PACK
  --author ${AUTHOR} --misc "zirpa test fixture: three short tracks"
  --track "A4 for 0.5 s" --init 0x8000 --interrupt 0x8009 --block 0x8000 ${OUT}/multi.bin
  --track "C#5 for 1 s" --init 0x8003 --interrupt 0x8009 --block 0x8000 ${OUT}/multi.bin
  --track "E5 for 1.5 s" --init 0x8006 --interrupt 0x8009 --block 0x8000 ${OUT}/multi.bin)

zirpa_example(endless SOURCES endless.asm PACK
  --author ${AUTHOR} --misc "zirpa test fixture: A4 for ever"
  --track "endless tone" --init 0x8000 --interrupt 0x8003 --block 0x8000 ${OUT}/endless.bin)

zirpa_example(names SOURCES names.asm PACK
  --author "the zirpa authors, who made this author text long enough to be cut off"
  --misc "zirpa test fixture: texts longer than 65 bytes on a tone that never ends"
  --track "the first track of the long names fixture, a name of more than 65 bytes"
  --init 0x8000 --interrupt 0x8003 --block 0x8000 ${OUT}/names.bin
  --track "the second track of the long names fixture, as long as the first one"
  --init 0x8000 --interrupt 0x8003 --block 0x8000 ${OUT}/names.bin)

// The AY tune file reader and the track start. A tune file ("ZXAYEMUL", big-endian
// fields, self-relative 16-bit pointers) is read whole into tune_image; every text
// and record pointer of the image points into its bytes.
#pragma once
#include <cstdint>

struct tune_track {
    const uint8_t *name;      // zero-terminated track name
    const uint8_t *song_data; // 14-byte song data record
    const uint8_t *points;    // points record: SP, INIT, INTERRUPT
    const uint8_t *blocks;    // first entry of the block list
};

struct tune_image {
    uint8_t *data;            // the whole file, owned
    int length;               // bytes in the file
    tune_track *tracks;       // track_count records, owned
    const uint8_t *author;
    const uint8_t *misc;
    int track_count;
};

extern tune_image tune;

// The file format's 16-bit words are big-endian.
inline unsigned tune_word(const uint8_t *p) { return unsigned(p[0]) << 8 | p[1]; }

// The file format's relative pointer: a signed 16-bit big-endian offset stored
// at pos and counted from pos itself. Returns the position it designates, which
// may lie outside the file; the two bytes at pos must lie inside it.
long tune_pointer_target(const uint8_t *data, long pos);

// Reads the file at path into tune. 1 = read and every check passed; 0 otherwise,
// and then nothing stays allocated. The caller must have freed a previous image.
// The path "-" is standard input, as for cat: its bytes are read once and kept,
// and every load of "-" gives the same tune. So are those of any other input
// that is not a plain file (a FIFO, a pipe, a device): read at its first load,
// the same tune at every later one. A signal the program catches to end cuts
// short a wait for such an input, and the load fails.
int tune_load(const char *path);
// Whether path names standard input ("-").
bool tune_is_standard_input(const char *path);
// Reads standard input to its end and keeps its bytes for the loads of "-",
// unless that has already been done.
void tune_keep_standard_input();
// Frees the image and the kept bytes of standard input and the other inputs
// read once, and forgets that they have been read (for tests).
void tune_reset();
// Frees the track table and the file bytes and marks the image empty.
void tune_free();

// Builds the whole 64 KiB memory of the machine for one track of the loaded tune:
// the fill pattern, the start-up routine at 0x0000 and the track's blocks.
void track_memory_setup(int track_index);

// Builds AY tune files from a readable description, computing every relative
// pointer itself, and damages built files in controlled ways. Used by the tests
// to make their fixtures and by aypack to make the example tunes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ay_block {
    uint16_t address = 0;
    std::vector<uint8_t> bytes;
};

struct ay_track {
    std::string name = "track";
    uint8_t reg_hi = 0, reg_lo = 0;    // start value of the register pairs
    uint16_t sp = 0xF000, init = 0, interrupt = 0;
    std::vector<ay_block> blocks;
    uint16_t song_length = 0, fade_length = 0;
};

struct ay_tune {
    std::string author = "author";
    std::string misc = "misc";
    std::vector<ay_track> tracks;
    uint8_t file_version = 0, player_version = 0, first_track = 0;
    // Header byte 16 is normally tracks.size() - 1; set to override it.
    int track_count_byte = -1;
};

// Where each part of a built file lies (file positions), so tests can damage
// exactly the field they mean.
struct ay_layout {
    int author_ptr = 12, misc_ptr = 14, songs_ptr = 18;   // pointer fields in the header
    int author = 0, misc = 0, songs = 0;                  // targets
    struct track_pos {
        int name_ptr, data_ptr;       // in the song table
        int name, data;               // name text, 14-byte song data record
        int points_ptr, blocks_ptr;   // in the song data record
        int points, blocks;           // points record, first block entry
        std::vector<int> block_offset_ptr, block_data;
    };
    std::vector<track_pos> tracks;
    int size = 0;
};

std::vector<uint8_t> ay_build(const ay_tune &tune, ay_layout *layout = nullptr);

// Damage: make the relative pointer stored at pointer_pos designate target (any
// position, also outside the file); shorten the file; overwrite a byte.
void ay_point(std::vector<uint8_t> &file, int pointer_pos, int target);
void ay_truncate(std::vector<uint8_t> &file, int new_size);
// Overwrites the big-endian 16-bit field at pos (a block's length, an address).
void ay_put16(std::vector<uint8_t> &file, int pos, int value);
// Replaces the terminating zero of the text at text_pos (and every later zero,
// so no zero follows it at all) with 'x'.
void ay_drop_zeros_after(std::vector<uint8_t> &file, int text_pos);

void ay_write_file(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> ay_read_file(const std::string &path);

// AY container layout written here: the 20-byte header, then the author and misc
// texts, the song table, and per track its name, song data record, points record,
// block list (with its terminating zero address) and the block bytes.
#include "aybuild.h"

#include <cstdio>
#include <stdexcept>

namespace {

// Stores value high byte first, so 0x1234 becomes 12 34. Only the low 16 bits are kept, and both
// bytes must already exist because nothing here grows the vector.
void put16(std::vector<uint8_t> &f, int pos, int value) {
    f[pos] = uint8_t((value >> 8) & 0xFF);
    f[pos + 1] = uint8_t(value & 0xFF);
}

int append_text(std::vector<uint8_t> &f, const std::string &s) {
    int pos = int(f.size());
    f.insert(f.end(), s.begin(), s.end());
    f.push_back(0);
    return pos;
}

// Reserves n bytes to be filled in later and returns where they start; with n = 0 that is simply
// the current end.
int append_zeros(std::vector<uint8_t> &f, int n) {
    int pos = int(f.size());
    f.resize(f.size() + n, 0);
    return pos;
}

} // namespace

// The stored distance counts from the pointer field itself, not from the start of the file: field
// 12 with target 20 holds 00 08, and a target two bytes before the field holds FF FE.
void ay_point(std::vector<uint8_t> &file, int pointer_pos, int target) {
    int rel = target - pointer_pos;
    if (rel < -32768 || rel > 32767)
        throw std::runtime_error("ay_point: target out of reach of a 16-bit pointer");
    put16(file, pointer_pos, rel & 0xFFFF);
}

// Places are remembered as indices, since appending may reallocate the vector and would invalidate
// addresses or iterators into it.
std::vector<uint8_t> ay_build(const ay_tune &t, ay_layout *out) {
    ay_layout lay;
    std::vector<uint8_t> f(20, 0);
    const char magic[] = "ZXAYEMUL";
    for (int i = 0; i < 8; i++) f[i] = uint8_t(magic[i]);
    f[8] = t.file_version;
    f[9] = t.player_version;
    int n = int(t.tracks.size());
    // The byte holds the last track's index, so three tracks give 2, while none and one both give
    // 0.
    f[16] = uint8_t(t.track_count_byte >= 0 ? t.track_count_byte : (n > 0 ? n - 1 : 0));
    f[17] = t.first_track;

    lay.author = append_text(f, t.author);
    lay.misc = append_text(f, t.misc);
    // The table takes four bytes per track, two pointers each, and is reserved whole so that it
    // stays contiguous; the loop fills it in.
    lay.songs = append_zeros(f, 4 * n);
    ay_point(f, 12, lay.author);
    ay_point(f, 14, lay.misc);
    ay_point(f, 18, lay.songs);

    for (int i = 0; i < n; i++) {
        const ay_track &tr = t.tracks[i];
        ay_layout::track_pos p{};
        p.name_ptr = lay.songs + 4 * i;
        p.data_ptr = p.name_ptr + 2;
        p.name = append_text(f, tr.name);
        p.data = append_zeros(f, 14);
        put16(f, p.data + 4, tr.song_length);
        put16(f, p.data + 6, tr.fade_length);
        f[p.data + 8] = tr.reg_hi;
        f[p.data + 9] = tr.reg_lo;
        p.points_ptr = p.data + 10;
        p.blocks_ptr = p.data + 12;
        p.points = append_zeros(f, 6);
        put16(f, p.points, tr.sp);
        put16(f, p.points + 2, tr.init);
        put16(f, p.points + 4, tr.interrupt);
        // Six bytes per entry plus the two-byte terminator: two blocks take 14 bytes.
        p.blocks = append_zeros(f, 6 * int(tr.blocks.size()) + 2);
        for (size_t b = 0; b < tr.blocks.size(); b++) {
            int e = p.blocks + 6 * int(b);
            put16(f, e, tr.blocks[b].address);
            put16(f, e + 2, int(tr.blocks[b].bytes.size()));
            p.block_offset_ptr.push_back(e + 4);
        }
        // A second pass, because block bytes may only follow the complete list, and an entry's
        // offset is known once its bytes are placed.
        for (size_t b = 0; b < tr.blocks.size(); b++) {
            int pos = int(f.size());
            f.insert(f.end(), tr.blocks[b].bytes.begin(), tr.blocks[b].bytes.end());
            p.block_data.push_back(pos);
            ay_point(f, p.block_offset_ptr[b], pos);
        }
        ay_point(f, p.name_ptr, p.name);
        ay_point(f, p.data_ptr, p.data);
        ay_point(f, p.points_ptr, p.points);
        ay_point(f, p.blocks_ptr, p.blocks);
        lay.tracks.push_back(p);
    }
    lay.size = int(f.size());
    // Copied out last, so a throw from ay_point leaves the caller's layout untouched.
    if (out) *out = lay;
    return f;
}

void ay_put16(std::vector<uint8_t> &file, int pos, int value) { put16(file, pos, value); }

// A new_size at or above the current size changes nothing; it must not be negative.
void ay_truncate(std::vector<uint8_t> &file, int new_size) {
    if (new_size < int(file.size())) file.resize(new_size);
}

// Later pointers and records change too: a stored 00 08 becomes 78 08.
void ay_drop_zeros_after(std::vector<uint8_t> &file, int text_pos) {
    for (size_t i = text_pos; i < file.size(); i++)
        if (file[i] == 0) file[i] = 'x';
}

void ay_write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp) throw std::runtime_error("cannot write " + path);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

std::vector<uint8_t> ay_read_file(const std::string &path) {
    std::vector<uint8_t> out;
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp) throw std::runtime_error("cannot read " + path);
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(fp);
    return out;
}

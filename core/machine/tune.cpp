// The AY tune file reader. The whole file is read into one buffer in 16 KiB
// pieces (the file "-" is standard input, which, like a FIFO or a device, is
// read once and kept) and its structure
// checked: every relative pointer (a signed 16-bit
// big-endian offset from its own position) must designate a byte inside the
// file, texts must end in a zero before the end, and every fixed-size record
// (header, song table, song data, points record, block list) must lie wholly
// inside the file, so nothing that later reads the image can read past it.
#include "tune.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

tune_image tune = {};

namespace {

constexpr int piece_size = 16384;
// The most the reader takes of a file. Every pointer of the format is a 16-bit
// offset from its own position, so what a real tune uses (header, song table,
// song records, points, a block list of a few entries and the blocks) lies in
// its first few hundred KiB. A larger file is taken as its first this many
// bytes; an input that is still delivering bytes here (a device such as
// /dev/zero, a pipe fed for ever) is refused rather than read until memory
// runs out.
constexpr long max_file_size = 16L << 20;
constexpr int header_size = 20;
constexpr int song_data_size = 14;
constexpr int points_size = 6;
constexpr int block_entry_size = 6;

bool inside(long pos, int length) { return pos >= 0 && pos < length; }

// Follows the pointer at pos; the pointer itself must lie in the file and the
// target must hold at least need bytes.
bool follow_checked(const uint8_t *data, int length, long pos, int need, long *target) {
    if (pos < 0 || pos + 2 > length) return false;
    long t = tune_pointer_target(data, pos);
    if (!inside(t, length) || t + need > length) return false;
    *target = t;
    return true;
}

bool zero_before_end(const uint8_t *data, int length, long pos) {
    return std::memchr(data + pos, 0, size_t(length - pos)) != nullptr;
}

bool text_at(const uint8_t *data, int length, long pointer_pos, const uint8_t **text) {
    long t;
    if (!follow_checked(data, length, pointer_pos, 1, &t) || !zero_before_end(data, length, t)) return false;
    *text = data + t;
    return true;
}

// The block list: entries of address, length and offset, ended by an entry whose
// address is 0 (of which only the address is read). It must end inside the file.
bool block_list_fits(const uint8_t *data, int length, long pos) {
    for (;;) {
        if (pos + 2 > length) return false;
        if (data[pos] == 0 && data[pos + 1] == 0) return true;
        if (pos + block_entry_size > length) return false;
        pos += block_entry_size;
    }
}

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
struct file_closer {
    void operator()(FILE *fp) const { std::fclose(fp); }
};

// Reads an open stream to its end straight into one growing buffer, a piece
// at a time. The buffer has one owner, so every way out (out of memory, read
// error, an input past the bound) releases it alike; on success it passes to
// the caller.
bool read_whole_stream(FILE *fp, uint8_t **data_out, int *length_out) {
    std::unique_ptr<uint8_t, free_deleter> data;
    long held = 0, capacity = 0;
    bool ok = true;
    struct stat st;
    bool on_disk = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
    for (;;) {
        if (held == max_file_size) {
            uint8_t more;
            if (!on_disk && std::fread(&more, 1, 1, fp) > 0) ok = false;
            break;
        }
        long want = std::min<long>(piece_size, max_file_size - held);
        if (capacity - held < want) {
            void *grown = std::realloc(data.get(), size_t(capacity + piece_size));
            if (!grown) { ok = false; break; }
            (void)data.release(); // realloc has already freed or kept the old block
            data.reset(static_cast<uint8_t *>(grown));
            capacity += piece_size;
        }
        size_t n = std::fread(data.get() + held, 1, size_t(want), fp);
        if (n == 0) break;
        held += long(n);
    }
    ok = ok && !std::ferror(fp);
    if (ok) {
        *data_out = data.release();
        *length_out = int(held);
    }
    return ok;
}

bool read_whole_file(const char *path, uint8_t **data_out, int *length_out) {
    std::unique_ptr<FILE, file_closer> fp(std::fopen(path, "rb"));
    return fp && read_whole_stream(fp.get(), data_out, length_out);
}

// The signals by which a user or the system ends the program.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

// An input that is not a plain file can keep its open or its read waiting for
// ever: a FIFO that no writer opens, a pipe fed by nothing. The handlers a
// front-end sets for the ending signals let an interrupted call go on, which
// would hold such a wait through every Ctrl-C and kill: while one of these is
// read, they cut it short instead, and the read fails as an unreadable file's
// does. The handlers and their other flags stay as they are.
struct ending_signals_interrupt {
    struct sigaction saved[std::size(ending_signals)];
    bool changed[std::size(ending_signals)] = {};

    ending_signals_interrupt() {
        for (size_t i = 0; i < std::size(ending_signals); i++) {
            if (sigaction(ending_signals[i], nullptr, &saved[i]) != 0) continue;
            const bool caught = (saved[i].sa_flags & SA_SIGINFO) ||
                                (saved[i].sa_handler != SIG_DFL && saved[i].sa_handler != SIG_IGN);
            if (!caught || !(saved[i].sa_flags & SA_RESTART)) continue;
            struct sigaction cutting = saved[i];
            cutting.sa_flags &= ~SA_RESTART;
            changed[i] = sigaction(ending_signals[i], &cutting, nullptr) == 0;
        }
    }
    ~ending_signals_interrupt() {
        for (size_t i = 0; i < std::size(ending_signals); i++)
            if (changed[i]) sigaction(ending_signals[i], &saved[i], nullptr);
    }
    ending_signals_interrupt(const ending_signals_interrupt &) = delete;
    ending_signals_interrupt &operator=(const ending_signals_interrupt &) = delete;
};

// An input that can be read only once: standard input, and a FIFO, a pipe
// named as /dev/fd/N or a device. Its bytes are read at its first load (for
// standard input, perhaps by tune_keep_standard_input) and kept for the whole
// run, so that every later load of it (the panel going back to it, the names a
// render works out before it starts, a file list that names it twice) gives
// the same tune, or the same failure, as a file read again would. The named
// ones are told apart by their device and inode, whatever path leads to them.
struct kept_input {
    dev_t device = 0;
    ino_t inode = 0;
    bool readable = false;
    std::unique_ptr<uint8_t, free_deleter> bytes;
    int length = 0;
};

bool stdin_taken = false;
kept_input kept_stdin;
std::vector<kept_input> kept_named;

void read_kept(FILE *fp, kept_input &kept) {
    uint8_t *bytes = nullptr;
    kept.readable = read_whole_stream(fp, &bytes, &kept.length);
    kept.bytes.reset(bytes);
}

// A fresh copy of a kept input's bytes, which tune_free will free.
bool copy_kept(const kept_input &kept, uint8_t **data_out, int *length_out) {
    if (!kept.readable || kept.length < header_size) return false;
    auto *copy = static_cast<uint8_t *>(std::malloc(size_t(kept.length)));
    if (!copy) return false;
    std::memcpy(copy, kept.bytes.get(), size_t(kept.length));
    *data_out = copy;
    *length_out = kept.length;
    return true;
}

bool read_standard_input(uint8_t **data_out, int *length_out) {
    tune_keep_standard_input();
    return copy_kept(kept_stdin, data_out, length_out);
}

// A path that leads to a plain file (or to nothing, or to a folder) is read
// afresh at every load; any other input is kept from its first.
bool read_input(const char *path, uint8_t **data_out, int *length_out) {
    struct stat st;
    if (stat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return read_whole_file(path, data_out, length_out);
    for (const kept_input &kept : kept_named)
        if (kept.device == st.st_dev && kept.inode == st.st_ino) return copy_kept(kept, data_out, length_out);
    kept_input &kept = kept_named.emplace_back();
    kept.device = st.st_dev;
    kept.inode = st.st_ino;
    {
        ending_signals_interrupt cut_short;
        std::unique_ptr<FILE, file_closer> fp(std::fopen(path, "rb"));
        if (fp) read_kept(fp.get(), kept);
    }
    return copy_kept(kept, data_out, length_out);
}

bool check_structure(const uint8_t *data, int length) {
    if (!text_at(data, length, 12, &tune.author)) return false;
    if (!text_at(data, length, 14, &tune.misc)) return false;
    tune.track_count = data[16] + 1;
    long songs;
    if (!follow_checked(data, length, 18, 1, &songs)) return false;
    if (songs + 4L * tune.track_count > length) return false;
    tune.tracks = static_cast<tune_track *>(std::calloc(size_t(tune.track_count), sizeof(tune_track)));
    if (!tune.tracks) return false;
    for (int i = 0; i < tune.track_count; i++) {
        long entry = songs + 4L * i, song;
        if (!text_at(data, length, entry, &tune.tracks[i].name)) return false;
        if (!follow_checked(data, length, entry + 2, 1, &song)) return false;
        tune.tracks[i].song_data = data + song;
    }
    for (int i = 0; i < tune.track_count; i++) {
        long song = tune.tracks[i].song_data - data, points, blocks;
        if (song + song_data_size > length) return false;
        if (!follow_checked(data, length, song + 10, points_size, &points)) return false;
        if (!follow_checked(data, length, song + 12, 2, &blocks)) return false;
        if (!block_list_fits(data, length, blocks)) return false;
        tune.tracks[i].points = data + points;
        tune.tracks[i].blocks = data + blocks;
    }
    return true;
}

} // namespace

long tune_pointer_target(const uint8_t *data, long pos) {
    int16_t offset = int16_t(uint16_t(tune_word(data + pos)));
    return pos + offset;
}

void tune_free() {
    std::free(tune.tracks);
    std::free(tune.data);
    tune = {};
}

bool tune_is_standard_input(const char *path) { return std::strcmp(path, "-") == 0; }

void tune_keep_standard_input() {
    if (stdin_taken) return;
    stdin_taken = true;
    ending_signals_interrupt cut_short;
    read_kept(stdin, kept_stdin);
}

void tune_reset() {
    tune_free();
    kept_stdin = {};
    stdin_taken = false;
    kept_named.clear();
}

int tune_load(const char *path) {
    uint8_t *data;
    int length;
    tune = {};
    bool read = tune_is_standard_input(path) ? read_standard_input(&data, &length) : read_input(path, &data, &length);
    if (!read) return 0;
    if (length < header_size || std::memcmp(data, "ZXAYEMUL", 8) != 0 || !check_structure(data, length)) {
        std::free(tune.tracks);
        std::free(data);
        tune = {};
        return 0;
    }
    tune.data = data;
    tune.length = length;
    return 1;
}

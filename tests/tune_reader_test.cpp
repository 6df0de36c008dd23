// The tune file reader on files built field by field and then damaged in one
// place each. A file that loads must give an image whose every text and record
// pointer lands where the builder put that field; a file that fails must leave
// the image empty.
//
// Where a record would run past the end of the file (the 20-byte header, the
// song table, a points record, a block list up to its terminating zero
// address), the reader rejects the file rather than read the missing bytes as
// zero: a damaged file is reported, not half-played. So a points or block-list
// pointer designating the file's last byte, although it designates a byte inside
// the file, is rejected because the 6-byte record or the 2-byte end of the list
// cannot fit there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "aybuild.h"
#include "run.h"
#include "tune.h"

namespace {

using bytes = std::vector<uint8_t>;

const std::string &temp_dir() {
    static const std::string dir = test_temp_dir();
    return dir;
}

int load_bytes(const bytes &file) {
    std::string path = temp_dir() + "/tune.ay";
    ay_write_file(path, file);
    return tune_load(path.c_str());
}

ay_track simple_track(const std::string &name) {
    ay_track t;
    t.name = name;
    t.init = 0x8000;
    t.interrupt = 0x8003;
    t.blocks = {{0x8000, {0xC9, 0x00, 0x00, 0xC9}}};
    return t;
}

ay_tune one_track() {
    ay_tune t;
    t.author = "Someone";
    t.misc = "Something";
    t.tracks = {simple_track("only")};
    return t;
}

ay_tune two_tracks() {
    ay_tune t = one_track();
    t.tracks.push_back(simple_track("second"));
    return t;
}

ay_tune many_tracks() {
    ay_tune t = one_track();
    t.tracks.clear();
    for (int i = 0; i < 256; i++) t.tracks.push_back(simple_track("track " + std::to_string(i)));
    return t;
}

ay_tune without_blocks() {
    ay_tune t = one_track();
    t.tracks[0].blocks.clear();
    return t;
}

// The first track's block list holds one entry of no bytes and is the last
// thing in the file: entry, terminating address, nothing after.
ay_tune empty_block_last() {
    ay_tune t = one_track();
    t.tracks[0].blocks = {{0x9000, {}}};
    return t;
}

int append(bytes &f, const bytes &tail) {
    int pos = int(f.size());
    f.insert(f.end(), tail.begin(), tail.end());
    return pos;
}

bytes text(const char *s, bool terminated) {
    bytes b(s, s + std::strlen(s));
    if (terminated) b.push_back(0);
    return b;
}

// Moves the song table of a one-track file to the end of the file, its entry
// aimed at the same name and song data, and keeps only the first `keep` of its
// 4 bytes.
void songs_at_end(bytes &f, ay_layout &lay, int keep) {
    int at = append(f, {0, 0, 0, 0});
    ay_point(f, at, lay.tracks[0].name);
    ay_point(f, at + 2, lay.tracks[0].data);
    ay_point(f, lay.songs_ptr, at);
    ay_truncate(f, at + keep);
    lay.songs = at;
}

// Moves the first track's song data record to the end of the file, keeping its
// pointers aimed at the same points record and block list, and keeps only the
// first `keep` of its 14 bytes.
void song_data_at_end(bytes &f, ay_layout &lay, int keep) {
    const ay_layout::track_pos &t = lay.tracks[0];
    int at = append(f, bytes(f.begin() + t.data, f.begin() + t.data + 14));
    ay_point(f, at + 10, t.points);
    ay_point(f, at + 12, t.blocks);
    ay_point(f, t.data_ptr, at);
    ay_truncate(f, at + keep);
    lay.tracks[0].data = at;
}

// The same for the points record (6 bytes).
void points_at_end(bytes &f, ay_layout &lay, int keep) {
    const ay_layout::track_pos &t = lay.tracks[0];
    int at = append(f, bytes(f.begin() + t.points, f.begin() + t.points + 6));
    ay_point(f, t.points_ptr, at);
    ay_truncate(f, at + keep);
    lay.tracks[0].points = at;
}

void blocks_at_end(bytes &f, ay_layout &lay, const bytes &list) {
    int at = append(f, list);
    ay_point(f, lay.tracks[0].blocks_ptr, at);
    lay.tracks[0].blocks = at;
}

// A file of exactly `size` bytes: one track whose one block fills the rest.
ay_tune sized(int size) {
    ay_tune t = one_track();
    int rest = size - int(ay_build(t).size()) + 4;
    t.tracks[0].blocks[0].bytes.resize(rest);
    for (int i = 0; i < rest; i++) t.tracks[0].blocks[0].bytes[i] = uint8_t(i * 7 + 3);
    if (int(ay_build(t).size()) != size) throw std::logic_error("sized: the layout changed");
    return t;
}
template <int size> ay_tune sized_file() { return sized(size); }

// The image must hold the file's bytes and point where the layout says.
void expect_image(const bytes &file, const ay_layout &lay) {
    ASSERT_NE(tune.data, nullptr);
    ASSERT_NE(tune.tracks, nullptr);
    ASSERT_EQ(tune.length, int(file.size()));
    EXPECT_EQ(0, std::memcmp(tune.data, file.data(), file.size())) << "file bytes";
    EXPECT_EQ(tune.author - tune.data, lay.author) << "author";
    EXPECT_EQ(tune.misc - tune.data, lay.misc) << "misc";
    ASSERT_EQ(tune.track_count, int(lay.tracks.size()));
    for (int i = 0; i < tune.track_count; i++) {
        SCOPED_TRACE("track " + std::to_string(i + 1));
        const tune_track &t = tune.tracks[i];
        EXPECT_EQ(t.name - tune.data, lay.tracks[i].name) << "name";
        EXPECT_EQ(t.song_data - tune.data, lay.tracks[i].data) << "song data";
        EXPECT_EQ(t.points - tune.data, lay.tracks[i].points) << "points";
        EXPECT_EQ(t.blocks - tune.data, lay.tracks[i].blocks) << "blocks";
    }
}

void expect_empty_image() {
    EXPECT_EQ(tune.data, nullptr);
    EXPECT_EQ(tune.tracks, nullptr);
    EXPECT_EQ(tune.track_count, 0);
}

// One built file, damaged (or not) in one place. The damage also moves the
// layout's expectation where it moves a field.
struct reader_case {
    const char *name;
    ay_tune (*tune)();
    void (*damage)(bytes &, ay_layout &);
    bool loads;
};

#define DAMAGE(...) [](bytes &f, ay_layout &lay) { (void)f; (void)lay; __VA_ARGS__; }

const reader_case reader_cases[] = {
    {"one track", one_track, DAMAGE(), true},
    {"two tracks", two_tracks, DAMAGE(), true},
    {"256 tracks", many_tracks, DAMAGE(), true},
    {"empty file", one_track, DAMAGE(f.clear()), false},
    {"wrong magic", one_track, DAMAGE(f[7] = 'M'), false},
    {"magic only", one_track, DAMAGE(ay_truncate(f, 8)), false},
    // 19 bytes whose texts lie inside them: only the last byte of the song
    // table pointer is missing.
    {"header one byte short", one_track,
     DAMAGE(ay_truncate(f, 19); ay_point(f, 12, 11); ay_point(f, 14, 10); f[16] = 0; f[18] = 0xFF), false},
    {"version and first-track bytes are not read", two_tracks,
     DAMAGE(f[8] = 0xFF; f[9] = 0xA5; f[17] = 0xFE), true},
    {"author ends in the last byte", one_track,
     DAMAGE(lay.author = append(f, text("late", true)); ay_point(f, lay.author_ptr, lay.author)), true},
    {"author is an empty text in the last byte", one_track,
     DAMAGE(lay.author = append(f, {0}); ay_point(f, lay.author_ptr, lay.author)), true},
    {"author runs to the end without a zero", without_blocks,
     DAMAGE(ay_point(f, lay.author_ptr, append(f, text("late", false)))), false},
    {"misc runs to the end without a zero", without_blocks,
     DAMAGE(ay_point(f, lay.misc_ptr, append(f, text("late", false)))), false},
    {"name runs to the end without a zero", without_blocks,
     DAMAGE(ay_point(f, lay.tracks[0].name_ptr, append(f, text("late", false)))), false},
    {"name at the first byte of the file", one_track,
     DAMAGE(ay_point(f, lay.tracks[0].name_ptr, 0); lay.tracks[0].name = 0), true},
    {"pointers backwards, records shared", two_tracks,
     DAMAGE(ay_point(f, lay.misc_ptr, lay.author); lay.misc = lay.author;
            ay_point(f, lay.tracks[1].name_ptr, lay.tracks[0].name); lay.tracks[1].name = lay.tracks[0].name;
            ay_point(f, lay.tracks[1].data_ptr, lay.tracks[0].data); lay.tracks[1] = lay.tracks[0]),
     true},
    {"song table pointer at the last byte", one_track, DAMAGE(ay_point(f, lay.songs_ptr, int(f.size()) - 1)),
     false},
    {"song table runs past the end", one_track,
     DAMAGE(int at = append(f, {0, 0}); ay_point(f, at, lay.tracks[0].name); ay_point(f, lay.songs_ptr, at)),
     false},
    {"song table ends in the last byte", one_track, DAMAGE(songs_at_end(f, lay, 4)), true},
    {"song table one byte short", one_track, DAMAGE(songs_at_end(f, lay, 3)), false},
    {"more tracks counted than the table holds at the end", without_blocks,
     DAMAGE(f[16] = 1; int at = append(f, bytes(f.begin() + lay.songs, f.begin() + lay.songs + 4));
            ay_point(f, at, lay.tracks[0].name); ay_point(f, at + 2, lay.tracks[0].data);
            ay_point(f, lay.songs_ptr, at)),
     false},
    {"song data starts 14 bytes before the end", one_track, DAMAGE(song_data_at_end(f, lay, 14)), true},
    {"song data starts 13 bytes before the end", one_track, DAMAGE(song_data_at_end(f, lay, 13)), false},
    {"points record ends in the last byte", one_track, DAMAGE(points_at_end(f, lay, 6)), true},
    {"points record one byte short", one_track, DAMAGE(points_at_end(f, lay, 5)), false},
    {"points pointer at the last byte", one_track, DAMAGE(points_at_end(f, lay, 1)), false},
    {"block list ends in the last two bytes", one_track, DAMAGE(blocks_at_end(f, lay, {0, 0})), true},
    {"block list pointer at the last byte", one_track, DAMAGE(blocks_at_end(f, lay, {0})), false},
    {"block list that is only a non-zero address", one_track, DAMAGE(blocks_at_end(f, lay, {0x80, 0x00})),
     false},
    {"block list without its terminating zero", empty_block_last, DAMAGE(ay_truncate(f, int(f.size()) - 2)),
     false},
    {"block list with its last entry cut", empty_block_last, DAMAGE(ay_truncate(f, int(f.size()) - 5)), false},
    {"one byte short of one piece", sized_file<16383>, DAMAGE(), true},
    {"exactly one piece of 16384 bytes", sized_file<16384>, DAMAGE(), true},
    {"one byte more than a piece", sized_file<16385>, DAMAGE(), true},
    {"exactly two pieces", sized_file<32768>, DAMAGE(), true},
    {"several pieces", sized_file<40000>, DAMAGE(), true},
};

TEST(TuneReader, BuiltAndDamagedFiles) {
    for (const reader_case &c : reader_cases) {
        SCOPED_TRACE(c.name);
        ay_layout lay;
        bytes file = ay_build(c.tune(), &lay);
        c.damage(file, lay);
        int ok = load_bytes(file);
        EXPECT_EQ(ok, c.loads ? 1 : 0);
        if (ok) expect_image(file, lay);
        else expect_empty_image();
        tune_free();
    }
}

// Every relative pointer the reader follows must designate a byte of the file:
// one before the first byte or at the end fails.
TEST(TuneReader, EveryPointerMustDesignateAByteOfTheFile) {
    ay_layout lay;
    const bytes good = ay_build(two_tracks(), &lay);
    struct field {
        const char *name;
        int pos;
    };
    const field fields[] = {
        {"author", lay.author_ptr},
        {"misc", lay.misc_ptr},
        {"song table", lay.songs_ptr},
        {"first name", lay.tracks[0].name_ptr},
        {"second name", lay.tracks[1].name_ptr},
        {"first song data", lay.tracks[0].data_ptr},
        {"second song data", lay.tracks[1].data_ptr},
        {"first points", lay.tracks[0].points_ptr},
        {"second points", lay.tracks[1].points_ptr},
        {"first block list", lay.tracks[0].blocks_ptr},
        {"second block list", lay.tracks[1].blocks_ptr},
    };
    for (const field &fd : fields) {
        for (int target : {-1, -300, int(good.size()), int(good.size()) + 1000}) {
            SCOPED_TRACE(std::string(fd.name) + " pointer to " + std::to_string(target));
            bytes file = good;
            ay_point(file, fd.pos, target);
            EXPECT_EQ(load_bytes(file), 0);
            expect_empty_image();
            tune_free();
        }
    }
}

// The relative pointer read on its own: the two bytes are a signed big-endian
// offset from the pointer's own position, over the whole 16-bit range.
TEST(TuneReader, RelativePointerCountsFromItsOwnPosition) {
    struct pointer_case {
        const char *name;
        uint8_t high, low;
        long pos, target;
    };
    const pointer_case cases[] = {
        {"zero designates itself", 0x00, 0x00, 5, 5},
        {"forward", 0x01, 0x02, 4, 4 + 0x102},
        {"largest forward", 0x7F, 0xFF, 2, 2 + 32767},
        {"two back", 0xFF, 0xFE, 10, 8},
        {"largest back", 0x80, 0x00, 40000, 40000 - 32768},
        {"back before the file", 0xFF, 0x00, 3, 3 - 256},
    };
    for (const pointer_case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes data(size_t(c.pos) + 2, 0xAA);
        data[size_t(c.pos)] = c.high;
        data[size_t(c.pos) + 1] = c.low;
        EXPECT_EQ(tune_pointer_target(data.data(), c.pos), c.target);
    }
}

TEST(TuneReader, PathsThatGiveNoFile) {
    std::string dir = temp_dir() + "/a-directory";
    mkdir(dir.c_str(), 0755);
    for (const std::string &path : {temp_dir() + "/no-such-file.ay", dir, std::string()}) {
        SCOPED_TRACE("path '" + path + "'");
        EXPECT_EQ(tune_load(path.c_str()), 0);
        expect_empty_image();
        tune_free();
    }
}

// The texts are the file's bytes, whatever they are.
TEST(TuneReader, TextsAreRawBytes) {
    ay_tune t = one_track();
    t.author = "\xff\x01\t%s";
    t.misc = "";
    t.tracks[0].name = "\xc3\xa9t\xe9";
    ASSERT_EQ(load_bytes(ay_build(t)), 1);
    EXPECT_STREQ(reinterpret_cast<const char *>(tune.author), "\xff\x01\t%s");
    EXPECT_STREQ(reinterpret_cast<const char *>(tune.misc), "");
    EXPECT_STREQ(reinterpret_cast<const char *>(tune.tracks[0].name), "\xc3\xa9t\xe9");
    tune_free();
}

// The reader takes at most 16 MiB: a tune's pointers reach no further than a
// few hundred KiB into its file. A larger file on disk is taken as its first
// 16 MiB and still plays; an input that still delivers bytes past the bound is
// refused.
constexpr size_t read_bound = size_t(16) << 20;

bytes padded_tune(size_t size, ay_layout *lay) {
    bytes file = ay_build(one_track(), lay);
    file.resize(size, 0xAA);
    return file;
}

TEST(TuneReader, AFileLargerThan16MiBIsTakenAsItsFirst16MiB) {
    for (size_t size : {read_bound - 1, read_bound, read_bound + 1, read_bound + (size_t(3) << 20)}) {
        SCOPED_TRACE(size);
        ay_layout lay;
        bytes file = padded_tune(size, &lay);
        ASSERT_EQ(load_bytes(file), 1);
        file.resize(std::min(size, read_bound));
        expect_image(file, lay);
        tune_free();
    }
}

// Loads the bytes that a writer puts into a named pipe, in a thread of its own.
// A pipe is read once and kept for the run; each one here is a new pipe, though
// it may have the inode of the one before, so the reader forgets the kept ones.
int load_through_fifo(const bytes &file) {
    tune_reset();
    std::string path = temp_dir() + "/fifo";
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        int fd = open(path.c_str(), O_WRONLY);
        for (size_t done = 0; fd >= 0 && done < file.size();) {
            ssize_t n = write(fd, file.data() + done, file.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        close(fd);
    });
    int ok = tune_load(path.c_str());
    writer.join();
    return ok;
}

TEST(TuneReader, AnInputStillDeliveringBytesPast16MiBIsRefused) {
    ay_layout lay;
    bytes file = padded_tune(read_bound, &lay);
    ASSERT_EQ(load_through_fifo(file), 1) << "a pipe that ends at the bound";
    expect_image(file, lay);
    tune_free();

    file.push_back(0xAA);
    EXPECT_EQ(load_through_fifo(file), 0) << "a pipe that holds one byte more";
    expect_empty_image();
    tune_free();

    EXPECT_EQ(tune_load("/dev/zero"), 0);
    expect_empty_image();
    tune_free();
}

} // namespace

// Playing from a shell: the real zirpa in its batch mode, streaming with -s or
// playing on the fake sound device.
// Every expected length is worked out from the rules: a frame is 882 samples at
// 44100 Hz (3528 bytes in 16-bit stereo); a track ends in the tick that counts
// its 200th silent frame in a row, after writing that frame; a fade started at
// the stop-after time runs fade_time x 44100 samples.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "run.h"
#include "tunes.h"

namespace {

using test_cases::PrintTo;

constexpr size_t frame_bytes = 3528;

std::string write_tune(const std::string &dir, const std::string &name, const std::vector<ay_track> &tracks,
                       const std::string &author = "The Author", const std::string &misc = "Some misc text") {
    return write_tone_file(dir + "/" + name, author, misc, tracks);
}

std::string header(const std::string &file, const std::string &misc, const std::string &author, int tracks) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "\n   File: %s\n   Misc: %s\n Author: %s\n Tracks: %3d\n", file.c_str(),
                  misc.c_str(), author.c_str(), tracks);
    return buf;
}

std::string track_line(int number, const std::string &name) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "Playing: %3d - %s\n", number, name.c_str());
    return buf;
}

class Batch : public ::testing::Test {
protected:
    std::string dir = test_temp_dir();
};

// One track sounding for 50 frames: 50 whole frames, one partly sounding, then
// 200 silent frames (the first all-zero frame is already silent, since the
// frame before it ended on 0).
TEST_F(Batch, TrackEndsTwoHundredFramesAfterItFallsSilent) {
    std::string a = write_tune(dir, "one.ay", {tone_track("Only", 50)});
    struct { std::vector<std::string> opts; size_t frame; } rows[] = {
        {{}, frame_bytes},          // 16-bit stereo
        {{"-m"}, 1764},             // 16-bit mono
        {{"-e"}, 1764},             // 8-bit stereo
        {{"-m", "-e"}, 882},        // 8-bit mono
    };
    for (const auto &row : rows) {
        std::vector<std::string> args = {ZIRPA_BIN, "-s"};
        args.insert(args.end(), row.opts.begin(), row.opts.end());
        args.push_back(a);
        run_result r = run_program(args);
        SCOPED_TRACE(args.size() > 3 ? args[2] : "default");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.size(), (50 + 1 + 200) * row.frame);
        EXPECT_EQ(r.err, header("one.ay", "Some misc text", "The Author", 1) + track_line(1, "Only"));
    }
}

TEST_F(Batch, TracksAndFilesPlayInOrderAndMinusTPlaysOne) {
    std::string a = write_tune(dir, "a.ay", {tone_track("A one", 10), tone_track("A two", 20)}, "Ann", "first");
    std::string b = write_tune(dir, "b.ay", {tone_track("B one", 30)}, "Bob", "second");

    run_result all = run_program({ZIRPA_BIN, "-s", a, b});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out.size(), (10 + 201 + 20 + 201 + 30 + 201) * frame_bytes);
    EXPECT_EQ(all.err, header("a.ay", "first", "Ann", 2) + track_line(1, "A one") + track_line(2, "A two") +
                           header("b.ay", "second", "Bob", 1) + track_line(1, "B one"));

    run_result second = run_program({ZIRPA_BIN, "-s", "-t", "2", a});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out.size(), (20 + 201) * frame_bytes);
    EXPECT_EQ(second.err, header("a.ay", "first", "Ann", 2) + track_line(2, "A two"));
}

int16_t sample_at(const std::string &s, size_t i) {
    int16_t v;
    std::memcpy(&v, s.data() + 2 * i, 2);
    return v;
}

// -A 1 -F 1 on a tune that never falls silent: the tick that finds 0:01 on the
// clock (the 51st) starts the fade before its frame; the fade runs 44100
// samples, 50 frames, each value scaled by (remaining >> 4) / (44100 >> 4) with
// remaining counted down before each sample; the 101st frame is all zero and
// silent, and 200 silent frames later the track ends: 300 frames in all.
TEST_F(Batch, StopAfterStartsALinearFadeAndTheTrackEndsAfterIt) {
    std::string a = write_tune(dir, "endless.ay", {tone_track("Forever", 0)});
    run_result faded = run_program({ZIRPA_BIN, "-s", "-A", "1", "-F", "1", a});
    run_result plain = run_program({ZIRPA_BIN, "-s", "-A", "3", "-F", "1", a});
    ASSERT_EQ(faded.status, 0);
    ASSERT_EQ(faded.out.size(), 300 * frame_bytes);
    ASSERT_EQ(plain.out.size(), 400 * frame_bytes);

    const size_t values_per_frame = frame_bytes / 2;
    for (size_t i = 0; i < 50 * values_per_frame; i++)
        ASSERT_EQ(sample_at(faded.out, i), sample_at(plain.out, i)) << "before the fade, value " << i;
    const int64_t total = 44100 >> 4;
    int64_t remaining = 44100;
    bool saw_sound = false;
    for (size_t s = 50 * 882; s < 100 * 882; s++) {
        remaining--;
        for (size_t ch = 0; ch < 2; ch++) {
            int64_t v = sample_at(plain.out, 2 * s + ch);
            int64_t expect = v * (remaining >> 4) / total;
            ASSERT_EQ(sample_at(faded.out, 2 * s + ch), expect) << "sample " << s << " channel " << ch;
            saw_sound |= v != 0;
        }
    }
    EXPECT_TRUE(saw_sound);
    for (size_t i = 100 * values_per_frame; i < 300 * values_per_frame; i++)
        ASSERT_EQ(sample_at(faded.out, i), 0) << "after the fade, value " << i;
}

// A track that never falls silent: a square wave on channel A, as tone_track
// starts it, and the beeper turned over at every interrupt, so that both the
// AY's stereo delay lines and the beeper's pseudo-stereo echo are full of it.
ay_track tone_and_beeper_track(const std::string &name) {
    ay_track t;
    t.name = name;
    t.init = 0x8000;
    t.interrupt = 0x8003;
    t.blocks.push_back({0x8000, assemble_z80(R"(
        org 0x8000
        jp init
        jp intr
init:   ld bc,0xFFFD
        ld a,7
        out (c),a
        ld b,0xBF
        ld a,0x3E           ; tone A only
        out (c),a
        ld b,0xFF
        ld a,1
        out (c),a
        ld b,0xBF
        out (c),a           ; period 0x100
        ld b,0xFF
        ld a,8
        out (c),a
        ld b,0xBF
        ld a,15
        out (c),a           ; A at full volume
        ret
intr:   ld a,(level)
        xor 0x10
        ld (level),a
        out (0xFE),a
        ret
level:  db 0
)")});
    return t;
}

// A track after one that faded out starts as it does when played alone: the
// fade scaled what was heard, not what still waited in the delay lines (33
// samples at 44100 Hz, 6/8000 s; 16 with -N, 3/8000 s) or in the beeper's echo (501 samples, 1/88 s),
// and none of that may reach the new track. Each faded track is 300 frames
// (-A 1 -F 1: 50 frames, 50 of fade, 200 silent), so the run is 600 frames and
// its second half is the second track played alone.
TEST_F(Batch, ATrackAfterAFadedOneStartsCleanAsWhenPlayedAlone) {
    std::string a = write_tune(dir, "faded.ay", {tone_and_beeper_track("one"), tone_and_beeper_track("two")});
    for (const std::vector<std::string> &extra : std::vector<std::vector<std::string>>{{}, {"-S"}, {"-B"}, {"-N", "-S"}}) {
        std::vector<std::string> args = {ZIRPA_BIN, "-s", "-A", "1", "-F", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(extra.empty() ? "ACB" : extra[0]);
        std::vector<std::string> alone_args = args;
        args.push_back(a);
        alone_args.insert(alone_args.end(), {"-t", "2", a});
        run_result run = run_program(args), alone = run_program(alone_args);
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.out.size(), 600 * frame_bytes);
        ASSERT_EQ(alone.out.size(), 300 * frame_bytes);
        // The first frame of the second track: its delayed side starts at 0.
        const std::string second = run.out.substr(300 * frame_bytes);
        // A is placed left in ACB and ABC alike: its right copy comes late.
        const size_t delay = extra.size() && extra[0] == "-N" ? 44100 * 3 / 8000 : 44100 * 6 / 8000;
        for (size_t s = 0; s < delay; s++) EXPECT_EQ(sample_at(second, 2 * s + 1), 0) << "sample " << s;
        EXPECT_TRUE(second == alone.out);
    }
}

TEST_F(Batch, FailuresEndTheProgramWithTheirMessage) {
    std::string one = write_tune(dir, "one.ay", {tone_track("Only", 5)});
    std::string three = write_tune(dir, "three.ay", {tone_track("1", 5), tone_track("2", 5), tone_track("3", 5)});
    std::string missing = dir + "/missing.ay";

    run_result r = run_program({ZIRPA_BIN, "-s", one, missing, one});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.size(), (5 + 201) * frame_bytes);
    EXPECT_EQ(r.err, header("one.ay", "Some misc text", "The Author", 1) + track_line(1, "Only") +
                         "zirpa: reading `" + missing + "' failed.\n");

    r = run_program({ZIRPA_BIN, "-s", "-t", "2", one});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "zirpa: `" + one + "' has only 1 track.\n");

    r = run_program({ZIRPA_BIN, "-s", "-t", "5", three});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zirpa: `" + three + "' has only 3 tracks.\n");

    // With -t the program ends after the one track: the second file, too short
    // for -t 2, is never reached.
    r = run_program({ZIRPA_BIN, "-s", "-t", "2", three, one});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), (5 + 201) * frame_bytes);
    EXPECT_EQ(r.err, header("three.ay", "Some misc text", "The Author", 3) + track_line(2, "2"));
}

// The real process with its frames going into a pipe of one page (4096 bytes),
// so that how much we read decides how far it gets before the signal arrives.
// There are two ways the frames go:
//
// - device: zirpa -n on the fake OSS device (tests/fake/fakedsp.cpp,
//   preloaded), which passes each write it takes on into the pipe, given to
//   the process as descriptor 3. A device takes one frame per write, and a
//   frame of 3528 bytes is written whole or not at all (it is below the pipe's
//   atomic size, and two never fit in one page). So with n frames read, frame
//   n + 1 waits in the pipe and tick n + 2 sleeps in its write, its frame
//   already counted: the clock reads 0:00 and n + 2 frames.
// - stream: zirpa -s with the pipe as standard output. Nothing paces -s but the
//   pipe, so it gathers whole frames and writes them together, up to 64 KiB a
//   write: floor(65536 / 3528) = 18 frames, 63504 bytes. The frame that does
//   not fit has the gathered ones written first: the writes happen in ticks 19
//   (frames 1 to 18), 37 (19 to 36), 55, ..., 18k + 1, each tick's own frame
//   counted and finished, waiting to be gathered once the write is done. With
//   k batches read, tick 18k + 19 sleeps in the write of batch k + 1, which
//   cannot fit in the pipe.
//
// Either way the signal arrives while the process sleeps in a write that began
// after our last read, and it leaves exactly the frames finished by then: a
// quit writes what was gathered before the program ends, a skip goes on with
// the next track after them. This holds however slowly the machine runs.
enum class sink { device, stream };

constexpr size_t batch_bytes = 18 * frame_bytes;

struct streaming_child {
    pid_t pid = -1;
    int out = -1, err = -1;

    // argv without the program: "-n" or "-s" is put in front of it.
    streaming_child(sink to, const std::vector<std::string> &args) {
        std::vector<std::string> argv = {ZIRPA_BIN, to == sink::device ? "-n" : "-s"};
        argv.insert(argv.end(), args.begin(), args.end());
        int o[2], e[2];
        if (pipe(o) || pipe(e)) throw std::runtime_error("pipe");
        fcntl(o[1], F_SETPIPE_SZ, 4096);
        pid = fork();
        if (pid == 0) {
            if (to == sink::device) {
                const char *asan = std::getenv("ASAN_OPTIONS");
                setenv("LD_PRELOAD", FAKEDSP_LIBRARY, 1);
                setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
                setenv("FAKEDSP_OUT", "/dev/fd/3", 1);
                dup2(o[1], 3);
                int null_fd = open("/dev/null", O_WRONLY);
                dup2(null_fd, 1);
                close(null_fd);
            } else {
                dup2(o[1], 1);
            }
            dup2(e[1], 2);
            for (int fd : {o[0], o[1], e[0], e[1]})
                if (fd != 3 || to == sink::stream) close(fd);
            exec_program(argv);
        }
        close(o[1]);
        close(e[1]);
        out = o[0];
        err = e[0];
    }

    // Reads n bytes (fewer at the end of the stream); returns how many.
    size_t read_bytes(size_t n) {
        std::vector<char> buf(65536);
        size_t got = 0;
        while (got < n) {
            ssize_t k = read(out, buf.data(), std::min(buf.size(), n - got));
            if (k <= 0) break;
            got += size_t(k);
        }
        return got;
    }

    // The scheduler's state of the process: 'R' running, 'S' asleep, 'Z' ended.
    char state() const {
        std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
        size_t p = stat.rfind(')');
        return p == std::string::npos || p + 2 >= stat.size() ? 'Z' : stat[p + 2];
    }

    // Signals once bytes we have not read are in the pipe and the process
    // sleeps: the write that put them there began after our last read, cannot
    // end before our next one, and is the only place the process sleeps while
    // it plays. (The pipe is looked at first: a state read before it could be
    // that of the sleep in the write our last read has just ended.) A process
    // still computing frames is running, not asleep, and is waited for.
    void settle_and_signal() {
        for (int tries = 0; tries < 120000; tries++) {
            int queued = 0;
            if (ioctl(out, FIONREAD, &queued) != 0) break;
            const char st = state();
            if (st == 'Z' || (queued > 0 && st == 'S')) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(pid, SIGINT);
    }

    // Reads the rest of the stream and the error stream; returns the status.
    int finish(size_t *rest, std::string *errors) {
        *rest = read_bytes(SIZE_MAX);
        char buf[4096];
        ssize_t k;
        while ((k = read(err, buf, sizeof buf)) > 0) errors->append(buf, size_t(k));
        close(out);
        close(err);
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

// SIGINT within the first half second of a track (fewer than 25 frames
// counted) quits; from the 25th frame on it skips to the next track, which
// then plays to its end (100 + 201 frames). The exact edge is pinned on the
// device, where the process can be stopped at any frame; the stream stops
// only in the ticks that write a batch: 19 quits, 37 skips.
struct interrupt_case {
    const char *name;
    sink to;
    size_t bytes_read;  // before the signal
    size_t ticks;       // counted in the first track when it arrives
    bool skips;
};

const interrupt_case interrupt_cases[] = {
    {"DeviceTick2Quits", sink::device, 0, 2, false},
    {"DeviceTick24Quits", sink::device, 22 * frame_bytes, 24, false},
    {"DeviceTick25Skips", sink::device, 23 * frame_bytes, 25, true},
    {"DeviceTick42Skips", sink::device, 40 * frame_bytes, 42, true},
    {"StreamTick19Quits", sink::stream, 0, 19, false},
    {"StreamTick37Skips", sink::stream, batch_bytes, 37, true},
};

class BatchInterrupt : public Batch, public ::testing::WithParamInterface<interrupt_case> {};

TEST_P(BatchInterrupt, QuitsInTheFirstHalfSecondElseSkips) {
    const interrupt_case &c = GetParam();
    std::string a = write_tune(dir, "two.ay", {tone_track("First", 100), tone_track("Second", 100)});
    streaming_child child(c.to, {a});
    ASSERT_EQ(child.read_bytes(c.bytes_read), c.bytes_read);
    child.settle_and_signal();
    size_t rest;
    std::string err;
    EXPECT_EQ(child.finish(&rest, &err), 0);
    std::string announced = header("two.ay", "Some misc text", "The Author", 2) + track_line(1, "First");
    if (c.skips) announced += track_line(2, "Second");
    EXPECT_EQ(c.bytes_read + rest, (c.ticks + (c.skips ? 100 + 201 : 0)) * frame_bytes);
    EXPECT_EQ(err, announced);
}

INSTANTIATE_TEST_SUITE_P(HalfSecond, BatchInterrupt, ::testing::ValuesIn(interrupt_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The first signal skips, the second, early in the next track, quits.
// Device: 40 frames read, tick 42 of the first track skips; 5 more read (the
// first track's frames 41 and 42, the second's 1 to 3), and the second track's
// tick 5 quits: 42 + 5 frames. Stream: one batch read, tick 37 skips; the first
// track's frame 37 and the second's 1 to 17 fill batch 3, written in the
// second track's tick 18; one more batch read, that tick quits: 37 + 18 frames.
TEST_F(Batch, TwoInterruptsInQuickSuccessionSkipThenQuit) {
    std::string a = write_tune(dir, "three.ay",
                               {tone_track("First", 100), tone_track("Second", 100), tone_track("Third", 100)});
    struct row {
        sink to;
        size_t first_read, second_read, frames;
    };
    for (const row &r : {row{sink::device, 40 * frame_bytes, 5 * frame_bytes, 42 + 5},
                         row{sink::stream, batch_bytes, batch_bytes, 37 + 18}}) {
        SCOPED_TRACE(r.to == sink::device ? "device" : "stream");
        streaming_child c(r.to, {a});
        ASSERT_EQ(c.read_bytes(r.first_read), r.first_read);
        c.settle_and_signal();
        ASSERT_EQ(c.read_bytes(r.second_read), r.second_read);
        c.settle_and_signal();
        size_t rest;
        std::string err;
        EXPECT_EQ(c.finish(&rest, &err), 0);
        EXPECT_EQ(r.first_read + r.second_read + rest, r.frames * frame_bytes);
        EXPECT_EQ(err, header("three.ay", "Some misc text", "The Author", 3) + track_line(1, "First") +
                           track_line(2, "Second"));
    }
}

// A skip on the last track of the last file stops the player, which closes
// the output, and the program ends: tick 42 on the device (40 frames read),
// tick 37 on the stream (one batch read), each with its own frame.
TEST_F(Batch, InterruptOnTheLastTrackOfTheLastFileEndsQuietly) {
    std::string a = write_tune(dir, "one.ay", {tone_track("Only", 0)});
    struct row {
        sink to;
        size_t read, frames;
    };
    for (const row &r : {row{sink::device, 40 * frame_bytes, 42}, row{sink::stream, batch_bytes, 37}}) {
        SCOPED_TRACE(r.to == sink::device ? "device" : "stream");
        streaming_child c(r.to, {a});
        ASSERT_EQ(c.read_bytes(r.read), r.read);
        c.settle_and_signal();
        size_t rest;
        std::string err;
        EXPECT_EQ(c.finish(&rest, &err), 0);
        EXPECT_EQ(r.read + rest, r.frames * frame_bytes);
        EXPECT_EQ(err, header("one.ay", "Some misc text", "The Author", 1) + track_line(1, "Only"));
    }
}

// The announcements on a terminal show the texts in the locale's character set
// and let none of their bytes act on it; into a pipe they go as stored. The
// tracks sound for one frame each and the fake sound device takes the frames
// as fast as they come.
TEST_F(Batch, AnnouncementsOnATerminalAndIntoAPipe) {
    std::vector<const terminal_text *> names = {&text_in_latin1(), &text_with_escapes(), &text_of_255_bytes()};
    std::vector<ay_track> tracks;
    for (const terminal_text *t : names) tracks.push_back(tone_track(t->stored, 1));
    const std::string name = "\x1b[31mred.ay";
    std::string path = write_tune(dir, name, tracks, text_with_wide_characters().stored, text_with_line_breaks().stored);
    auto announced = [&](const std::string &file, std::string terminal_text::*form) {
        std::string s = header(file, text_with_line_breaks().*form, text_with_wide_characters().*form, 3);
        for (size_t i = 0; i < names.size(); i++) s += track_line(int(i) + 1, names[i]->*form);
        return s;
    };
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + FAKEDSP_LIBRARY,
                                    std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    struct locale_case {
        const char *env;
        std::string terminal_text::*form;
    };
    for (const locale_case &l : {locale_case{"LC_ALL=C.UTF-8", &terminal_text::utf8},
                                 locale_case{"LC_ALL=C", &terminal_text::c}}) {
        SCOPED_TRACE(l.env);
        std::vector<std::string> e = env;
        e.push_back(l.env);
        run_result r = run_in_terminal({ZIRPA_BIN, "-n", path}, e);
        std::string want;
        for (char ch : announced("?[31mred.ay", l.form)) want += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.status, 0);

        run_result piped = run_program({ZIRPA_BIN, "-s", path}, "", {l.env});
        EXPECT_EQ(piped.err, announced(name, &terminal_text::stored));
        EXPECT_EQ(piped.out.size(), 3 * (1 + 1 + 200) * frame_bytes);
        EXPECT_EQ(piped.status, 0);
    }
}

// The reader takes at most 16 MiB. A valid tune padded past that still plays;
// /dev/zero and a pipe fed for ever are refused with the usual message, by the
// listing (which goes on, status 0) and by playing (status 1).
TEST_F(Batch, EndlessInputsAreRefusedAndAPaddedTunePlays) {
    std::vector<unsigned char> file = tone_file("Padder", "padded", {tone_track("Padded", 1)});
    file.resize(size_t(20) << 20, 0x55);
    std::string padded = dir + "/padded.ay";
    ay_write_file(padded, file);
    run_result r = run_program({ZIRPA_BIN, "-s", padded});
    EXPECT_EQ(r.out.size(), (1 + 1 + 200) * frame_bytes);
    EXPECT_EQ(r.err, header("padded.ay", "padded", "Padder", 1) + track_line(1, "Padded"));
    EXPECT_EQ(r.status, 0);

    r = run_program({ZIRPA_BIN, "-s", "/dev/zero"});
    EXPECT_EQ(r.err, "zirpa: reading `/dev/zero' failed.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);

    std::string fifo = dir + "/fed-for-ever";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char *option : {"-l", "-s"}) {
        SCOPED_TRACE(option);
        r = run_program({"/bin/sh", "-c", "cat \"$1\" /dev/zero 2>/dev/null > \"$2\" & \"$3\" " + std::string(option) +
                                              " \"$2\"; st=$?; kill $! 2>/dev/null; exit $st",
                         "sh", padded, fifo, ZIRPA_BIN});
        EXPECT_EQ(r.err, "zirpa: reading `" + fifo + "' failed.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, option[1] == 'l' ? 0 : 1);
    }
}

} // namespace

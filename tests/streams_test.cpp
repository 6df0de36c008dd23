// The standard streams and the files of a run, through the real programs: a
// standard stream closed at start, a standard output that fails under the
// help or the listing, the tune read from standard input as "-", a run that
// goes on past files it can't read (--keep-going), and an ALSA device that is
// a pipe whose reader quits. A frame is 882 samples at 44100 Hz, 3528 bytes in
// 16-bit stereo; tone_track(name, n) lasts n + 201 frames.
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "run.h"
#include "terminal.h"
#include "tunes.h"

namespace {

constexpr size_t frame_bytes = 3528;

std::vector<std::string> with(const char *path, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The program run by the shell with a redirection of its own (">&-", "2>&-",
// "< file" ...) after its arguments.
run_result run_redirected(const char *path, const std::vector<std::string> &args, const std::string &redirection,
                          const std::vector<std::string> &env = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" " + redirection, "sh", path};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, "", env);
}

// Every value of a sound file, interleaved, read back with libsndfile; empty
// when it can't be opened.
std::vector<short> samples_of(const std::string &path, SF_INFO *info) {
    *info = {};
    std::vector<short> v;
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
    if (!f) return v;
    v.resize(size_t(info->frames * info->channels));
    v.resize(size_t(sf_readf_short(f, v.data(), info->frames) * info->channels));
    sf_close(f);
    return v;
}

std::vector<short> as_shorts(const std::string &bytes) {
    std::vector<short> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

std::string header(const std::string &file, int tracks) {
    return "\n   File: " + file + "\n   Misc: Misc\n Author: Author\n Tracks:   " + std::to_string(tracks) + "\n";
}

std::string track_line(int number, const std::string &name) {
    return "Playing:   " + std::to_string(number) + " - " + name + "\n";
}

std::string listed(const std::string &file, const std::string &track) {
    return "\n  File:\t" + file + "\n  Misc:\tMisc\nAuthor:\tAuthor\nTracks:\t  1\n\t  1 - " + track + "\n";
}

std::string unreadable(const std::string &program, const std::string &path) {
    return program + ": reading `" + path + "' failed.\n";
}

// Environment entries that preload the fake OSS device (also into a sanitized
// build), with more settings of it.
std::vector<std::string> fake_device(std::vector<std::string> settings) {
    const char *asan = std::getenv("ASAN_OPTIONS");
    settings.push_back(std::string("LD_PRELOAD=") + FAKEDSP_LIBRARY);
    settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0");
    return settings;
}

class Streams : public ::testing::Test {
protected:
    std::string dir = test_temp_dir();
    // 10 sounding frames: 211 frames in all.
    std::string tune = write_tone_file(dir + "/tune.ay", "Author", "Misc", {tone_track("Ten", 10)});
    std::string other = write_tone_file(dir + "/other.ay", "Author", "Misc", {tone_track("Five", 5)});
    std::string missing = dir + "/missing.ay";
    std::string damaged = dir + "/damaged.ay";

    void SetUp() override { std::ofstream(damaged) << "ZXAYEMUL but nothing after it"; }

    std::string stream_of(const std::string &path) {
        run_result r = run_program({ZIRPA_BIN, "-s", path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

// ---------------------------------------------------------------- closed streams

// With the error stream closed at start, the WAV file would take its number,
// and the announcements would land among its samples. The file holds -s's
// samples and nothing else, whichever stream was closed.
TEST_F(Streams, AClosedStandardStreamTakesNoFileItsPlace) {
    const std::vector<short> expected = as_shorts(stream_of(tune));
    ASSERT_EQ(expected.size(), 211 * frame_bytes / 2);
    for (const char *closed : {"2>&-", ">&-", "<&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closed);
        std::string wav = dir + "/out.wav";
        std::remove(wav.c_str());
        run_result r = run_redirected(ZIRPA_BIN, {"--output", wav, tune}, closed);
        EXPECT_EQ(r.status, 0) << r.err;
        SF_INFO info;
        std::vector<short> got = samples_of(wav, &info);
        EXPECT_EQ(info.frames, 211 * 882);
        EXPECT_TRUE(got == expected) << got.size() << " values, not " << expected.size();
    }

    // What stands in for a closed standard output takes no write: the samples
    // of -s meant for it fail as into any output that takes none.
    run_result r = run_redirected(ZIRPA_BIN, {"-s", tune}, ">&-");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, header("tune.ay", 1) + track_line(1, "Ten") + "zirpa: couldn't write sound data.\n");
}

// ---------------------------------------------------------------- standard output

// The help, the version and the listing are all their run puts out: when
// standard output takes none of it (a full disk, or closed at start), the
// run has failed, and says so.
TEST_F(Streams, OutputThatCannotBeWrittenEndsWithOneLineAndStatus1) {
    const std::vector<std::vector<std::string>> commands = {{"-l", tune}, {"-h"}, {"--help"}, {"--version"}};
    for (const program &p : programs()) {
        for (const auto &args : commands) {
            for (const char *sink : {">/dev/full", ">&-"}) {
                SCOPED_TRACE(std::string(p.name) + " " + args[0] + " " + sink);
                run_result r = run_redirected(p.path, args, sink);
                EXPECT_EQ(r.err, std::string(p.name) + ": couldn't write to standard output.\n");
                EXPECT_EQ(r.status, 1);
            }
        }
    }
}

// ---------------------------------------------------------------- standard input

// "-" is standard input, read once: a second "-" is the same tune again. The
// listing and the announcements call it "-".
TEST_F(Streams, MinusReadsTheTuneFromStandardInputOnce) {
    const std::string input = read_text_file(tune);
    run_result listing = run_program({ZIRPA_BIN, "-l", "-", other, "-"}, input);
    EXPECT_EQ(listing.out, listed("-", "Ten") + listed("other.ay", "Five") + listed("-", "Ten"));
    EXPECT_EQ(listing.err, "");
    EXPECT_EQ(listing.status, 0);

    run_result played = run_program({ZIRPA_BIN, "-s", "-", "-"}, input);
    EXPECT_EQ(played.status, 0) << played.err;
    EXPECT_EQ(played.err, header("-", 1) + track_line(1, "Ten") + header("-", 1) + track_line(1, "Ten"));
    run_result twice = run_program({ZIRPA_BIN, "-s", tune, tune});
    EXPECT_EQ(played.out.size(), 2 * 211 * frame_bytes);
    EXPECT_TRUE(played.out == twice.out);

    // Rendered into a file named after it: %f of "-" is "-".
    run_options in_dir;
    in_dir.input = input;
    in_dir.cwd = dir;
    run_result rendered = run_program_with({ZIRPA_BIN, "--output", "%f.wav", "-"}, in_dir);
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    SF_INFO info;
    EXPECT_TRUE(samples_of(dir + "/-.wav", &info) == as_shorts(stream_of(tune)));
}

// ---------------------------------------------------------------- --keep-going

// A file that can't be read, missing or damaged, gives its usual line where
// its announcement would be, and the run goes on; the status then says that
// something failed. Without the option the first such file ends the run.
TEST_F(Streams, KeepGoingPassesOverFilesThatCannotBeRead) {
    struct case_ {
        const char *name;
        std::vector<std::string> args;
        size_t frames;
        std::string err;
        int status;
    };
    const case_ cases[] = {
        {"bad files among good ones", {"--keep-going", missing, tune, damaged, other}, 211 + 206,
         unreadable("zirpa", missing) + header("tune.ay", 1) + track_line(1, "Ten") + unreadable("zirpa", damaged) +
             header("other.ay", 1) + track_line(1, "Five"),
         1},
        {"a bad file last", {"--keep-going", tune, missing}, 211,
         header("tune.ay", 1) + track_line(1, "Ten") + unreadable("zirpa", missing), 1},
        {"only bad files", {"--keep-going", missing, damaged}, 0,
         unreadable("zirpa", missing) + unreadable("zirpa", damaged), 1},
        {"only good files", {"--keep-going", tune, other}, 211 + 206,
         header("tune.ay", 1) + track_line(1, "Ten") + header("other.ay", 1) + track_line(1, "Five"), 0},
        {"without it", {missing, tune}, 0, unreadable("zirpa", missing), 1},
    };
    for (const case_ &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_program(with(ZIRPA_BIN, [&] {
            std::vector<std::string> a = {"-s"};
            a.insert(a.end(), c.args.begin(), c.args.end());
            return a;
        }()));
        EXPECT_EQ(r.out.size(), c.frames * frame_bytes);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
    }

    // The listing goes on past such a file anyway; with the option its status
    // tells of it too.
    for (const program &p : programs()) {
        SCOPED_TRACE(p.name);
        run_result r = run_program(with(p.path, {"-l", "--keep-going", missing, tune}));
        EXPECT_EQ(r.out, listed("tune.ay", "Ten"));
        EXPECT_EQ(r.err, unreadable(p.name, missing));
        EXPECT_EQ(r.status, 1);
        r = run_program(with(p.path, {"-l", "--keep-going", tune}));
        EXPECT_EQ(r.status, 0);
    }
}

// ---------------------------------------------------------------- a pipe as the sound device

// No /dev/dsp; the ALSA default device is libasound's file plugin writing into
// a command that quits after 100000 bytes (in the 29th frame), its sound going
// to a null device. The pipe breaking under the write is a device gone away.
// The program starts with SIGPIPE at its default action, as from a shell,
// whatever this process ignores.
std::vector<std::string> alsa_pipe_device(const std::string &dir) {
    std::string conf = dir + "/asound.conf";
    std::ofstream(conf) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n"
                           "  file \"|head -c 100000 >/dev/null\"\n  format \"raw\"\n}\n";
    return {"FAKEDSP_ABSENT=1", "ALSA_CONFIG_PATH=" + conf};
}

TEST_F(Streams, AnAlsaPipeWhoseReaderQuitsIsALostDevice) {
    std::string long_tune = write_tone_file(dir + "/long.ay", "Author", "Misc", {tone_track("Long", 100)});
    run_result r = run_program({"/usr/bin/env", "--default-signal=PIPE", ZIRPA_BIN, "-n", long_tune}, "",
                               fake_device(alsa_pipe_device(dir)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, header("long.ay", 1) + track_line(1, "Long") + "zirpa: couldn't write sound data.\n");
}

// ---------------------------------------------------------------- the panel

std::string row_text(const screen_t &s, int row, int col, int len) { return s[size_t(row)].substr(size_t(col), size_t(len)); }

std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

TEST_F(Streams, PanelRestoresTheTerminalWhenAnAlsaPipeBreaks) {
    std::string long_tune = write_tone_file(dir + "/long.ay", "Author", "Misc", {tone_track("Long", 100)});
    terminal t(80, 13, {long_tune}, dir, alsa_pipe_device(dir));
    expect_exit(t, 1);
    EXPECT_EQ(t.err(), "zirpa: couldn't write sound data.\n");
}

// The tune on standard input, the keys from the terminal: the panel shows it
// as "-", moves to the next file and back to the same tune, and quits on q.
TEST_F(Streams, PanelReadsKeysFromTheTerminalWhenTheTuneIsOnStandardInput) {
    std::string first = write_tone_file(dir + "/first.ay", "Author", "From standard input", {tone_track("One", 0)});
    terminal t(80, 13, {"-c", "exec \"$0\" - \"$1\" < \"$2\"", ZIRPA_BIN, other, first}, dir, {}, "/bin/sh");
    auto shows = [&](const std::string &file, const std::string &misc) {
        EXPECT_TRUE(t.wait_until([&](const screen_t &s) {
            return row_text(s, 1, 12, 65) == padded(file, 65) && row_text(s, 2, 12, 65) == padded(misc, 65);
        })) << dump(t.screen());
    };
    shows("-", "From standard input");
    t.keys({"Space"});
    shows("other.ay", "Misc");
    t.keys({"BSpace"});
    shows("-", "From standard input");
    t.keys({"q"});
    expect_exit(t, 0);
    EXPECT_EQ(t.err(), "");
}

// Without a terminal of its own to read keys from, the panel refuses a tune
// on standard input before it starts.
TEST_F(Streams, PanelWithoutATerminalForTheKeysRefusesATuneOnStandardInput) {
    run_result r = run_in_terminal({"/usr/bin/setsid", "-w", "/bin/sh", "-c", "exec \"$0\" - < \"$1\"", ZIRPA_BIN, tune});
    EXPECT_EQ(r.out,
              "zirpa: can't read keys from /dev/tty while the tune comes from standard input; use -n for the batch "
              "mode.\r\n");
    EXPECT_EQ(r.status, 1);
}

// Under the panel a skipped file's line shows on the screen's last line and
// reaches the error stream once the terminal is restored. A bad file is passed
// over in the direction of the move: forward with Space, back with BSpace.
TEST_F(Streams, PanelShowsASkippedFileAndWritesItAfterTheScreen) {
    terminal t(80, 24, {"--keep-going", tune, missing, other}, dir);
    const std::string line = "zirpa: reading `" + missing + "' failed.";
    auto shows = [&](const std::string &file, const std::string &last_line) {
        EXPECT_TRUE(t.wait_until([&](const screen_t &s) {
            return row_text(s, 6, 12, 65) == padded(file, 65) && row_text(s, 23, 0, 79) == padded(last_line, 79);
        })) << dump(t.screen());
    };
    shows("tune.ay", "");
    t.keys({"Space"});
    shows("other.ay", " " + line);
    t.keys({"BSpace"});
    shows("tune.ay", " " + line);
    EXPECT_EQ(t.err(), "");
    t.keys({"q"});
    expect_exit(t, 1);
    EXPECT_EQ(t.err(), line + "\n" + line + "\n");
}

// Every file bad: the panel goes round its list once, not for ever, and ends
// with a line that says so.
// A tune from a FIFO that no writer opens holds the panel in the open, with
// the terminal in the panel's modes. Kill cuts that wait short: the tune could
// not be read, and the terminal is restored.
TEST_F(Streams, PanelEndsWhileAFifoWaitsForItsWriter) {
    const std::string fifo = dir + "/fifo.ay";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    terminal t(80, 13, {fifo}, dir);
    for (int i = 0; i < 1500 && !(t.pid() > 0 && waits_in_open(t.pid())); i++) usleep(10000);
    ASSERT_TRUE(t.pid() > 0 && waits_in_open(t.pid()));
    kill(t.pid(), SIGTERM);
    expect_exit(t, 1);
    EXPECT_EQ(t.err(), unreadable("zirpa", fifo));
}

TEST_F(Streams, PanelEndsWhenNoFileCanBeRead) {
    terminal t(80, 13, {"--keep-going", missing, damaged}, dir);
    expect_exit(t, 1);
    EXPECT_EQ(t.err(), unreadable("zirpa", missing) + unreadable("zirpa", damaged) +
                           "zirpa: none of the files could be read.\n");
}

} // namespace

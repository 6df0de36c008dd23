// --output through the real zirpa: the files it writes are read back with
// libsndfile and held against -s's stream of the same tracks. A frame is 882
// samples at 44100 Hz; tone_track(name, n) sounds for n frames (0: for ever) and
// a track ends with its 200th silent frame in a row, so it lasts n + 201 frames.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run.h"
#include "tunes.h"

namespace {

constexpr int frame_samples = 882;

struct sound_file {
    bool opened = false;
    SF_INFO info = {};
    std::vector<short> samples;   // every value, interleaved; 8-bit ones as multiples of 256
};

sound_file read_sound(const std::string &path) {
    sound_file f;
    SNDFILE *s = sf_open(path.c_str(), SFM_READ, &f.info);
    if (!s) return f;
    f.opened = true;
    f.samples.resize(size_t(f.info.frames * f.info.channels));
    f.samples.resize(size_t(sf_readf_short(s, f.samples.data(), f.info.frames) * f.info.channels));
    sf_close(s);
    return f;
}

std::vector<short> as_shorts(const std::string &bytes) {
    std::vector<short> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

off_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The size of the largest file in a folder, leaving out the one named; the file
// being written has a name of its own choosing.
off_t largest_file(const std::string &folder, const std::string &except = "") {
    off_t largest = 0;
    for (const std::string &name : folder_entries(folder))
        if (name != except) largest = std::max(largest, file_size(folder + "/" + name));
    return largest;
}

void write_file(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string header(const std::string &file, int tracks) {
    return "\n   File: " + file + "\n   Misc: Misc\n Author: Author\n Tracks: " +
           (tracks < 10 ? "  " : " ") + std::to_string(tracks) + "\n";
}

std::string track_line(int number, const std::string &name) {
    return "Playing:   " + std::to_string(number) + " - " + name + "\n";
}

class Output : public ::testing::Test {
protected:
    std::string dir = test_temp_dir();

    std::string tune(const std::string &name, const std::vector<ay_track> &tracks) {
        return write_tone_file(dir + "/" + name, "Author", "Misc", tracks);
    }

    run_result zirpa(std::vector<std::string> args) {
        args.insert(args.begin(), ZIRPA_BIN);
        return run_program(args);
    }
};

// Every format with every sample form: 44100 Hz, the channels -m asks for, and
// all the frames of both tracks in order. WAV and FLAC keep -s's samples exactly
// (8-bit ones as -s -e writes them); Ogg Vorbis keeps the length.
TEST_F(Output, EachFormatHoldsTheStreamOfMinusS) {
    std::string path = tune("two.ay", {tone_track("one", 10), tone_track("two", 20)});
    const sf_count_t frames = (10 + 201 + 20 + 201) * frame_samples;
    struct row {
        const char *ext;
        std::vector<std::string> options;
        int format, channels;
    };
    const row rows[] = {
        {"wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"wav", {"-m"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
        {"wav", {"-e"}, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2},
        {"WAV", {"-m", "-e"}, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
        {"flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
        {"flac", {"-m"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
        {"flac", {"-e"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 2},
        {"ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2},
        {"ogg", {"-m"}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
    };
    for (const row &r : rows) {
        std::string name = dir + "/out." + r.ext;
        std::string trace = std::string(r.ext);
        for (const auto &o : r.options) trace += " " + o;
        SCOPED_TRACE(trace);
        std::vector<std::string> args = r.options;
        args.insert(args.end(), {"--output", name, path});
        run_result w = zirpa(args);
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(w.out, "");
        EXPECT_EQ(w.err, header("two.ay", 2) + track_line(1, "one") + track_line(2, "two"));
        sound_file f = read_sound(name);
        ASSERT_TRUE(f.opened);
        EXPECT_EQ(f.info.format, r.format);
        EXPECT_EQ(f.info.samplerate, 44100);
        EXPECT_EQ(f.info.channels, r.channels);
        EXPECT_EQ(f.info.frames, frames);

        args = r.options;
        args.insert(args.end(), {"-s", path});
        const std::string stream = zirpa(args).out;
        const bool eight = std::find(r.options.begin(), r.options.end(), "-e") != r.options.end();
        if (r.format & SF_FORMAT_OGG) {
            // Lossy, but the sound is there: the tone's square wave, not silence.
            int loud = 0;
            for (short v : f.samples) loud += v > 4000 || v < -4000;
            EXPECT_GT(loud, frame_samples * 10);
        } else if (eight) {
            // Unsigned bytes as -s -e writes them; libsndfile reads a stored
            // byte b as (b - 128) x 256, and signed FLAC bytes the same way.
            std::string bytes;
            for (short v : f.samples) bytes += char(uint8_t(v / 256 + 128));
            EXPECT_TRUE(bytes == stream);
        } else {
            EXPECT_TRUE(f.samples == as_shorts(stream));
        }
        std::remove(name.c_str());
    }
}

// %n gives each track a file of its own, numbered from 01; %f is the tune's file
// name without its last extension and %t the track's name, both with '/' and
// control bytes turned into '_'; %% is a percent sign. One after the other,
// the files hold -s's stream of the same tracks.
TEST_F(Output, APatternWithNWritesAFilePerTrack) {
    std::string first = tune("my.tune.ay", {tone_track("a/b", 10), tone_track("x\x01y\x7f", 20), tone_track("plain", 5)});
    std::string second = tune("other", {tone_track("last", 15)});
    run_result w = zirpa({"--output", dir + "/%f-%n-%t 100%%.wav", first, second});
    EXPECT_EQ(w.status, 0) << w.err;
    struct want {
        std::string name;
        int frames;
    };
    const want files[] = {
        {"my.tune-01-a_b 100%.wav", 10 + 201},
        {"my.tune-02-x_y_ 100%.wav", 20 + 201},
        {"my.tune-03-plain 100%.wav", 5 + 201},
        {"other-01-last 100%.wav", 15 + 201},
    };
    std::vector<short> joined;
    for (const want &f : files) {
        SCOPED_TRACE(f.name);
        sound_file s = read_sound(dir + "/" + f.name);
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(s.info.frames, sf_count_t(f.frames) * frame_samples);
        joined.insert(joined.end(), s.samples.begin(), s.samples.end());
    }
    EXPECT_TRUE(joined == as_shorts(zirpa({"-s", first, second}).out));

    // With -t only that track's file; without %n one file for everything.
    std::string only = dir + "/only";
    ASSERT_EQ(mkdir(only.c_str(), 0755), 0);
    EXPECT_EQ(zirpa({"-t", "2", "--output", only + "/%n.flac", first}).status, 0);
    EXPECT_TRUE(exists(only + "/02.flac"));
    EXPECT_FALSE(exists(only + "/01.flac"));
    EXPECT_EQ(zirpa({"--output", only + "/%f %t.flac", first, second}).status, 0);
    sound_file all = read_sound(only + "/my.tune a_b.flac");
    EXPECT_EQ(all.info.frames, sf_count_t(211 + 221 + 206 + 216) * frame_samples);
}

// Before the first track is rendered every name of the run is known: two tracks
// that would get the same file end the run with one line and status 1, before
// anything is written (the later would overwrite the earlier). -t renders one
// track only, and a file that can't be read is left to the run, which reports
// it when it gets there. Without %n one file takes every track, and %% is a
// percent sign, also before an n.
TEST_F(Output, TwoTracksNeverShareAFile) {
    ASSERT_EQ(mkdir((dir + "/d1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/d2").c_str(), 0755), 0);
    const std::string a = tune("a.ay", {tone_track("one", 10), tone_track("two", 20)});
    const std::string b = tune("b.ay", {tone_track("three", 5)});
    const std::string same1 = tune("d1/same.ay", {tone_track("x", 5)});
    const std::string same2 = tune("d2/same.ay", {tone_track("y", 5)});
    struct row {
        const char *name;
        std::vector<std::string> options;
        std::string pattern;              // in a folder of its own
        std::vector<std::string> files;
        std::string clash;                // the name two tracks would share
        const char *advice;
    };
    const char *add_f = "add %f to tell the files apart";
    const row rows[] = {
        {"two files, %n", {}, "x%n.wav", {a, b}, "x01.wav", add_f},
        {"one file twice", {}, "%t-%n.ogg", {b, a, b}, "three-01.ogg", add_f},
        {"%f of files in two folders", {}, "%f-%n.wav", {same1, same2}, "same-01.wav",
         "two tunes' file names give the same %f"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string out = dir + "/out-" + std::to_string(&r - rows);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        std::vector<std::string> args = r.options;
        args.insert(args.end(), {"--output", out + "/" + r.pattern});
        args.insert(args.end(), r.files.begin(), r.files.end());
        run_result w = zirpa(args);
        EXPECT_EQ(w.status, 1);
        EXPECT_EQ(w.out, "");
        EXPECT_EQ(w.err, "zirpa: `" + out + "/" + r.pattern + "' gives two tracks the name `" + out + "/" + r.clash +
                             "'; " + r.advice + ".\n");
        EXPECT_TRUE(folder_entries(out).empty());
    }

    // -t renders the one track of the first file and ends: no clash, whatever
    // the files after it hold.
    {
        const std::string out = dir + "/out-t";
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        run_result t = zirpa({"-t", "1", "--output", out + "/x%n.flac", a, b, a});
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(folder_entries(out), std::vector<std::string>{"x01.flac"});
        EXPECT_EQ(read_sound(out + "/x01.flac").info.frames, sf_count_t(10 + 201) * frame_samples);
    }

    // %%n is a percent sign and an n: one file for the whole run, no clash.
    run_result w = zirpa({"--output", dir + "/x%%n.wav", a, b});
    EXPECT_EQ(w.status, 0) << w.err;
    sound_file all = read_sound(dir + "/x%n.wav");
    EXPECT_EQ(all.info.frames, sf_count_t(211 + 221 + 206) * frame_samples);
    EXPECT_FALSE(exists(dir + "/x01.wav"));

    // So is it before every other letter, and a third % starts a field again:
    // %%f and %%t stay as written, %%%f and %%%n are a percent sign and the
    // field. a.ay's two tracks and b.ay's one get three names of their own.
    const std::string percents = dir + "/percents";
    ASSERT_EQ(mkdir(percents.c_str(), 0755), 0);
    w = zirpa({"--output", percents + "/%%f-%%t-%%%f-%%%n.wav", a, b});
    EXPECT_EQ(w.status, 0) << w.err;
    const std::vector<std::string> percent_names = {"%f-%t-%a-%01.wav", "%f-%t-%a-%02.wav", "%f-%t-%b-%01.wav"};
    EXPECT_EQ(folder_entries(percents), percent_names);
    for (size_t i = 0; i < percent_names.size(); i++)
        EXPECT_EQ(read_sound(percents + "/" + percent_names[i]).info.frames,
                  sf_count_t(i == 0 ? 211 : i == 1 ? 221 : 206) * frame_samples)
            << percent_names[i];

    // A file that can't be read, or lacks the -t track, has no names: the run
    // renders up to it and stops there with its own line.
    const std::string fails = dir + "/fails";
    ASSERT_EQ(mkdir(fails.c_str(), 0755), 0);
    const std::string missing = dir + "/missing.ay";
    w = zirpa({"--output", fails + "/%f-%n.wav", a, missing, b});
    EXPECT_EQ(w.status, 1);
    EXPECT_EQ(w.err, header("a.ay", 2) + track_line(1, "one") + track_line(2, "two") + "zirpa: reading `" + missing +
                         "' failed.\n");
    EXPECT_EQ(folder_entries(fails), (std::vector<std::string>{"a-01.wav", "a-02.wav"}));

    // Without %n the run's one file never got the tracks after the stop: it is
    // not finished, and what had its name stays as it was.
    const std::string whole = fails + "/whole.wav";
    write_file(whole, "an older render");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--output", whole, a, missing, b},
          std::vector<std::string>{"--output", fails + "/whole-%v.wav", a, missing}}) {
        SCOPED_TRACE(args[1]);
        w = zirpa(args);
        EXPECT_EQ(w.status, 1);
        EXPECT_EQ(w.err, header("a.ay", 2) + track_line(1, "one") + track_line(2, "two") + "zirpa: reading `" +
                             missing + "' failed.\n");
        EXPECT_EQ(folder_entries(fails), (std::vector<std::string>{"a-01.wav", "a-02.wav", "whole.wav"}));
    }
    EXPECT_EQ(read_text_file(whole), "an older render");
}

// A file's texts as libsndfile reads them back: title, artist, album, track
// number; "-" for one that is not there.
std::vector<std::string> tags_of(const std::string &path) {
    SF_INFO info = {};
    SNDFILE *s = sf_open(path.c_str(), SFM_READ, &info);
    if (!s) return {"cannot open " + path};
    std::vector<std::string> tags;
    for (int kind : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_ALBUM, SF_STR_TRACKNUMBER}) {
        const char *text = sf_get_string(s, kind);
        tags.push_back(text ? text : "-");
    }
    sf_close(s);
    return tags;
}

// FLAC and Ogg Vorbis files carry the track's texts: its name as the title, the
// tune's author as the artist, its misc text as the album, and the track's
// number. The texts are read as everywhere (valid UTF-8 as UTF-8, anything else
// as Latin-1) and stored in UTF-8, each run of tabs and line breaks one blank,
// every other control character left out, no blank at either end; a text left
// empty is no tag. One file for the whole run has the first track's title and
// number. WAV files carry nothing: a 44-byte header and the samples.
TEST_F(Output, FlacAndOggFilesCarryTheTracksTexts) {
    const std::string path = write_tone_file(dir + "/texts.ay", "Ren\xE9 \x1b[1mBold\x1b[0m", "Line one\r\nLine two\r\n",
                                             {tone_track("caf\xC3\xA9\tno\xC2\x9B", 5),
                                              tone_track(" two \xE2\x80\x8F", 5), tone_track("\x01\x02", 5)});
    const std::string artist = "Ren\xC3\xA9 [1mBold[0m", album = "Line one Line two";
    using tags = std::vector<std::string>;
    const tags one = {"caf\xC3\xA9 no", artist, album, "1"}, two = {"two", artist, album, "2"},
               three = {"-", artist, album, "3"};
    for (const char *ext : {"flac", "ogg"}) {
        SCOPED_TRACE(ext);
        const std::string e = std::string(".") + ext;
        ASSERT_EQ(zirpa({"--output", dir + "/%n" + e, path}).status, 0);
        EXPECT_EQ(tags_of(dir + "/01" + e), one);
        EXPECT_EQ(tags_of(dir + "/02" + e), two);
        EXPECT_EQ(tags_of(dir + "/03" + e), three);
        ASSERT_EQ(zirpa({"--output", dir + "/all" + e, path}).status, 0);
        EXPECT_EQ(tags_of(dir + "/all" + e), one);
        ASSERT_EQ(zirpa({"-t", "2", "--output", dir + "/t2" + e, path}).status, 0);
        EXPECT_EQ(tags_of(dir + "/t2" + e), two);
    }
    ASSERT_EQ(zirpa({"--output", dir + "/%n.wav", path}).status, 0);
    for (const char *wav : {"01.wav", "02.wav", "03.wav"}) {
        SCOPED_TRACE(wav);
        EXPECT_EQ(file_size(dir + "/" + wav), 44 + 206 * frame_samples * 4);
        SF_INFO info = {};
        SNDFILE *s = sf_open((dir + "/" + wav).c_str(), SFM_READ, &info);
        ASSERT_TRUE(s);
        for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; kind++) EXPECT_EQ(sf_get_string(s, kind), nullptr) << kind;
        sf_close(s);
    }
}

// %t and %f put the texts into names in UTF-8, read as valid UTF-8 or else as
// Latin-1; '/' and every control character (C0, DEL, C1, the bidirectional
// marks) become '_'. A name's component holds at most 255 bytes: the inserted
// texts are cut to fit, the longest first, always between two characters.
TEST_F(Output, TuneTextsMakeUtf8FileNames) {
    std::string e_acute;   // é in UTF-8, 150 times
    for (int i = 0; i < 150; i++) e_acute += "\xC3\xA9";
    struct row {
        const char *name;
        std::string file, track, pattern, want;
    };
    const row rows[] = {
        {"Latin-1 name", "t.ay", "caf\xE9", "%t.wav", "caf\xC3\xA9.wav"},
        {"Latin-1 file", "caf\xE9.ay", "t", "%f.wav", "caf\xC3\xA9.wav"},
        {"C1 in UTF-8", "t.ay", "a\xC2\x9B" "b", "%t.wav", "a_b.wav"},
        {"C1 in Latin-1", "t.ay", "a\x9B" "b\xE9", "%t.wav", "a_b\xC3\xA9.wav"},
        {"bidi marks", "t.ay", "l\xE2\x80\x8Fr\xE2\x80\xAE", "%t.wav", "l_r_.wav"},
        // 301 bytes; "01 " and ".wav" leave 248, and the 124th é would end at 249.
        {"301 bytes", "t.ay", "x" + e_acute, "%n %t.wav", "01 x" + e_acute.substr(0, 246) + ".wav"},
        // 300 Latin-1 bytes are 600 in UTF-8; ".wav" leaves 251, 125 é.
        {"300 Latin-1 bytes", "t.ay", std::string(300, '\xE9'), "%t.wav", e_acute.substr(0, 250) + ".wav"},
        // Two texts of 200 bytes share the 250 that " " and ".wav" leave.
        {"two long texts", std::string(200, 'f') + ".ay", std::string(200, 't'), "%f %t.wav",
         std::string(125, 'f') + " " + std::string(125, 't') + ".wav"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string folder = dir + "/" + std::to_string(&r - rows);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string path = write_tone_file(folder + "/" + r.file, "Author", "Misc", {tone_track(r.track, 5)});
        const std::string out = folder + "/out";
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
        run_result w = zirpa({"--output", out + "/" + r.pattern, path});
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_EQ(folder_entries(out), std::vector<std::string>{r.want});
        EXPECT_EQ(read_sound(out + "/" + r.want).info.frames, 206 * frame_samples);
    }
}

// How a child starts: with files of at most max_file_bytes when that is set (a
// write beyond fails, as on a full disk), as the user uid when that is set, and
// with the signals that end a program at their default actions but for those
// it is started ignoring.
struct child_options {
    rlim_t max_file_bytes = 0;
    uid_t uid = 0;
    std::vector<int> ignored;
};

// The real process, its error stream in a file; killed if the test leaves it
// running.
struct child {
    pid_t pid;
    bool ended = false;
    child(const std::vector<std::string> &argv, const std::string &err_path, const child_options &options = {}) {
        pid = fork();
        if (pid == 0) {
            for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) signal(sig, SIG_DFL);
            for (int sig : options.ignored) signal(sig, SIG_IGN);
            if (options.max_file_bytes) {
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit = {options.max_file_bytes, options.max_file_bytes};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            close(fd);
            if (options.uid && (setgroups(0, nullptr) != 0 || setgid(options.uid) != 0 || setuid(options.uid) != 0))
                _exit(126);
            exec_program(argv);
        }
    }
    ~child() {
        if (ended) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    int wait() {
        int st = 0;
        waitpid(pid, &st, 0);
        ended = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

// Waits for a condition a running child brings about; false when it never
// comes.
bool wait_for(const std::function<bool()> &condition) {
    for (int i = 0; i < 2000; i++) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A file that can't be created, and one whose writes fail (a name that leads to
// /dev/full, a file size limit reached in mid-file): one line, status 1, and the
// unfinished file is gone. Files finished before stay whole. A device is written
// in place, and it and the link that leads to it stay where they are.
TEST_F(Output, WriteFailuresEndWithOneLineAndLeaveNoUnfinishedFile) {
    std::string path = tune("two.ay", {tone_track("one", 10), tone_track("two", 100)});
    const std::string nowhere = dir + "/no-such-folder/x.wav";
    run_result r = zirpa({"--output", nowhere, path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zirpa: couldn't write `" + nowhere + "'.\n");

    for (const char *ext : {"wav", "flac", "ogg"}) {
        SCOPED_TRACE(ext);
        const std::string full = dir + "/full." + ext;
        ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
        r = zirpa({"--output", full, path});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("zirpa: couldn't write `" + full + "'.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 1), "\n");
        char link[64] = {};
        EXPECT_EQ(readlink(full.c_str(), link, sizeof link - 1), 9);
        EXPECT_STREQ(link, "/dev/full");
    }

    // Files of at most 900000 bytes: the first track's 211 frames (744 kB as
    // 16-bit stereo WAV) fit, the second's 301 (1062 kB) do not.
    const std::string pattern = dir + "/lim-%n.wav";
    child c({ZIRPA_BIN, "--output", pattern, path}, dir + "/lim.err", {.max_file_bytes = 900000, .uid = 0, .ignored = {}});
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(read_text_file(dir + "/lim.err"), header("two.ay", 2) + track_line(1, "one") + track_line(2, "two") +
                                                    "zirpa: couldn't write `" + dir + "/lim-02.wav'.\n");
    EXPECT_FALSE(exists(dir + "/lim-02.wav"));
    sound_file first = read_sound(dir + "/lim-01.wav");
    ASSERT_TRUE(first.opened);
    EXPECT_EQ(first.info.frames, 211 * frame_samples);
    const std::vector<std::string> left = {"full.flac", "full.ogg", "full.wav", "lim-01.wav", "lim.err", "two.ay"};
    EXPECT_EQ(folder_entries(dir), left);
}

// With nothing to pace them, the finished frames go out gathered, up to 18 of
// 3528 bytes (16-bit stereo) in one write, and those gathered last when the
// run ends. A file that fails under those last ones fails the run as under
// any other frames. One track of 211 frames is 11 writes of 18 frames (698544
// bytes) and a last one of 13 (45864 bytes): a file size limit of 720000
// bytes takes the 11 writes (a WAV file's, after its header of 44 bytes;
// 1406 blocks of 512 bytes, 719872, for -s) but not the last one.
TEST_F(Output, AFailureUnderTheLastFramesGatheredEndsLikeAnyOther) {
    std::string path = tune("one.ay", {tone_track("one", 10)});
    const std::string wav = dir + "/one.wav", raw = dir + "/one.raw";
    child c({ZIRPA_BIN, "--output", wav, path}, dir + "/wav.err", {.max_file_bytes = 720000, .uid = 0, .ignored = {}});
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(read_text_file(dir + "/wav.err"),
              header("one.ay", 1) + track_line(1, "one") + "zirpa: couldn't write `" + wav + "'.\n");

    run_result r = run_program(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1406; exec \"$0\" -s \"$1\" > \"$2\"", ZIRPA_BIN, path, raw});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, header("one.ay", 1) + track_line(1, "one") + "zirpa: couldn't write sound data.\n");
    EXPECT_EQ(read_text_file(raw).size(), 1406u * 512);
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"one.ay", "one.raw", "wav.err"}));
}

// What had the output's name before a render that fails stays as it was: a
// file this user may not write (a read-only file, for a user who is not root),
// a folder of that name, a file on a disk that fills up during the render, a
// file in a folder removed or moved away during the render (whose rename then
// fails; the file holds the render until then, and the render is a failure).
// Nothing else is left behind in the folder either.
class OutputKeeps : public Output {
protected:
    // The line of a failure within the first track: its announcements first.
    std::string after_first_track(const std::string &name) {
        return header("two.ay", 2) + track_line(1, "one") + "zirpa: couldn't write `" + name + "'.\n";
    }
};

TEST_F(OutputKeeps, AReadOnlyFileAndAFolderOfTheName) {
    std::string path = tune("two.ay", {tone_track("one", 10), tone_track("two", 20)});
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const std::string precious = shared + "/precious.wav", folder = shared + "/x.wav";
    write_file(precious, "a recording of its own");
    ASSERT_EQ(chmod(precious.c_str(), 0444), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct row {
        std::string name;
        uid_t uid;
    };
    // Root may write any file: the read-only file is tried as nobody.
    const uid_t user = geteuid() == 0 ? 65534 : 0;
    for (const row &r : {row{precious, user}, row{folder, 0}}) {
        SCOPED_TRACE(r.name);
        child c({ZIRPA_BIN, "--output", r.name, path}, dir + "/keep.err", {.max_file_bytes = 0, .uid = r.uid, .ignored = {}});
        EXPECT_EQ(c.wait(), 1);
        EXPECT_EQ(read_text_file(dir + "/keep.err"), "zirpa: couldn't write `" + r.name + "'.\n");
        EXPECT_EQ(folder_entries(shared), (std::vector<std::string>{"precious.wav", "x.wav"}));
    }
    EXPECT_EQ(read_text_file(precious), "a recording of its own");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A render that succeeds replaces the file of its name as writing over it
// would: a symbolic link of the name stays a link, and the file it leads to
// gets the render and keeps its permission bits; a new file gets those of any
// new file (0666 less the umask).
TEST_F(OutputKeeps, ALinkOfTheNameAndThePermissionsOfTheFile) {
    std::string path = tune("one.ay", {tone_track("one", 10)});
    const std::string real = dir + "/real.wav", link = dir + "/link.wav", fresh = dir + "/fresh.wav";
    write_file(real, "an older render");
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.wav", link.c_str()), 0);
    EXPECT_EQ(zirpa({"--output", link, path}).status, 0);
    const mode_t mask = umask(027);
    EXPECT_EQ(zirpa({"--output", fresh, path}).status, 0);
    umask(mask);
    char target[64] = {};
    EXPECT_EQ(readlink(link.c_str(), target, sizeof target - 1), 8);
    EXPECT_STREQ(target, "real.wav");
    struct stat st;
    for (const std::string &f : {real, fresh}) {
        SCOPED_TRACE(f);
        ASSERT_EQ(lstat(f.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(read_sound(f).info.frames, 211 * frame_samples);
    }
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"fresh.wav", "link.wav", "one.ay", "real.wav"}));
}

// A tmpfs of 256 KiB with a file of 100 000 bytes in it: the first track's 211
// frames (744 kB as 16-bit stereo WAV) do not fit beside it.
TEST_F(OutputKeeps, AFileOfTheNameWhenTheDiskFillsUp) {
    std::string path = tune("two.ay", {tone_track("one", 10), tone_track("two", 20)});
    const std::string small = dir + "/small";
    ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
    if (mount("zirpa-test", small.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no small disk to fill: mounting a tmpfs failed (" << std::strerror(errno) << ")";
    struct unmount {
        std::string at;
        ~unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount_at_end{small};
    const std::string precious = small + "/precious.wav";
    const std::string bytes(100000, 'p');
    write_file(precious, bytes);
    run_result r = zirpa({"--output", precious, path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, after_first_track(precious));
    EXPECT_TRUE(read_text_file(precious) == bytes);
    EXPECT_EQ(folder_entries(small), std::vector<std::string>{"precious.wav"});
}

// The second tune comes through a pipe: zirpa opens it for reading only once
// the first tune's track is rendered into the open file, and waits there for
// its bytes, which come once the folder is gone.
TEST_F(OutputKeeps, NothingWhenTheFolderIsRemovedDuringTheRender) {
    std::string first = tune("two.ay", {tone_track("one", 10)});
    const std::vector<unsigned char> second = tone_file("Author", "Misc", {tone_track("two", 10)});
    const std::string pipe_path = dir + "/second.ay", folder = dir + "/gone";
    ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    child c({ZIRPA_BIN, "--output", folder + "/all.wav", first, pipe_path}, dir + "/gone.err");
    int fd = -1;
    ASSERT_TRUE(wait_for([&] { return (fd = open(pipe_path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
    ASSERT_EQ(std::system(("rm -r '" + folder + "'").c_str()), 0);
    fcntl(fd, F_SETFL, 0);
    ASSERT_EQ(write(fd, second.data(), second.size()), ssize_t(second.size()));
    close(fd);
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(read_text_file(dir + "/gone.err"), header("two.ay", 1) + track_line(1, "one") +
                                                     header("second.ay", 1) + track_line(1, "two") +
                                                     "zirpa: couldn't write `" + folder + "/all.wav'.\n");
    EXPECT_FALSE(exists(folder));
}

// The close that finishes a file can fail too (a file server may find the disk
// full only then; the preloaded fake C library fails the close of a file by a
// pattern of its name, here the hidden name a file has until it is finished,
// after the number of good closes given): the same one line, status 1, that
// file gone and nothing of it left in the folder. The
// last file is finished after the last track, or with -t once the track has
// ended; with %n a file is finished when the next track starts, which then gets
// no file and is never announced.
TEST_F(Output, AFailedFinishEndsLikeAFailedWrite) {
    std::string path = tune("two.ay", {tone_track("one", 10), tone_track("two", 20)});
    const std::string both = header("two.ay", 2) + track_line(1, "one") + track_line(2, "two");
    struct row {
        std::vector<std::string> options;
        std::string failing, err_before;
        int good_closes;
        std::vector<std::string> absent;
        std::string kept;   // a file finished before, whole: the first track's 211 frames
    };
    const row rows[] = {
        {{"--output", dir + "/end.wav"}, "end.wav", both, 0, {}, ""},
        {{"-t", "2", "--output", dir + "/t.flac"}, "t.flac", header("two.ay", 2) + track_line(2, "two"), 0, {}, ""},
        {{"--output", dir + "/a-%n.wav"}, "a-01.wav", header("two.ay", 2) + track_line(1, "one"), 0, {"a-02.wav"}, ""},
        {{"--output", dir + "/b-%n.wav"}, "b-02.wav", both, 1, {}, "b-01.wav"},
    };
    const char *asan = std::getenv("ASAN_OPTIONS");
    for (const row &r : rows) {
        SCOPED_TRACE(r.failing);
        std::vector<std::string> args = r.options;
        args.insert(args.begin(), ZIRPA_BIN);
        args.push_back(path);
        run_result w = run_program(args, "",
                                   {std::string("LD_PRELOAD=") + FAKEDSP_LIBRARY,
                                    std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0",
                                    "FAKEDSP_FAIL_CLOSE=.zirpa-*",
                                    "FAKEDSP_FAIL_CLOSE_AFTER=" + std::to_string(r.good_closes)});
        EXPECT_EQ(w.status, 1);
        EXPECT_EQ(w.err, r.err_before + "zirpa: couldn't write `" + dir + "/" + r.failing + "'.\n");
        EXPECT_FALSE(exists(dir + "/" + r.failing));
        for (const std::string &a : r.absent) EXPECT_FALSE(exists(dir + "/" + a)) << a;
        std::vector<std::string> left = {"two.ay"};
        if (!r.kept.empty()) left.insert(left.begin(), r.kept);
        EXPECT_EQ(folder_entries(dir), left);
        if (r.kept.empty()) continue;
        sound_file first = read_sound(dir + "/" + r.kept);
        ASSERT_TRUE(first.opened);
        EXPECT_EQ(first.info.frames, 211 * frame_samples);
        std::remove((dir + "/" + r.kept).c_str());
    }
}

// The 16-bit mono WAV header as the file's size requires it: RIFF's length
// is the file less 8 bytes, the data chunk's length what follows its header.
void expect_finished_wav(const std::string &path) {
    std::string bytes = read_text_file(path);
    ASSERT_GT(bytes.size(), 44u);
    auto le32 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
               uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(4), bytes.size() - 8);
    size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(le32(data + 4), bytes.size() - data - 8);
    EXPECT_EQ(le32(data + 4) % (frame_samples * 2), 0u) << "whole frames";
}

// Ctrl-C, a hang-up, Ctrl-\ and kill end the whole render, however far into a
// track: the files finished before stay whole, the one being written is
// removed, and one line names it; status 1. The first track falls silent after
// 10 frames (211 in its file), the second never does (-A 0), so the signal
// always finds it rendering. Mono keeps the files that race on small.
TEST_F(Output, ASignalEndsTheRenderAndRemovesTheUnfinishedFile) {
    std::string path = tune("two.ay", {tone_track("one", 10), tone_track("two", 0)});
    struct row {
        const char *name;
        int signal;
        const char *ext;
    };
    const row rows[] = {
        {"interrupt", SIGINT, "wav"},
        {"hangup", SIGHUP, "flac"},
        {"quit", SIGQUIT, "ogg"},
        {"terminate", SIGTERM, "wav"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string folder = dir + "/" + r.name;
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string one = folder + "/int-01." + r.ext, two = folder + "/int-02." + r.ext;
        child c({ZIRPA_BIN, "-m", "-A", "0", "--output", folder + "/int-%n." + r.ext, path}, dir + "/int.err");
        // The first file is there and the second well under way.
        ASSERT_TRUE(wait_for([&] { return exists(one) && largest_file(folder, "int-01." + std::string(r.ext)) >= 200000; }));
        kill(c.pid, r.signal);
        EXPECT_EQ(c.wait(), 1);
        EXPECT_EQ(read_text_file(dir + "/int.err"),
                  header("two.ay", 2) + track_line(1, "one") + track_line(2, "two") + "zirpa: interrupted; `" + two +
                      "' was not finished and has been removed.\n");
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"int-01." + std::string(r.ext)});
        sound_file s = read_sound(one);
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(s.info.frames, 211 * frame_samples);
        if (std::string(r.ext) != "wav") continue;
        expect_finished_wav(one);
        // The tone from its start, as -s streams it.
        EXPECT_TRUE(s.samples == as_shorts(zirpa({"-s", "-m", "-t", "1", path}).out));
    }

    // A device is written in place: what it took stays taken, and it and the
    // link that leads to it stay where they are.
    const std::string device = dir + "/device.wav";
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    child c({ZIRPA_BIN, "-A", "0", "--output", device, path}, dir + "/device.err");
    ASSERT_TRUE(wait_for([&] { return read_text_file(dir + "/device.err").find("Playing:   2") != std::string::npos; }));
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(read_text_file(dir + "/device.err"), header("two.ay", 2) + track_line(1, "one") + track_line(2, "two") +
                                                       "zirpa: interrupted; `" + device + "' was not finished.\n");
    char link[64] = {};
    EXPECT_EQ(readlink(device.c_str(), link, sizeof link - 1), 9);
    EXPECT_STREQ(link, "/dev/null");

    // With %v the four files of the voices are given up together, and the line
    // names the first of them (channel A's); the four of the track before stay.
    const std::string voices = dir + "/voices";
    ASSERT_EQ(mkdir(voices.c_str(), 0755), 0);
    child v({ZIRPA_BIN, "-m", "-A", "0", "--output", voices + "/int-%n-%v.wav", path}, dir + "/voices.err");
    const std::vector<std::string> first = {"int-01-a.wav", "int-01-b.wav", "int-01-beeper.wav", "int-01-c.wav"};
    // The four of track 1 grow past that size too before they are renamed,
    // so wait for them finished and four more under way.
    ASSERT_TRUE(wait_for([&] {
        int under_way = 0;
        for (const std::string &name : first)
            if (!exists(voices + "/" + name)) return false;
        for (const std::string &name : folder_entries(voices))
            under_way += name.rfind(".zirpa-", 0) == 0 && file_size(voices + "/" + name) >= 200000;
        return under_way == 4;
    }));
    kill(v.pid, SIGINT);
    EXPECT_EQ(v.wait(), 1);
    EXPECT_EQ(read_text_file(dir + "/voices.err"), header("two.ay", 2) + track_line(1, "one") + track_line(2, "two") +
                                                       "zirpa: interrupted; `" + voices +
                                                       "/int-02-a.wav' was not finished and has been removed.\n");
    EXPECT_EQ(folder_entries(voices), first);
    for (const std::string &name : first) expect_finished_wav(voices + "/" + name);
}

// A signal that the program was started ignoring (as nohup starts it with
// hang-ups) stays ignored: the render goes on, by a good thousand frames, until
// a signal it takes ends it.
TEST_F(Output, ASignalIgnoredAtTheStartStaysIgnored) {
    std::string path = tune("endless.ay", {tone_track("one", 0)});
    const std::string folder = dir + "/nohup";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    child c({ZIRPA_BIN, "-m", "-A", "0", "--output", folder + "/x.wav", path}, dir + "/nohup.err",
            {.max_file_bytes = 0, .uid = 0, .ignored = {SIGHUP}});
    ASSERT_TRUE(wait_for([&] { return largest_file(folder) >= 200000; }));
    kill(c.pid, SIGHUP);
    const off_t then = largest_file(folder);
    ASSERT_TRUE(wait_for([&] { return largest_file(folder) >= then + 2000000; }));
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(read_text_file(dir + "/nohup.err"), header("endless.ay", 1) + track_line(1, "one") +
                                                      "zirpa: interrupted; `" + folder +
                                                      "/x.wav' was not finished and has been removed.\n");
    EXPECT_EQ(folder_entries(folder), std::vector<std::string>{});
}

// A FIFO gives its tune once. The render reads it once, both for the names it
// works out before it starts and for the tracks, which come out as they do from
// the plain file. One that no writer opens holds the render at its start until
// a signal cuts the wait short: the tune could not be read, and nothing is
// written.
TEST_F(Output, AFifoIsReadOnceAndASignalEndsTheWaitForIt) {
    const std::string plain = tune("three.ay", {tone_track("one", 10), tone_track("two", 20), tone_track("three", 5)});
    const std::string fifo = dir + "/fifo.ay";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string bytes = read_text_file(plain);
    std::thread writer([&] { write_file(fifo, bytes); });
    const std::string folder = dir + "/from-fifo";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    run_result r = zirpa({"-m", "--output", folder + "/x%n.wav", fifo});
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string from_plain = dir + "/from-plain";
    ASSERT_EQ(mkdir(from_plain.c_str(), 0755), 0);
    ASSERT_EQ(zirpa({"-m", "--output", from_plain + "/x%n.wav", plain}).status, 0);
    const std::vector<std::string> names = {"x01.wav", "x02.wav", "x03.wav"};
    EXPECT_EQ(folder_entries(folder), names);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        sound_file s = read_sound(folder + "/" + name), expected = read_sound(from_plain + "/" + name);
        ASSERT_TRUE(s.opened && expected.opened);
        EXPECT_GT(s.info.frames, 200 * frame_samples);
        EXPECT_TRUE(s.samples == expected.samples);
    }

    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string waiting = dir + "/waiting-" + std::to_string(signal);
        ASSERT_EQ(mkdir(waiting.c_str(), 0755), 0);
        child c({ZIRPA_BIN, "--output", waiting + "/x.wav", fifo}, dir + "/fifo.err");
        ASSERT_TRUE(wait_for([&] { return waits_in_open(c.pid); }));
        kill(c.pid, signal);
        int st = 0;
        EXPECT_TRUE(wait_for([&] { return waitpid(c.pid, &st, WNOHANG) == c.pid; })) << "the wait went on";
        c.ended = true;
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
        EXPECT_EQ(read_text_file(dir + "/fifo.err"), "zirpa: reading `" + fifo + "' failed.\n");
        EXPECT_EQ(folder_entries(waiting), std::vector<std::string>{});
    }
}

// A WAV file within the 32-bit lengths of its header is a plain RIFF WAVE file,
// its header worked out here: "fmt " of 16 bytes (PCM, 1 channel, 44100 Hz,
// 88200 bytes a second, 2 bytes a frame, 16 bits), then the data. One past 4 GiB
// is an RF64 file, read back whole: 41 tracks of -A 600 -F 1 each play 30000
// frames, fade over 50 and end 200 silent frames later, 30250 frames of 3528
// bytes in 16-bit stereo, 4 375 602 000 bytes in all. That render needs some
// 4.4 GB of disk and is left out where there is not that much free, and under
// the sanitizers, which make it slow.
TEST_F(Output, AWavFilePastFourGiBBecomesRf64) {
    std::string small = tune("small.ay", {tone_track("one", 10)});
    run_result w = zirpa({"-m", "--output", dir + "/small.wav", small});
    ASSERT_EQ(w.status, 0) << w.err;
    const uint32_t data = 211 * frame_samples * 2;
    std::string want = "RIFF";
    auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++) want += char(uint8_t(v >> (8 * i)));
    };
    le(36 + data, 4);
    want += "WAVEfmt ";
    le(16, 4), le(1, 2), le(1, 2), le(44100, 4), le(88200, 4), le(2, 2), le(16, 2);
    want += "data";
    le(data, 4);
    const std::string bytes = read_text_file(dir + "/small.wav");
    ASSERT_EQ(bytes.size(), 44 + size_t(data));
    EXPECT_TRUE(bytes.substr(0, 44) == want);

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a render of 4.4 GB under the sanitizers";
#endif
    struct statvfs disk;
    if (statvfs(dir.c_str(), &disk) != 0 || uint64_t(disk.f_bavail) * disk.f_frsize < 5000000000u)
        GTEST_SKIP() << "less than 5 GB free for a render of 4.4 GB";
    std::vector<ay_track> tracks;
    for (int i = 1; i <= 41; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "t%d", i);
        tracks.push_back(tone_track(name, 0));
    }
    std::string path = tune("long.ay", tracks);
    const std::string big = dir + "/big.wav";
    w = zirpa({"-A", "600", "-F", "1", "--output", big, path});
    ASSERT_EQ(w.status, 0) << w.err;
    const sf_count_t frames = sf_count_t(41) * 30250 * frame_samples;
    EXPECT_EQ(file_size(big), off_t(12 + 36 + 24 + 8) + off_t(frames) * 4);
    SF_INFO info = {};
    SNDFILE *s = sf_open(big.c_str(), SFM_READ, &info);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, frames);
    // The tone's start, as -s streams it, and at the end the last track's
    // silence, read from where the file ends.
    std::vector<short> start = as_shorts(zirpa({"-s", "-A", "1", "-t", "1", path}).out);
    start.resize(50 * frame_samples * 2);
    std::vector<short> head(start.size());
    EXPECT_EQ(sf_readf_short(s, head.data(), 50 * frame_samples), 50 * frame_samples);
    EXPECT_TRUE(head == start);
    std::vector<short> tail(200 * frame_samples * 2, 1);
    ASSERT_EQ(sf_seek(s, frames - 200 * frame_samples, SEEK_SET), frames - 200 * frame_samples);
    EXPECT_EQ(sf_readf_short(s, tail.data(), 200 * frame_samples), 200 * frame_samples);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](short v) { return v == 0; }));
    sf_close(s);
    std::remove(big.c_str());
}

// libsndfile is loaded for --output and for nothing else. With a stand-in for
// it first on the library path, no library at all or a library without its
// functions (the fake sound device's), --output ends with one line that names
// the library and the reason, status 1, before any file is read or written;
// -s plays all the same (a program linked with libsndfile would not start).
TEST_F(Output, WithoutLibsndfileOneLineAndNoFile) {
    std::string path = tune("one.ay", {tone_track("one", 10)});
    const std::string libs = dir + "/lib";
    ASSERT_EQ(mkdir(libs.c_str(), 0755), 0);
    const std::string stand_in = libs + "/libsndfile.so.1";
    struct row {
        const char *name;
        bool is_library;
        const char *reason;   // a part of the loader's own words
    };
    const row rows[] = {{"no library", false, ""}, {"no functions", true, "sf_open"}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::remove(stand_in.c_str());
        if (r.is_library) {
            std::ifstream from(FAKEDSP_LIBRARY, std::ios::binary);
            std::ofstream(stand_in, std::ios::binary) << from.rdbuf();
        } else {
            std::ofstream(stand_in) << "not a library\n";
        }
        const std::string wav = dir + "/out.wav";
        run_result w = run_program({ZIRPA_BIN, "--output", wav, path}, "", {"LD_LIBRARY_PATH=" + libs});
        EXPECT_EQ(w.status, 1);
        EXPECT_EQ(w.out, "");
        const std::string head = "zirpa: couldn't load libsndfile (" + stand_in + ": ";
        EXPECT_EQ(w.err.compare(0, head.size(), head), 0) << w.err;
        EXPECT_EQ(std::count(w.err.begin(), w.err.end(), '\n'), 1) << w.err;
        EXPECT_GE(w.err.size(), head.size() + 3);
        EXPECT_EQ(w.err.substr(w.err.size() - 3), ").\n");
        EXPECT_NE(w.err.find(r.reason, head.size()), std::string::npos) << w.err;
        EXPECT_FALSE(exists(wav));

        run_result s = run_program({ZIRPA_BIN, "-s", path}, "", {"LD_LIBRARY_PATH=" + libs});
        EXPECT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.out.size(), size_t(10 + 201) * frame_samples * 4);
    }
}

// Runs zirpa with its error stream on a terminal of the given width, with env's
// NAME=value words added to its environment, and returns everything the
// terminal received; sends it the signal given once the terminal has received
// the text given.
std::string on_terminal(const std::vector<std::string> &argv, int cols, int *status,
                        const std::vector<std::string> &env = {}, const std::string &signal_when = "",
                        int signal = 0) {
    winsize size = {};
    size.ws_col = uint16_t(cols);
    size.ws_row = 24;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        exec_program(argv);
    }
    std::string seen;
    char buf[4096];
    ssize_t n;
    bool signalled = false;
    while ((n = read(master, buf, sizeof buf)) > 0) {
        seen.append(buf, size_t(n));
        if (!signal || signalled || seen.find(signal_when) == std::string::npos) continue;
        kill(pid, signal);
        signalled = true;
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return seen;
}

// Each drawing of the progress line: what follows a carriage return up to the
// next one or the next line break, unless it begins by erasing the line.
std::vector<std::string> progress_lines(const std::string &seen) {
    std::vector<std::string> lines;
    for (size_t at = seen.find('\r'); at != std::string::npos; at = seen.find('\r', at + 1)) {
        size_t end = seen.find_first_of("\r\n", at + 1);
        std::string line = seen.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (!line.empty() && line.compare(0, 3, "\033[K") != 0) lines.push_back(line);
    }
    return lines;
}

// On a terminal the progress line shows the file, track n of N, the time and,
// with the length known, the bar: drawn at each track's start (0:00, nothing
// done), redrawn in place, erased before each announcement and at the end. -A 2
// -F 1 bound each track: (2 + 1) s and 200 frames, 0:07.
TEST_F(Output, AProgressLineOnATerminal) {
    std::string path = tune("two.ay", {tone_track("one", 10), tone_track("two", 0)});
    int status = -1;
    std::string seen = on_terminal({ZIRPA_BIN, "-A", "2", "-F", "1", "--output", dir + "/p.wav", path}, 80, &status);
    EXPECT_EQ(status, 0) << seen;
    std::vector<std::string> lines = progress_lines(seen);
    const std::string clear = "\033[K";
    ASSERT_FALSE(lines.empty()) << seen;
    EXPECT_EQ(lines.front(), "p.wav  track 1 of 2  0:00 / 0:07  [....................]   0%" + clear);
    bool second = false;
    for (const std::string &l : lines) {
        const bool on_two = l.find("track 2") != std::string::npos;
        EXPECT_EQ(l.compare(0, 20, on_two ? "p.wav  track 2 of 2 " : "p.wav  track 1 of 2 "), 0) << l;
        EXPECT_EQ(l.substr(l.size() - 1 - clear.size()), "%" + clear) << l;
        EXPECT_LE(l.size() - clear.size(), 79u);
        second = second || l == "p.wav  track 2 of 2  0:00 / 0:07  [....................]   0%" + clear;
    }
    EXPECT_TRUE(second) << seen;
    // The announcement of track 2 comes on a line of its own.
    EXPECT_NE(seen.find("\r\033[KPlaying:   2 - two\r\n"), std::string::npos) << seen;
    // The last thing is the line's erasure.
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K");

    // A narrow terminal cuts the file's name so that the line never wraps.
    seen = on_terminal({ZIRPA_BIN, "-t", "1", "--output", dir + "/" + std::string(60, 'n') + ".wav", path}, 60, &status);
    EXPECT_EQ(status, 0);
    for (const std::string &l : progress_lines(seen)) EXPECT_LE(l.size() - clear.size(), 59u) << l;

    // The name is cut in screen cells, never inside a character: in 69 cells
    // the 56 of the rest of the line leave 13, six characters of two cells
    // each; the seventh would end in the 14th.
    const std::string wide = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";   // 日本語, six cells
    seen = on_terminal({ZIRPA_BIN, "-A", "2", "-F", "1", "-t", "1", "--output", dir + "/" + wide + wide + wide + ".wav",
                        path}, 70, &status, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(status, 0);
    lines = progress_lines(seen);
    ASSERT_FALSE(lines.empty()) << seen;
    EXPECT_EQ(lines.front(), wide + wide + "  track 1 of 2  0:00 / 0:07  [....................]   0%" + clear);

    // The name as the text rule shows it: every control character and
    // bidirectional mark one '?' (ESC ] 0 ; ... BEL sets a title, ESC [ 2 J
    // clears the screen, U+009B is a C1 CSI, U+202E turns the text around).
    seen = on_terminal({ZIRPA_BIN, "-A", "2", "-F", "1", "-t", "1", "--output",
                        dir + "/\x1b]0;pwned\x07\x1b[2J\xc2\x9b" "31m\xe2\x80\xae" "caf\xc3\xa9.wav", path},
                       100, &status, {"LC_ALL=C.UTF-8"});
    EXPECT_EQ(status, 0);
    lines = progress_lines(seen);
    ASSERT_FALSE(lines.empty()) << seen;
    const std::string shown = "?]0;pwned??[2J?31m?caf\xc3\xa9.wav  track 1 of 2  ";
    for (const std::string &l : lines) EXPECT_EQ(l.substr(0, shown.size()), shown);

    // A signal erases the line before its own line.
    std::string endless = tune("endless.ay", {tone_track("one", 0)});
    seen = on_terminal({ZIRPA_BIN, "-A", "0", "--output", dir + "/s.wav", endless}, 80, &status, {}, "s.wav  track 1 of 1",
                       SIGINT);
    EXPECT_EQ(status, 1);
    const std::string last = "\r\033[Kzirpa: interrupted; `" + dir + "/s.wav' was not finished and has been removed.\r\n";
    ASSERT_GE(seen.size(), last.size()) << seen;
    EXPECT_EQ(seen.substr(seen.size() - last.size()), last) << seen;

    // That line names the file by the text rule too.
    const std::string hostile = "\x1b]0;pwned\x07\x1b[2J\xc2\x9b" "31m\xe2\x80\xae" "caf\xc3\xa9.wav";
    seen = on_terminal({ZIRPA_BIN, "-A", "0", "--output", dir + "/" + hostile, endless}, 100, &status,
                       {"LC_ALL=C.UTF-8"}, "wav  track 1 of 1", SIGINT);
    EXPECT_EQ(status, 1);
    const std::string named = "\r\033[Kzirpa: interrupted; `" + dir + "/?]0;pwned??[2J?31m?caf\xc3\xa9.wav" +
                              "' was not finished and has been removed.\r\n";
    ASSERT_GE(seen.size(), named.size()) << seen;
    EXPECT_EQ(seen.substr(seen.size() - named.size()), named) << seen;

    // Not on a terminal: the announcements and nothing else.
    run_result r = zirpa({"--output", dir + "/q.wav", "-A", "2", "-F", "1", path});
    EXPECT_EQ(r.err, header("two.ay", 2) + track_line(1, "one") + track_line(2, "two"));
}

} // namespace

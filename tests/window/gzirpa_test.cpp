// The real gzirpa on a private X server, its sound going to the fake OSS device
// (preloaded) or, with -s, to a file: the window appears with its title; q,
// Escape and closing the window end the program with status 0; the batch options
// only warn, and the program goes on in its window after the tune has ended; a
// device that goes away ends it with one line; a fatal error waits in a dialog
// until the user closes it, and its line names the tune by the text rule when
// the error stream is a terminal.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "aybuild.h"
#include "run.h"
#include "xserver.h"

namespace {

const char warning[] = "gzirpa: warning: non-UI mode not supported by GTK+ version, use `zirpa'.\n";

std::string one_track_tune(const char *name, const std::vector<uint8_t> &code) {
    ay_track t;
    t.name = name;
    t.init = 0x8000;
    t.interrupt = uint16_t(0x8000 + code.size() - 1);  // the final RET
    t.blocks = {{0x8000, code}};
    ay_tune tune;
    tune.tracks = {t};
    std::string path = test_temp_dir() + "/" + name + ".ay";
    ay_write_file(path, ay_build(tune));
    return path;
}

// One track whose code never touches the sound chip: it ends after some 200
// silent frames, which the unpaced fake device takes at once.
const std::string &quiet_tune() {
    static const std::string path = one_track_tune("quiet", {0xC9});  // RET
    return path;
}

// One track that sets channel A of the Spectrum's AY to a steady full-volume
// tone and never falls silent.
const std::string &tone_tune() {
    static const std::string path = one_track_tune("tone", {
        0x01, 0xFD, 0xFF,  // LD BC,0xFFFD: register select
        0x3E, 0x07, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x3E, 0xED, 0x79,  // mixer: tone A only
        0x06, 0xFF, 0x3E, 0x08, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x0F, 0xED, 0x79,  // volume A 15
        0x06, 0xFF, 0xAF, 0xED, 0x79, 0x06, 0xBF, 0x3E, 0x64, 0xED, 0x79,  // tone A period 100
        0xC9,  // RET
    });
    return path;
}

// The fake device in place of /dev/dsp, logging its calls, paced like a real
// device or taking every frame at once; under AddressSanitizer the preloaded
// fake comes before the sanitizer's runtime, which must be told that is fine.
std::vector<std::string> sound_env(const std::string &log_path, bool paced) {
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string options = asan ? std::string(asan) + ":" : "";
    return {"LD_PRELOAD=" FAKEDSP_LIBRARY, "FAKEDSP_LOG=" + log_path, paced ? "FAKEDSP_PACE=1" : "FAKEDSP_PACE=0",
            "ASAN_OPTIONS=" + options + "verify_asan_link_order=0"};
}

bool wait_for(const std::function<bool()> &done, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (done()) return true;
        usleep(20000);
    }
    return done();
}

std::string xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {XDOTOOL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    run_result r = run_program(argv);
    return r.status == 0 ? r.out : "";
}

// The id of the program's visible window, found by its title; empty if the
// program ended or no window came within 20 s.
std::string find_window(pid_t pid) {
    for (int waited = 0; waited < 20000 && program_running(pid); waited += 50) {
        std::string out = xdotool({"search", "--onlyvisible", "--name", "^gzirpa$"});
        if (!out.empty()) return out.substr(0, out.find('\n'));
        usleep(50000);
    }
    return "";
}

// What a window manager does when the user closes the window.
void close_window(const std::string &id) {
    Display *d = XOpenDisplay(x_display().c_str());
    ASSERT_NE(d, nullptr);
    Window w = std::stoul(id);
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XCloseDisplay(d);
}

struct run {
    pid_t pid;
    std::string out_path, err_path, log_path, window;

    // The player stops after the track's end and closes the sound device; in
    // the batch mode the program would end there.
    bool device_closed() const { return read_text_file(log_path).find("close\n") != std::string::npos; }
};

// Paced, the tone tune plays on; unpaced, the quiet tune ends at once. device
// adds settings of the fake device.
run start(const std::vector<std::string> &options, bool paced = false, const std::vector<std::string> &device = {}) {
    static int count = 0;
    std::string base = test_temp_dir() + "/run" + std::to_string(count++);
    run r{-1, base + ".out", base + ".err", base + ".log", ""};
    std::vector<std::string> argv = {GZIRPA_BIN};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(paced ? tone_tune() : quiet_tune());
    std::vector<std::string> env = sound_env(r.log_path, paced);
    env.insert(env.end(), device.begin(), device.end());
    r.pid = spawn_program(argv, r.out_path, r.err_path, env);
    r.window = find_window(r.pid);
    return r;
}

void press(const std::string &window, const char *key) { xdotool({"windowfocus", window, "key", key}); }

struct quit_case {
    const char *name;
    std::function<void(const std::string &)> quit;
    bool while_playing;  // else once the player has stopped at the tune's end
};

std::ostream &operator<<(std::ostream &o, const quit_case &c) { return o << c.name; }

class QuitTest : public ::testing::TestWithParam<quit_case> {};

TEST_P(QuitTest, EndsTheProgramWithStatusZero) {
    const quit_case &c = GetParam();
    run r = start({}, c.while_playing);
    ASSERT_FALSE(r.window.empty()) << read_text_file(r.err_path);
    EXPECT_EQ(xdotool({"getwindowname", r.window}), "gzirpa\n");
    if (c.while_playing) {
        ASSERT_TRUE(wait_for([&] { return read_text_file(r.log_path).find("write") != std::string::npos; }));
        ASSERT_FALSE(r.device_closed());
    } else {
        ASSERT_TRUE(wait_for([&] { return r.device_closed(); }));
        ASSERT_TRUE(program_running(r.pid)) << "the window waits after the tune's end";
    }
    c.quit(r.window);
    EXPECT_EQ(wait_program(r.pid, 20000), 0);
    EXPECT_EQ(read_text_file(r.err_path), "");
}

const quit_case quit_cases[] = {
    {"q_while_playing", [](const std::string &w) { press(w, "q"); }, true},
    {"q_when_stopped", [](const std::string &w) { press(w, "q"); }, false},
    {"Escape_while_playing", [](const std::string &w) { press(w, "Escape"); }, true},
    {"Escape_when_stopped", [](const std::string &w) { press(w, "Escape"); }, false},
    {"closing_the_window_while_playing", close_window, true},
    {"closing_the_window_when_stopped", close_window, false},
};

INSTANTIATE_TEST_SUITE_P(Quit, QuitTest, ::testing::ValuesIn(quit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// The batch options only warn, once: the program goes on in its window after the
// tune has ended, where the batch mode would have ended with it. With -s the
// samples still go to standard output: the silent track's frames of 882 stereo
// 16-bit samples at 44100 Hz, 201 of them (the first frame after start-up never
// counts as silent: no frame ended before it).
struct batch_case {
    const char *name;
    const char *option;
    size_t out_bytes;
    const char *not_written = nullptr;  // a file the option names, which the window never writes
};

std::ostream &operator<<(std::ostream &o, const batch_case &c) { return o << c.name; }

class BatchOptionTest : public ::testing::TestWithParam<batch_case> {};

TEST_P(BatchOptionTest, WarnsOnceAndPlaysInTheWindow) {
    const batch_case &c = GetParam();
    run r = start({c.option});
    ASSERT_FALSE(r.window.empty()) << read_text_file(r.err_path);
    if (c.out_bytes) {
        ASSERT_TRUE(wait_for([&] { return read_text_file(r.out_path).size() >= c.out_bytes; }));
        usleep(200000);
    } else {
        ASSERT_TRUE(wait_for([&] { return r.device_closed(); }));
    }
    EXPECT_TRUE(program_running(r.pid)) << "batch mode would have ended with the tune";
    press(r.window, "q");
    EXPECT_EQ(wait_program(r.pid, 20000), 0);
    std::string err = read_text_file(r.err_path);
    EXPECT_EQ(count_of(err, warning), 1u) << err;
    EXPECT_EQ(err, warning) << "nothing of the batch mode's announcements";
    EXPECT_EQ(read_text_file(r.out_path).size(), c.out_bytes);
    if (c.not_written) {
        EXPECT_NE(access(c.not_written, F_OK), 0) << c.not_written;
    }
}

const batch_case batch_cases[] = {
    {"no_ui", "-n", 0},
    {"samples_to_standard_output", "-s", 201 * 882 * 2 * 2},
    {"rendering_into_a_file", "--output=gzirpa-never-written.wav", 0, "gzirpa-never-written.wav"},
};

INSTANTIATE_TEST_SUITE_P(BatchOptions, BatchOptionTest, ::testing::ValuesIn(batch_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// With --keep-going a file that can't be read gives its line on the error
// stream and the window plays the next one. After the quiet tune has ended the
// player goes back to the start of the list: the bad file is tried again and
// passed over again, with its line, before the player stops at the quiet tune
// and closes the device. The window waits, as ever, and the status then tells
// of the skipped file.
TEST(KeepGoingTest, ASkippedFileLeavesTheWindowPlaying) {
    std::string base = test_temp_dir() + "/skip";
    std::string missing = base + "-missing.ay";
    pid_t pid = spawn_program({GZIRPA_BIN, "--keep-going", missing, quiet_tune()}, base + ".out", base + ".err",
                              sound_env(base + ".log", false));
    std::string window = find_window(pid);
    ASSERT_FALSE(window.empty()) << read_text_file(base + ".err");
    ASSERT_TRUE(wait_for([&] { return read_text_file(base + ".log").find("close\n") != std::string::npos; }));
    ASSERT_TRUE(program_running(pid)) << read_text_file(base + ".err");
    const std::string line = "gzirpa: reading `" + missing + "' failed.\n";
    EXPECT_EQ(read_text_file(base + ".err"), line + line);
    press(window, "q");
    EXPECT_EQ(wait_program(pid, 20000), 1);
    EXPECT_EQ(read_text_file(base + ".err"), line + line);
}

// A fatal error shows its line in a message dialog over the window: a visible
// window of the program, titled as it is and transient for the main window,
// which waits until the user closes it. Its only button, Close, holds the focus:
// the Return key presses it, and the program ends with status 1 and the same
// line on the error stream as ever.
std::string find_dialog(pid_t pid) {
    for (int waited = 0; waited < 20000 && program_running(pid); waited += 50) {
        for (const std::string &id : split_lines(xdotool({"search", "--onlyvisible", "--name", "^gzirpa$"}))) {
            Display *d = XOpenDisplay(x_display().c_str());
            if (!d) return "";
            Window parent = 0;
            bool transient = XGetTransientForHint(d, Window(std::stoul(id)), &parent) && parent != 0;
            XCloseDisplay(d);
            if (transient) return id;
        }
        usleep(50000);
    }
    return "";
}

struct fatal_case {
    const char *name;
    std::vector<std::string> options;
    bool missing_file;   // the tune named does not exist
    bool no_sound;       // there is no sound output at all
    std::vector<std::string> fake_device;   // settings of the fake OSS device
    std::string line;    // after "gzirpa: ", with the tune's path for %s
};

std::ostream &operator<<(std::ostream &o, const fatal_case &c) { return o << c.name; }

class FatalErrorTest : public ::testing::TestWithParam<fatal_case> {};

TEST_P(FatalErrorTest, ShowsADialogAndEndsWithStatus1WhenClosed) {
    const fatal_case &c = GetParam();
    std::string base = test_temp_dir() + "/fatal";
    std::string tune = c.missing_file ? base + "-missing.ay" : quiet_tune();
    std::vector<std::string> argv = {GZIRPA_BIN};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(tune);
    std::vector<std::string> env = sound_env(base + ".log", false);
    if (c.no_sound) {
        env.push_back("FAKEDSP_ABSENT=1");
        env.push_back("ALSA_CONFIG_PATH=/dev/null");
    }
    env.insert(env.end(), c.fake_device.begin(), c.fake_device.end());
    pid_t pid = spawn_program(argv, base + ".out", base + ".err", env);
    std::string dialog = find_dialog(pid);
    ASSERT_FALSE(dialog.empty()) << read_text_file(base + ".err");
    usleep(200000);
    ASSERT_TRUE(program_running(pid)) << "the dialog waits for the user";
    // The case's line with the tune's name where it names the file.
    std::string line = "gzirpa: " + c.line;
    if (size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, tune);
    EXPECT_EQ(read_text_file(base + ".err"), line) << "the line comes before the dialog";
    press(dialog, "Return");
    EXPECT_EQ(wait_program(pid, 20000), 1);
    EXPECT_EQ(read_text_file(base + ".err"), line);
    EXPECT_EQ(read_text_file(base + ".out"), "");
}

const fatal_case fatal_cases[] = {
    {"a_file_that_cannot_be_read", {}, true, false, {}, "reading `%s' failed.\n"},
    {"a_track_the_file_lacks", {"-t", "2"}, false, false, {}, "`%s' has only 1 track.\n"},
    {"no_sound_device", {}, false, true, {}, "couldn't open sound device.\n"},
    // The device goes away under the playing tune, after 20000 bytes (in the
    // sixth frame of 3528).
    {"the_device_going_away", {}, false, false, {"FAKEDSP_FAIL_AFTER=20000"}, "couldn't write sound data.\n"},
    // The window goes round its list: with every file bad, once and no more.
    {"no_file_readable_with_keep_going", {"--keep-going"}, true, false, {},
     "reading `%s' failed.\ngzirpa: none of the files could be read.\n"},
};

INSTANTIATE_TEST_SUITE_P(FatalErrors, FatalErrorTest, ::testing::ValuesIn(fatal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The two lines of a fatal error that name the tune, with a name that holds
// escape sequences (ESC ] 0 ; ... BEL would set a title, ESC [ 2 J clear the
// screen), a C1 CSI encoded in UTF-8 (U+009B) and the right-to-left override
// U+202E. With the error stream on a terminal the line shows the name by the
// text rule, each of these one '?'; into a file it is the name's bytes, as
// before. The dialog comes all the same and is closed with Return.
struct named_error_case {
    const char *name;
    std::vector<std::string> options;
    bool missing_file;
    std::string line;   // after "gzirpa: ", with the tune's path for %s
};

// Runs gzirpa with its error stream on a pty, or into the file base.err, until
// its dialog is closed; gives what reached the error stream.
std::string error_stream_of_fatal_run(const std::vector<std::string> &argv, const std::string &base, bool on_pty,
                                      int *status) {
    int master = -1, slave = -1;
    if (on_pty && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    std::vector<std::string> env = sound_env(base + ".log", false);
    env.push_back("LC_ALL=C.UTF-8");
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(on_pty ? slave : open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        if (on_pty) {
            close(master);
            close(slave);
        }
        for (const auto &e : env) putenv(strdup(e.c_str()));
        exec_program(argv);
    }
    std::string dialog = find_dialog(pid);
    if (!dialog.empty()) press(dialog, "Return");
    *status = wait_program(pid, 20000);
    if (!on_pty) return read_text_file(base + ".err");
    // The test holds the pty's other side open, so what the program wrote
    // waits there to be read after it has ended.
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
    close(master);
    close(slave);
    return seen;
}

TEST(NamedFatalErrors, NameTheTuneByTheTextRuleOnATerminalAndByteForByteIntoAFile) {
    const std::string stored = "\x1b]0;pwned\x07\x1b[2J\xc2\x9b" "31m\xe2\x80\xae" "caf\xc3\xa9";
    const std::string shown = "?]0;pwned??[2J?31m?caf\xc3\xa9";
    const std::string path = one_track_tune(stored.c_str(), {0xC9});   // RET: a quiet track
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    const named_error_case cases[] = {
        {"a_file_that_cannot_be_read", {}, true, "reading `%s' failed.\n"},
        {"a_track_the_file_lacks", {"-t", "2"}, false, "`%s' has only 1 track.\n"},
    };
    for (const named_error_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suffix = c.missing_file ? "-gone.ay" : ".ay";
        std::vector<std::string> argv = {GZIRPA_BIN};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(dir + stored + suffix);
        auto line = [&](const std::string &name) {
            std::string l = "gzirpa: " + c.line;
            l.replace(l.find("%s"), 2, dir + name + suffix);
            return l;
        };
        int status = -1;
        std::string seen = error_stream_of_fatal_run(argv, test_temp_dir() + "/named", true, &status);
        EXPECT_EQ(status, 1);
        std::string on_terminal = line(shown);
        on_terminal.replace(on_terminal.size() - 1, 1, "\r\n");   // the terminal's LF to CR LF
        EXPECT_EQ(seen, on_terminal);
        seen = error_stream_of_fatal_run(argv, test_temp_dir() + "/named", false, &status);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(seen, line(stored)) << "into a file";
    }
}

} // namespace

// The panel against what a terminal and its user do to it: tune texts that
// hold line breaks, tabs, Latin-1, wide characters and escape sequences, in the
// UTF-8 locale and in the C locale; a terminal that shrinks and grows, a screen
// messed up from outside, Escape, the signals that end a program, Ctrl-Z and
// fg in a shell with job control, and terminals that curses cannot use. The real zirpa runs in tmux (terminal.h)
// and the screen is checked cell for cell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "run.h"
#include "terminal.h"
#include "tunes.h"

namespace {

// The parts of the panel that no text may move: the frame's rows and its
// left and right borders, the inner bars of the status rows.
std::string horizontal(const std::string &left, int count, const std::string &right) {
    return " " + left + std::string(size_t(count), '-') + right;
}

// A value row of the panel, rows +1 to +5: the caption, then a field of 65 cells.
std::string value_row(const std::string &caption, const std::string &field) {
    return " | " + caption + " " + field + " | ";
}

std::string blanks(int n) { return std::string(size_t(n), ' '); }

// Checks that the box stands where it belongs at top, cell for cell.
void expect_box(const screen_t &s, int top) {
    EXPECT_EQ(cell_span(s[top], 0, 80), horizontal(",", 76, ".") + " ") << dump(s);
    EXPECT_EQ(cell_span(s[top + 6], 0, 80), " |" + std::string(76, '-') + "| ") << dump(s);
    EXPECT_EQ(cell_span(s[top + 9], 0, 80), " |" + std::string(76, '-') + "| ") << dump(s);
    EXPECT_EQ(cell_span(s[top + 12], 0, 80), horizontal("`", 76, "'") + " ") << dump(s);
    for (int row = 1; row <= 11; row++) {
        EXPECT_EQ(cell_span(s[top + row], 1, 1), "|") << "row +" << row << dump(s);
        EXPECT_EQ(cell_span(s[top + row], 78, 1), "|") << "row +" << row << dump(s);
    }
    for (int row : {7, 8}) {
        EXPECT_EQ(cell_span(s[top + row], 25, 1), "|") << "row +" << row << dump(s);
        EXPECT_EQ(cell_span(s[top + row], 53, 1), "|") << "row +" << row << dump(s);
    }
}

std::string status_at(const screen_t &s, int top) { return cell_span(s[top + 7], 12, 7); }

class panel_terminal : public ::testing::Test {
protected:
    std::string dir = test_temp_dir();
    std::string tune_path = dir + "/panel.ay";
    std::string other_path = dir + "/other.ay";

    void SetUp() override {
        write_tone_file(tune_path, "Nobody", "A test of the panel", {tone_track("tone", 0), tone_track("second", 0)});
        write_tone_file(other_path, "Somebody", "Another file", {tone_track("third", 0)});
    }

    static void wait_for_status(const terminal &t, int top, const std::string &status) {
        ASSERT_TRUE(t.wait_until([&](const screen_t &s) { return status_at(s, top) == status; }))
            << "expected " << status << dump(t.screen());
    }
};

// The texts of one tune, as stored and as the panel shows them in each locale,
// in the panel's fields: 65 cells for file, misc and author, 59 for a name.
struct texts_case {
    const char *name, *locale;
    std::string terminal_text::*form;
};
void PrintTo(const texts_case &c, std::ostream *os) { *os << c.locale; }

class panel_texts : public panel_terminal, public ::testing::WithParamInterface<texts_case> {};

TEST_P(panel_texts, shows_every_text_in_its_field_and_keeps_the_box) {
    const texts_case &c = GetParam();
    // A file name of 255 bytes, the longest there is, beginning with an escape.
    const std::string file = "\x1b[31m" + std::string(255 - 5 - 3, 'n') + ".ay";
    const std::string shown_file = "?[31m" + std::string(60, 'n');
    const std::vector<const terminal_text *> names = {&text_in_latin1(), &text_with_escapes(), &text_with_tab(),
                                                      &text_of_255_bytes()};
    std::vector<ay_track> tracks;
    for (const terminal_text *n : names) tracks.push_back(tone_track(n->stored, 0));
    ay_write_file(dir + "/" + file,
                  tone_file(text_with_wide_characters().stored, text_with_line_breaks().stored, tracks));

    // The longest name is 85 characters of two cells each: 29 of them fill 58
    // cells, and the 30th would end past the field, which a blank ends instead.
    // The C locale shows each of them as one '?', cut at the 59th.
    std::string long_name(59, '?');
    if (c.form == &terminal_text::utf8) {
        long_name.clear();
        for (int i = 0; i < 29; i++) long_name += "\xe6\x97\xa5";
        long_name += " ";
    }
    auto field = [](const std::string &text, int cells) { return text + blanks(cells - cell_count(text)); };

    terminal t(80, 13, {"-A", "0", dir + "/" + file}, dir, {std::string("LC_ALL=") + c.locale});
    wait_for_status(t, 0, "playing");
    for (size_t i = 0; i < names.size(); i++) {
        SCOPED_TRACE("track " + std::to_string(i + 1));
        std::string number = "  " + std::to_string(i + 1) + " - ";
        std::string name = i == 3 ? long_name : field(names[i]->*c.form, 59);
        std::string want = value_row("Playing:", number + name);
        ASSERT_TRUE(t.wait_until([&](const screen_t &s) { return s[5] == want; }))
            << "expected [" << want << "]" << dump(t.screen());
        screen_t s = t.screen();
        expect_box(s, 0);
        EXPECT_EQ(s[1], value_row("   File:", shown_file)) << dump(s);
        const terminal_text &misc = text_with_line_breaks(), &author = text_with_wide_characters();
        EXPECT_EQ(s[2], value_row("   Misc:", field(misc.*c.form, 65))) << dump(s);
        EXPECT_EQ(s[3], value_row(" Author:", field(author.*c.form, 65))) << dump(s);
        EXPECT_EQ(status_at(s, 0), "playing") << dump(s);
        t.keys({"b"});
    }
    EXPECT_EQ(t.err(), "");
    // Neither the title nor anything else was set by the escape sequences.
    EXPECT_EQ(t.tmux({"display-message", "-p", "-t", "panel", "#{pane_title}"}).find("pwned"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(locales, panel_texts,
                         ::testing::Values(texts_case{"utf8", "C.UTF-8", &terminal_text::utf8},
                                           texts_case{"c", "C", &terminal_text::c}),
                         [](const auto &info) { return std::string(info.param.name); });

// Shrunk below 80x13 while playing, the panel gives way to a one-line notice
// (cut to the width) and the tune plays on; grown again, the panel is centred
// for the new size and drawn whole, with the time gone on.
TEST_F(panel_terminal, follows_the_terminal_through_a_resize) {
    const std::string notice = "Terminal too small: need 80 cols and 13 lines.";
    terminal t(80, 24, {tune_path}, dir);
    wait_for_status(t, 5, "playing");
    expect_box(t.screen(), 5);
    struct step {
        int cols, lines;
        std::string first_row;
    };
    const step shrunk[] = {{60, 10, notice}, {30, 20, notice.substr(0, 30)}, {79, 30, notice}, {100, 12, notice}};
    for (const step &st : shrunk) {
        SCOPED_TRACE(std::to_string(st.cols) + "x" + std::to_string(st.lines));
        t.resize(st.cols, st.lines);
        screen_t want(size_t(st.lines), blanks(st.cols));
        want[0] = st.first_row + blanks(st.cols - int(st.first_row.size()));
        EXPECT_TRUE(t.wait_until([&](const screen_t &s) { return s == want; })) << dump(t.screen());
    }
    // More than a second of sound while the terminal is too small: the frames
    // go on being written to the sound device.
    auto frames_written = [&] {
        size_t n = 0;
        for (const std::string &line : split_lines(t.dsp_calls())) n += line.rfind("write ", 0) == 0;
        return n;
    };
    size_t before = frames_written();
    EXPECT_TRUE(t.wait_until([&](const screen_t &) { return frames_written() > before + 55; }))
        << "the sound stopped while the terminal was too small";

    t.resize(100, 30);   // the panel's top row is now (30 - 13) / 2
    wait_for_status(t, 8, "playing");
    screen_t s = t.screen();
    expect_box(s, 8);
    // Below the box, the voices' rows and keys as the new size has room for
    // them: channel A's tone at period 0x100, 1773400 / 4096 = 432.96 Hz, is
    // A4 (440 Hz) less 28 cents; B and C at period 0 (sounding as 1, eight
    // octaves higher) are A12 less 28 cents.
    const std::string voices[5] = {
        "   A      [###############] 15   A4 -28   tone",
        "   B      [---------------]  0   A12 -28",
        "   C      [---------------]  0   A12 -28",
        "   beeper [---------------]  0   0 edges",
        "           [ 1 2 3 4 - mute or unmute A B C beeper | 0 - unmute all ]",
    };
    for (int row = 0; row < 30; row++) {
        if (row >= 8 && row <= 20) continue;
        const std::string want = row >= 21 && row <= 25 ? voices[row - 21] : "";
        EXPECT_EQ(s[size_t(row)], want + blanks(100 - int(want.size()))) << "row " << row << dump(s);
    }
    EXPECT_EQ(cell_span(s[9], 0, 30), " |    File: panel.ay" + blanks(10)) << dump(s);
    EXPECT_NE(cell_span(s[16], 12, 5), " 0:00") << "the time stood still" << dump(s);
    EXPECT_EQ(t.err(), "");
}

// Ctrl-L repaints the whole screen after something else wrote over it.
TEST_F(panel_terminal, ctrl_l_repaints_the_screen) {
    terminal t(80, 13, {tune_path}, dir);
    wait_for_status(t, 0, "playing");
    t.keys({"v"});
    wait_for_status(t, 0, "stopped");
    screen_t before = t.screen();
    std::string tty = t.tmux({"display-message", "-p", "-t", "panel", "#{pane_tty}"});
    {
        std::ofstream pane(tty.substr(0, tty.find('\n')));
        pane << "\x1b[H\x1b[2Jscribbled over";
    }
    ASSERT_TRUE(t.wait_until([&](const screen_t &s) { return contains(s, "scribbled over"); })) << dump(t.screen());
    t.keys({"C-l"});
    EXPECT_TRUE(t.wait_until([&](const screen_t &s) { return s == before; })) << dump(before) << dump(t.screen());
}

// Escape quits at once, not after curses' default wait of a second for the
// rest of a key sequence. The end is taken from the file the terminal's shell
// writes as soon as the program has ended, not from when the screen is next
// read, and the bound leaves room for a loaded machine.
TEST_F(panel_terminal, escape_quits_without_waiting_a_second) {
    terminal t(80, 13, {tune_path}, dir);
    wait_for_status(t, 0, "playing");
    timespec sent{};
    clock_gettime(CLOCK_REALTIME, &sent);
    t.keys({"Escape"});
    ASSERT_TRUE(t.wait_until([&](const screen_t &s) { return contains(s, "[exit 0, terminal sane]"); }, 5))
        << dump(t.screen());
    struct stat ended {};
    ASSERT_EQ(stat(t.stty_after_path.c_str(), &ended), 0);
    const long long took_ms = (ended.st_mtim.tv_sec - sent.tv_sec) * 1000LL + (ended.st_mtim.tv_nsec - sent.tv_nsec) / 1000000;
    EXPECT_LT(took_ms, 700);
}

// Hang-up, Ctrl-\, kill and Ctrl-C end the program with status 1 and the
// terminal as it was: the same settings (stty -a), the cursor shown, the
// normal screen back.
struct signal_case {
    const char *name;
    int signal;
};
void PrintTo(const signal_case &c, std::ostream *os) { *os << c.name; }

class panel_signal : public panel_terminal, public ::testing::WithParamInterface<signal_case> {};

TEST_P(panel_signal, ends_with_the_terminal_restored) {
    terminal t(80, 13, {tune_path}, dir);
    wait_for_status(t, 0, "playing");
    ASSERT_GT(t.pid(), 0);
    ASSERT_EQ(kill(t.pid(), GetParam().signal), 0);
    expect_exit(t, 1);
    EXPECT_NE(t.stty_before(), "");
    EXPECT_EQ(t.stty_after(), t.stty_before());
    EXPECT_EQ(t.err(), "");
}

INSTANTIATE_TEST_SUITE_P(signals, panel_signal,
                         ::testing::Values(signal_case{"hangup", SIGHUP}, signal_case{"quit", SIGQUIT},
                                           signal_case{"terminate", SIGTERM}, signal_case{"interrupt", SIGINT}),
                         [](const auto &info) { return std::string(info.param.name); });

// A hang-up that the program was started ignoring (as nohup starts it) stays
// ignored: the panel plays on, takes its keys and ends as the user asks.
TEST_F(panel_terminal, an_ignored_hangup_stays_ignored) {
    terminal t(80, 13, {tune_path}, dir, {"--ignore-signal=HUP"});
    wait_for_status(t, 0, "playing");
    ASSERT_GT(t.pid(), 0);
    ASSERT_EQ(kill(t.pid(), SIGHUP), 0);
    t.keys({"v"});
    wait_for_status(t, 0, "stopped");
    t.keys({"q"});
    expect_exit(t, 0);
    EXPECT_EQ(t.err(), "");
}

// Ctrl-Z in a shell with job control gives the terminal back to the shell;
// fg brings the panel back whole, playing on.
TEST_F(panel_terminal, ctrl_z_and_fg_suspend_and_resume) {
    // The interactive shell writes its prompt and job messages to the terminal.
    terminal t(80, 24, {"-c", "exec bash --norc --noprofile -i 2>/dev/tty"}, dir, {"PS1=$ ", "HISTFILE=/dev/null"},
               "/bin/sh");
    ASSERT_TRUE(t.wait_until([&](const screen_t &s) { return s[0].rfind("$ ", 0) == 0; })) << dump(t.screen());
    t.keys({shell_word(ZIRPA_BIN) + " " + shell_word(tune_path), "Enter"});
    wait_for_status(t, 5, "playing");
    t.keys({"C-z"});
    EXPECT_TRUE(t.wait_until([&](const screen_t &s) { return contains(s, "Stopped"); })) << dump(t.screen());
    // The cursor and screen modes may follow the text by a moment.
    t.wait_until([&](const screen_t &) { return t.cursor_and_screen() == "1 0"; }, 5);
    EXPECT_EQ(t.cursor_and_screen(), "1 0");
    t.keys({"fg", "Enter"});
    wait_for_status(t, 5, "playing");
    expect_box(t.screen(), 5);
    // The cursor and screen modes may follow the text by a moment.
    t.wait_until([&](const screen_t &) { return t.cursor_and_screen() == "0 1"; }, 5);
    EXPECT_EQ(t.cursor_and_screen(), "0 1");
    t.keys({"q"});
    EXPECT_TRUE(t.wait_until([&](const screen_t &s) { return contains(s, "$ "); })) << dump(t.screen());
}

// No terminal that curses knows, or one that cannot place the cursor: one line
// naming TERM, status 1, and nothing started.
TEST_F(panel_terminal, refuses_a_terminal_it_cannot_use) {
    struct term_case {
        std::vector<std::string> env;
        const char *shown;
    };
    const term_case cases[] = {{{"-u", "TERM"}, ""}, {{"TERM=no-such-terminal"}, "no-such-terminal"}, {{"TERM=dumb"}, "dumb"}};
    for (const term_case &c : cases) {
        SCOPED_TRACE(c.shown);
        terminal t(80, 24, {tune_path}, dir, c.env);
        expect_exit(t, 1);
        EXPECT_EQ(t.err(), std::string("zirpa: can't use this terminal (TERM=") + c.shown +
                               "); use -n for the batch mode.\n");
        EXPECT_EQ(t.dsp_calls(), "") << "the sound device was opened";
        EXPECT_EQ(t.stty_after(), t.stty_before());
    }
}

} // namespace

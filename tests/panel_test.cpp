// The full-screen panel in a real terminal: the real zirpa runs in a tmux
// session of a fixed size (terminal.h), the screen is read back and compared
// cell for cell with the panel's layout, and keys are typed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "aybuild.h"
#include "run.h"
#include "terminal.h"
#include "tunes.h"

namespace {

// A track that never falls silent: the start routine turns on channel A's tone
// at full volume and returns; the interrupt routine is that routine's final RET.
ay_track tone_track(const std::string &name) {
    static const std::vector<uint8_t> code = assemble_z80(R"(
        org 0x8000
        ld bc,0xfffd
        ld a,7          ; mixer: tone A only
        out (c),a
        ld b,0xbf
        ld a,0x3e
        out (c),a
        ld b,0xff
        ld a,8          ; channel A volume 15
        out (c),a
        ld b,0xbf
        ld a,15
        out (c),a
        ld b,0xff
        xor a           ; tone period 0x040
        out (c),a
        ld b,0xbf
        ld a,0x40
        out (c),a
        ret
    )");
    ay_track t;
    t.name = name;
    t.init = 0x8000;
    t.interrupt = uint16_t(0x8000 + code.size() - 1);
    t.blocks = {{0x8000, code}};
    return t;
}

// A track that falls silent: its start and interrupt routines are one RET and
// never touch the chip, so after 200 silent frames (4 s) it ends.
ay_track silent_track(const std::string &name) {
    ay_track t;
    t.name = name;
    t.init = 0x8000;
    t.interrupt = 0x8000;
    t.blocks = {{0x8000, {0xC9}}};
    return t;
}

// Reads `len` cells of a panel row (relative to the panel's top) from column col.
std::string cells(const screen_t &s, int top, int row, int col, int len) {
    return s[top + row].substr(col, len);
}

// Cell positions of the values that the tests watch (row, column, width).
struct field {
    int row, col, len;
};
constexpr field file_field{1, 12, 65}, misc_field{2, 12, 65}, author_field{3, 12, 65};
constexpr field track_field{5, 12, 65}, status_field{7, 12, 7}, speed_field{7, 45, 3};
constexpr field stop_field{7, 70, 5}, fade_field{8, 69, 6}, time_field{8, 12, 10};

std::string at(const screen_t &s, int top, field f) { return cells(s, top, f.row, f.col, f.len); }

// The seconds the time field shows (" m:ss" and blanks), or -1 for anything else.
int seconds_shown(const screen_t &s) {
    const std::string f = at(s, 0, time_field);
    int minutes = 0, seconds = 0, used = 0;
    if (std::sscanf(f.c_str(), "%d:%2d%n", &minutes, &seconds, &used) != 2 || f.find_first_not_of(' ', used) != std::string::npos)
        return -1;
    return minutes * 60 + seconds;
}

// Pads a text with blanks to a width.
std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

class panel : public ::testing::Test {
protected:
    std::string dir = test_temp_dir();
    std::string tune_path = dir + "/panel.ay";
    std::string other_path = dir + "/other.ay";

    void SetUp() override {
        write_tone_file(tune_path, "Nobody", "A test of the panel", {tone_track("tone"), tone_track("second")});
        write_tone_file(other_path, "Somebody", "Another file", {tone_track("third")});
    }

    // Waits until the time field shows `seconds` or more: a field that moves
    // on each second may be read too late for any one value.
    static void expect_time_from(const terminal &t, int seconds, const char *after) {
        EXPECT_TRUE(t.wait_until([&](const screen_t &s) { return seconds_shown(s) >= seconds; }))
            << "after " << after << " expected the time at " << seconds << " s or later" << dump(t.screen());
    }

    // Waits until a field of a panel at top_row 0 shows a text.
    static void expect_field(const terminal &t, field f, const std::string &text, const char *after) {
        EXPECT_TRUE(t.wait_until([&](const screen_t &s) { return at(s, 0, f) == text; }))
            << "after " << after << " expected [" << text << "] at row +" << f.row << " column " << f.col
            << dump(t.screen());
    }
};

// The whole panel, derived cell by cell from its layout: the box on columns 1
// to 78 whatever the width, captions, and the values of a stopped player.
const char *const stopped_panel[13] = {
    " ,----------------------------------------------------------------------------.",
    " |    File: panel.ay                                                          |",
    " |    Misc: A test of the panel                                               |",
    " |  Author: Nobody                                                            |",
    " |  Tracks:   2                                                               |",
    " | Playing:   1 - tone                                                        |",
    " |----------------------------------------------------------------------------|",
    " |  Status: stopped      |     [H]igh-speed: off     |  [S]top after:  3:00   |",
    " |    Time:  0:00        |                           |  [F]ade time: 10 sec   |",
    " |----------------------------------------------------------------------------|",
    " |   [ z - prev | x - play | c - pause | v - stop | b - next | r - restart ]  |",
    " |           [ space - next file | del - previous file | q - quit ]           |",
    " `----------------------------------------------------------------------------'",
};

// A voice's row below the box, laid out by hand from its columns: the name
// from column 3 (six cells), the level's bar of 15 cells between brackets at
// columns 10 and 26, the level at 28 and 29, the note from 33, "tone" at 42,
// "noise" at 48, "env" at 54 and "muted" at 59; the beeper's edges where the
// note goes.
std::string voice_row(const std::string &name, int level, const std::string &note, bool tone, bool muted) {
    std::string row(80, ' ');
    auto place = [&row](int col, const std::string &text) { row.replace(size_t(col), text.size(), text); };
    place(3, name);
    place(10, "[" + std::string(size_t(level), '#') + std::string(size_t(15 - level), '-') + "]");
    place(28, (level < 10 ? " " : "") + std::to_string(level));
    place(33, note);
    if (tone) place(42, "tone");
    if (muted) place(59, "muted");
    return row;
}

// The voices' keys under the rows, from column 11.
const std::string voice_keys = padded("           [ 1 2 3 4 - mute or unmute A B C beeper | 0 - unmute all ]", 80);

// The rows of a stopped player: every voice at rest, without a note.
const std::string stopped_voices[5] = {voice_row("A", 0, "", false, false), voice_row("B", 0, "", false, false),
                                       voice_row("C", 0, "", false, false),
                                       voice_row("beeper", 0, "0 edges", false, false), voice_keys};

struct size_case {
    const char *name;
    int cols, lines, top_row;
};
void PrintTo(const size_case &c, std::ostream *os) { *os << c.cols << "x" << c.lines; }

class panel_size : public panel, public ::testing::WithParamInterface<size_case> {};

TEST_P(panel_size, draws_the_whole_panel_at_its_rows) {
    const size_case &c = GetParam();
    terminal t(c.cols, c.lines, {tune_path, other_path}, dir);
    ASSERT_TRUE(t.wait_until([&](const screen_t &s) { return cells(s, c.top_row, 7, 12, 7) == "playing"; }))
        << dump(t.screen());
    t.keys({"v"});
    ASSERT_TRUE(t.wait_until([&](const screen_t &s) { return cells(s, c.top_row, 7, 12, 7) == "stopped"; }))
        << dump(t.screen());
    screen_t s = t.screen();
    for (int row = 0; row < c.lines; row++) {
        int panel_row = row - c.top_row;
        // Below the box, with room for them and a free last line, the voices'
        // rows and their keys (80x24 has six rows below the box, 120x30 nine).
        std::string want = panel_row >= 0 && panel_row < 13                     ? stopped_panel[panel_row]
                           : panel_row >= 13 && panel_row < 18 && c.lines >= 24 ? stopped_voices[panel_row - 13]
                                                                                : "";
        EXPECT_EQ(s[row], padded(want, c.cols)) << "screen row " << row << dump(s);
    }
    EXPECT_EQ(t.err(), "");
}

INSTANTIATE_TEST_SUITE_P(sizes, panel_size,
                         ::testing::Values(size_case{"exactly_80x13", 80, 13, 0},
                                           size_case{"lines_24", 80, 24, 5},
                                           size_case{"wide_and_odd_30_lines", 120, 30, 8}),
                         [](const auto &info) { return std::string(info.param.name); });

// The voices' rows while the tone track plays: channel A at full volume with
// its tone on at period 0x40, 1773400 / (16 x 64) = 1731.84 Hz, two octaves
// above 432.96 Hz (period 0x100), which is A4 (440 Hz) less 28 cents, so A6
// -28; B and C silent at period 0, which sounds as 1, eight octaves above
// period 0x100: A12 -28; the beeper never moves. 2 mutes B, 1 mutes A, 0
// brings both back; the box and everything in it stay as they are. At 80x13
// there is no room below the box: the rows are left out, and the keys work.
TEST_F(panel, shows_each_voice_below_the_box_and_mutes_by_number) {
    auto rows = [](bool a_muted, bool b_muted) {
        return std::vector<std::string>{voice_row("A", 15, "A6 -28", true, a_muted),
                                        voice_row("B", 0, "A12 -28", false, b_muted),
                                        voice_row("C", 0, "A12 -28", false, false),
                                        voice_row("beeper", 0, "0 edges", false, false), voice_keys};
    };
    terminal t(80, 24, {tune_path}, dir);
    auto shows = [&](const std::vector<std::string> &want, const char *after) {
        EXPECT_TRUE(t.wait_until([&](const screen_t &s) {
            return std::equal(want.begin(), want.end(), s.begin() + 18) && s[23] == std::string(80, ' ');
        })) << "after " << after << dump(t.screen());
    };
    shows(rows(false, false), "start");
    t.keys({"2"});
    shows(rows(false, true), "2");
    t.keys({"1"});
    shows(rows(true, true), "1");
    screen_t s = t.screen();
    EXPECT_EQ(at(s, 5, status_field), "playing");
    t.keys({"0"});
    shows(rows(false, false), "0");
    t.keys({"4", "v"});
    auto stopped = std::vector<std::string>(stopped_voices, stopped_voices + 5);
    stopped[3] = voice_row("beeper", 0, "0 edges", false, true);
    shows(stopped, "4 v");
    s = t.screen();
    for (int row = 0; row < 13; row++) EXPECT_EQ(s[size_t(5 + row)], padded(stopped_panel[row], 80)) << row;
    t.keys({"q"});
    expect_exit(t, 0);
}

TEST_F(panel, leaves_the_voices_out_where_there_is_no_room) {
    terminal t(80, 13, {tune_path}, dir);
    expect_field(t, status_field, "playing", "start");
    t.keys({"2", "4", "v"});
    expect_field(t, status_field, "stopped", "2 4 v");
    const screen_t s = t.screen();
    for (int row = 0; row < 13; row++) EXPECT_EQ(s[size_t(row)], padded(stopped_panel[row], 80)) << row;
    t.keys({"q"});
    expect_exit(t, 0);
}

// Too small a terminal: the fixed message (naming "zirpa" whatever the
// program's own name), status 1, and the terminal as it was.
class panel_too_small : public panel, public ::testing::WithParamInterface<size_case> {};

TEST_P(panel_too_small, refuses_and_restores_the_terminal) {
    const size_case &c = GetParam();
    std::string renamed = dir + "/player";
    ASSERT_EQ(symlink(ZIRPA_BIN, renamed.c_str()), 0);
    terminal t(c.cols, c.lines, {tune_path}, dir, {}, renamed);
    expect_exit(t, 1);
    EXPECT_EQ(t.err(), "zirpa: sorry, need a terminal with at least 80 cols and 13 lines.\n");
    EXPECT_EQ(t.dsp_calls(), "") << "the sound device was opened";
}

INSTANTIATE_TEST_SUITE_P(sizes, panel_too_small,
                         ::testing::Values(size_case{"cols_79", 79, 13, 0}, size_case{"lines_12", 80, 12, 0},
                                           size_case{"both_short", 40, 8, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Texts longer than their fields are cut at 65 (file, misc, author) and 59
// (track name) bytes; a shorter text drawn later leaves nothing of them.
TEST_F(panel, cuts_long_texts_and_erases_their_remains) {
    std::string long_text;
    for (int i = 0; i < 7; i++) long_text += "abcdefghij";   // 70 bytes
    std::string long_path = dir + "/" + long_text + ".ay";
    write_tone_file(long_path, "A" + long_text, "M" + long_text, {tone_track("T" + long_text), tone_track("short")});
    terminal t(80, 13, {long_path, tune_path}, dir);
    expect_field(t, file_field, long_text.substr(0, 65), "start");
    expect_field(t, misc_field, ("M" + long_text).substr(0, 65), "start");
    expect_field(t, author_field, ("A" + long_text).substr(0, 65), "start");
    expect_field(t, track_field, "  1 - " + ("T" + long_text).substr(0, 59), "start");
    screen_t s = t.screen();
    for (int row = 1; row <= 5; row++) EXPECT_EQ(cells(s, 0, row, 77, 2), " |") << "row " << row << dump(s);

    t.keys({"b"});
    expect_field(t, track_field, padded("  2 - short", 65), "b");
    t.keys({"Space"});
    expect_field(t, file_field, padded("panel.ay", 65), "space");
    expect_field(t, misc_field, padded("A test of the panel", 65), "space");
    expect_field(t, author_field, padded("Nobody", 65), "space");
    expect_field(t, track_field, padded("  1 - tone", 65), "space");
}

// Moves between tracks and files, with every key that means "previous file",
// and with the arrow keys: Left and Right for tracks, Up and Down for files.
TEST_F(panel, moves_between_tracks_and_files) {
    struct step {
        const char *key, *file, *track;
    };
    const step steps[] = {
        {"b", "panel.ay", "  2 - second"},   {"b", "other.ay", "  1 - third"},
        {"z", "panel.ay", "  2 - second"},   {"z", "panel.ay", "  1 - tone"},
        {"Space", "other.ay", "  1 - third"}, {"BSpace", "panel.ay", "  1 - tone"},
        {"Space", "other.ay", "  1 - third"}, {"C-h", "panel.ay", "  1 - tone"},
        {"Space", "other.ay", "  1 - third"}, {"DC", "panel.ay", "  1 - tone"},
        {"Right", "panel.ay", "  2 - second"}, {"Right", "other.ay", "  1 - third"},
        {"Left", "panel.ay", "  2 - second"}, {"Left", "panel.ay", "  1 - tone"},
        {"Down", "other.ay", "  1 - third"}, {"Up", "panel.ay", "  1 - tone"},
    };
    terminal t(80, 13, {tune_path, other_path}, dir);
    expect_field(t, track_field, padded("  1 - tone", 65), "start");
    for (const step &st : steps) {
        t.keys({st.key});
        expect_field(t, track_field, padded(st.track, 65), st.key);
        expect_field(t, file_field, padded(st.file, 65), st.key);
        expect_field(t, status_field, "playing", st.key);
    }
}

// High speed and the two times, with their wrap-arounds; -A 65 and -F 5 show
// the leading blanks of the formats.
TEST_F(panel, changes_high_speed_and_the_times) {
    struct step {
        const char *key;
        field f;
        const char *shown;
    };
    const step steps[] = {
        {"h", speed_field, "on "},    {"h", speed_field, "off"},
        {"S", stop_field, " 1:00"},   {"s", stop_field, " 1:30"},  {"S", stop_field, " 1:00"},
        {"S", stop_field, " 0:30"},   {"S", stop_field, "--:--"},  {"S", stop_field, "10:00"},
        {"s", stop_field, "--:--"},   {"s", stop_field, " 0:30"},
        {"f", fade_field, " 6 sec"},  {"F", fade_field, " 5 sec"},
    };
    terminal t(80, 13, {"-A", "65", "-F", "5", tune_path}, dir);
    expect_field(t, stop_field, " 1:05", "start");
    expect_field(t, fade_field, " 5 sec", "start");
    t.keys({"v"});
    expect_field(t, status_field, "stopped", "v");
    for (const step &st : steps) {
        t.keys({st.key});
        expect_field(t, st.f, st.shown, st.key);
    }
    // 5 down to 1, then round to 20 and back up to 1.
    t.keys({"F", "F", "F", "F"});
    expect_field(t, fade_field, " 1 sec", "F F F F");
    t.keys({"F"});
    expect_field(t, fade_field, "20 sec", "F at 1");
    t.keys({"f"});
    expect_field(t, fade_field, " 1 sec", "f at 20");
}

// Pause holds the time, play after a stop and restart start again at 0:00.
// Each start is checked held: a pause typed with the key finds the time at
// 0:00, however slowly a loaded machine lets the screen be read.
TEST_F(panel, pauses_stops_plays_and_restarts) {
    terminal t(80, 13, {tune_path}, dir);
    expect_time_from(t, 1, "start");
    t.keys({"c"});
    expect_field(t, status_field, "paused ", "c");
    std::string held = at(t.screen(), 0, time_field);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(at(t.screen(), 0, time_field), held) << "the time ran on while paused";
    t.keys({"c"});
    expect_field(t, status_field, "playing", "c again");
    EXPECT_TRUE(t.wait_until([&](const screen_t &s) { return at(s, 0, time_field) != held; }))
        << "the time stands still after the pause" << dump(t.screen());

    t.keys({"v"});
    expect_field(t, status_field, "stopped", "v");
    expect_field(t, time_field, " 0:00     ", "v");
    t.keys({"x", "c"});
    expect_field(t, status_field, "paused ", "x c");
    expect_field(t, time_field, " 0:00     ", "x c");
    t.keys({"c"});
    expect_time_from(t, 2, "x c c");
    t.keys({"r", "c"});
    expect_field(t, status_field, "paused ", "r c");
    expect_field(t, time_field, " 0:00     ", "r c");
    EXPECT_EQ(t.err(), "");
}

// Only the lower-case letters are commands (S and F aside): capitals of the
// others, and keys without a meaning, change nothing. The player is paused on
// the first track of the first file after a second of play, where each of
// the lower-case commands would show (c plays, v and z stop, x plays, r resets
// the time, b moves, h switches, q quits).
TEST_F(panel, ignores_capitals_and_other_keys) {
    terminal t(80, 13, {tune_path, other_path}, dir);
    expect_time_from(t, 1, "start");
    t.keys({"c"});
    expect_field(t, status_field, "paused ", "c");
    screen_t before = t.screen();
    t.keys({"H", "Z", "X", "C", "V", "B", "R", "Q", "a", "1", "Enter", "Tab", "s"});
    expect_field(t, stop_field, " 3:30", "the capitals, then s");
    screen_t after = t.screen();
    after[7].replace(70, 5, " 3:00");
    EXPECT_EQ(after, before) << dump(before) << dump(after);
}

// q and Escape quit with status 0, the terminal as it was before.
class panel_quit_key : public panel, public ::testing::WithParamInterface<const char *> {};

TEST_P(panel_quit_key, quits_and_restores_the_terminal) {
    terminal t(80, 13, {tune_path}, dir);
    expect_field(t, status_field, "playing", "start");
    t.keys({GetParam()});
    expect_exit(t, 0);
    EXPECT_EQ(t.err(), "");
}

INSTANTIATE_TEST_SUITE_P(keys, panel_quit_key, ::testing::Values("q", "Escape"));

// Ctrl-C in the panel (cbreak mode, so it is SIGINT) ends the program through
// curses' own clean-up: the terminal is restored and the status is 1.
TEST_F(panel, interrupt_key_restores_the_terminal) {
    terminal t(80, 13, {tune_path}, dir);
    expect_field(t, status_field, "playing", "start");
    t.keys({"C-c"});
    expect_exit(t, 1);
    EXPECT_EQ(t.err(), "");
}

// The core's fatal messages come after the terminal has been restored.
TEST_F(panel, fatal_errors_restore_the_terminal_first) {
    std::string broken = dir + "/broken.ay";
    {
        std::ofstream f(broken);
        f << "not a tune at all";
    }
    terminal t(80, 13, {tune_path, broken}, dir);
    expect_field(t, status_field, "playing", "start");
    t.keys({"Space"});
    expect_exit(t, 1);
    EXPECT_EQ(t.err(), "zirpa: reading `" + broken + "' failed.\n");

    terminal few(80, 13, {"-t", "3", tune_path}, dir);
    expect_exit(few, 1);
    EXPECT_EQ(few.err(), "zirpa: `" + tune_path + "' has only 2 tracks.\n");

    // No /dev/dsp and no ALSA device either.
    terminal mute(80, 13, {tune_path}, dir, {"FAKEDSP_ABSENT=1", "ALSA_CONFIG_PATH=/dev/null"});
    expect_exit(mute, 1);
    EXPECT_EQ(mute.err(), "zirpa: couldn't open sound device.\n");

    // The device goes away after 20000 bytes, in the sixth frame of 3528.
    terminal gone(80, 13, {tune_path}, dir, {"FAKEDSP_FAIL_AFTER=20000"});
    expect_exit(gone, 1);
    EXPECT_EQ(gone.err(), "zirpa: couldn't write sound data.\n");
}

// After the last track of the last file the panel shows the first track of the
// first file, stopped, and waits for keys.
TEST_F(panel, stops_at_the_first_track_after_the_last) {
    std::string first = write_tone_file(dir + "/first.ay", "a", "m", {silent_track("one"), silent_track("two")});
    std::string last = write_tone_file(dir + "/last.ay", "a", "m", {silent_track("three")});
    terminal t(80, 13, {first, last}, dir);
    expect_field(t, track_field, padded("  1 - three", 65), "two tracks' silence");
    ASSERT_TRUE(t.wait_until([&](const screen_t &s) { return at(s, 0, status_field) == "stopped"; }, 20))
        << dump(t.screen());
    screen_t s = t.screen();
    EXPECT_EQ(at(s, 0, file_field), padded("first.ay", 65)) << dump(s);
    EXPECT_EQ(at(s, 0, track_field), padded("  1 - one", 65)) << dump(s);
    EXPECT_EQ(at(s, 0, time_field), " 0:00     ") << dump(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(contains(t.screen(), "[exit")) << "the program ended instead of waiting";
    t.keys({"x"});
    expect_field(t, status_field, "playing", "x");
}

} // namespace

namespace {

// A file of two never-ending tracks for --lengths: the first stores a song
// and a fade length (in frames), the second stores none.
std::string stored_lengths_file(const std::string &path, const std::string &first_name, int song, int fade,
                                const std::string &second_name) {
    ay_track first = tone_track(first_name);
    first.song_length = uint16_t(song);
    first.fade_length = uint16_t(fade);
    return write_tone_file(path, "Nobody", "Lengths", {first, tone_track(second_name)});
}

// With --lengths the time field shows the track's whole length after the
// elapsed time, "m:ss / m:ss", in the 13 cells from column 12 up to the bar at
// column 25, and every other cell of the row stays where it was. The first
// track stores 60 s of song and a fade of 250 frames (5 s): 1:05 in all; the
// second stores nothing and shows the time alone, the rest of the field blank.
// A change of the fade time before the fade sets the fade's length (9 s after
// F); a change of the stop-after time puts the track back on the plain rules,
// and its length is no longer known; stopped, the panel shows the stored length.
TEST_F(panel, lengths_show_beside_the_elapsed_time) {
    std::string path = stored_lengths_file(dir + "/lengths.ay", "stored", 3000, 250, "none");
    terminal t(80, 13, {"--lengths", path}, dir);
    // Row +8 up to the fade time's value, with the elapsed time as it is and the
    // given 8 cells after it.
    auto time_row_is = [](const screen_t &s, const std::string &after) {
        const std::string elapsed = s[8].substr(12, 5);
        const bool counted = elapsed.size() == 5 && elapsed.compare(0, 2, " 0") == 0 && elapsed[2] == ':';
        const std::string want = " |    Time: " + elapsed + after + std::string(stopped_panel[8]).substr(25, 69 - 25);
        return counted && s[8].substr(0, 69) == want;
    };
    const struct {
        const char *key, *after;
    } steps[] = {
        {nullptr, " / 1:05 "}, {"b", "        "}, {"z", " / 1:05 "}, {"F", " / 1:09 "},
        {"s", "        "},     {"v", " / 1:05 "},
    };
    for (const auto &st : steps) {
        if (st.key) t.keys({st.key});
        EXPECT_TRUE(t.wait_until([&](const screen_t &s) { return time_row_is(s, st.after); }))
            << "after " << (st.key ? st.key : "start") << " expected [" << st.after << "]" << dump(t.screen());
    }
    expect_field(t, status_field, "stopped", "v");
    EXPECT_EQ(t.err(), "");
}

// A track that stores 2 s of song and a fade of 1 s ends with its fade, and the
// next track follows at once; after a change of the stop-after time it plays
// on (with its fade begun before the key, it would end 4 s after the fade).
TEST_F(panel, a_stored_length_ends_the_track_unless_the_user_changes_stop_after) {
    std::string path = stored_lengths_file(dir + "/short.ay", "short", 100, 50, "next");
    {
        terminal t(80, 13, {"--lengths", path}, dir);
        expect_field(t, track_field, padded("  2 - next", 65), "the stored length");
        EXPECT_TRUE(t.wait_until([&](const screen_t &s) {
            return seconds_shown(s) >= 1 && at(s, 0, track_field) == padded("  2 - next", 65);
        })) << dump(t.screen());
    }
    // The key goes in once the panel reads keys: typed before, while the
    // terminal is being set up, it may be dropped with what is pending.
    terminal t(80, 13, {"--lengths", path}, dir);
    expect_field(t, status_field, "playing", "start");
    t.keys({"s"});
    EXPECT_TRUE(t.wait_until([&](const screen_t &s) {
        return seconds_shown(s) >= 5 && at(s, 0, track_field) == padded("  1 - short", 65);
    })) << dump(t.screen());
}

} // namespace

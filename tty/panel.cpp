// The full-screen panel: a fixed box of 13 lines by 78 columns on stdscr,
// centred vertically, showing the current file, track, status and settings, and
// single-key commands read without waiting. The static part (frame, captions,
// values) is drawn only after an invalidation; the elapsed time on every poll.
// Values are written over their old text: fixed-width fields erase what a
// longer earlier text left behind, so the screen is cleared only when the
// terminal changes its size or the user asks for a repaint (Ctrl-L). Texts are
// fitted in screen cells, so a wide character or a stray control byte in a tune
// never moves the box. The signals that end a program set a flag that the next
// poll turns into a clean exit, with the terminal restored. The line of a file
// skipped with --keep-going shows on the screen's last line and waits for the
// error stream until the screen is taken down. When the tune comes from
// standard input ("-"), the keys are read from the terminal itself, /dev/tty.
#include "tty.h"

#include <curses.h>
#include <term.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "frontend.h"
#include "lengths.h"
#include "options.h"
#include "player.h"
#include "psg.h"
#include "text.h"
#include "tune.h"
#include "voices.h"

namespace {

constexpr int panel_lines = 13;
constexpr int min_cols = 80;
constexpr int text_width = 65;   // file, misc and author fields, in screen cells
constexpr int name_width = 59;   // track name after "%3d - "
// How long curses waits after an Escape for the rest of a key's sequence: a
// terminal sends a sequence in one piece, and a lone Escape should quit at once.
constexpr int escape_wait_ms = 25;
constexpr int ctrl_l = 12;
const char too_small_notice[] = "Terminal too small: need 80 cols and 13 lines.";

bool curses_active = false;
int top_row = 0;
bool too_small = false;   // the terminal shrank below the panel while playing
// Room for the zero-width characters (combining accents) a field may hold.
wchar_t field_text[2 * text_width + 1];
volatile sig_atomic_t ending_signal = 0;
// The lines of skipped files, in their order, for the error stream once the
// screen is taken down; the last one is shown at the foot of the screen.
std::vector<std::string> reported_lines;

void ending_signal_handler(int signal) { ending_signal = signal; }

// Moves to a panel row (relative to top_row) and an absolute column; a failed
// move means the text there is skipped.
bool at(int row, int col) { return wmove(stdscr, top_row + row, col) != ERR; }

void put(int row, int col, const char *text) {
    if (at(row, col)) waddnstr(stdscr, text, -1);
}

void bar(int row, int col) {
    if (at(row, col)) waddch(stdscr, '|');
}

// Writes text at the cursor into a field of width screen cells: cut when
// longer, followed by blanks to the field's end when shorter.
void draw_padded(const char *text, int width) {
    text_fit_cells(text, field_text, sizeof field_text / sizeof field_text[0], width);
    waddnwstr(stdscr, field_text, -1);
}

void put_padded(int row, int col, const char *text, int width) {
    if (at(row, col)) draw_padded(text, width);
}

const char *text_of(const uint8_t *text) { return reinterpret_cast<const char *>(text); }

void home_and_refresh() {
    wmove(stdscr, 0, 0);
    wrefresh(stdscr);
}

// A horizontal line of 76 hyphens between its two end characters, if any.
void rule(int row, int col, const char *left, const char *right) {
    static const char hyphens[] = "----------------------------------------------------------------------------";
    static_assert(sizeof hyphens == 76 + 1);
    if (!at(row, col)) return;
    waddnstr(stdscr, left, -1);
    waddnstr(stdscr, hyphens, -1);
    waddnstr(stdscr, right, -1);
}

// The frame's captions at their rows and columns: the tune's texts above the
// first rule, the player's state between the rules, the keys below them.
struct caption {
    int row, col;
    const char *text;
};
constexpr caption captions[] = {
    {1, 3, "   File:"},
    {2, 3, "   Misc:"},
    {3, 3, " Author:"},
    {4, 3, " Tracks:"},
    {5, 3, "Playing:"},
    {7, 3, " Status:"},
    {8, 3, "   Time:"},
    {7, 31, "[H]igh-speed:"},
    {7, 56, "[S]top after:"},
    {8, 56, "[F]ade time:"},
    {10, 5, "[ z - prev | x - play | c - pause | v - stop | b - next | r - restart ]"},
    {11, 13, "[ space - next file | del - previous file | q - quit ]"},
};

void draw_frame() {
    rule(0, 1, ",", ".");
    rule(12, 1, "`", "'");
    rule(6, 2, "", "");
    rule(9, 2, "", "");
    for (int row = 1; row <= 11; row++) {
        bar(row, 1);
        bar(row, 78);
    }
    for (int row : {7, 8}) {
        bar(row, 25);
        bar(row, 53);
    }
    for (const caption &c : captions) put(c.row, c.col, c.text);
}

void draw_values() {
    put_padded(1, 12, current_file_name(), text_width);
    put_padded(2, 12, text_of(tune.misc), text_width);
    put_padded(3, 12, text_of(tune.author), text_width);
    if (at(4, 12)) printw("%3d", tune.track_count);
    if (at(5, 12)) {
        printw("%3d - ", track_index + 1);
        draw_padded(text_of(tune.tracks[track_index].name), name_width);
    }
    put(7, 12, paused ? "paused " : playing ? "playing" : "stopped");
    put(7, 45, high_speed ? "on " : "off");
    if (stop_after == 0) put(7, 70, "--:--");
    else if (at(7, 70)) printw("%2d:%02d", stop_after / 60, stop_after % 60);
    if (at(8, 69)) printw("%2d sec", fade_time);
}

// The last skipped file's line on the screen's last line, from column 1 and
// short of the last column: below the box, or over its bottom rule on a
// terminal of exactly 13 lines.
void draw_report() {
    if (reported_lines.empty() || !at(LINES - 1 - top_row, 1)) return;
    std::string line = reported_lines.back();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const int width = COLS - 2;
    std::vector<wchar_t> cells(2 * size_t(width) + 1);
    text_fit_cells(line.c_str(), cells.data(), cells.size(), width);
    waddnwstr(stdscr, cells.data(), -1);
}

// The elapsed time; with --lengths followed by the track's length, the whole
// field up to the bar at column 25 written, so a shorter text leaves nothing of
// a longer one behind.
void draw_time() {
    if (!play_lengths) {
        printw("%2d:%02d  ", static_cast<int>(tune_time.minutes), static_cast<int>(tune_time.seconds));
        return;
    }
    char text[32];
    length_time_text(text, sizeof text, int(tune_time.minutes), int(tune_time.seconds), player_track_length());
    printw("%-13s", text);
}

// Below the box, where the terminal has the room: a row for each voice from
// the box's next row on, and under them the voices' keys. Each row: the
// voice's name, its level as a bar of 15 cells and a number, then for a
// channel the note of its tone period, "tone", "noise" and "env" for what is
// on, for the beeper its edges in the last frame; "muted" at the end. The
// screen's last line stays free for the line of a skipped file.
constexpr int meter_row = panel_lines;
constexpr int meter_col = 3;
constexpr char voice_keys_line[] = "[ 1 2 3 4 - mute or unmute A B C beeper | 0 - unmute all ]";
constexpr int voice_keys_col = 11;

int rows_below_box() { return LINES - top_row - panel_lines; }

void draw_meters() {
    if (rows_below_box() < voice_count + 1) return;
    voice_meter meters[voice_count];
    voices_read(meters);
    for (int v = 0; v < voice_count; v++) {
        const voice_meter &m = meters[v];
        char level_bar[16];
        for (int i = 0; i < 15; i++) level_bar[i] = i < m.level ? '#' : '-';
        level_bar[15] = '\0';
        char what[48], row[128];
        if (v < 3) {
            char note[16] = "";
            if (m.period) voices_note_name(voices_note_of(psg_clock_hz, m.period), note, sizeof note);
            std::snprintf(what, sizeof what, "%-8s %-5s %-5s %-4s", note, m.tone_on ? "tone" : "", m.noise_on ? "noise" : "",
                          m.envelope_on ? "env" : "");
        } else {
            std::snprintf(what, sizeof what, "%d edge%s", m.edges, m.edges == 1 ? "" : "s");
        }
        std::snprintf(row, sizeof row, "%-6s [%s] %2d   %-25s %-5s", voice_names[v], level_bar, m.level, what,
                      m.muted ? "muted" : "");
        put(meter_row + v, meter_col, row);
    }
    if (rows_below_box() >= voice_count + 2) put(meter_row + voice_count, voice_keys_col, voice_keys_line);
}

// wgetch's value to an action code; 0 for every other key and for ERR.
unsigned key_action(int key) {
    switch (key) {
    case 'q': case 27: return ACTION_QUIT;
    case 'h': return ACTION_HIGH_SPEED;
    case 8: case 127: case KEY_BACKSPACE: case KEY_DC: case KEY_UP: return ACTION_PREV_FILE;
    case ' ': case KEY_DOWN: return ACTION_NEXT_FILE;
    case 'z': case KEY_LEFT: return ACTION_PREV_TRACK;
    case 'b': case KEY_RIGHT: return ACTION_NEXT_TRACK;
    case 'x': return ACTION_PLAY;
    case 'c': return ACTION_PAUSE;
    case 'v': return ACTION_STOP;
    case 'r': return ACTION_RESTART;
    case 'S': return ACTION_STOP_AFTER_DOWN;
    case 's': return ACTION_STOP_AFTER_UP;
    case 'F': return ACTION_FADE_DOWN;
    case 'f': return ACTION_FADE_UP;
    case '1': return ACTION_TOGGLE_A;
    case '2': return ACTION_TOGGLE_B;
    case '3': return ACTION_TOGGLE_C;
    case '4': return ACTION_TOGGLE_BEEPER;
    case '0': return ACTION_UNMUTE_ALL;
    default: return 0;
    }
}

// Clears the screen (the next refresh repaints all of it) and lays the panel
// out afresh for the terminal's size: centred again, or, in a terminal now
// too small for it, a one-line notice in its place until it grows again.
void lay_out() {
    wclear(stdscr);
    too_small = COLS < min_cols || LINES < panel_lines;
    if (too_small) {
        wmove(stdscr, 0, 0);
        waddnstr(stdscr, too_small_notice, COLS);
    } else {
        top_row = (LINES - panel_lines) / 2;
    }
    display_valid = false;
}

// The ways a user or the system ends a program (hang-up, Ctrl-\, kill, Ctrl-C)
// are taken over from curses' own handlers and the default actions, which
// leave the terminal raw or restore it from inside the handler. A signal that
// the program was started ignoring (nohup) stays ignored.
void catch_ending_signals() {
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = ending_signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);
}

// Whether TERM names a terminal that curses knows and that can place the
// cursor. Its description is read and let go again, before curses starts.
bool terminal_usable() {
    int status = 0;
    if (setupterm(nullptr, fileno(stdout), &status) != OK) return false;
    const char *cup = tigetstr("cup");
    bool usable = cup && cup != reinterpret_cast<const char *>(-1);
    del_curterm(cur_term);
    return usable;
}

// Where the keys come from: standard input, unless that holds a tune; then
// the terminal itself. Null when that cannot be opened.
FILE *key_input() {
    for (int i = 0; i < file_count; i++)
        if (tune_is_standard_input(file_names[i])) return std::fopen("/dev/tty", "r");
    return stdin;
}

// Starts curses on the terminal named by TERM, or ends the program when there
// is none that curses knows or the one it knows cannot place the cursor.
void open_terminal() {
    FILE *keys = key_input();
    if (!keys) {
        std::fprintf(stderr, "%s: can't read keys from /dev/tty while the tune comes from standard input; use -n for the batch mode.\n",
                     program_name);
        std::exit(1);
    }
    if (terminal_usable() && newterm(nullptr, stdout, keys)) return;
    const char *term = std::getenv("TERM");
    std::fprintf(stderr, "%s: can't use this terminal (TERM=%s); use -n for the batch mode.\n", program_name,
                 term ? term : "");
    std::exit(1);
}

} // namespace

void panel_init(int, char **) {
    open_terminal();
    curses_active = true;
    cbreak();
    noecho();
    curs_set(0);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(escape_wait_ms);
    catch_ending_signals();
    if (COLS >= min_cols && LINES >= panel_lines) {
        top_row = (LINES - panel_lines) / 2;
        wclear(stdscr);
        home_and_refresh();
        return;
    }
    panel_shutdown();
    std::fputs("zirpa: sorry, need a terminal with at least 80 cols and 13 lines.\n", stderr);
    std::exit(1);
}

int panel_poll() {
    // Ended by a signal: the terminal restored, and no waiting for the
    // buffered sound to play out.
    if (ending_signal) {
        panel_shutdown();
        std::exit(1);
    }
    if (!too_small) {
        if (!display_valid) {
            display_valid = true;
            draw_frame();
            home_and_refresh();
            draw_values();
            draw_report();
            home_and_refresh();
        }
        if (at(8, 12)) draw_time();
        draw_meters();
    }
    home_and_refresh();
    int key = wgetch(stdscr);
    if (key == KEY_RESIZE || key == ctrl_l) {
        lay_out();
        return 1;
    }
    unsigned action = key_action(key);
    return action ? player_action_apply(action) : 1;
}

void panel_report(const char *line) {
    reported_lines.emplace_back(line);
    display_valid = false;
}

void panel_shutdown() {
    if (!curses_active) return;
    wclear(stdscr);
    home_and_refresh();
    wmove(stdscr, LINES - 1, 0);
    wrefresh(stdscr);
    nodelay(stdscr, FALSE);
    echo();
    nocbreak();
    endwin();
    std::fputc('\n', stdout);
    std::fflush(stdout);
    for (const std::string &line : reported_lines) std::fputs(line.c_str(), stderr);
    reported_lines.clear();
}

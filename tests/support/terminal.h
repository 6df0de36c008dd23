// A real terminal for the panel tests: the real program runs in a detached tmux
// session of a fixed size, the screen is read back with capture-pane, and keys
// are typed with send-keys. Every session runs on a tmux socket of its own.
#pragma once
#include <functional>
#include <string>
#include <vector>

// The screen, one UTF-8 string per line, each padded with blanks to the
// terminal's width in cells (a wide character takes two cells).
using screen_t = std::vector<std::string>;

// Puts a word in single quotes for the shell.
std::string shell_word(const std::string &word);

// One run of a program (zirpa unless named) in a terminal of cols x lines. The
// shell around it records the terminal's settings before and after (`stty -a`,
// kept, and `stty -g`, compared), and prints the exit status and whether the
// settings came back unchanged as "[exit N, terminal sane]". The program's
// error stream goes to a file of its own, its process id to another. There is
// no sound card here: the sound goes to the fake OSS device, paced like a real
// one, which logs its calls. The program starts with every signal at its
// default action. env holds words for env(1) put before the program:
// NAME=value, or -u NAME to remove a variable.
struct terminal {
    std::string socket, socket_path, err_path, dsp_log, pid_path, stty_before_path, stty_after_path;
    int cols, lines;

    terminal(int cols_, int lines_, const std::vector<std::string> &args, const std::string &dir,
             const std::vector<std::string> &env = {}, const std::string &program = ZIRPA_BIN);
    ~terminal();
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;

    std::string tmux(std::vector<std::string> args) const;
    screen_t screen() const;
    // Types keys: tmux key names (Space, BSpace, DC, C-h, Escape, Left) or letters.
    void keys(const std::vector<std::string> &names) const;
    // Polls the screen until the test holds; false after the timeout.
    bool wait_until(const std::function<bool(const screen_t &)> &test, double seconds = 15) const;
    // "#{cursor_flag} #{alternate_on}": "1 0" for a visible cursor on the normal screen.
    std::string cursor_and_screen() const;
    // Gives the terminal a new size, as a user dragging its window does.
    void resize(int new_cols, int new_lines);
    // The program's process id (0 until it has started).
    int pid() const;

    std::string err() const;
    std::string dsp_calls() const;
    std::string stty_before() const;
    std::string stty_after() const;
};

bool contains(const screen_t &s, const std::string &text);
std::string dump(const screen_t &s);
// The number of screen cells a UTF-8 text takes.
int cell_count(const std::string &text);
// The text of `len` cells of a screen row from cell col on (a wide character
// is counted in the cell where it begins).
std::string cell_span(const std::string &row, int col, int len);

// Waits for the "[exit N, terminal sane]" line and checks that the cursor is
// visible again on the normal screen.
void expect_exit(const terminal &t, int status);

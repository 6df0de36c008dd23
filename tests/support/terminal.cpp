// The panel tests' terminal (see terminal.h). Each session is a detached tmux
// on a socket of its own, started by a shell line that records the terminal's
// settings and the exit status around the program; the screen comes back
// from capture-pane, each row padded to the terminal's width in cells, and
// keys go in through send-keys.
#include "terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <clocale>
#include <cwchar>
#include <locale.h>
#include <sstream>
#include <thread>

#include "run.h"

std::string shell_word(const std::string &word) {
    std::string q = "'";
    for (char ch : word) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

terminal::terminal(int cols_, int lines_, const std::vector<std::string> &args, const std::string &dir,
                   const std::vector<std::string> &env, const std::string &program)
    : cols(cols_), lines(lines_) {
    static int sessions = 0;
    socket = "zirpa-panel-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
    err_path = dir + "/stderr-" + socket;
    dsp_log = dir + "/dsp-" + socket;
    pid_path = dir + "/pid-" + socket;
    stty_before_path = dir + "/stty-before-" + socket;
    stty_after_path = dir + "/stty-after-" + socket;
    // sh -c writes its own process id and then becomes env, which becomes the
    // program with every signal at its default action, as a login terminal
    // starts it (whatever this process and tmux ignore).
    std::string command = "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " + shell_word(pid_path) + " env --default-signal";
    for (const auto &e : env) command.append(" ").append(shell_word(e));
    command.append(" LD_PRELOAD=" + shell_word(FAKEDSP_LIBRARY) + " FAKEDSP_PACE=1 FAKEDSP_LOG=" +
                   shell_word(dsp_log) + " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"");
    command.append(" ").append(shell_word(program));
    for (const auto &a : args) command.append(" ").append(shell_word(a));
    std::ostringstream script;
    script << "saved=$(stty -g); stty -a > " << shell_word(stty_before_path) << "; " << command << " 2>"
           << shell_word(err_path) << "; st=$?; stty -a > " << shell_word(stty_after_path)
           << "; if [ \"$(stty -g)\" = \"$saved\" ]; then t=sane; else t=changed; fi; "
              "echo \"[exit $st, terminal $t]\"; exec sleep 600";
    tmux({"new-session", "-d", "-s", "panel", "-x", std::to_string(cols), "-y", std::to_string(lines),
          script.str()});
    socket_path = tmux({"display-message", "-p", "#{socket_path}"});
    socket_path = socket_path.substr(0, socket_path.find('\n'));
}

terminal::~terminal() {
    tmux({"kill-server"});
    if (!socket_path.empty()) unlink(socket_path.c_str());
}

std::string terminal::tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {TMUX_BIN, "-L", socket, "-f", "/dev/null"});
    return run_program(args, "", {"TMUX="}).out;
}

namespace {

// The screen cells of a UTF-8 row: one entry per cell, the second cell of a
// wide character empty. Widths are those of the UTF-8 locale, as tmux counts.
std::vector<std::string> row_cells(const std::string &row) {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    locale_t saved = uselocale(utf8);
    std::vector<std::string> cells;
    std::mbstate_t state{};
    for (size_t i = 0; i < row.size();) {
        wchar_t w;
        size_t n = std::mbrtowc(&w, row.data() + i, row.size() - i, &state);
        if (n == 0 || n > row.size() - i) {
            n = 1;
            w = L'?';
            state = {};
        }
        int width = wcwidth(w);
        if (width == 0 && !cells.empty()) cells.back() += row.substr(i, n);
        else cells.push_back(row.substr(i, n));
        if (width == 2) cells.push_back("");
        i += n;
    }
    uselocale(saved);
    return cells;
}

} // namespace

screen_t terminal::screen() const {
    std::stringstream text(tmux({"capture-pane", "-p", "-t", "panel"}));
    screen_t rows;
    std::string row;
    while (std::getline(text, row)) rows.push_back(row);
    rows.resize(lines);
    for (auto &r : rows) {
        size_t used = row_cells(r).size();
        if (used < size_t(cols)) r.append(size_t(cols) - used, ' ');
    }
    return rows;
}

void terminal::keys(const std::vector<std::string> &names) const {
    std::vector<std::string> args = {"send-keys", "-t", "panel"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
}

bool terminal::wait_until(const std::function<bool(const screen_t &)> &test, double seconds) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (test(screen())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

std::string terminal::cursor_and_screen() const {
    std::string s = tmux({"display-message", "-p", "-t", "panel", "#{cursor_flag} #{alternate_on}"});
    return s.substr(0, s.find('\n'));
}

void terminal::resize(int new_cols, int new_lines) {
    tmux({"resize-window", "-t", "panel", "-x", std::to_string(new_cols), "-y", std::to_string(new_lines)});
    cols = new_cols;
    lines = new_lines;
}

int terminal::pid() const { return std::atoi(read_text_file(pid_path).c_str()); }

std::string terminal::err() const { return read_text_file(err_path); }
std::string terminal::dsp_calls() const { return read_text_file(dsp_log); }
std::string terminal::stty_before() const { return read_text_file(stty_before_path); }
std::string terminal::stty_after() const { return read_text_file(stty_after_path); }

bool contains(const screen_t &s, const std::string &text) {
    for (const auto &row : s)
        if (row.find(text) != std::string::npos) return true;
    return false;
}

std::string dump(const screen_t &s) {
    std::string out = "\n";
    for (const auto &row : s) out += "[" + row + "]\n";
    return out;
}

int cell_count(const std::string &text) { return int(row_cells(text).size()); }

std::string cell_span(const std::string &row, int col, int len) {
    std::vector<std::string> cells = row_cells(row);
    std::string out;
    for (int i = col; i < col + len && i < int(cells.size()); i++) out += cells[size_t(i)];
    return out;
}

void expect_exit(const terminal &t, int status) {
    std::string line = "[exit " + std::to_string(status) + ", terminal sane]";
    EXPECT_TRUE(t.wait_until([&](const screen_t &s) { return contains(s, line); }))
        << "expected " << line << dump(t.screen());
    EXPECT_EQ(t.cursor_and_screen(), "1 0") << "cursor hidden or still on the alternate screen";
}

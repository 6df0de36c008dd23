// The progress line of rendering into files: while --output writes its files
// and the error stream is a terminal, one line there shows the file being
// written, the track n of N, the time rendered and, where the track's length is
// known, a bar with the percentage. The line is redrawn in place a few times a
// second (carriage return, text, erase to the end of the line), cut to the
// terminal's width so that it never wraps, and erased before any other line
// goes to the error stream.
#include "tty.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "machine.h"
#include "options.h"
#include "outfile.h"
#include "player.h"
#include "text.h"
#include "tune.h"

namespace {

using progress_clock = std::chrono::steady_clock;
constexpr auto progress_interval = std::chrono::milliseconds(250);
constexpr int progress_bar_width = 20;

bool progress_shown = false;
int progress_file = -1, progress_track = -1;
progress_clock::time_point progress_last;

int terminal_columns() {
    winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// The frames the current track lasts at most: the length it stores, or by the
// stop-after rule its fade's end and 200 silent frames after it; 0 when nothing
// bounds it.
int progress_total_frames() {
    if (int stored = player_track_length()) return stored;
    if (stop_after == 0) return 0;
    return (stop_after + fade_time) * frames_per_second + silent_frame_limit;
}

void append_time(std::string &line, int seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    line += text;
}

void progress_draw() {
    const int elapsed = player_elapsed_frames();
    const int total = progress_total_frames();
    char counts[64];
    std::snprintf(counts, sizeof counts, "  track %d of %d  ", track_index + 1, tune.track_count);
    std::string tail = counts;
    append_time(tail, elapsed / frames_per_second);
    if (total) {
        tail += " / ";
        append_time(tail, total / frames_per_second);
        const int percent = elapsed >= total ? 100 : int(int64_t(elapsed) * 100 / total);
        const int filled = percent * progress_bar_width / 100;
        char bar[64];
        std::snprintf(bar, sizeof bar, "  [%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                      std::string(size_t(progress_bar_width - filled), '.').c_str(), percent);
        tail += bar;
    }
    // The file's own name, without its folders, as the text rule shows it on a
    // terminal, cut in screen cells so that the line fits (the rest of the
    // line is ASCII, a cell a byte).
    const size_t room = size_t(terminal_columns() - 1);
    if (tail.size() >= room) tail.resize(room);
    const std::string name = text_terminal_form(path_file_name(outfile_name()), int(room - tail.size()));
    std::fprintf(stderr, "\r%s%s\033[K", name.c_str(), tail.c_str());
    std::fflush(stderr);
    progress_shown = true;
}

} // namespace

void progress_poll() {
    static const bool on_terminal = isatty(STDERR_FILENO);
    if (!output_file || !on_terminal || !outfile_name()) return;
    const auto now = progress_clock::now();
    if (file_index == progress_file && track_index == progress_track && now - progress_last < progress_interval)
        return;
    progress_file = file_index;
    progress_track = track_index;
    progress_last = now;
    progress_draw();
}

void progress_clear() {
    if (!progress_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progress_shown = false;
}

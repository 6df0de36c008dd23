// Command line, entry and listing: the option variables every module consults,
// set once by parse_command_line before anything else runs.
#pragma once

extern const char *program_name;
extern int stop_after;        // seconds until the fade-out starts; 0 = never (0..600)
extern int fade_time;         // seconds the fade-out lasts (1..20)
extern int abc_stereo;        // -B: ABC placement instead of ACB
extern int sixteen_bit;       // 16-bit output allowed (-e clears it)
extern int list_only;         // -l
extern int stereo;            // -m clears it
extern int use_ui;            // full interface; 0 = batch tty mode (-n, -s)
extern int narrow_stereo;     // -N
extern int sound_to_stdout;   // -s
extern int beeper_pseudo_stereo; // -S
extern int play_track;        // -t: 1-based track, 0 = play everything
extern int play_lengths;      // --lengths: play each track for the length its file stores
extern int keep_going;        // --keep-going: a file that can't be read is skipped, and the status is 1
extern const char *output_file; // --output: render into this file (a name pattern) instead of playing
extern char **file_names;     // points into argv
extern int file_count;

// Restores every option variable to its start value and restarts getopt's scan
// (for tests that parse several command lines in one process).
void options_reset();
// Takes the program name from argv[0] (text after the last '/', "zirpa" for none).
// The text after the last '/' of a path, or the whole path when it has none.
const char *path_file_name(const char *path);
void options_set_program_name(const char *argv0);
void parse_command_line(int argc, char **argv);
void print_usage();
// The help of --help: print_usage's text, then a line per long option.
void print_long_usage();
// Lists every file; returns how many could not be read.
int list_tunes();
// Ends the program after the help, the version or the listing, whose whole
// product is standard output: with status, once standard output is flushed
// and closed without an error, else with its one line and status 1 (a full
// disk, a closed standard output).
[[noreturn]] void options_end_after_output(int status);

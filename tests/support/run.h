// Runs a real program with arguments and optional standard input, and captures
// its standard output, error stream and exit status.
#pragma once
#include <string>
#include <vector>

struct run_result {
    std::string out, err;
    size_t out_bytes = 0; // bytes seen on standard output, kept or not
    int status = -1;      // exit status, or 128 + signal number
};

run_result run_program(const std::vector<std::string> &argv, const std::string &input = "",
                       const std::vector<std::string> &env = {});

// The same with more control over the child: argv[0] is still the program to
// run, but the child sees argv0 in its place when that is set, and starts in cwd.
struct run_options {
    std::string input;
    std::vector<std::string> env;
    std::string argv0;    // empty: the child sees argv[0]
    std::string cwd;      // empty: the caller's directory
    bool keep_output = true; // false: standard output is only counted (out_bytes)
};
run_result run_program_with(const std::vector<std::string> &argv, const run_options &options);

// In a forked child: becomes the program argv[0], run with the arguments argv
// (it sees argv0 in argv[0]'s place when that is given), or ends the child with
// status 127 when the program cannot be run.
[[noreturn]] void exec_program(const std::vector<std::string> &argv, const std::string &argv0 = "");

// Runs a program on a terminal of its own, a pty of 80 columns by 24 lines that
// is its standard input, output and error stream and its controlling terminal.
// out holds every byte that reached the terminal, after the terminal's own
// output processing (a line feed arrives as CR LF); err stays empty.
run_result run_in_terminal(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

// The whole file (empty when it can't be read), and a text's lines without
// their line breaks.
std::string read_text_file(const std::string &path);
std::vector<std::string> split_lines(const std::string &text);
// The names in a folder, sorted, hidden ones too (empty when it can't be read).
std::vector<std::string> folder_entries(const std::string &folder);

// Whether the process waits in an open(2), as a reader of a FIFO does until a
// writer comes.
bool waits_in_open(int pid);

// The programs built from this tree: zirpa, and gzirpa where it is built.
struct program {
    const char *name;   // the name it gives itself in its messages
    const char *path;
};
const std::vector<program> &programs();

// A fresh empty directory for one test's files, removed at exit of the program.
std::string test_temp_dir();

// Assembles Z80 source text with pasmo into raw bytes (starting at the first ORG).
std::vector<unsigned char> assemble_z80(const std::string &source);

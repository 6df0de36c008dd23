// Runs a real program with arguments and optional standard input, and captures
// its standard output, error stream and exit status.
#pragma once
#include <string>
#include <vector>

struct run_result {
    std::string out, err;
    int status = -1;      // exit status, or 128 + signal number
};

run_result run_program(const std::vector<std::string> &argv, const std::string &input = "",
                       const std::vector<std::string> &env = {});

// A fresh empty directory for one test's files, removed at exit of the program.
std::string test_temp_dir();

// Assembles Z80 source text with pasmo into raw bytes (starting at the first ORG).
std::vector<unsigned char> assemble_z80(const std::string &source);

// A private X server for one window test program: Xvfb on the first free
// display number, started before the first test and stopped after the last,
// with DISPLAY pointing at it in between. Sound is out of the picture here.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "run.h"   // read_text_file, exec_program

// The display name of the running server (":N").
const std::string &x_display();

// Starts a program with its standard output and error stream going to files
// (an empty path means /dev/null) and extra environment entries; returns its id.
pid_t spawn_program(const std::vector<std::string> &argv, const std::string &out_path,
                    const std::string &err_path, const std::vector<std::string> &env = {});
// Waits up to timeout_ms for the program to end and returns its exit status
// (128 + signal number when killed); on a timeout kills it and returns -1.
int wait_program(pid_t pid, int timeout_ms);
// Whether the program is still running.
bool program_running(pid_t pid);


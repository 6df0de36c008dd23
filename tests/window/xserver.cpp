// The private X server of a window test program (see xserver.h): one Xvfb per
// program, started by a GoogleTest environment before the first test; the
// programs under test are spawned here with DISPLAY already pointing at it, and
// their ends are waited for with a timeout.
#include "xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

pid_t server_pid = -1;
std::string display_name;

// Xvfb picks the display itself (-displayfd) and writes its number once it
// accepts clients; it dies with the test program if that is killed. -noreset:
// by default the server resets when its last client goes, and a program
// started while it resets (the next test's gzirpa, once the last one ended)
// cannot open the display.
class x_server_environment : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        if (pipe(fds)) throw std::runtime_error("pipe");
        pid_t parent = getpid();
        server_pid = fork();
        if (server_pid < 0) throw std::runtime_error("fork");
        if (server_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            close(fds[0]);
            int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            std::string fd = std::to_string(fds[1]);
            execlp(XVFB_BIN, XVFB_BIN, "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-noreset",
                   "-nolisten", "tcp", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        struct pollfd p = {fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_name = ":" + number;
        setenv("DISPLAY", display_name.c_str(), 1);
    }
    void TearDown() override {
        if (server_pid > 0) {
            kill(server_pid, SIGTERM);
            waitpid(server_pid, nullptr, 0);
            server_pid = -1;
        }
    }
};

const auto *registered = ::testing::AddGlobalTestEnvironment(new x_server_environment);

int open_output(const std::string &path) {
    return open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

} // namespace

const std::string &x_display() { return display_name; }

pid_t spawn_program(const std::vector<std::string> &argv, const std::string &out_path,
                    const std::string &err_path, const std::vector<std::string> &env) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        int in_fd = open("/dev/null", O_RDONLY);
        int out_fd = open_output(out_path), err_fd = open_output(err_path);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        for (const auto &e : env) putenv(strdup(e.c_str()));
        exec_program(argv);
    }
    return pid;
}

int wait_program(pid_t pid, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool program_running(pid_t pid) {
    siginfo_t info = {};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}


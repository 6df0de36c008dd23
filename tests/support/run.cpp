// Running the real programs for the tests (see run.h). The child is forked with
// its standard streams on pipes, or on a pty of its own; the input goes in as
// the child takes it while both output streams are drained in one poll loop,
// so a child that fills one pipe never stalls on the other, and what it wrote
// comes back with its exit status. Beside that: the tests' temporary
// directories, removed when the program ends, and pasmo run on a Z80 source.
#include "run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

run_result run_program(const std::vector<std::string> &argv, const std::string &input,
                       const std::vector<std::string> &env) {
    return run_program_with(argv, {input, env, "", ""});
}

run_result run_program_with(const std::vector<std::string> &argv, const run_options &options) {
    const std::string &input = options.input;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        for (const auto &e : options.env) putenv(strdup(e.c_str()));
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        exec_program(argv, options.argv0);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    signal(SIGPIPE, SIG_IGN);
    run_result r;
    size_t written = 0;
    if (input.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    } else {
        fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        struct pollfd p[3];
        int n = 0;
        if (out_open) p[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) p[n++] = {err_pipe[0], POLLIN, 0};
        if (in_pipe[1] >= 0) p[n++] = {in_pipe[1], POLLOUT, 0};
        if (poll(p, n, -1) < 0) continue;
        for (int i = 0; i < n; i++) {
            if (!p[i].revents) continue;
            if (p[i].fd == in_pipe[1]) {
                ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
                if (w > 0) written += size_t(w);
                if (w < 0 || written == input.size()) {
                    close(in_pipe[1]);
                    in_pipe[1] = -1;
                }
                continue;
            }
            ssize_t k = read(p[i].fd, buf, sizeof buf);
            if (k <= 0) {
                if (p[i].fd == out_pipe[0]) out_open = false; else err_open = false;
            } else if (p[i].fd == out_pipe[0]) {
                r.out_bytes += size_t(k);
                if (options.keep_output) r.out.append(buf, size_t(k));
            } else {
                r.err.append(buf, size_t(k));
            }
        }
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

void exec_program(const std::vector<std::string> &argv, const std::string &argv0) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    if (!argv0.empty()) args[0] = const_cast<char *>(argv0.c_str());
    execv(argv[0].c_str(), args.data());
    _exit(127);
}

run_result run_in_terminal(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    int master;
    struct winsize size = {24, 80, 0, 0};
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) {
        for (const auto &e : env) putenv(strdup(e.c_str()));
        exec_program(argv);
    }
    run_result r;
    char buf[65536];
    // The master side reports EIO once the program and everything it started
    // have closed the terminal.
    for (ssize_t n; (n = read(master, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        r.out.append(buf, size_t(n));
    }
    r.out_bytes = r.out.size();
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

const std::vector<program> &programs() {
    static const std::vector<program> all = {
        {"zirpa", ZIRPA_BIN},
#ifdef GZIRPA_BIN
        {"gzirpa", GZIRPA_BIN},
#endif
    };
    return all;
}

std::string read_text_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

namespace {

// Directories made by test_temp_dir, removed when the process that made them
// exits. A forked child (a death test, say) that exits runs the same handler,
// so it checks that it is that process before removing anything.
std::vector<std::string> &temp_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}
pid_t temp_dirs_owner = 0;

void remove_temp_dirs() {
    if (getpid() != temp_dirs_owner) return;
    for (const auto &d : temp_dirs()) {
        std::string cmd = "rm -rf '" + d + "'";
        if (std::system(cmd.c_str()) != 0) {}
    }
}

} // namespace

std::string test_temp_dir() {
    char tmpl[] = "/tmp/zirpa-test-XXXXXX";
    char *d = mkdtemp(tmpl);
    if (!d) throw std::runtime_error("mkdtemp");
    auto &dirs = temp_dirs();   // made before the handler is registered, so it outlives it
    if (temp_dirs_owner == 0) {
        temp_dirs_owner = getpid();
        std::atexit(remove_temp_dirs);
    }
    if (getpid() == temp_dirs_owner) dirs.push_back(d);
    return d;
}

std::vector<unsigned char> assemble_z80(const std::string &source) {
    std::string dir = test_temp_dir();
    std::string src = dir + "/code.asm", bin = dir + "/code.bin";
    {
        std::ofstream f(src);
        f << source << "\n";
    }
    run_result r = run_program({PASMO_BIN, "--bin", src, bin});
    if (r.status != 0) throw std::runtime_error("pasmo failed: " + r.out + r.err);
    std::ifstream f(bin, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string cmd = "rm -rf " + dir;
    if (std::system(cmd.c_str()) != 0) {}
    return bytes;
}

bool waits_in_open(int pid) {
    return read_text_file("/proc/" + std::to_string(pid) + "/syscall").rfind(std::to_string(SYS_openat) + " ", 0) == 0;
}

std::vector<std::string> folder_entries(const std::string &folder) {
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

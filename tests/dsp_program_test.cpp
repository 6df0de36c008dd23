// The audio output of the real zirpa program: the bytes a device takes must be
// exactly the stream that -s writes for the same tune and the same settlement,
// whether the device is OSS (the fake of tests/fake/fakedsp.cpp, preloaded) or
// ALSA (the real libasound, its default device a file, which refuses formats and
// channel counts through the same fake). Also how the program ends when the
// output dies under it or cannot be opened at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "run.h"

namespace {

const std::string tune = std::string(EXAMPLES_DIR) + "/silent1s.ay";

using env_list = std::vector<std::string>;

using test_cases::PrintTo;

class DspProgram : public testing::Test {
protected:
    std::string dir, out;
    void SetUp() override {
        dir = test_temp_dir();
        out = dir + "/out";
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + dir;
        if (std::system(cmd.c_str()) != 0) {}
    }
    // The environment that preloads the fake device (into a sanitized build too).
    env_list fake_device(const env_list &settings) const {
        const char *asan = std::getenv("ASAN_OPTIONS");
        env_list env = {std::string("LD_PRELOAD=") + FAKEDSP_LIBRARY,
                        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0",
                        "FAKEDSP_OUT=" + out};
        env.insert(env.end(), settings.begin(), settings.end());
        return env;
    }
    // No /dev/dsp; the ALSA default device is the given configuration, and it
    // refuses what the settings say.
    env_list alsa_device(const std::string &config, const env_list &settings = {}) const {
        std::string path = dir + "/asound.conf";
        std::ofstream(path) << config;
        env_list env = {"FAKEDSP_ABSENT=1", "ALSA_CONFIG_PATH=" + path};
        env.insert(env.end(), settings.begin(), settings.end());
        return fake_device(env);
    }
    env_list alsa_file_device(const env_list &settings = {}) const {
        return alsa_device("pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + out +
                               "\"\n  format \"raw\"\n}\n",
                           settings);
    }
    static std::vector<std::string> zirpa(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {ZIRPA_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(tune);
        return argv;
    }
    // The reference: the same tune written to standard output.
    static std::string stream_of(const std::vector<std::string> &args) {
        std::vector<std::string> s = {"-s"};
        s.insert(s.end(), args.begin(), args.end());
        run_result r = run_program(zirpa(s));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

// The device a case plays on: the fake OSS device, or ALSA's file plugin with
// no /dev/dsp (both take their refusals from the same fake settings).
enum class device_kind { oss, alsa };

struct stream_case {
    const char *name;
    device_kind kind;
    std::vector<std::string> device_args;   // for zirpa -n
    env_list device;                        // how the fake device behaves
    std::vector<std::string> stream_args;   // for zirpa -s: the settlement expected
};

constexpr device_kind oss = device_kind::oss, alsa = device_kind::alsa;

const stream_case oss_cases[] = {
    {"SixteenBitStereo", oss, {}, {}, {}},
    {"EightBitAsked", oss, {"-e"}, {}, {"-e"}},
    {"MonoAsked", oss, {"-m"}, {}, {"-m"}},
    {"SixteenBitRefused", oss, {}, {"FAKEDSP_REFUSE_16BIT=1"}, {"-e"}},
    {"SixteenBitAnsweredWithEight", oss, {}, {"FAKEDSP_FORMAT_REPLY=8"}, {"-e"}},
    {"StereoRefused", oss, {}, {"FAKEDSP_REFUSE_STEREO=1"}, {"-m"}},
    {"MonoReported", oss, {}, {"FAKEDSP_STEREO_REPLY=0"}, {"-m"}},
    {"ShortAndInterruptedWrites", oss, {}, {"FAKEDSP_SHORT_WRITES=1000", "FAKEDSP_EINTR=1", "FAKEDSP_ZERO_WRITES=1"}, {}},
};

const stream_case alsa_cases[] = {
    {"SixteenBitStereo", alsa, {}, {}, {}},
    {"EightBitAsked", alsa, {"-e"}, {}, {"-e"}},
    {"MonoAsked", alsa, {"-m"}, {}, {"-m"}},
    // Two channels refused, then 16-bit: one channel of 8-bit values is granted.
    {"StereoAndSixteenBitRefused", alsa, {}, {"FAKEDSP_REFUSE_STEREO=1", "FAKEDSP_REFUSE_16BIT=1"}, {"-m", "-e"}},
};

class DspProgramDevice : public DspProgram, public testing::WithParamInterface<stream_case> {};

TEST_P(DspProgramDevice, DeviceTakesTheStandardOutputStream) {
    const stream_case &c = GetParam();
    std::vector<std::string> args = {"-n"};
    args.insert(args.end(), c.device_args.begin(), c.device_args.end());
    env_list env = c.kind == oss ? fake_device(c.device) : alsa_file_device(c.device);
    run_result r = run_program(zirpa(args), "", env);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = stream_of(c.stream_args);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(read_text_file(out) == expected) << read_text_file(out).size() << " bytes, not " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Oss, DspProgramDevice, testing::ValuesIn(oss_cases),
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Alsa, DspProgramDevice, testing::ValuesIn(alsa_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// At 22050 Hz a frame is 441 samples, 1764 bytes in 16-bit stereo, half the 3528
// bytes of a 44100 Hz frame: the same frames, at half the length.
TEST_F(DspProgram, GrantedRateSetsTheFrameLength) {
    run_result r = run_program(zirpa({"-n"}), "", fake_device({"FAKEDSP_RATE=22050"}));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = stream_of({});
    ASSERT_EQ(expected.size() % 3528, 0u);
    EXPECT_EQ(read_text_file(out).size(), expected.size() / 3528 * 1764);
}

// The last line on the error stream, and how many lines name the program.
std::pair<std::string, int> error_lines(const std::string &err) {
    std::istringstream s(err);
    std::string last;
    int ours = 0;
    for (std::string l; std::getline(s, l);) {
        last = l;
        if (l.rfind("zirpa:", 0) == 0) ours++;
    }
    return {last, ours};
}

TEST_F(DspProgram, DeviceGoneEndsTheProgramWithOneLine) {
    run_result r = run_program(zirpa({"-n"}), "", fake_device({"FAKEDSP_FAIL_AFTER=20000", "FAKEDSP_ERRNO=" + std::to_string(EIO)}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(error_lines(r.err), std::make_pair(std::string("zirpa: couldn't write sound data."), 1)) << r.err;
    EXPECT_EQ(read_text_file(out).size(), 20000u);
}

TEST_F(DspProgram, NoDeviceAnywhere) {
    run_result r = run_program(zirpa({"-n"}), "", alsa_device("pcm.nothing { type null }\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zirpa: couldn't open sound device.\n");
}

// libasound is loaded when the ALSA device is opened, and only then. A stand-in
// for it that is no library at all, first on the library path, leaves the
// program playing on /dev/dsp as before (a program linked with libasound would
// not even start); with no /dev/dsp there is then no device to open, as on a
// machine without libasound.
TEST_F(DspProgram, LibasoundIsLoadedOnlyForTheAlsaDevice) {
    const std::string libs = dir + "/lib";
    ASSERT_EQ(mkdir(libs.c_str(), 0755), 0);
    std::ofstream(libs + "/libasound.so.2") << "not a library\n";
    const env_list path = {"LD_LIBRARY_PATH=" + libs};

    run_result r = run_program(zirpa({"-n"}), "", fake_device(path));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = stream_of({});
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(read_text_file(out) == expected) << read_text_file(out).size() << " bytes, not " << expected.size();

    ASSERT_EQ(std::remove(out.c_str()), 0);
    r = run_program(zirpa({"-n"}), "", alsa_file_device(path));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zirpa: couldn't open sound device.\n");
    EXPECT_EQ(access(out.c_str(), F_OK), -1);
}

// zirpa -s into a pipe whose reader has gone: like any filter, the program ends by
// SIGPIPE; where SIGPIPE is ignored the write fails with EPIPE, and the program
// ends with its own line.
struct closed_pipe_case {
    const char *name;
    bool ignore_sigpipe;
    int status;            // 128 + signal for a killed program
    const char *err;
};

const closed_pipe_case closed_pipe_cases[] = {
    {"KilledBySigpipe", false, 128 + SIGPIPE, ""},
    {"SigpipeIgnored", true, 1, "zirpa: couldn't write sound data.\n"},
};

class DspProgramClosedPipe : public DspProgram, public testing::WithParamInterface<closed_pipe_case> {};

TEST_P(DspProgramClosedPipe, EndsQuietly) {
    const closed_pipe_case &c = GetParam();
    std::string err_path = dir + "/err";
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGPIPE, c.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(p[1], 1);
        dup2(err, 2);
        ::close(p[0]);
        ::close(p[1]);
        ::close(err);
        std::string bin = ZIRPA_BIN;
        execl(bin.c_str(), bin.c_str(), "-s", tune.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(p[1]);
    ::close(p[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), c.status);
    // The batch mode has announced the file and track; the sound's line comes last.
    std::string err = read_text_file(err_path);
    std::string last = error_lines(err).first + "\n";
    if (*c.err) {
        EXPECT_EQ(last, c.err) << err;
        EXPECT_EQ(error_lines(err).second, 1) << err;
    } else {
        EXPECT_EQ(error_lines(err).second, 0) << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Stdout, DspProgramClosedPipe, testing::ValuesIn(closed_pipe_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

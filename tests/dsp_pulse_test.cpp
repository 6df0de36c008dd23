// The ALSA output on a real sound server: a PulseAudio daemon of the test's
// own, with a null sink and a private runtime folder, behind the real libasound
// and its pulse plugin. The buffer the device grants is read back through
// libasound (this program stands in front of snd_pcm_hw_params, which the
// core's lookup finds here before the library's own, and asks the device for
// its sizes once it has settled them). The real zirpa then plays on the same
// server in a tmux terminal: the sink's monitor, recorded all along, says how
// much sound the device has played between a resume and the screen showing a
// key pressed right after it, and the server's list of streams whether the
// resume went on with the stream it had. The tests skip where PulseAudio is
// not installed.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "dsp.h"
#include "options.h"
#include "run.h"
#include "terminal.h"

namespace {

// What the last snd_pcm_hw_params settled, in frames.
snd_pcm_uframes_t granted_buffer = 0, granted_period = 0;

} // namespace

extern "C" __attribute__((visibility("default"))) int snd_pcm_hw_params(snd_pcm_t *pcm,
                                                                       snd_pcm_hw_params_t *params) {
    static auto real = reinterpret_cast<int (*)(snd_pcm_t *, snd_pcm_hw_params_t *)>(
        dlsym(RTLD_NEXT, "snd_pcm_hw_params"));
    int result = real(pcm, params);
    granted_buffer = granted_period = 0;
    if (result >= 0) snd_pcm_get_params(pcm, &granted_buffer, &granted_period);
    return result;
}

namespace {

bool executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// Starts a program with its output and its error stream each in a file; its
// process id. It ends with this test program, should that die first.
pid_t spawn(const std::vector<std::string> &argv, const std::string &output, const std::string &errors) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        ::close(out);
        ::close(err);
        exec_program(argv);
    }
    return pid;
}

// Ends a program this test started: asked first, then killed.
void end_process(pid_t &pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; i++) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

bool socket_answers(const std::string &path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : 0;
}

class DspPulse : public testing::Test {
protected:
    std::string dir, socket_path, config;
    pid_t server = -1, recorder = -1;

    // The settings under which a client finds this test's server, and an ALSA
    // default device that is the pulse plugin on it.
    std::vector<std::pair<std::string, std::string>> client_env() const {
        return {{"HOME", dir + "/home"},
                {"PULSE_RUNTIME_PATH", dir + "/runtime"},
                {"PULSE_SERVER", "unix:" + socket_path},
                {"ALSA_CONFIG_PATH", config}};
    }

    // zirpa's panel on endless.ay, -A 0, playing through ALSA on this server:
    // the fake OSS device the terminals offer is taken away.
    std::unique_ptr<terminal> endless_panel() const {
        std::vector<std::string> env = {"FAKEDSP_ABSENT=1"};
        for (const auto &[name, value] : client_env()) env.push_back(name + "=" + value);
        return std::make_unique<terminal>(80, 13,
                                          std::vector<std::string>{"-A", "0", std::string(EXAMPLES_DIR) + "/endless.ay"},
                                          dir, env);
    }

    void SetUp() override {
        if (!executable(PULSEAUDIO_BIN)) GTEST_SKIP() << "PulseAudio is not installed";
        dir = test_temp_dir();
        socket_path = dir + "/runtime/native";
        config = dir + "/asound.conf";
        ASSERT_EQ(mkdir((dir + "/home").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/runtime").c_str(), 0700), 0);
        std::ofstream(config) << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
        // No client may start a server of its own beside this one.
        ASSERT_EQ(mkdir((dir + "/home/.config").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir + "/home/.config/pulse").c_str(), 0700), 0);
        std::ofstream(dir + "/home/.config/pulse/client.conf") << "autospawn = no\n";
        for (const auto &[name, value] : client_env()) setenv(name.c_str(), value.c_str(), 1);

        // As root the daemon only warns that it is meant for a user.
        server = spawn({PULSEAUDIO_BIN, "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-n",
                        "--load=module-null-sink",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_path},
                       "/dev/null", dir + "/server.log");
        ASSERT_GT(server, 0);
        for (int i = 0; i < 1000 && !socket_answers(socket_path); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(socket_answers(socket_path)) << read_text_file(dir + "/server.log");

        dsp_reset();
        options_set_program_name("zirpa");
        sound_to_stdout = 0;
    }

    void TearDown() override {
        dsp_reset();
        end_process(recorder);
        end_process(server);
        for (const auto &[name, value] : client_env()) unsetenv(name.c_str());
    }
};

// The device keeps 100 to 200 ms of sound, in periods a few times smaller, at
// every rate and in every format: the granted buffer in frames against the
// granted rate.
struct buffer_case {
    const char *name;
    int rate, sixteen, is_stereo;
};

using test_cases::PrintTo;

const buffer_case buffer_cases[] = {
    {"SixteenBitStereo44100Hz", 44100, 1, 1},
    {"SixteenBitMono22050Hz", 22050, 1, 0},
    {"EightBitMono8251Hz", 8251, 0, 0},
    {"SixteenBitStereo96000Hz", 96000, 1, 1},
};

class DspPulseBuffer : public DspPulse, public testing::WithParamInterface<buffer_case> {};

TEST_P(DspPulseBuffer, HoldsAFractionOfASecond) {
    const buffer_case &c = GetParam();
    int rate = c.rate, is_stereo = c.is_stereo;
    sixteen_bit = c.sixteen;
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(is_stereo, c.is_stereo);
    EXPECT_EQ(sixteen_bit, c.sixteen);
    ASSERT_GT(granted_period, 0u);
    EXPECT_GE(granted_buffer * 10, snd_pcm_uframes_t(rate)) << granted_buffer << " frames";
    EXPECT_LE(granted_buffer * 5, snd_pcm_uframes_t(rate)) << granted_buffer << " frames";
    EXPECT_GE(granted_buffer, 3 * granted_period) << granted_buffer << " and " << granted_period << " frames";
}

INSTANTIATE_TEST_SUITE_P(Pulse, DspPulseBuffer, testing::ValuesIn(buffer_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The streams the server plays, by their numbers.
std::vector<std::string> server_streams() {
    std::vector<std::string> numbers;
    for (const std::string &line : split_lines(run_program({PACTL_BIN, "list", "short", "sink-inputs"}).out))
        numbers.push_back(line.substr(0, line.find('\t')));
    return numbers;
}

// The frames of sound the sink's monitor recorded from byte `from` on,
// counted from the first frame that is not silence: while the stream is held
// the idle sink may hand the monitor a long block of silence at once, which is
// no sound of the buffer played.
long frames_of_sound_from(const std::string &path, long from) {
    const std::string bytes = read_text_file(path);
    for (size_t at = size_t(from) / 4 * 4; at + 4 <= bytes.size(); at += 4)
        if (bytes.compare(at, 4, std::string(4, '\0')) != 0) return long((bytes.size() - at) / 4);
    return 0;
}

// Reads the screen over and over (no pause between the reads) until the test
// holds; the screen last read.
screen_t screen_when(const terminal &t, const std::function<bool(const screen_t &)> &test) {
    screen_t s = t.screen();
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         !test(s) && std::chrono::steady_clock::now() < end;)
        s = t.screen();
    return s;
}

// Whether the panel's status reads status (7 cells: "playing", "paused ", "stopped").
std::function<bool(const screen_t &)> status_is(const char *status) {
    return [status](const screen_t &s) { return cell_span(s[7], 12, 7) == status; };
}

// zirpa plays a tone for ever and is paused for longer than its buffer lasts.
// Resumed, it goes on with the stream it had on the server (a new stream may
// wait for seconds before the server plays it), and h pressed as soon as the
// panel shows it playing again shows its effect before the device has played
// what its buffer holds.
TEST_F(DspPulse, KeyAfterAResumeShowsBeforeABufferHasPlayed) {
    // The buffer granted to a 16-bit stereo output at 44100 Hz, as zirpa opens it.
    int rate = 44100, is_stereo = 1;
    sixteen_bit = 1;
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    dsp_reset();
    ASSERT_EQ(rate, 44100);
    const snd_pcm_uframes_t buffer = granted_buffer;
    ASSERT_GT(buffer, 0u);

    // The monitor of the null sink, in the same format: 4 bytes a frame.
    const std::string monitor = dir + "/monitor.raw";
    recorder = spawn({PAREC_BIN, "-d", "null.monitor", "--raw", "--format=s16le", "--channels=2", "--rate=44100",
                      "--latency-msec=10"},
                     monitor, dir + "/recorder.log");
    ASSERT_GT(recorder, 0);

    const std::unique_ptr<terminal> panel = endless_panel();
    const terminal &t = *panel;
    const auto playing = status_is("playing"), paused = status_is("paused ");
    auto high_speed = [](const screen_t &s) { return cell_span(s[7], 45, 3) == "on "; };
    ASSERT_TRUE(t.wait_until(playing)) << dump(t.screen());
    // The server may take a new stream's sound only seconds after it opened,
    // and the panel reads its keys meanwhile: the pause comes once the tone
    // has been heard for a while.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         frames_of_sound_from(monitor, 0) == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(frames_of_sound_from(monitor, 0), 0) << read_text_file(dir + "/recorder.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::string> streams = server_streams();
    ASSERT_EQ(streams.size(), 1u);
    t.keys({"c"});
    ASSERT_TRUE(t.wait_until(paused)) << dump(t.screen());
    std::this_thread::sleep_for(std::chrono::seconds(1));

    ASSERT_GT(file_size(monitor), 0) << read_text_file(dir + "/recorder.log");
    const long before = file_size(monitor);
    t.keys({"c"});
    screen_t s = screen_when(t, playing);
    ASSERT_TRUE(playing(s)) << dump(s);
    t.keys({"h"});
    s = screen_when(t, high_speed);
    const long played = frames_of_sound_from(monitor, before);
    ASSERT_TRUE(high_speed(s)) << dump(s);
    EXPECT_LT(played, long(buffer)) << "frames played after the resume, of a buffer of " << buffer;
    EXPECT_EQ(server_streams(), streams);
    t.keys({"q"});
    expect_exit(t, 0);
    EXPECT_EQ(t.err(), "");
}

// The state of the test's null sink as the server lists it: RUNNING, IDLE or
// SUSPENDED.
std::string sink_state() {
    for (const std::string &line : split_lines(run_program({PACTL_BIN, "list", "short", "sinks"}).out)) {
        const size_t name = line.find('\t') + 1;
        if (line.compare(name, 5, "null\t") == 0) return line.substr(line.rfind('\t') + 1);
    }
    return "";
}

// While the server takes no sound, as it takes none from a stream just opened
// on a sink that has been idle (for up to the seconds of the idle sink's
// block), the device's buffer stays full. The keys act all the same: here the
// sink is suspended, so that it takes nothing for as long as the test wants,
// and h pressed then shows its effect while the sink is still suspended, both
// on the stream that was playing and on the new one that x opens after a stop.
struct no_sound_case {
    const char *name;
    bool stop_first;   // v, and x once the sink is suspended
};

const no_sound_case no_sound_cases[] = {
    {"WhilePlaying", false},
    {"AfterPlayFromAStop", true},
};

class DspPulseNoSound : public DspPulse, public testing::WithParamInterface<no_sound_case> {};

TEST_P(DspPulseNoSound, KeysActWhileTheServerTakesNoSound) {
    const std::unique_ptr<terminal> panel = endless_panel();
    const terminal &t = *panel;
    auto high_speed = [](const screen_t &s) { return cell_span(s[7], 45, 3) == "on "; };
    ASSERT_TRUE(t.wait_until(status_is("playing"))) << dump(t.screen());
    if (GetParam().stop_first) {
        t.keys({"v"});
        ASSERT_TRUE(t.wait_until(status_is("stopped"))) << dump(t.screen());
    }
    ASSERT_EQ(run_program({PACTL_BIN, "suspend-sink", "null", "1"}).status, 0);
    ASSERT_EQ(sink_state(), "SUSPENDED");
    if (GetParam().stop_first) {
        t.keys({"x"});
        ASSERT_TRUE(t.wait_until(status_is("playing"))) << dump(t.screen());
    }
    // Far longer than the buffer lasts: it is full, and the server takes none of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    t.keys({"h"});
    screen_t s = screen_when(t, high_speed);
    const std::string state = sink_state();
    ASSERT_EQ(run_program({PACTL_BIN, "suspend-sink", "null", "0"}).status, 0);
    EXPECT_TRUE(high_speed(s)) << dump(s);
    EXPECT_EQ(state, "SUSPENDED") << "h showed only once the server took sound again";
    t.keys({"q"});
    expect_exit(t, 0);
    EXPECT_EQ(t.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Pulse, DspPulseNoSound, testing::ValuesIn(no_sound_cases),
                         [](const auto &info) { return std::string(info.param.name); });


// A stop or a quit closes the device, which lets its buffered sound play out.
// While the server takes nothing, that sound never goes: the close gives it up
// after a while, and the key acts with the sink still suspended (a drain would
// wait for the server, here for half a minute).
struct closing_case {
    const char *name;
    const char *key;
};

const closing_case closing_cases[] = {
    {"Stop", "v"},
    {"Quit", "q"},
};

class DspPulseClosing : public DspPulse, public testing::WithParamInterface<closing_case> {};

TEST_P(DspPulseClosing, AKeyThatClosesTheDeviceActsWhileTheServerTakesNoSound) {
    const std::unique_ptr<terminal> panel = endless_panel();
    const terminal &t = *panel;
    ASSERT_TRUE(t.wait_until(status_is("playing"))) << dump(t.screen());
    ASSERT_EQ(run_program({PACTL_BIN, "suspend-sink", "null", "1"}).status, 0);
    ASSERT_EQ(sink_state(), "SUSPENDED");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool stop = std::string(GetParam().key) == "v";
    t.keys({GetParam().key});
    if (stop) {
        EXPECT_TRUE(t.wait_until(status_is("stopped"))) << dump(t.screen());
        EXPECT_EQ(server_streams(), std::vector<std::string>{}) << "the device is still open";
    } else {
        expect_exit(t, 0);
    }
    EXPECT_EQ(sink_state(), "SUSPENDED") << "the key acted only once the server took sound again";
    ASSERT_EQ(run_program({PACTL_BIN, "suspend-sink", "null", "0"}).status, 0);
    if (stop) {
        t.keys({"q"});
        expect_exit(t, 0);
    }
    EXPECT_EQ(t.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Pulse, DspPulseClosing, testing::ValuesIn(closing_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

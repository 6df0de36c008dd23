// The audio output against a fake OSS device (tests/fake/fakedsp.cpp, linked into
// this program so that it takes over open, ioctl, write and close) and against the
// real libasound with a configuration whose default device is ALSA's file plugin.
// The fake records every request and every byte the device takes, so each test
// checks the negotiation request by request and the output byte by byte.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_name.h"
#include "dsp.h"
#include "options.h"
#include "run.h"

// Declared here because SetUp walks the whole environment to find settings by prefix, which getenv
// cannot do.
extern char **environ;

namespace {

// Copies the values as they lie in memory, two bytes each in the machine's own byte order, which
// is what a 16-bit device is expected to receive.
std::string bytes_of(const std::vector<int16_t> &values) {
    return std::string(reinterpret_cast<const char *>(values.data()), values.size() * 2);
}

// A frame's worth of distinct values over the whole 16-bit range.
std::vector<int16_t> ramp(size_t count) {
    std::vector<int16_t> v(count);
    // 7919 is odd, so the products modulo 65536 don't repeat within the first 65536 values, and a
    // lost, doubled or swapped piece shows up in a comparison. The first values are -32768 and
    // -24849; at i = 9, 71271 wraps to 5735 and gives -27033. The cast to int comes before the
    // subtraction, which would otherwise be unsigned.
    for (size_t i = 0; i < count; i++) v[i] = int16_t(int(i * 7919 % 65536) - 32768);
    return v;
}

using test_cases::PrintTo;

using env_list = std::vector<std::pair<std::string, std::string>>;

// Base of the tests here. The settings of the sound code are globals and those of the fake device
// are environment variables, so both outlive a test; SetUp puts them back to a known state, and a
// test changes what it needs before it calls dsp_open.
class Dsp : public testing::Test {
protected:
    std::string dir, log, out;
    // Passed to dsp_open by address: they carry the request in and the granted settings out.
    int rate = 44100, is_stereo = 1;

    void SetUp() override {
        dir = test_temp_dir();
        log = dir + "/log";
        out = dir + "/out";
        std::vector<std::string> names;
        // The names are gathered first and unset afterwards, because unsetenv changes the very
        // array this loop walks.
        for (char **e = environ; *e; e++)
            if (std::strncmp(*e, "FAKEDSP_", 8) == 0) names.emplace_back(*e, std::strchr(*e, '=') - *e);
        for (const auto &n : names) unsetenv(n.c_str());
        // A configuration named in the caller's shell would otherwise decide which ALSA device the
        // tests see.
        unsetenv("ALSA_CONFIG_PATH");
        setenv("FAKEDSP_LOG", log.c_str(), 1);
        setenv("FAKEDSP_OUT", out.c_str(), 1);
        dsp_reset();
        options_set_program_name("zirpa");
        // dsp_open writes its settlement into this global, so a refusal in one test would
        // otherwise leave the next one asking for 8 bits.
        sixteen_bit = 1;
        sound_to_stdout = 0;
    }
    void TearDown() override {
        dsp_reset();
        std::string cmd = "rm -rf " + dir;
        // The result is looked at only to be dropped: a directory that can't be removed doesn't
        // fail the test.
        if (std::system(cmd.c_str()) != 0) {}
    }
    // Overwrites what is set already. The FAKEDSP_ variables stay in the process until the next
    // SetUp clears them.
    static void set_env(const env_list &env) {
        for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    }
    // Reads the file anew at each call, so a caller that wants to check several things about one
    // state keeps the returned lines.
    std::vector<std::string> log_lines() const { return split_lines(read_text_file(log)); }
};

// ---- The OSS negotiation ----

struct negotiation_case {
    const char *name;
    env_list env;
    int sixteen_in, stereo_in;
    // The outputs are compared after a failed open too. With no format granted, sixteen_out is
    // still the 1 that was asked; with the rate answered as 49, rate_out is 49 although the open
    // fails, since 49 / 50 leaves no whole sample for a frame.
    int result, sixteen_out, stereo_out, rate_out;
    // "SETFMT 16 0 8" reads: 16 asked, the call succeeded, 8 answered. Success alone therefore
    // doesn't mean that the request was granted.
    std::vector<std::string> requests;   // the device's log: request, argument, result, argument after
};

// AFMT_S16_LE is 16, AFMT_U8 is 8; STEREO takes 1 for two channels, 0 for one.
const negotiation_case negotiation_cases[] = {
    {"PlainDevice", {}, 1, 1, 1, 1, 1, 44100,
     {"open", "SETFMT 16 0 16", "STEREO 1 0 1", "SPEED 44100 0 44100", "SETFRAGMENT 0x4000d 0"}},
    {"EightBitAsked", {}, 0, 1, 1, 0, 1, 44100,
     {"open", "SETFMT 8 0 8", "STEREO 1 0 1", "SPEED 44100 0 44100", "SETFRAGMENT 0x4000c 0"}},
    {"SixteenBitRefused", {{"FAKEDSP_REFUSE_16BIT", "1"}}, 1, 1, 1, 0, 1, 44100,
     {"open", "SETFMT 16 -1 16", "SETFMT 8 0 8", "STEREO 1 0 1", "SPEED 44100 0 44100", "SETFRAGMENT 0x4000c 0"}},
    {"SixteenBitAnsweredWithEight", {{"FAKEDSP_FORMAT_REPLY", "8"}}, 1, 1, 1, 0, 1, 44100,
     {"open", "SETFMT 16 0 8", "SETFMT 8 0 8", "STEREO 1 0 1", "SPEED 44100 0 44100", "SETFRAGMENT 0x4000c 0"}},
    {"NoFormatAtAll", {{"FAKEDSP_REFUSE_16BIT", "1"}, {"FAKEDSP_REFUSE_8BIT", "1"}}, 1, 1, 0, 1, 1, 44100,
     {"open", "SETFMT 16 -1 16", "SETFMT 8 -1 8", "close"}},
    {"EightBitAnsweredWithSixteen", {{"FAKEDSP_FORMAT_REPLY", "16"}}, 0, 1, 0, 0, 1, 44100,
     {"open", "SETFMT 8 0 16", "close"}},
    {"StereoRefusedMonoGranted", {{"FAKEDSP_REFUSE_STEREO", "1"}}, 1, 1, 1, 1, 0, 44100,
     {"open", "SETFMT 16 0 16", "STEREO 1 -1 1", "STEREO 0 0 0", "SPEED 44100 0 44100", "SETFRAGMENT 0x4000c 0"}},
    {"StereoTakenButMonoReported", {{"FAKEDSP_STEREO_REPLY", "0"}}, 1, 1, 1, 1, 0, 44100,
     {"open", "SETFMT 16 0 16", "STEREO 1 0 0", "SPEED 44100 0 44100", "SETFRAGMENT 0x4000c 0"}},
    {"MonoRefusedStereoGranted", {{"FAKEDSP_REFUSE_MONO", "1"}}, 1, 0, 1, 1, 1, 44100,
     {"open", "SETFMT 16 0 16", "STEREO 0 -1 0", "STEREO 1 0 1", "SPEED 44100 0 44100", "SETFRAGMENT 0x4000d 0"}},
    {"NoChannelCountAtAll", {{"FAKEDSP_REFUSE_STEREO", "1"}, {"FAKEDSP_REFUSE_MONO", "1"}}, 1, 1, 0, 1, 1, 44100,
     {"open", "SETFMT 16 0 16", "STEREO 1 -1 1", "STEREO 0 -1 0", "close"}},
    {"RateRefused", {{"FAKEDSP_REFUSE_RATE", "1"}}, 1, 1, 0, 1, 1, 44100,
     {"open", "SETFMT 16 0 16", "STEREO 1 0 1", "SPEED 44100 -1 44100", "close"}},
    {"RateTooLowForAFrame", {{"FAKEDSP_RATE", "49"}}, 1, 1, 0, 1, 1, 49,
     {"open", "SETFMT 16 0 16", "STEREO 1 0 1", "SPEED 44100 0 49", "close"}},
    {"FragmentsRefused", {{"FAKEDSP_REFUSE_FRAGMENT", "1"}}, 1, 1, 0, 1, 1, 44100,
     {"open", "SETFMT 16 0 16", "STEREO 1 0 1", "SPEED 44100 0 44100", "SETFRAGMENT 0x4000d -1", "close"}},
};

class DspNegotiation : public Dsp, public testing::WithParamInterface<negotiation_case> {};

// The whole log is compared, so an extra, missing or reordered request fails the case. In
// StereoRefusedMonoGranted, STEREO 1 returns -1, STEREO 0 is granted, is_stereo comes back as 0,
// and the fragment exponent is 12 (0x4000c) instead of the 13 of the plain device.
TEST_P(DspNegotiation, RequestsInOrderAndSettlesWhatTheDeviceGranted) {
    const negotiation_case &c = GetParam();
    set_env(c.env);
    sixteen_bit = c.sixteen_in;
    is_stereo = c.stereo_in;
    EXPECT_EQ(dsp_open(&rate, &is_stereo), c.result);
    EXPECT_EQ(sixteen_bit, c.sixteen_out);
    EXPECT_EQ(is_stereo, c.stereo_out);
    EXPECT_EQ(rate, c.rate_out);
    EXPECT_EQ(log_lines(), c.requests);
}

// The case name becomes part of the test name, so it must be unique within its table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Oss, DspNegotiation, testing::ValuesIn(negotiation_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The fragment is 2^n bytes with n from the granted rate (8 up to 8250 Hz, 9 up to
// 16500, 10 up to 33000, 11 above), plus one for stereo and one for 16-bit; always 4
// of them.
struct fragment_case {
    // The setting holds the number of fragments in its upper 16 bits and the exponent n in the
    // lower ones. For 22050 Hz, 16-bit mono, n is 10 + 1 = 11, which gives 0x4000B: four fragments
    // of 2048 bytes.
    int granted, sixteen, is_stereo, setting;
};

// The rates sit on both sides of each limit, 8250/8251, 16500/16501 and 33000/33001, first with
// nothing added and then with both additions. The last two cases add one for 16-bit alone and one
// for stereo alone.
const fragment_case fragment_cases[] = {
    {8000, 0, 0, 0x40008},  {8250, 0, 0, 0x40008},  {8251, 0, 0, 0x40009},  {16500, 0, 0, 0x40009},
    {16501, 0, 0, 0x4000A}, {33000, 0, 0, 0x4000A}, {33001, 0, 0, 0x4000B}, {96000, 0, 0, 0x4000B},
    {8250, 1, 1, 0x4000A},  {8251, 1, 1, 0x4000B},  {16500, 1, 1, 0x4000B}, {16501, 1, 1, 0x4000C},
    {33000, 1, 1, 0x4000C}, {33001, 1, 1, 0x4000D}, {22050, 1, 0, 0x4000B}, {22050, 0, 1, 0x4000B},
};

void PrintTo(const fragment_case &c, std::ostream *os) {
    *os << c.granted << " Hz, " << (c.sixteen ? "16-bit " : "8-bit ") << (c.is_stereo ? "stereo" : "mono");
}

class DspFragments : public Dsp, public testing::WithParamInterface<fragment_case> {};

TEST_P(DspFragments, SizeFollowsTheGrantedRate) {
    const fragment_case &c = GetParam();
    // The request stays at 44100 Hz and only the device's answer varies, so a size worked out from
    // the requested rate would fail.
    set_env({{"FAKEDSP_RATE", std::to_string(c.granted)}});
    sixteen_bit = c.sixteen;
    is_stereo = c.is_stereo;
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    EXPECT_EQ(rate, c.granted);
    std::vector<std::string> lines = log_lines();
    // A successful open with nothing refused logs open, SETFMT, STEREO, SPEED and SETFRAGMENT.
    // Stopping here on another count also keeps lines[4] within the vector.
    ASSERT_EQ(lines.size(), 5u);
    char expected[40];
    std::snprintf(expected, sizeof expected, "SETFRAGMENT 0x%x 0", unsigned(c.setting));
    EXPECT_EQ(lines[4], expected);
}

// Builds names such as 8250Hz16BitStereo. Two cases with the same rate, width and channels would
// collide.
INSTANTIATE_TEST_SUITE_P(Oss, DspFragments, testing::ValuesIn(fragment_cases), [](const auto &info) {
    const fragment_case &c = info.param;
    return std::to_string(c.granted) + (c.sixteen ? "Hz16Bit" : "Hz8Bit") + (c.is_stereo ? "Stereo" : "Mono");
});

// The refusal leaves sixteen_bit at 0, and dsp_close must not set it back: the second open then
// starts with SETFMT 8 and never tries 16.
TEST_F(Dsp, ReopenAsksForEightBitAtOnceAfterARefusal) {
    setenv("FAKEDSP_REFUSE_16BIT", "1", 1);
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    dsp_close();
    // Drops the first negotiation and its close, so that the comparison below sees the second open
    // alone.
    std::remove(log.c_str());
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    EXPECT_EQ(log_lines(), (std::vector<std::string>{"open", "SETFMT 8 0 8", "STEREO 1 0 1", "SPEED 44100 0 44100",
                                                     "SETFRAGMENT 0x4000c 0"}));
}

// The second dsp_close must find nothing left to close; by then the descriptor's number could
// belong to another file.
TEST_F(Dsp, CloseClosesTheDeviceOnce) {
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    dsp_close();
    dsp_close();
    std::vector<std::string> lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "close"), 1);
}

// ---- Writing ----

struct write_case {
    const char *name;
    env_list env;
    // Counts attempts that take nothing as well as those that take bytes. In AllAtOnce the 3528
    // bytes go as 1000, 1000, 1000 and 528; each piece costs five fruitless calls and one that
    // takes it, so 4 * 6 = 24.
    size_t write_calls;   // worked out from the fake's rules for a 3528-byte frame
};

const write_case write_cases[] = {
    {"Whole", {}, 1},
    {"ShortWrites", {{"FAKEDSP_SHORT_WRITES", "7"}}, 504},                 // 3528 / 7
    {"Interrupted", {{"FAKEDSP_EINTR", "1"}}, 2},                          // EINTR, then all
    {"WouldBlock", {{"FAKEDSP_EAGAIN", "1"}}, 2},                          // EAGAIN, then all
    {"TakingNothingAtFirst", {{"FAKEDSP_ZERO_WRITES", "3"}}, 4},           // 0, 0, 0, all
    // Four pieces of at most 1000 bytes, each after EINTR, 0, EINTR, 0, EINTR.
    {"AllAtOnce", {{"FAKEDSP_SHORT_WRITES", "1000"}, {"FAKEDSP_EINTR", "1"}, {"FAKEDSP_ZERO_WRITES", "2"}}, 24},
};

class DspWrite : public Dsp, public testing::WithParamInterface<write_case> {};

TEST_P(DspWrite, EveryByteArrivesInOrder) {
    set_env(GetParam().env);
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    std::vector<int16_t> frame = ramp(1764);   // 882 stereo samples at 44100 Hz
    // The count is in values, both channels together, not in bytes or stereo pairs: 1764 values
    // make 3528 bytes.
    dsp_write(frame.data(), int(frame.size()));
    // After a short write the rest must go on from the first byte not taken; repeating or skipping
    // bytes would change the file.
    EXPECT_EQ(read_text_file(out), bytes_of(frame));
    std::vector<std::string> lines = log_lines();
    EXPECT_EQ(size_t(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("write ", 0) == 0; })),
              GetParam().write_calls);
}

INSTANTIATE_TEST_SUITE_P(Oss, DspWrite, testing::ValuesIn(write_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The five lines are those of the open. Even a write of zero bytes would add a sixth.
TEST_F(Dsp, NothingToWriteWritesNothing) {
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    int16_t v = 0;
    dsp_write(&v, 0);
    EXPECT_EQ(log_lines().size(), 5u);
}

TEST_F(Dsp, EightBitValuesAreTheHighByteMovedUp) {
    sixteen_bit = 0;
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    // The conversion is s / 256 + 128 with division towards zero, not a shift. So -1 and -255 give
    // 128 like 0, while -256 and -257 give 127; an arithmetic shift would turn -1 into 127.
    const std::vector<int16_t> values = {32767, 0, -1, -256, -32768, 255, 256, -257, -255, 1};
    const std::vector<uint8_t> expected = {255, 128, 128, 127, 0, 128, 129, 127, 128, 128};
    dsp_write(values.data(), int(values.size()));
    EXPECT_EQ(read_text_file(out), std::string(expected.begin(), expected.end()));
}

// In 8-bit mode one converted frame is written in one go, however large the frame
// of the granted rate; a count beyond the buffer goes out in pieces.
struct large_case {
    const char *name;
    int granted, count;
    std::vector<size_t> writes;
};

// At 409600 Hz a stereo frame is 409600 / 50 * 2 = 16384 values and must go out in one write. At
// 44100 Hz a frame is only 1764 values, and 10000 values go out as 4096 + 4096 + 1808.
const large_case large_cases[] = {
    {"FrameOf16384ValuesAt409600Hz", 409600, 16384, {16384}},
    {"TenThousandValuesAt44100Hz", 44100, 10000, {4096, 4096, 1808}},
};

class DspLargeFrame : public Dsp, public testing::WithParamInterface<large_case> {};

TEST_P(DspLargeFrame, ConvertsEveryValue) {
    const large_case &c = GetParam();
    set_env({{"FAKEDSP_RATE", std::to_string(c.granted)}});
    sixteen_bit = 0;
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    std::vector<int16_t> frame = ramp(size_t(c.count));
    std::string expected;
    for (int16_t s : frame) expected += char(uint8_t(s / 256 + 128));
    dsp_write(frame.data(), int(frame.size()));
    EXPECT_EQ(read_text_file(out), expected);
    // The sizes come from the last word of each write line in the log; the output file alone
    // couldn't show how the bytes were divided.
    std::vector<size_t> writes;
    for (const std::string &l : log_lines())
        if (l.rfind("write ", 0) == 0) writes.push_back(std::stoul(l.substr(l.rfind(' ') + 1)));
    EXPECT_EQ(writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(Oss, DspLargeFrame, testing::ValuesIn(large_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A device that has gone, a closed pipe, a full disk: the write reports the
// failure with the bytes the device took so far out, says nothing and ends
// nothing (the program's line and status come from the controller, tested on
// the real program), and the failure is kept until the next open.
struct failure_case {
    const char *name;
    env_list env;
    size_t taken;   // bytes out before the failure, of the frame's 3528
};

const failure_case failure_cases[] = {
    {"DeviceGone", {{"FAKEDSP_FAIL_AFTER", "1000"}, {"FAKEDSP_ERRNO", std::to_string(EIO)}}, 1000},
    {"PipeClosed", {{"FAKEDSP_FAIL_AFTER", "0"}, {"FAKEDSP_ERRNO", std::to_string(EPIPE)}}, 0},
    {"BadDescriptor", {{"FAKEDSP_FAIL_AFTER", "0"}, {"FAKEDSP_ERRNO", std::to_string(EBADF)}}, 0},
    {"DiskFull", {{"FAKEDSP_FAIL_AFTER", "3000"}, {"FAKEDSP_ERRNO", std::to_string(ENOSPC)}}, 3000},
    {"NeverTakesAByte", {{"FAKEDSP_ZERO_WRITES", "1000000"}}, 0},
    {"FailsBetweenInterrupts", {{"FAKEDSP_FAIL_AFTER", "7"}, {"FAKEDSP_EINTR", "1"}, {"FAKEDSP_SHORT_WRITES", "5"}},
     7},
};

class DspWriteFailure : public Dsp, public testing::WithParamInterface<failure_case> {};

TEST_P(DspWriteFailure, ReportsTheFailureAndLeavesTheEndToTheCaller) {
    const failure_case &c = GetParam();
    set_env(c.env);
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    EXPECT_FALSE(dsp_write_failed());
    std::vector<int16_t> frame = ramp(1764);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp_write(frame.data(), int(frame.size())), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(dsp_write_failed());
    EXPECT_EQ(read_text_file(out), bytes_of(frame).substr(0, c.taken));
    dsp_close();
    EXPECT_TRUE(dsp_write_failed()) << "the failure is kept after the close";
    unsetenv("FAKEDSP_FAIL_AFTER");
    unsetenv("FAKEDSP_ZERO_WRITES");
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    EXPECT_FALSE(dsp_write_failed()) << "a new open starts without it";
    EXPECT_EQ(dsp_write(frame.data(), 2), 1);
}

INSTANTIATE_TEST_SUITE_P(Oss, DspWriteFailure, testing::ValuesIn(failure_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// 10000 values in 8-bit mode go out as pieces of 4096, 4096 and 1808 bytes: with
// room for 5000 bytes the second piece takes 904 of its bytes, its rest fails,
// and the third piece is never tried.
TEST_F(Dsp, EightBitPiecesStopAtTheFailedOne) {
    set_env({{"FAKEDSP_FAIL_AFTER", "5000"}});
    sixteen_bit = 0;
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    std::vector<int16_t> frame = ramp(10000);
    EXPECT_EQ(dsp_write(frame.data(), int(frame.size())), 0);
    EXPECT_TRUE(dsp_write_failed());
    std::vector<std::string> writes;
    for (const std::string &l : log_lines())
        if (l.rfind("write ", 0) == 0) writes.push_back(l);
    EXPECT_EQ(writes, (std::vector<std::string>{"write 4096 4096", "write 4096 904", "write 3192 -1"}));
    EXPECT_EQ(read_text_file(out).size(), 5000u);
}

// ---- Standard output (-s) ----

TEST_F(Dsp, StandardOutputTakesTheFramesAsTheyAreAndStaysOpen) {
    sound_to_stdout = 1;
    sixteen_bit = 0;
    is_stereo = 0;
    // Nothing is negotiated here: the settings come back as they were asked, and the descriptor is
    // that of standard output.
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    EXPECT_EQ(dsp_fd, 1);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(is_stereo, 0);
    EXPECT_EQ(sixteen_bit, 0);

    // Text still buffered for the real standard output would otherwise be flushed into the file
    // later, among the sound bytes.
    std::fflush(stdout);
    int saved = dup(1);
    int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, 1);
    ::close(file);
    const std::vector<int16_t> values = {-32768, -1, 0, 32767};
    dsp_write(values.data(), int(values.size()));
    dsp_close();
    // Has to be asked before the dup2 below, which makes descriptor 1 valid again whatever
    // dsp_close did. The expectations wait until after it, since GoogleTest reports failures on
    // standard output.
    bool still_open = fcntl(1, F_GETFD) != -1;
    dup2(saved, 1);
    ::close(saved);

    EXPECT_TRUE(still_open);
    // The length is given because the first expected byte is zero, at which a plain C string would
    // end. The values convert to 0, 128, 128 and 255.
    EXPECT_EQ(read_text_file(out), std::string("\x00\x80\x80\xff", 4));
    EXPECT_EQ(read_text_file(log), "");   // no device was opened
}

// Nothing paces standard output but its reader: the frames are gathered, whole,
// and written together when the next would not fit in 64 KiB (65536 bytes),
// the last of them at the close. 16-bit stereo frames of 1764 values (3528
// bytes): 18 fit (63504 bytes), the 19th has them written first. A frame of
// 40000 values (80000 bytes) is more than the whole batch: the one gathered
// before it goes out, then the big one on its own. 8-bit frames of 1764
// values are 1764 bytes: 37 fit (65268 bytes), the 38th has them written.
// The bytes are those of the frames one after the other, 8-bit ones converted
// as by the single frame above.
TEST_F(Dsp, StandardOutputGathersWholeFramesUpTo64KiB) {
    sound_to_stdout = 1;
    // Standard output's descriptor, 1, is taken by the open; the frames go into
    // a file in its place here, so that the test's own report stays on 1.
    struct file_fd {
        int fd;
        ~file_fd() { ::close(fd); }
    } file{::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)};
    ASSERT_GE(file.fd, 0);
    auto written = [&] { return read_text_file(out).size(); };
    struct step {
        size_t values;
        size_t file_after;   // bytes in the file after the frame's dsp_write
    };
    struct format_case {
        int sixteen;
        std::vector<step> steps;
        size_t file_after_close;
    };
    std::vector<step> sixteen_steps, eight_steps;
    for (int i = 0; i < 18; i++) sixteen_steps.push_back({1764, 0});
    sixteen_steps.push_back({1764, 63504});
    sixteen_steps.push_back({40000, 63504 + 3528 + 80000});
    sixteen_steps.push_back({1764, 63504 + 3528 + 80000});
    for (int i = 0; i < 37; i++) eight_steps.push_back({1764, 0});
    eight_steps.push_back({1764, 65268});
    const format_case cases[] = {{1, sixteen_steps, 63504 + 3528 + 80000 + 3528}, {0, eight_steps, 65268 + 1764}};
    std::vector<std::string> results;
    for (const format_case &c : cases) {
        SCOPED_TRACE(c.sixteen ? "16-bit" : "8-bit");
        sixteen_bit = c.sixteen;
        ASSERT_EQ(ftruncate(file.fd, 0), 0);
        ASSERT_EQ(lseek(file.fd, 0, SEEK_SET), 0);
        ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
        ASSERT_EQ(dsp_fd, 1);
        dsp_fd = file.fd;
        std::string expected;
        int n = 0;
        for (const step &st : c.steps) {
            std::vector<int16_t> frame = ramp(st.values);
            for (int16_t &v : frame) v = int16_t(v + n);   // each frame its own values
            n++;
            if (c.sixteen) expected += bytes_of(frame);
            else
                for (int16_t v : frame) expected += char(dsp_to_unsigned_8(v));
            EXPECT_EQ(dsp_write(frame.data(), int(frame.size())), 1);
            EXPECT_EQ(written(), st.file_after) << "after frame " << n;
        }
        dsp_close();
        EXPECT_FALSE(dsp_write_failed());
        EXPECT_EQ(written(), c.file_after_close);
        results.push_back(read_text_file(out) == expected ? "same bytes" : "other bytes");
    }
    EXPECT_EQ(results, (std::vector<std::string>{"same bytes", "same bytes"}));
    EXPECT_EQ(read_text_file(log), "");   // no device was opened
}

// ---- ALSA, where there is no /dev/dsp ----

class DspAlsa : public Dsp {
protected:
    std::string raw;
    void SetUp() override {
        Dsp::SetUp();
        raw = dir + "/alsa.raw";
        // Must follow Dsp::SetUp, which unsets every variable with the FAKEDSP_ prefix.
        setenv("FAKEDSP_ABSENT", "1", 1);
    }
    // Numbers the configuration files, so that a second use_config in one test names a new path.
    int configs = 0;
    // libasound reads its configuration again when the file named is another one.
    void use_config(const std::string &text) {
        std::string path = dir + "/asound" + std::to_string(++configs) + ".conf";
        std::ofstream(path) << text;
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }
    // The default device writes everything it plays, unchanged, into a file.
    void use_file_device() {
        use_config("pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + raw +
                   "\"\n  format \"raw\"\n}\n");
    }
};

// The values are both the request and the expected settlement. The rates are multiples of 50, so a
// frame of 1/50 s is a whole number of samples.
struct alsa_case {
    const char *name;
    int sixteen, is_stereo, rate;
};

const alsa_case alsa_cases[] = {
    {"SixteenBitStereo", 1, 1, 44100},
    {"SixteenBitMono", 1, 0, 22050},
    {"EightBitStereo", 0, 1, 8000},
    {"EightBitMono", 0, 0, 44100},
};

class DspAlsaFormats : public DspAlsa, public testing::WithParamInterface<alsa_case> {};

TEST_P(DspAlsaFormats, DeviceGetsExactlyTheFrames) {
    const alsa_case &c = GetParam();
    use_file_device();
    sixteen_bit = c.sixteen;
    is_stereo = c.is_stereo;
    rate = c.rate;
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    // ALSA output goes through libasound, so there is no descriptor of the program's own to hold.
    EXPECT_EQ(dsp_fd, -1);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(is_stereo, c.is_stereo);
    EXPECT_EQ(sixteen_bit, c.sixteen);

    // Three frames of 1/50 s.
    size_t frame_values = size_t(c.rate / 50 * (c.is_stereo ? 2 : 1));
    // One ramp runs through the three frames, 5292 values for 44100 Hz stereo, so that frames lost
    // or swapped would show.
    std::vector<int16_t> values = ramp(3 * frame_values);
    for (size_t i = 0; i < 3; i++) dsp_write(values.data() + i * frame_values, int(frame_values));
    // The file is read only after the close, so samples that were still queued and got dropped by
    // it would leave the file short.
    dsp_close();

    std::string expected;
    if (c.sixteen) {
        expected = bytes_of(values);
    } else {
        for (int16_t s : values) expected += char(uint8_t(s / 256 + 128));
    }
    EXPECT_EQ(read_text_file(raw), expected);
    EXPECT_EQ(read_text_file(log), "");   // the OSS device was never opened
}

INSTANTIATE_TEST_SUITE_P(Alsa, DspAlsaFormats, testing::ValuesIn(alsa_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Each round writes a single stereo pair, far less than a frame, and dsp_close must still bring it
// to the file.
TEST_F(DspAlsa, OpensAgainAfterAClose) {
    const std::vector<int16_t> first = {1, 2}, second = {3, 4};
    use_file_device();
    std::string first_raw = raw;
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    dsp_write(first.data(), 2);
    dsp_close();
    // Changed before use_file_device, which writes the path into the configuration text; the first
    // path is kept in first_raw for the comparison.
    raw = dir + "/again.raw";
    use_file_device();
    ASSERT_EQ(dsp_open(&rate, &is_stereo), 1);
    dsp_write(second.data(), 2);
    dsp_close();
    EXPECT_EQ(read_text_file(first_raw), bytes_of(first));
    EXPECT_EQ(read_text_file(raw), bytes_of(second));
}

// The configuration defines no default device, and /dev/dsp is absent as well. libasound prints
// its errors to the error stream unless told otherwise, so the empty capture shows that they are
// kept quiet and that dsp_open leaves the message to its caller.
TEST_F(DspAlsa, NoDeviceAnywhereFailsWithoutAWord) {
    use_config("pcm.nothing { type null }\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp_open(&rate, &is_stereo), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace

// A fake OSS sound device, for machines without /dev/dsp (and for playing with no
// sound at all). It takes over open, ioctl, write and close of the C library: an
// open of "/dev/dsp" gets a descriptor of /dev/null that the fake then plays the
// device on; every other file goes through untouched. It also stands in front of
// libasound's two calls that settle an ALSA device's sample format and channel
// count, so that the device ALSA plays on (a file device, say) can refuse what
// a sound card would refuse; everything else of ALSA is the real library.
//
// Running the real programs with sound going nowhere, paced like a real device
// (the build puts the library at <build>/tests/libzirpa_fakedsp.so):
//
//     LD_PRELOAD=<build>/tests/libzirpa_fakedsp.so FAKEDSP_PACE=1 <build>/tty/zirpa tune.ay
//
// and the same for zirpa -n and for gzirpa. FAKEDSP_PACE=1 makes every write take
// as long as its sound would play at the negotiated rate and format, so the tune
// runs in real time (50 frames a second); without it the tune runs flat out.
// With a build made with -DZIRPA_SANITIZE=ON also set
// ASAN_OPTIONS=verify_asan_link_order=0 (the fake is loaded before the sanitizer's
// runtime). The test dsp_test links the same code straight into its program.
//
// Behaviour, read from the environment at each open of /dev/dsp:
//   FAKEDSP_ABSENT=1          there is no /dev/dsp (open fails with ENOENT)
//   FAKEDSP_REFUSE_16BIT=1    SNDCTL_DSP_SETFMT fails for 16-bit formats
//   FAKEDSP_REFUSE_8BIT=1     ... and for AFMT_U8
//                             (ALSA, read at each call: snd_pcm_hw_params_set_format
//                             fails with -EINVAL for every format but U8, or for U8)
//   FAKEDSP_FORMAT_REPLY=n    SETFMT succeeds but leaves format n in the argument
//   FAKEDSP_REFUSE_STEREO=1   SNDCTL_DSP_STEREO fails when asked for 1
//   FAKEDSP_REFUSE_MONO=1     ... and when asked for 0
//                             (ALSA, read at each call: snd_pcm_hw_params_set_channels
//                             fails with -EINVAL for 2 channels, or for 1)
//   FAKEDSP_STEREO_REPLY=n    STEREO succeeds but leaves n in the argument
//   FAKEDSP_RATE=n            SNDCTL_DSP_SPEED grants n Hz (default: the rate asked)
//   FAKEDSP_REFUSE_RATE=1     SPEED fails
//   FAKEDSP_REFUSE_FRAGMENT=1 SNDCTL_DSP_SETFRAGMENT fails
//   FAKEDSP_SHORT_WRITES=n    a write takes at most n bytes
//   FAKEDSP_EINTR=1           every other write call fails with EINTR before taking any byte
//   FAKEDSP_EAGAIN=1          ... with EAGAIN, as a non-blocking descriptor that is full
//   FAKEDSP_ZERO_WRITES=n     before each write that takes bytes, n calls take none and return 0
//   FAKEDSP_FAIL_AFTER=n      once n bytes are taken, writes fail with FAKEDSP_ERRNO (default EIO)
//   FAKEDSP_PACE=1            writes block for the play time of their bytes
//   FAKEDSP_LOG=path          appends a line per call: "open", "SETFMT asked result left",
//                             likewise STEREO and SPEED, "SETFRAGMENT 0x... result",
//                             "write size result", "close"
//   FAKEDSP_OUT=path          appends every byte the device takes, opening the path
//                             anew for each write; a pipe the program inherits, named
//                             as /dev/fd/N, takes each write of the device as one
//                             write, which blocks while the pipe is full: its reader
//                             paces the device
// and, read at each close of any file:
//   FAKEDSP_FAIL_CLOSE=name   the close of a file of that name (the last part of its
//                             path, or a shell pattern for it) fails with EIO once the
//                             descriptor is closed, as on a file server that finds the
//                             disk full only then
//   FAKEDSP_FAIL_CLOSE_AFTER=n  ... but only after n closes of such files went well
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/soundcard.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct fake_config {
    bool refuse_16bit, refuse_8bit, refuse_stereo, refuse_mono, refuse_rate, refuse_fragment;
    long format_reply, stereo_reply, rate;   // -1: not set
    long short_writes, zero_writes, fail_after, fail_errno;
    int interrupt_errno;   // 0: writes are never cut off before their first byte
    bool pace;
    const char *log, *out;
};

fake_config config;
int fake_fd = -1;              // the descriptor playing /dev/dsp, -1 when none
long long taken = 0;           // bytes the device has taken since the open
long zeros_left = 0;
bool interrupt_next = false;
int fake_format = AFMT_U8, fake_stereo = 0, fake_rate = 8000;

template <typename F> F real(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

ssize_t real_write(int fd, const void *p, size_t n) {
    static auto f = real<ssize_t (*)(int, const void *, size_t)>("write");
    return f(fd, p, n);
}

int real_close(int fd) {
    static auto f = real<int (*)(int)>("close");
    return f(fd);
}

int real_open(const char *path, int flags, mode_t mode) {
    static auto f = real<int (*)(const char *, int, ...)>("open");
    return f(path, flags, mode);
}

long env_number(const char *name, long otherwise) {
    const char *v = getenv(name);
    return v && *v ? strtol(v, nullptr, 0) : otherwise;
}

bool env_flag(const char *name) { return env_number(name, 0) != 0; }

void append(const char *path, const void *bytes, size_t size) {
    if (!path || !*path) return;
    int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    if (real_write(fd, bytes, size) < 0) {}
    real_close(fd);
}

void log_line(const char *format, ...) {
    char line[160];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n > 0) append(config.log, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

int open_device(int flags) {
    config.refuse_16bit = env_flag("FAKEDSP_REFUSE_16BIT");
    config.refuse_8bit = env_flag("FAKEDSP_REFUSE_8BIT");
    config.refuse_stereo = env_flag("FAKEDSP_REFUSE_STEREO");
    config.refuse_mono = env_flag("FAKEDSP_REFUSE_MONO");
    config.refuse_rate = env_flag("FAKEDSP_REFUSE_RATE");
    config.refuse_fragment = env_flag("FAKEDSP_REFUSE_FRAGMENT");
    config.format_reply = env_number("FAKEDSP_FORMAT_REPLY", -1);
    config.stereo_reply = env_number("FAKEDSP_STEREO_REPLY", -1);
    config.rate = env_number("FAKEDSP_RATE", -1);
    config.short_writes = env_number("FAKEDSP_SHORT_WRITES", 0);
    config.zero_writes = env_number("FAKEDSP_ZERO_WRITES", 0);
    config.fail_after = env_number("FAKEDSP_FAIL_AFTER", -1);
    config.fail_errno = env_number("FAKEDSP_ERRNO", EIO);
    config.interrupt_errno = env_flag("FAKEDSP_EINTR") ? EINTR : env_flag("FAKEDSP_EAGAIN") ? EAGAIN : 0;
    config.pace = env_flag("FAKEDSP_PACE");
    config.log = getenv("FAKEDSP_LOG");
    config.out = getenv("FAKEDSP_OUT");
    if (env_flag("FAKEDSP_ABSENT") || fake_fd >= 0) {
        errno = env_flag("FAKEDSP_ABSENT") ? ENOENT : EBUSY;
        return -1;
    }
    fake_fd = real_open("/dev/null", flags, 0);
    if (fake_fd < 0) return -1;
    taken = 0;
    zeros_left = config.zero_writes;
    interrupt_next = false;
    fake_format = AFMT_U8;
    fake_stereo = 0;
    fake_rate = 8000;
    log_line("open\n");
    return fake_fd;
}

// One setting of the device: refused, the call fails; granted, the device
// leaves its reply in the argument (when one is set, else what was asked) and
// plays by it from then on.
int settle(bool refused, long reply, int *arg, int *setting) {
    if (refused) return -1;
    if (reply >= 0) *arg = int(reply);
    *setting = *arg;
    return 0;
}

int device_ioctl(unsigned long request, int *arg) {
    int asked = *arg, result = 0;
    const char *name;
    switch (request) {
    case SNDCTL_DSP_SETFMT:
        name = "SETFMT";
        result = settle(asked == AFMT_U8 ? config.refuse_8bit : config.refuse_16bit, config.format_reply, arg,
                        &fake_format);
        break;
    case SNDCTL_DSP_STEREO:
        name = "STEREO";
        result = settle(asked ? config.refuse_stereo : config.refuse_mono, config.stereo_reply, arg, &fake_stereo);
        break;
    case SNDCTL_DSP_SPEED:
        name = "SPEED";
        result = settle(config.refuse_rate, config.rate, arg, &fake_rate);
        break;
    case SNDCTL_DSP_SETFRAGMENT:
        if (config.refuse_fragment) result = -1;
        log_line("SETFRAGMENT 0x%x %d\n", unsigned(asked), result);
        if (result < 0) errno = EINVAL;
        return result;
    default:
        errno = ENOTTY;
        return -1;
    }
    log_line("%s %d %d %d\n", name, asked, result, *arg);
    if (result < 0) errno = EINVAL;
    return result;
}

// Blocks for as long as the bytes would take to play.
void pace(size_t bytes) {
    long bytes_per_second = long(fake_rate) * (fake_stereo ? 2 : 1) * (fake_format == AFMT_U8 ? 1 : 2);
    if (bytes_per_second <= 0) return;
    long long ns = (long long)bytes * 1000000000LL / bytes_per_second;
    timespec t = {time_t(ns / 1000000000), long(ns % 1000000000)};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

ssize_t device_write(const void *bytes, size_t size) {
    ssize_t result;
    if (config.interrupt_errno && (interrupt_next = !interrupt_next)) {
        errno = config.interrupt_errno;
        result = -1;
    } else if (config.fail_after >= 0 && taken >= config.fail_after) {
        errno = int(config.fail_errno);
        result = -1;
    } else if (size > 0 && zeros_left > 0) {
        zeros_left--;
        result = 0;
    } else {
        size_t n = size;
        if (config.short_writes > 0 && n > size_t(config.short_writes)) n = size_t(config.short_writes);
        if (config.fail_after >= 0 && taken + (long long)n > config.fail_after) n = size_t(config.fail_after - taken);
        append(config.out, bytes, n);
        taken += (long long)n;
        zeros_left = config.zero_writes;
        if (config.pace) pace(n);
        result = ssize_t(n);
    }
    int saved = errno;
    log_line("write %zu %zd\n", size, result);
    errno = saved;
    return result;
}

// Whether fd is the file FAKEDSP_FAIL_CLOSE names.
bool close_fails(int fd) {
    const char *name = getenv("FAKEDSP_FAIL_CLOSE");
    if (!name || !*name) return false;
    char link[32], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    const char *slash = strrchr(path, '/');
    if (fnmatch(name, slash ? slash + 1 : path, 0) != 0) return false;
    static int passed = 0;
    const char *after = getenv("FAKEDSP_FAIL_CLOSE_AFTER");
    return passed++ >= (after ? atoi(after) : 0);
}

using open_function = int (*)(const char *, int, ...);

// The device, or any other file through the C library's own open.
int open_file(open_function real_open_function, const char *path, int flags, va_list ap) {
    if (strcmp(path, "/dev/dsp") == 0) return open_device(flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(ap, int)) : 0;
    return real_open_function(path, flags, mode);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    static auto f = real<open_function>("open");
    va_list ap;
    va_start(ap, flags);
    int fd = open_file(f, path, flags, ap);
    va_end(ap);
    return fd;
}

// The name open is called by in a program built with _FILE_OFFSET_BITS=64.
__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    static auto f = real<open_function>("open64");
    va_list ap;
    va_start(ap, flags);
    int fd = open_file(f, path, flags, ap);
    va_end(ap);
    return fd;
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (fd >= 0 && fd == fake_fd) return device_ioctl(request, static_cast<int *>(arg));
    static auto f = real<int (*)(int, unsigned long, ...)>("ioctl");
    return f(fd, request, arg);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *bytes, size_t size) {
    if (fd >= 0 && fd == fake_fd) return device_write(bytes, size);
    return real_write(fd, bytes, size);
}

// ALSA's format and channel settlement: a refused setting leaves the
// configuration space as it was, as the library does for a device that lacks it.
__attribute__((visibility("default"))) int snd_pcm_hw_params_set_format(snd_pcm_t *pcm, snd_pcm_hw_params_t *params,
                                                                        snd_pcm_format_t format) {
    if (env_flag(format == SND_PCM_FORMAT_U8 ? "FAKEDSP_REFUSE_8BIT" : "FAKEDSP_REFUSE_16BIT")) return -EINVAL;
    static auto f = real<int (*)(snd_pcm_t *, snd_pcm_hw_params_t *, snd_pcm_format_t)>("snd_pcm_hw_params_set_format");
    return f(pcm, params, format);
}

__attribute__((visibility("default"))) int snd_pcm_hw_params_set_channels(snd_pcm_t *pcm, snd_pcm_hw_params_t *params,
                                                                          unsigned channels) {
    if ((channels == 2 && env_flag("FAKEDSP_REFUSE_STEREO")) || (channels == 1 && env_flag("FAKEDSP_REFUSE_MONO")))
        return -EINVAL;
    static auto f = real<int (*)(snd_pcm_t *, snd_pcm_hw_params_t *, unsigned)>("snd_pcm_hw_params_set_channels");
    return f(pcm, params, channels);
}

__attribute__((visibility("default"))) int close(int fd) {
    if (fd >= 0 && fd == fake_fd) {
        log_line("close\n");
        fake_fd = -1;
    }
    if (fd >= 0 && close_fails(fd)) {
        real_close(fd);
        errno = EIO;
        return -1;
    }
    return real_close(fd);
}

} // extern "C"

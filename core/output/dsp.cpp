// Audio output: the one door through which the frames leave the program, and
// the only place that touches the sound device. The frames go to one of three
// sinks, which dsp_open chooses from the options:
//
//   the sound device: the OSS device /dev/dsp, negotiating, in this order, the
//     sample format, the channel count, the rate and the fragments; where there
//     is no /dev/dsp to open, the ALSA default PCM, negotiating the same things;
//   raw standard output (-s), which negotiates nothing;
//   sound files (--output, outfile.cpp), written through libsndfile, which is
//     loaded then: without it the program ends there with one line.
//
// Each sink offers the same few operations (dsp_sink below), set at the open;
// dsp_write, dsp_write_voice, dsp_flush and dsp_close hand everything to the
// sink that is open, and no sink knows another. dsp_write hands one finished
// frame (dsp_format.h) to the sink, converted to unsigned 8-bit values when the
// output did not take 16-bit ones, and returns when every byte is out, or with
// a failure when the output has gone; the caller decides what a failure ends.
// Closing a sound file can fail too: that failure is kept the same way. The
// writes block: the device draining its few fragments is what paces the whole
// program to real time, so a device takes one frame per write. Standard output
// and sound files pace nothing: there the frames are gathered and go out
// together, up to 64 KiB in one write, the same bytes in the same order
// (dsp_flush writes what is gathered; every end of the output does it first).
// A pause holds an ALSA device where it is (dsp_hold): left to run dry, a sound
// server may take seconds to play the stream it is given again.
#include "dsp.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fatal.h"
#include "frontend.h"
#include "machine.h"
#include "options.h"
#include "outfile.h"

int dsp_fd = -1;

namespace {

constexpr size_t dsp_convert_default = 4096;

// libasound is loaded only when the ALSA device is opened: most runs play on
// /dev/dsp or into a pipe and never need it, and loading it with all it brings
// would be a good part of such a run's start. The calls this output makes go
// through these pointers, each named after the function it holds.
#define DSP_ALSA_FUNCTIONS(F)                                                                           \
    F(snd_lib_error_set_handler) F(snd_pcm_open) F(snd_pcm_nonblock) F(snd_pcm_close)                   \
    F(snd_pcm_drain) F(snd_pcm_writei) F(snd_pcm_recover) F(snd_pcm_state) F(snd_pcm_pause)              \
    F(snd_pcm_drop) F(snd_pcm_prepare) F(snd_pcm_avail_update) F(snd_pcm_wait) F(snd_pcm_start)         \
    F(snd_pcm_hw_params_malloc) F(snd_pcm_hw_params_free) F(snd_pcm_hw_params_any)                      \
    F(snd_pcm_hw_params_set_access) F(snd_pcm_hw_params_set_format) F(snd_pcm_hw_params_set_channels)   \
    F(snd_pcm_hw_params_set_rate_near) F(snd_pcm_hw_params_set_period_size_near)                        \
    F(snd_pcm_hw_params_set_buffer_size_near) F(snd_pcm_hw_params) F(snd_pcm_hw_params_get_period_size) \
    F(snd_pcm_hw_params_get_buffer_size)                                                                \
    F(snd_pcm_sw_params_malloc) F(snd_pcm_sw_params_current) F(snd_pcm_sw_params_set_start_threshold)   \
    F(snd_pcm_sw_params) F(snd_pcm_sw_params_free)

namespace alsa {
#define DSP_ALSA_POINTER(name) decltype(&::name) name = nullptr;
DSP_ALSA_FUNCTIONS(DSP_ALSA_POINTER)
#undef DSP_ALSA_POINTER
} // namespace alsa

// Loads libasound at the first ALSA open and resolves its functions; false, then
// and at every later open, when the library or one of them is missing. The
// library joins the program's global scope and the functions are looked up
// there, as the dynamic linker would bind them: a library preloaded in front of
// libasound still stands in for the calls it defines.
bool dsp_alsa_load() {
    static int loaded = -1;
    if (loaded >= 0) return loaded;
    loaded = 0;
    if (!dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) return false;
#define DSP_ALSA_RESOLVE(name)                                                       \
    alsa::name = reinterpret_cast<decltype(alsa::name)>(dlsym(RTLD_DEFAULT, #name)); \
    if (!alsa::name) return false;
    DSP_ALSA_FUNCTIONS(DSP_ALSA_RESOLVE)
#undef DSP_ALSA_RESOLVE
    loaded = 1;
    return true;
}

// The ALSA device when the output runs through libasound, else null.
snd_pcm_t *dsp_pcm = nullptr;
// dsp_fd stays as it was after a close; this says whether it is still ours to close.
bool dsp_fd_open = false;
// Set by a write the output did not take; cleared by the next open.
bool dsp_failed = false;
// The ALSA device is paused by dsp_hold, holding the sound it had when the
// player paused; the next write or close lets it go on.
bool dsp_held = false;
// A frame of sound in sample frames, as the open ALSA device counts its room.
snd_pcm_uframes_t dsp_alsa_frame = 0;
// The open ALSA device's whole buffer, in sample frames.
snd_pcm_uframes_t dsp_alsa_buffer = 0;
int dsp_channels = 2;       // of the open output; ALSA counts its writes in sample frames
// One converted frame in 8-bit mode: a byte per value. 4096 bytes hold a stereo frame
// up to 102449 Hz; dsp_open makes it larger for a faster rate. It is written in
// pieces of its size, so no count can overrun it.
std::vector<uint8_t> dsp_convert_buffer(dsp_convert_default);

// With -s and --output a write per frame of 1/50 s would be a system call, and a
// wake-up of whoever reads the pipe, for every 3528 bytes. There the finished
// frames are gathered here, each one whole, and written together when the next
// would not fit: a batch of 16-bit stereo frames at 44100 Hz holds 18 of them
// (63504 bytes). Standard output takes the bytes it will be written, 8-bit ones
// converted as they are gathered; a sound file takes the frames' values, which
// it converts itself. A frame larger than the whole batch goes out on its own.
constexpr size_t dsp_batch_size = 65536;
alignas(int16_t) uint8_t dsp_batch[dsp_batch_size];
size_t dsp_batch_used = 0;

// A write that stays stuck without an error (the call takes no byte, or ALSA keeps
// asking for a recovery) is given up after this many tries in a row.
constexpr int dsp_stall_limit = 100;

// OSS fragments: 4 of them, each of 2^n bytes, n growing with the rate so that one
// fragment always holds 256 to 2048 sample frames (5.8 to 46 ms of sound) in every
// format. High 16 bits: the count; low 16 bits: n.
int dsp_fragment_setting(int rate, int is_stereo, int is_sixteen) {
    int setting = rate <= 8250 ? 0x40008 : rate <= 16500 ? 0x40009 : rate <= 33000 ? 0x4000A : 0x4000B;
    if (is_stereo) setting++;
    if (is_sixteen) setting++;
    return setting;
}

// A frame's worth of 8-bit values must fit the convert buffer in one piece.
bool dsp_size_convert_buffer(int rate, int is_stereo) {
    size_t values = size_t(rate / frames_per_second) * (is_stereo ? 2 : 1);
    if (values <= dsp_convert_buffer.size()) return true;
    try {
        dsp_convert_buffer.resize(values);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// The OSS device is open in dsp_fd: settle format, channels, rate and fragments.
int dsp_oss_configure(int *rate, int *is_stereo) {
    // A driver answers SETFMT with the format it settled on; anything but the one
    // asked for is a refusal.
    int format = AFMT_S16_NE;
    if (!sixteen_bit || ioctl(dsp_fd, SNDCTL_DSP_SETFMT, &format) == -1 || format != AFMT_S16_NE) {
        format = AFMT_U8;
        if (ioctl(dsp_fd, SNDCTL_DSP_SETFMT, &format) == -1 || format != AFMT_U8) return 0;
        sixteen_bit = 0;
    }

    // The channel count is whatever the driver leaves in the argument, also when it
    // took the request without complaint.
    int channels = *is_stereo ? 1 : 0;
    if (ioctl(dsp_fd, SNDCTL_DSP_STEREO, &channels) < 0) {
        channels = *is_stereo ? 0 : 1;
        if (ioctl(dsp_fd, SNDCTL_DSP_STEREO, &channels) < 0) return 0;
    }
    *is_stereo = channels ? 1 : 0;

    // The driver writes the rate it grants into the sample rate itself. Below 50 Hz
    // a frame of 1/50 s would hold no sample at all.
    if (ioctl(dsp_fd, SNDCTL_DSP_SPEED, rate) < 0 || *rate < frames_per_second) return 0;

    int fragments = dsp_fragment_setting(*rate, *is_stereo, sixteen_bit);
    if (ioctl(dsp_fd, SNDCTL_DSP_SETFRAGMENT, &fragments) < 0) return 0;
    return 1;
}

void dsp_alsa_quiet(const char *, int, const char *, int, const char *, ...) {}

struct dsp_hw_params_free {
    void operator()(snd_pcm_hw_params_t *p) const { alsa::snd_pcm_hw_params_free(p); }
};

// The ALSA buffer in periods, and a period in frames of sound (of 1/50 s): four
// periods of two frames hold 160 ms of sound at any rate. That is all the sound
// the device keeps ahead of the program, and so the longest a key waits for its
// sound; a period of a quarter of it wakes the writer often enough to keep the
// buffer near full.
constexpr int dsp_alsa_periods = 4;
constexpr int dsp_alsa_period_frames = 2;
// How often a close looks whether the buffer has gone out, in microseconds.
constexpr long dsp_alsa_play_out_poll_us = 5000;

// dsp_pcm is open: format, channels and rate settled in the OSS device's order,
// then the period and the buffer from the granted rate.
int dsp_alsa_configure(int *rate, int *is_stereo) {
    snd_pcm_hw_params_t *raw = nullptr;
    if (alsa::snd_pcm_hw_params_malloc(&raw) < 0) return 0;
    std::unique_ptr<snd_pcm_hw_params_t, dsp_hw_params_free> hw(raw);
    if (alsa::snd_pcm_hw_params_any(dsp_pcm, raw) < 0 ||
        alsa::snd_pcm_hw_params_set_access(dsp_pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return 0;

    if (!sixteen_bit || alsa::snd_pcm_hw_params_set_format(dsp_pcm, raw, SND_PCM_FORMAT_S16) < 0) {
        if (alsa::snd_pcm_hw_params_set_format(dsp_pcm, raw, SND_PCM_FORMAT_U8) < 0) return 0;
        sixteen_bit = 0;
    }

    int channels = *is_stereo ? 2 : 1;
    if (alsa::snd_pcm_hw_params_set_channels(dsp_pcm, raw, unsigned(channels)) < 0) {
        channels = 3 - channels;
        if (alsa::snd_pcm_hw_params_set_channels(dsp_pcm, raw, unsigned(channels)) < 0) return 0;
    }
    *is_stereo = channels == 2;

    unsigned granted = unsigned(*rate);
    if (alsa::snd_pcm_hw_params_set_rate_near(dsp_pcm, raw, &granted, nullptr) < 0 ||
        granted < unsigned(frames_per_second))
        return 0;
    *rate = int(granted);

    // Near enough is good enough here: the device settles on the sizes it can do.
    snd_pcm_uframes_t period = snd_pcm_uframes_t(*rate / frames_per_second * dsp_alsa_period_frames);
    snd_pcm_uframes_t buffer = dsp_alsa_periods * period;
    alsa::snd_pcm_hw_params_set_period_size_near(dsp_pcm, raw, &period, nullptr);
    alsa::snd_pcm_hw_params_set_buffer_size_near(dsp_pcm, raw, &buffer);

    if (alsa::snd_pcm_hw_params(dsp_pcm, raw) < 0) return 0;

    // Like an OSS device, start playing once the first fragment is full, also after
    // an under-run, rather than on the first sample frame.
    dsp_alsa_frame = snd_pcm_uframes_t(*rate / frames_per_second);
    if (alsa::snd_pcm_hw_params_get_buffer_size(raw, &dsp_alsa_buffer) < 0) dsp_alsa_buffer = buffer;
    snd_pcm_sw_params_t *sw = nullptr;
    if (alsa::snd_pcm_hw_params_get_period_size(raw, &period, nullptr) >= 0 &&
        alsa::snd_pcm_sw_params_malloc(&sw) >= 0) {
        if (alsa::snd_pcm_sw_params_current(dsp_pcm, sw) >= 0 &&
            alsa::snd_pcm_sw_params_set_start_threshold(dsp_pcm, sw, period) >= 0)
            alsa::snd_pcm_sw_params(dsp_pcm, sw);
        alsa::snd_pcm_sw_params_free(sw);
    }
    return 1;
}

int dsp_alsa_open(int *rate, int *is_stereo) {
    if (!dsp_alsa_load()) return 0;
    alsa::snd_lib_error_set_handler(dsp_alsa_quiet);
    // Opened without blocking, so that a device held by another program fails the
    // open instead of waiting for it; the writes then block as they should.
    if (alsa::snd_pcm_open(&dsp_pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
        dsp_pcm = nullptr;
        return 0;
    }
    if (alsa::snd_pcm_nonblock(dsp_pcm, 0) < 0 || !dsp_alsa_configure(rate, is_stereo)) {
        alsa::snd_pcm_close(dsp_pcm);
        dsp_pcm = nullptr;
        return 0;
    }
    return 1;
}

// Lets the device that dsp_hold paused go on from where it stopped; one that
// cannot is started afresh without the sound it held.
void dsp_alsa_release() {
    dsp_held = false;
    if (alsa::snd_pcm_pause(dsp_pcm, 0) < 0) {
        alsa::snd_pcm_drop(dsp_pcm);
        alsa::snd_pcm_prepare(dsp_pcm);
    }
}

// Writes all bytes to dsp_fd, picking up after short and interrupted writes;
// false when the output is gone (device unplugged, pipe closed, disk full ...).
bool dsp_write_fd(const uint8_t *bytes, size_t size) {
    int stalls = 0;
    while (size > 0) {
        ssize_t n = write(dsp_fd, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= size_t(n);
            stalls = 0;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Standard output may have been left non-blocking: wait until it drains.
            pollfd p = {dsp_fd, POLLOUT, 0};
            poll(&p, 1, -1);
        } else if (n < 0 || ++stalls >= dsp_stall_limit) {
            return false;
        }
    }
    return true;
}

// An ALSA device can be a pipe: the file plugin writes into a command when its
// file name begins with '|'. A write into a pipe whose reader has quit raises
// SIGPIPE, whose default action would end the program on the spot, with a
// terminal left raw and no word said. So SIGPIPE is held back around every
// call that can write to the device, and one raised meanwhile is taken back
// here: the device has gone away, as an unplugged one does. (-s writes its
// own descriptor and keeps the rule of a filter: its broken pipe ends it.)
sigset_t dsp_sigpipe_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

void dsp_sigpipe_hold(sigset_t *before) {
    const sigset_t pipe_only = dsp_sigpipe_set();
    sigprocmask(SIG_BLOCK, &pipe_only, before);
}

// Whether SIGPIPE has been raised since it was held back (and was not held
// back already by whoever started the program).
bool dsp_sigpipe_raised(const sigset_t &before) {
    sigset_t pending;
    return !sigismember(&before, SIGPIPE) && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

// Takes back a SIGPIPE raised while held and restores the mask; returns
// whether there was one.
bool dsp_sigpipe_release(const sigset_t &before) {
    bool raised = dsp_sigpipe_raised(before);
    if (raised) {
        const sigset_t pipe_only = dsp_sigpipe_set();
        const timespec at_once = {0, 0};
        sigtimedwait(&pipe_only, nullptr, &at_once);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return raised;
}

// Writes all sample frames to the ALSA device. An under-run (the program fell
// behind) or a suspend is recovered quietly and the write goes on; false when
// the device cannot be recovered, stays stuck, or is a pipe that broke.
bool dsp_write_alsa_held(const uint8_t *bytes, size_t frames, size_t frame_bytes, const sigset_t &before) {
    int stalls = 0;
    while (frames > 0) {
        snd_pcm_sframes_t n = alsa::snd_pcm_writei(dsp_pcm, bytes, frames);
        if (dsp_sigpipe_raised(before)) return false;
        if (n > 0) {
            bytes += size_t(n) * frame_bytes;
            frames -= size_t(n);
            stalls = 0;
        } else if (n == -EINTR) {
            continue;
        } else if (++stalls >= dsp_stall_limit ||
                   (n < 0 && n != -EAGAIN && alsa::snd_pcm_recover(dsp_pcm, int(n), 1) < 0)) {
            return false;
        }
    }
    return true;
}

bool dsp_write_alsa(const uint8_t *bytes, size_t frames, size_t frame_bytes) {
    sigset_t before;
    dsp_sigpipe_hold(&before);
    bool ok = dsp_write_alsa_held(bytes, frames, frame_bytes, before);
    if (dsp_sigpipe_release(before)) ok = false;
    return ok;
}

// The bytes go to the open device: the ALSA PCM, else the OSS descriptor.
bool dsp_device_write_bytes(const uint8_t *bytes, size_t size) {
    if (!dsp_pcm) return dsp_write_fd(bytes, size);
    size_t frame_bytes = size_t(dsp_channels) * (sixteen_bit ? 2 : 1);
    return dsp_write_alsa(bytes, size / frame_bytes, frame_bytes);
}

// Writes count values of whole frames through write_bytes: 16-bit ones as they
// are, 8-bit ones converted piece by piece in the convert buffer, each piece a
// whole number of sample frames; false at the first piece that fails.
bool dsp_write_values(const int16_t *data, int count, bool (*write_bytes)(const uint8_t *, size_t)) {
    if (sixteen_bit) return write_bytes(reinterpret_cast<const uint8_t *>(data), size_t(count) * 2);
    size_t piece = dsp_convert_buffer.size() / size_t(dsp_channels) * size_t(dsp_channels);
    for (size_t done = 0; done < size_t(count);) {
        size_t n = std::min(piece, size_t(count) - done);
        for (size_t i = 0; i < n; i++) dsp_convert_buffer[i] = dsp_to_unsigned_8(data[done + i]);
        if (!write_bytes(dsp_convert_buffer.data(), n)) return false;
        done += n;
    }
    return true;
}

// ---- The sinks ----

// What the open sink does with the frames. Every operation answers false when
// the output has failed under it, and dsp_write_failed then says so.
struct dsp_sink {
    // Takes count values of whole frames, at once.
    bool (*write)(const int16_t *data, int count);
    // Takes the frames gathered in the batch, size bytes of them; null for a
    // sink that takes each frame as it comes (the device, whose writes pace
    // the program).
    bool (*write_gathered)(const uint8_t *bytes, size_t size);
    // The bytes a value takes in the batch: 2 for the frames' own values, 1
    // for the 8-bit bytes a sink takes as they are.
    size_t gathered_value_bytes;
    // Takes one voice's frame (with %v in the --output name); null for a sink
    // without the voices' files, which has nothing to write there.
    bool (*write_voice)(int voice, const int16_t *data, int count);
    // Finishes the output once the batch is out.
    bool (*close)();
};

// The sound device (OSS or ALSA), one frame per write.
bool dsp_device_write(const int16_t *data, int count) {
    if (dsp_held) dsp_alsa_release();
    return dsp_write_values(data, count, dsp_device_write_bytes);
}

// Lets the sound in the ALSA device's buffer play out, as closing an OSS device
// does, for twice the time the buffer lasts at most. A sound server can take
// nothing for as long as it likes (a suspended sink; a stream just opened on an
// idle server waits out the server's idle block), and a drain would wait with
// it, holding the stop or quit that closes the device: a buffer that has not
// gone out by then is dropped. Once it has, the drain waits only for what the
// server took, which it plays at its pace. A buffer that holds less than the
// start threshold is started first, so that it plays at all.
void dsp_alsa_play_out() {
    if (alsa::snd_pcm_state(dsp_pcm) == SND_PCM_STATE_PREPARED) alsa::snd_pcm_start(dsp_pcm);
    // The buffer's time: as many 1/50 s frames of sound as it holds.
    const auto buffer_time = std::chrono::microseconds(1000000 / frames_per_second) * dsp_alsa_buffer / dsp_alsa_frame;
    const auto end = std::chrono::steady_clock::now() + 2 * buffer_time;
    for (;;) {
        const snd_pcm_sframes_t room = alsa::snd_pcm_avail_update(dsp_pcm);
        // An error (an under-run once all has played, a device gone) is the drain's.
        if (room < 0 || snd_pcm_uframes_t(room) >= dsp_alsa_buffer) break;
        if (std::chrono::steady_clock::now() >= end) {
            alsa::snd_pcm_drop(dsp_pcm);
            return;
        }
        usleep(dsp_alsa_play_out_poll_us);
    }
    alsa::snd_pcm_drain(dsp_pcm);
}

bool dsp_device_close() {
    bool ok = true;
    if (dsp_pcm) {
        // The last of the sound can meet a broken pipe too.
        sigset_t before;
        dsp_sigpipe_hold(&before);
        if (dsp_held) dsp_alsa_release();
        dsp_alsa_play_out();
        alsa::snd_pcm_close(dsp_pcm);
        dsp_pcm = nullptr;
        if (dsp_sigpipe_release(before)) ok = false;
    }
    if (dsp_fd > 1 && dsp_fd_open) close(dsp_fd);
    dsp_fd_open = false;
    return ok;
}

constexpr dsp_sink dsp_device_sink = {dsp_device_write, nullptr, 0, nullptr, dsp_device_close};

// Raw standard output (-s): the bytes the device would take, gathered as they
// are to be written, 8-bit ones converted as they are gathered.
bool dsp_stdout_write(const int16_t *data, int count) { return dsp_write_values(data, count, dsp_write_fd); }

// Standard output stays open for whoever wrote to it before or writes after.
bool dsp_stdout_close() { return true; }

constexpr dsp_sink dsp_stdout_sink(bool sixteen) {
    return {dsp_stdout_write, dsp_write_fd, sixteen ? 2u : 1u, nullptr, dsp_stdout_close};
}

// Sound files (--output): the frames' own values, gathered, which libsndfile
// converts itself (outfile.cpp).
bool dsp_file_write_gathered(const uint8_t *bytes, size_t size) {
    return outfile_write(reinterpret_cast<const int16_t *>(bytes), int(size / 2));
}

constexpr dsp_sink dsp_file_sink = {outfile_write, dsp_file_write_gathered, 2, outfile_write_voice, outfile_close};

// No sink is open: nothing takes a frame.
bool dsp_closed_write(const int16_t *, int) { return false; }
bool dsp_closed_close() { return true; }

constexpr dsp_sink dsp_closed_sink = {dsp_closed_write, nullptr, 0, nullptr, dsp_closed_close};

dsp_sink dsp_open_sink = dsp_closed_sink;

// Gathers a frame that fits beside those gathered before.
void dsp_batch_append(const int16_t *data, int count) {
    uint8_t *to = dsp_batch + dsp_batch_used;
    if (dsp_open_sink.gathered_value_bytes == 2) std::memcpy(to, data, size_t(count) * 2);
    else
        for (int i = 0; i < count; i++) to[i] = dsp_to_unsigned_8(data[i]);
    dsp_batch_used += size_t(count) * dsp_open_sink.gathered_value_bytes;
}

} // namespace

int dsp_open(int *rate, int *is_stereo) {
    dsp_failed = false;
    dsp_batch_used = 0;
    // Rendering into a file: no device, no negotiation; each track opens its file.
    // Without libsndfile there is nothing to render with: that ends the program
    // here, with the one line that says why.
    if (output_file) {
        if (const char *reason = outfile_load()) {
            frontend_shutdown();
            fatal_exit("%s: couldn't load libsndfile (%s).\n", program_name, reason);
        }
        dsp_channels = *is_stereo ? 2 : 1;
        outfile_open({output_file, *rate, dsp_channels, sixteen_bit != 0});
        dsp_open_sink = dsp_file_sink;
        return 1;
    }
    if (sound_to_stdout) {
        dsp_fd = 1;
        dsp_channels = *is_stereo ? 2 : 1;
        dsp_open_sink = dsp_stdout_sink(sixteen_bit);
        return 1;
    }
    dsp_fd = open("/dev/dsp", O_WRONLY);
    if (dsp_fd >= 0) {
        if (!dsp_oss_configure(rate, is_stereo)) {
            close(dsp_fd);
            return 0;
        }
        dsp_fd_open = true;
    } else if (!dsp_alsa_open(rate, is_stereo)) {
        return 0;
    }
    dsp_channels = *is_stereo ? 2 : 1;
    dsp_open_sink = dsp_device_sink;
    if (!sixteen_bit && !dsp_size_convert_buffer(*rate, *is_stereo)) {
        dsp_close();
        return 0;
    }
    return 1;
}

void dsp_close() {
    // The frames gathered go out first. Finishing a sound file writes its header:
    // that can fail like any write. A file that could not take its last frames
    // is not finished: the controller gives it up.
    if (dsp_flush() && !dsp_open_sink.close()) dsp_failed = true;
    dsp_open_sink = dsp_closed_sink;
}

void dsp_reset() {
    dsp_close();
    dsp_fd = -1;
    dsp_failed = false;
    dsp_batch_used = 0;
    dsp_channels = 2;
    dsp_convert_buffer.assign(dsp_convert_default, 0);
    dsp_convert_buffer.shrink_to_fit();
}

int dsp_wait_room(int ms) {
    if (!dsp_pcm) return 1;
    if (dsp_held) dsp_alsa_release();
    // A frame that fits is written at once. Else the wait is the one a write
    // would make: until the device has room for its minimum, here a period.
    // An error (an under-run, a suspended device) is the write's to mend.
    const snd_pcm_sframes_t room = alsa::snd_pcm_avail_update(dsp_pcm);
    if (room < 0 || snd_pcm_uframes_t(room) >= dsp_alsa_frame) return 1;
    return alsa::snd_pcm_wait(dsp_pcm, ms) != 0;
}

void dsp_hold() {
    if (dsp_pcm && !dsp_held && alsa::snd_pcm_state(dsp_pcm) == SND_PCM_STATE_RUNNING)
        dsp_held = alsa::snd_pcm_pause(dsp_pcm, 1) == 0;
}

int dsp_write(const int16_t *data, int count) {
    if (count <= 0) return 1;
    if (dsp_open_sink.write_gathered) {
        const size_t bytes = size_t(count) * dsp_open_sink.gathered_value_bytes;
        if (dsp_batch_used + bytes > dsp_batch_size && !dsp_flush()) return 0;
        if (bytes <= dsp_batch_size) {
            dsp_batch_append(data, count);
            return 1;
        }
    }
    if (dsp_open_sink.write(data, count)) return 1;
    dsp_failed = true;
    return 0;
}

int dsp_write_voice(int voice, const int16_t *data, int count) {
    if (!dsp_open_sink.write_voice || dsp_open_sink.write_voice(voice, data, count)) return 1;
    dsp_failed = true;
    return 0;
}

int dsp_flush() {
    const size_t bytes = dsp_batch_used;
    if (bytes == 0) return 1;
    dsp_batch_used = 0;
    if (dsp_open_sink.write_gathered(dsp_batch, bytes)) return 1;
    dsp_failed = true;
    return 0;
}

bool dsp_write_failed() { return dsp_failed; }

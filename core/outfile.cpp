// Rendering into sound files through libsndfile. The audio output hands each
// finished frame here instead of to a device when --output is given; the frames
// are those -s would stream, so a WAV file holds the very same samples (8-bit
// ones converted the same way), and a FLAC file too. Ogg Vorbis is lossy: it
// keeps the length, not the samples. A file that fails to open or to take a
// write, or to be finished, is only reported here: the controller abandons it
// (outfile_abandon removes it) and ends the program with one line.
#include "outfile.h"

#include <dlfcn.h>
#include <sndfile.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dsp.h"
#include "options.h"
#include "player.h"
#include "sound.h"
#include "tune.h"

namespace {

// libsndfile, with the codecs it brings, is loaded only for --output (outfile_load):
// a run that plays never pays for it. The calls made here go through these
// pointers, each named after the function it holds.
#define OUTFILE_SNDFILE_FUNCTIONS(F) F(sf_open) F(sf_writef_short) F(sf_write_raw) F(sf_error) F(sf_close)

namespace sndfile {
#define OUTFILE_POINTER(name) decltype(&::name) name = nullptr;
OUTFILE_SNDFILE_FUNCTIONS(OUTFILE_POINTER)
#undef OUTFILE_POINTER
} // namespace sndfile

SNDFILE *outfile_handle = nullptr;
// The file being written, or the one whose writing has just failed; empty once
// a file is finished, so that nothing finished is ever abandoned.
std::string outfile_current;
int outfile_kind = OUTFILE_NONE;
// Whether the name pattern holds %n: a file per track.
bool outfile_per_track = false;
// One frame's values in the form the file takes them when that is not the frame
// itself (8-bit output); sized at the first write, reused after.
std::vector<uint8_t> outfile_bytes;
std::vector<short> outfile_shorts;

bool per_track_pattern(const char *pattern) {
    for (const char *p = pattern; *p; p++) {
        if (*p != '%') continue;
        if (p[1] == 'n') return true;
        if (p[1] == '%') p++;
    }
    return false;
}

void append_safe(std::string &out, const char *text, size_t length) {
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        out += c == '/' || c < 0x20 || c == 0x7F ? '_' : char(c);
    }
}

bool outfile_open(const std::string &name) {
    outfile_current = name;
    outfile_kind = outfile_format_of(name.c_str());
    SF_INFO info = {};
    info.samplerate = sample_rate;
    info.channels = stereo ? 2 : 1;
    switch (outfile_kind) {
    case OUTFILE_WAV: info.format = SF_FORMAT_WAV | (sixteen_bit ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8); break;
    case OUTFILE_FLAC: info.format = SF_FORMAT_FLAC | (sixteen_bit ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_S8); break;
    default: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    }
    outfile_handle = sndfile::sf_open(name.c_str(), SFM_WRITE, &info);
    return outfile_handle != nullptr;
}

} // namespace

const char *outfile_load() {
    static bool loaded = false;
    if (loaded) return nullptr;
    void *library = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return dlerror();
#define OUTFILE_RESOLVE(name)                                                         \
    sndfile::name = reinterpret_cast<decltype(sndfile::name)>(dlsym(library, #name)); \
    if (!sndfile::name) return dlerror();
    OUTFILE_SNDFILE_FUNCTIONS(OUTFILE_RESOLVE)
#undef OUTFILE_RESOLVE
    loaded = true;
    return nullptr;
}

int outfile_format_of(const char *name) {
    const char *dot = std::strrchr(name, '.');
    const char *slash = std::strrchr(name, '/');
    if (!dot || (slash && dot < slash)) return OUTFILE_NONE;
    auto is = [dot](const char *ext) { return strcasecmp(dot + 1, ext) == 0; };
    if (is("wav")) return OUTFILE_WAV;
    if (is("flac")) return OUTFILE_FLAC;
    if (is("ogg")) return OUTFILE_OGG;
    return OUTFILE_NONE;
}

std::string outfile_expand(const char *pattern, int track_number, const char *tune_path, const char *track_name) {
    std::string out;
    for (const char *p = pattern; *p; p++) {
        if (*p != '%' || !p[1]) {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'n': {
            char number[16];
            std::snprintf(number, sizeof number, "%02d", track_number);
            out += number;
            break;
        }
        case 'f': {
            const char *base = path_file_name(tune_path);
            const char *dot = std::strrchr(base, '.');
            append_safe(out, base, dot && dot != base ? size_t(dot - base) : std::strlen(base));
            break;
        }
        case 't': append_safe(out, track_name, std::strlen(track_name)); break;
        case '%': out += '%'; break;
        default:
            out += '%';
            out += *p;
        }
    }
    return out;
}

bool outfile_track_start() {
    if (outfile_handle && !outfile_per_track) return true;
    if (!outfile_close()) return false;
    outfile_per_track = per_track_pattern(output_file);
    return outfile_open(outfile_expand(output_file, track_index + 1, file_names[file_index],
                                       reinterpret_cast<const char *>(tune.tracks[track_index].name)));
}

bool outfile_write(const int16_t *data, int count) {
    if (!outfile_handle || count <= 0) return true;
    const int channels = stereo ? 2 : 1;
    const sf_count_t frames = count / channels;
    sf_count_t written;
    if (sixteen_bit) {
        written = sndfile::sf_writef_short(outfile_handle, data, frames);
    } else if (outfile_kind == OUTFILE_WAV) {
        // An 8-bit WAV file stores unsigned bytes, the very bytes of -s -e.
        if (outfile_bytes.size() < size_t(count)) outfile_bytes.resize(size_t(count));
        for (int i = 0; i < count; i++) outfile_bytes[size_t(i)] = dsp_to_unsigned_8(data[i]);
        written = sndfile::sf_write_raw(outfile_handle, outfile_bytes.data(), count) / channels;
    } else {
        // Signed 8-bit FLAC: the same bytes less 128, given as whole multiples of
        // 256 so that libsndfile's own conversion has nothing to round.
        if (outfile_shorts.size() < size_t(count)) outfile_shorts.resize(size_t(count));
        for (int i = 0; i < count; i++) outfile_shorts[size_t(i)] = short((dsp_to_unsigned_8(data[i]) - 128) * 256);
        written = sndfile::sf_writef_short(outfile_handle, outfile_shorts.data(), frames);
    }
    return written == frames && sndfile::sf_error(outfile_handle) == SF_ERR_NO_ERROR;
}

bool outfile_close() {
    if (!outfile_handle) return true;
    SNDFILE *handle = outfile_handle;
    outfile_handle = nullptr;
    if (sndfile::sf_close(handle) != 0) return false;
    outfile_current.clear();
    return true;
}

const char *outfile_abandon() {
    if (outfile_handle) sndfile::sf_close(outfile_handle);
    outfile_handle = nullptr;
    std::remove(outfile_current.c_str());
    return outfile_current.c_str();
}

const char *outfile_name() { return outfile_handle ? outfile_current.c_str() : nullptr; }

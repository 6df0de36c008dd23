// Rendering into sound files through libsndfile: the sink the audio output
// hands each finished frame to when --output is given, in place of a device.
// The settings of the run's files (the name pattern, the rate, the channels,
// the sample format) come with outfile_open, and each track's texts with
// outfile_track_start; nothing here reads the options or the controller's
// state, nor knows the other sinks. The frames are those -s would stream, so
// a WAV file holds the very same samples (8-bit ones converted by the same
// rule, dsp_format.h), and a FLAC file too. Ogg Vorbis is lossy: it keeps the
// length, not the samples. A file that fails to open or to take a write, or to
// be finished, is only reported here: the controller abandons it and ends the
// program with one line.
//
// A file is written under a hidden temporary name in its target's folder and
// renamed onto the target only once it is complete and closed, so that the
// target's name never holds half a file: a render that fails or is stopped
// removes the temporary file and leaves whatever had that name untouched. A
// target that is a device or a pipe cannot be replaced by a file and is
// written in place; nothing of it is ever removed.
#include "outfile.h"

#include <dlfcn.h>
#include <sndfile.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "dsp_format.h"
#include "options.h"  // path_file_name
#include "sound.h"    // voice_count
#include "text.h"
#include "tune.h"

namespace {

// libsndfile, with the codecs it brings, is loaded only for --output (outfile_load):
// a run that plays never pays for it. The calls made here go through these
// pointers, each named after the function it holds.
#define OUTFILE_SNDFILE_FUNCTIONS(F) \
    F(sf_open) F(sf_open_fd) F(sf_set_string) F(sf_writef_short) F(sf_write_raw) F(sf_error) F(sf_close)

namespace sndfile {
#define OUTFILE_POINTER(name) decltype(&::name) name = nullptr;
OUTFILE_SNDFILE_FUNCTIONS(OUTFILE_POINTER)
#undef OUTFILE_POINTER
} // namespace sndfile

// An open file: one for the whole mix, or one for each voice with %v, all
// opened, finished and given up together.
struct outfile_slot {
    SNDFILE *handle = nullptr;
    // The file being written, by the name it is given, or the one whose
    // writing has just failed; empty once a file is finished, so that nothing
    // finished is ever abandoned.
    std::string current;
    // The temporary file the frames go into, and its descriptor (-1 once
    // closed); the name is empty when the target is written in place or
    // nothing is open.
    std::string temporary;
    int fd = -1;
    // The path the finished file is renamed onto: the target, or the file a
    // symbolic link of the target's name leads to, which keeps its link.
    std::string destination;
    // Sample frames written into the open file.
    sf_count_t frames = 0;
};
outfile_slot outfile_slots[voice_count];
// What every file of the run is written with, from outfile_open.
outfile_settings outfile_run = {};
// The slots in use: 1, or voice_count with %v in the name.
int outfile_slot_count = 1;
// The slot that failed last, whose name the failure's line gives.
int outfile_failed = -1;
int outfile_kind = OUTFILE_NONE;
// Whether the name pattern holds %n: a file per track.
bool outfile_per_track = false;
// The values of a write (the frames the audio output has gathered) in the form
// the file takes them when that is not the frames themselves (8-bit output);
// sized at the first write, reused after.
std::vector<uint8_t> outfile_bytes;
std::vector<short> outfile_shorts;

bool per_track_pattern(const char *pattern) { return outfile_pattern_holds(pattern, 'n'); }

// The name each voice gives %v, in the order of the voices' bits.
const char *const outfile_voice_names[voice_count] = {"a", "b", "c", "beeper"};

// A tune's text as it goes into a file name: its characters as everywhere
// (valid UTF-8 read as UTF-8, anything else as Latin-1) written in UTF-8, with
// '/', which would part folders, and every control character as '_'.
std::string name_text(const char *text, size_t length) {
    std::string out;
    for (char32_t c : text_decode(std::string(text, length).c_str()))
        text_append_utf8(out, c == '/' || text_is_control(c) ? U'_' : c);
    return out;
}

// An expanded name in pieces: the pattern's own text, which stays as written,
// and the texts %f and %t insert, which may be cut; each '/' of the pattern is
// a piece of its own that ends a component.
struct name_piece {
    std::string text;
    bool inserted;
};

// A component (a folder's or the file's own name) holds at most NAME_MAX
// bytes. One that would hold more loses characters from the ends of its
// inserted texts, each time from the longest (the later of two as long), until
// it fits or nothing inserted is left. A character is dropped whole: its lead
// byte with the continuation bytes (10xxxxxx) after it.
void fit_component(std::vector<name_piece> &pieces, size_t first, size_t end) {
    size_t bytes = 0;
    for (size_t i = first; i < end; i++) bytes += pieces[i].text.size();
    while (bytes > NAME_MAX) {
        std::string *longest = nullptr;
        for (size_t i = first; i < end; i++)
            if (pieces[i].inserted && !pieces[i].text.empty() && (!longest || pieces[i].text.size() >= longest->size()))
                longest = &pieces[i].text;
        if (!longest) return;
        size_t cut = longest->size() - 1;
        while (cut > 0 && (uint8_t((*longest)[cut]) & 0xC0) == 0x80) cut--;
        bytes -= longest->size() - cut;
        longest->resize(cut);
    }
}

// A tune's text as a tag: its characters as everywhere (valid UTF-8 read as
// UTF-8, anything else as Latin-1) in UTF-8, which is what the tags hold. A run
// of tabs and line breaks, which part words and lines of a misc text, is one
// blank; every other control character is left out, as it stands for no
// letter; and no blank is kept at either end.
std::string tag_text(const uint8_t *text) {
    std::string out;
    bool gap = false;
    for (char32_t c : text_decode(reinterpret_cast<const char *>(text))) {
        if (c == '\t' || c == '\r' || c == '\n') {
            gap = true;
        } else if (!text_is_control(c)) {
            if (gap) out += ' ';
            gap = false;
            text_append_utf8(out, c);
        }
    }
    const size_t start = out.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    return out.substr(start, out.find_last_not_of(' ') + 1 - start);
}

// FLAC and Ogg Vorbis files carry the track's texts as tags (Vorbis comments):
// the track's name as the title, the tune's author as the artist, its misc
// text as the album, and the track's number. A text left empty is no tag. They
// go in before the first sample, which is when libsndfile writes them out.
// WAV files get none: their bytes stay the header and the samples. A tag that
// libsndfile refuses is done without; the sound is what the file is for.
void tag_file(SNDFILE *handle, const tune_track &track, int track_number) {
    if (outfile_kind == OUTFILE_WAV) return;
    const struct {
        int kind;
        const uint8_t *text;
    } texts[] = {{SF_STR_TITLE, track.name}, {SF_STR_ARTIST, tune.author}, {SF_STR_ALBUM, tune.misc}};
    for (const auto &t : texts) {
        const std::string tag = tag_text(t.text);
        if (!tag.empty()) sndfile::sf_set_string(handle, t.kind, tag.c_str());
    }
    char number[16];
    std::snprintf(number, sizeof number, "%d", track_number);
    sndfile::sf_set_string(handle, SF_STR_TRACKNUMBER, number);
}

// The permission bits a file created by open(2) would get: 0666 less the umask.
mode_t outfile_plain_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Makes the hidden temporary file beside the target path: short, so that it fits
// in a folder whatever the length of the target's own name, with the permission
// bits given. False, with nothing created, when the folder takes no new file.
bool outfile_make_temporary(outfile_slot &slot, const std::string &target, mode_t mode) {
    const size_t slash = target.rfind('/');
    slot.temporary = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".zirpa-XXXXXX";
    slot.fd = mkstemp(slot.temporary.data());
    if (slot.fd < 0) {
        slot.temporary.clear();
        return false;
    }
    // mkstemp makes the file for its owner alone.
    fchmod(slot.fd, mode);
    return true;
}

bool outfile_create(outfile_slot &slot, const std::string &name) {
    slot.current = name;
    outfile_kind = outfile_format_of(name.c_str());
    slot.frames = 0;
    SF_INFO info = {};
    info.samplerate = outfile_run.sample_rate;
    info.channels = outfile_run.channels;
    const bool sixteen = outfile_run.sixteen_bit;
    switch (outfile_kind) {
    case OUTFILE_WAV: info.format = SF_FORMAT_WAV | (sixteen ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8); break;
    case OUTFILE_FLAC: info.format = SF_FORMAT_FLAC | (sixteen ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_S8); break;
    default: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
    }
    struct stat target;
    if (stat(name.c_str(), &target) != 0) {
        // A new file, or a symbolic link that leads nowhere yet: the file takes
        // the name itself.
        slot.destination = name;
        if (!outfile_make_temporary(slot, name, outfile_plain_mode())) return false;
    } else if (S_ISREG(target.st_mode)) {
        // A file that a plain open for writing would refuse (read-only to this
        // user) is not replaced either; one that would be overwritten keeps
        // its permission bits.
        char *real = access(name.c_str(), W_OK) == 0 ? realpath(name.c_str(), nullptr) : nullptr;
        if (!real) return false;
        slot.destination = real;
        std::free(real);
        if (!outfile_make_temporary(slot, slot.destination, target.st_mode & 0777)) return false;
    } else if (S_ISDIR(target.st_mode)) {
        return false;
    } else {
        slot.handle = sndfile::sf_open(name.c_str(), SFM_WRITE, &info);
        return slot.handle != nullptr;
    }
    slot.handle = sndfile::sf_open_fd(slot.fd, SFM_WRITE, &info, SF_FALSE);
    return slot.handle != nullptr;
}

uint32_t outfile_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void outfile_put_le(uint8_t *p, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) p[i] = uint8_t(value >> (8 * i));
}

bool outfile_pread_all(int fd, uint8_t *bytes, size_t size, off_t at) {
    while (size > 0) {
        ssize_t n = pread(fd, bytes, size, at);
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

bool outfile_pwrite_all(int fd, const uint8_t *bytes, size_t size, off_t at) {
    while (size > 0) {
        ssize_t n = pwrite(fd, bytes, size, at);
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

// A WAV file counts its length and its data's length in 32 bits: past 4 GiB
// libsndfile's header holds them wrapped, and a reader takes the file for a
// short one. Such a file becomes an RF64 file here, once libsndfile has closed
// it: the 64-bit lengths go into a ds64 chunk, which must come first after the
// file's "WAVE", so everything after those 12 bytes moves on by the 36 bytes of
// that chunk, the last piece first; "RF64" takes the place of "RIFF", and the
// two 32-bit lengths become 0xFFFFFFFF, which sends a reader to the ds64
// chunk. A file within the 32-bit lengths stays the plain WAV file it is.
bool outfile_widen_large_wav(const outfile_slot &slot) {
    const int fd = slot.fd;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    const uint64_t length = uint64_t(st.st_size);
    if (length < 8 || length - 8 <= 0xFFFFFFFFu) return true;
    // The chunks up to the data's: libsndfile writes them in the first few
    // dozen bytes.
    uint8_t head[4096];
    if (!outfile_pread_all(fd, head, sizeof head, 0) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    size_t data = 12;
    while (std::memcmp(head + data, "data", 4) != 0) {
        data += 8 + ((size_t(outfile_le32(head + data + 4)) + 1) & ~size_t(1));
        if (data + 8 > sizeof head) return false;
    }
    const uint64_t data_bytes =
        uint64_t(slot.frames) * uint64_t(outfile_run.channels) * (outfile_run.sixteen_bit ? 2u : 1u);
    constexpr size_t ds64_bytes = 8 + 28;
    std::vector<uint8_t> piece(size_t(1) << 20);
    for (uint64_t end = length; end > 12;) {
        const size_t n = size_t(std::min<uint64_t>(piece.size(), end - 12));
        const uint64_t from = end - n;
        if (!outfile_pread_all(fd, piece.data(), n, off_t(from)) ||
            !outfile_pwrite_all(fd, piece.data(), n, off_t(from + ds64_bytes)))
            return false;
        end = from;
    }
    uint8_t top[12 + ds64_bytes] = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4'};
    outfile_put_le(top + 16, 28, 4);
    outfile_put_le(top + 20, length + ds64_bytes - 8, 8);   // the RIFF length
    outfile_put_le(top + 28, data_bytes, 8);                // the data chunk's length
    outfile_put_le(top + 36, uint64_t(slot.frames), 8);  // sample frames
    outfile_put_le(top + 44, 0, 4);                         // no table of other long chunks
    const uint8_t unknown[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    return outfile_pwrite_all(fd, top, sizeof top, 0) && outfile_pwrite_all(fd, unknown, 4, off_t(data + ds64_bytes + 4));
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

std::string outfile_expand(const char *pattern, int track_number, const char *tune_path, const char *track_name,
                           const char *voice) {
    std::vector<name_piece> pieces(1, {"", false});
    auto literal = [&pieces](char c) {
        if (c == '/') {
            pieces.push_back({"/", false});
            pieces.push_back({"", false});
        } else {
            if (pieces.back().inserted) pieces.push_back({"", false});
            pieces.back().text += c;
        }
    };
    for (const char *p = pattern; *p; p++) {
        if (*p != '%' || !p[1]) {
            literal(*p);
            continue;
        }
        switch (*++p) {
        case 'n': {
            char number[16];
            std::snprintf(number, sizeof number, "%02d", track_number);
            for (const char *d = number; *d; d++) literal(*d);
            break;
        }
        case 'f': {
            const char *base = path_file_name(tune_path);
            const char *dot = std::strrchr(base, '.');
            pieces.push_back({name_text(base, dot && dot != base ? size_t(dot - base) : std::strlen(base)), true});
            break;
        }
        case 't': pieces.push_back({name_text(track_name, std::strlen(track_name)), true}); break;
        case 'v':
            if (!voice) {
                literal('%');
                literal('v');
            }
            for (const char *c = voice; c && *c; c++) literal(*c);
            break;
        case '%': literal('%'); break;
        default:
            literal('%');
            literal(*p);
        }
    }
    size_t first = 0;
    for (size_t i = 0; i <= pieces.size(); i++) {
        if (i < pieces.size() && (pieces[i].inserted || pieces[i].text != "/")) continue;
        fit_component(pieces, first, i);
        first = i + 1;
    }
    std::string out;
    for (const name_piece &piece : pieces) out += piece.text;
    return out;
}

bool outfile_pattern_holds(const char *pattern, char field) {
    for (const char *p = pattern; *p; p++) {
        if (*p != '%') continue;
        if (p[1] == field) return true;
        if (p[1] == '%') p++;
    }
    return false;
}

std::string outfile_shared_name(const char *pattern, char *const *paths, int path_count, bool one_track) {
    // With -t the run renders one track, of the first file that can be read,
    // and ends: one name, or one for each voice, whatever the other files hold.
    if (!per_track_pattern(pattern) || one_track) return {};
    const bool stems = outfile_pattern_holds(pattern, 'v');
    std::unordered_set<std::string> names;
    std::string shared;
    tune_free();
    for (int i = 0; i < path_count && shared.empty(); i++) {
        if (!tune_load(paths[i])) continue;
        for (int t = 0; t < tune.track_count && shared.empty(); t++)
            for (int v = 0; v < (stems ? voice_count : 1) && shared.empty(); v++) {
                std::string name = outfile_expand(pattern, t + 1, paths[i],
                                                  reinterpret_cast<const char *>(tune.tracks[t].name),
                                                  stems ? outfile_voice_names[v] : nullptr);
                if (!names.insert(name).second) shared = name;
            }
        tune_free();
    }
    return shared;
}

void outfile_open(const outfile_settings &settings) { outfile_run = settings; }

bool outfile_track_start(const tune_track &track, int track_number, const char *tune_path) {
    if (outfile_slots[0].handle && !outfile_per_track) return true;
    if (!outfile_close()) return false;
    const char *pattern = outfile_run.pattern;
    outfile_per_track = per_track_pattern(pattern);
    const bool stems = outfile_pattern_holds(pattern, 'v');
    outfile_slot_count = stems ? voice_count : 1;
    for (int v = 0; v < outfile_slot_count; v++) {
        outfile_slot &slot = outfile_slots[v];
        if (!outfile_create(slot, outfile_expand(pattern, track_number, tune_path,
                                                 reinterpret_cast<const char *>(track.name),
                                                 stems ? outfile_voice_names[v] : nullptr))) {
            outfile_failed = v;
            return false;
        }
        // Without %n the one file is tagged with the first track it holds.
        tag_file(slot.handle, track, track_number);
    }
    return true;
}

bool outfile_write_voice(int voice, const int16_t *data, int count) {
    outfile_slot &slot = outfile_slots[voice];
    if (!slot.handle || count <= 0) return true;
    const int channels = outfile_run.channels;
    const sf_count_t frames = count / channels;
    sf_count_t written;
    if (outfile_run.sixteen_bit) {
        written = sndfile::sf_writef_short(slot.handle, data, frames);
    } else if (outfile_kind == OUTFILE_WAV) {
        // An 8-bit WAV file stores unsigned bytes, the very bytes of -s -e.
        if (outfile_bytes.size() < size_t(count)) outfile_bytes.resize(size_t(count));
        for (int i = 0; i < count; i++) outfile_bytes[size_t(i)] = dsp_to_unsigned_8(data[i]);
        written = sndfile::sf_write_raw(slot.handle, outfile_bytes.data(), count) / channels;
    } else {
        // Signed 8-bit FLAC: the same bytes less 128, given as whole multiples of
        // 256 so that libsndfile's own conversion has nothing to round.
        if (outfile_shorts.size() < size_t(count)) outfile_shorts.resize(size_t(count));
        for (int i = 0; i < count; i++) outfile_shorts[size_t(i)] = short((dsp_to_unsigned_8(data[i]) - 128) * 256);
        written = sndfile::sf_writef_short(slot.handle, outfile_shorts.data(), frames);
    }
    slot.frames += written > 0 ? written : 0;
    if (written == frames && sndfile::sf_error(slot.handle) == SF_ERR_NO_ERROR) return true;
    outfile_failed = voice;
    return false;
}

bool outfile_write(const int16_t *data, int count) { return outfile_write_voice(0, data, count); }

bool outfile_close() {
    // Every open file is closed first, and only once all of them are complete
    // do they take their names: a file of the set that fails leaves none of
    // the others half there.
    bool closed = true;
    for (int v = 0; v < outfile_slot_count; v++) {
        outfile_slot &slot = outfile_slots[v];
        if (!slot.handle) continue;
        SNDFILE *handle = slot.handle;
        slot.handle = nullptr;
        bool ok = sndfile::sf_close(handle) == 0;
        if (slot.fd >= 0) {
            const bool widened = ok && (outfile_kind != OUTFILE_WAV || outfile_widen_large_wav(slot));
            const int fd = slot.fd;
            slot.fd = -1;
            ok = close(fd) == 0 && widened;
        }
        if (!ok && closed) outfile_failed = v;
        closed = closed && ok;
    }
    if (!closed) return false;
    for (int v = 0; v < outfile_slot_count; v++) {
        outfile_slot &slot = outfile_slots[v];
        if (slot.current.empty()) continue;
        if (!slot.temporary.empty()) {
            // A folder removed or moved away meanwhile fails here.
            if (rename(slot.temporary.c_str(), slot.destination.c_str()) != 0) {
                outfile_failed = v;
                return false;
            }
            slot.temporary.clear();
        }
        slot.current.clear();
    }
    outfile_failed = -1;
    return true;
}

namespace {

// The file a failure's or an interruption's line names: the one that failed,
// else the first of the set not finished.
int outfile_named_slot() {
    if (outfile_failed >= 0) return outfile_failed;
    for (int v = 0; v < outfile_slot_count; v++)
        if (!outfile_slots[v].current.empty()) return v;
    return 0;
}

} // namespace

bool outfile_in_place() { return outfile_slots[outfile_named_slot()].temporary.empty(); }

const char *outfile_abandon() {
    const int named = outfile_named_slot();
    for (int v = 0; v < outfile_slot_count; v++) {
        outfile_slot &slot = outfile_slots[v];
        if (slot.handle) sndfile::sf_close(slot.handle);
        slot.handle = nullptr;
        if (slot.fd >= 0) close(slot.fd);
        slot.fd = -1;
        if (!slot.temporary.empty()) unlink(slot.temporary.c_str());
        slot.temporary.clear();
    }
    return outfile_slots[named].current.c_str();
}

const char *outfile_name() { return outfile_slots[0].handle ? outfile_slots[0].current.c_str() : nullptr; }

// Installs the build tree into a temporary prefix, as a user's `cmake --install`
// does, and looks at the result the way a desktop does: every file in its place,
// the installed programs running, manual pages that format without a warning and
// describe every option and key, a desktop entry that validates and opens AY
// files with gzirpa, and an AY file type that the MIME database recognises by
// the file's first eight bytes as well as by its name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "aybuild.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

const std::string ay_type = "audio/x-zxay";
const int icon_sizes[] = {16, 32, 48, 64, 128, 256};   // the PNG sizes under hicolor

// A tool found when the build was configured, or a failed test naming the
// package that brings it.
bool tool_present(const char *path, const char *package) {
    if (access(path, X_OK) == 0) return true;
    ADD_FAILURE() << "missing tool " << path << " (Debian package " << package
                  << "; .ci/install-deps installs it)";
    return false;
}

// One installation per test program: <root>/prefix is the installed tree,
// <root>/home an empty XDG_DATA_HOME, <root>/files the test's own files.
struct installation {
    std::string root, prefix, home, files;
    run_result result;

    installation() : root(test_temp_dir()), prefix(root + "/prefix"), home(root + "/home"),
                     files(root + "/files") {
        fs::create_directories(home);
        fs::create_directories(files);
        result = run_program({CMAKE_BIN, "--install", BUILD_DIR, "--prefix", prefix});
    }
    ~installation() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The environment in which a desktop finds what was installed here, and
    // only the system's own types besides: no desktop session, so that
    // xdg-mime uses the shared MIME database directly.
    std::vector<std::string> desktop_env() const {
        return {"XDG_DATA_HOME=" + home, "XDG_DATA_DIRS=" + prefix + "/share:/usr/share",
                "PATH=" + prefix + "/bin:/usr/bin:/bin", "XDG_CURRENT_DESKTOP=",
                "DESKTOP_SESSION=", "KDE_FULL_SESSION=", "GNOME_DESKTOP_SESSION_ID="};
    }
};

const installation &installed() {
    static installation inst;
    return inst;
}

// The installation itself must have worked for any later check to mean anything.
bool installed_ok() {
    const installation &inst = installed();
    if (inst.result.status == 0) return true;
    ADD_FAILURE() << "cmake --install failed:\n" << inst.result.out << inst.result.err;
    return false;
}

std::vector<std::string> installed_programs() {
    std::vector<std::string> programs = {"zirpa"};
#ifdef GZIRPA_BIN
    programs.push_back("gzirpa");
#endif
    return programs;
}

// ---------------------------------------------------------------- the tree

TEST(InstallTree, HoldsEveryFile) {
    if (!installed_ok()) return;
    std::vector<std::string> expected = {
        "share/man/man1/zirpa.1",
        "share/mime/packages/zirpa.xml",
        "share/mime/mime.cache",   // the MIME database, brought up to date by the install
        "share/icons/hicolor/scalable/apps/zirpa.svg",
    };
    for (int size : icon_sizes)
        expected.push_back("share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                           "/apps/zirpa.png");
#ifdef GZIRPA_BIN
    expected.push_back("share/man/man1/gzirpa.1");
    expected.push_back("share/applications/gzirpa.desktop");
#endif
    for (const auto &rel : expected)
        EXPECT_TRUE(fs::is_regular_file(installed().prefix + "/" + rel)) << rel;
}

// A package build stages the tree under DESTDIR. The caches are then the
// package manager's business: neither the staged tree nor the live prefix
// (which already holds the folders, as a system's does) gets any.
TEST(InstallTree, StagedInstallLeavesTheCachesAlone) {
    std::string stage = installed().root + "/stage", prefix = installed().root + "/live";
    const char *caches[] = {"/share/mime/mime.cache", "/share/icons/hicolor/icon-theme.cache",
                            "/share/applications/mimeinfo.cache"};
    for (const char *cache : caches) fs::create_directories(fs::path(prefix + cache).parent_path());
    fs::create_directories(prefix + "/share/mime/packages");
    run_result r = run_program({CMAKE_BIN, "--install", BUILD_DIR, "--prefix", prefix}, "",
                               {"DESTDIR=" + stage});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(stage + prefix + "/share/mime/packages/zirpa.xml"));
    EXPECT_FALSE(fs::exists(prefix + "/share/mime/packages/zirpa.xml"));
    for (const char *cache : caches) {
        EXPECT_FALSE(fs::exists(stage + prefix + cache)) << "staged " << cache;
        EXPECT_FALSE(fs::exists(prefix + cache)) << "live " << cache;
    }
}

TEST(InstallTree, ProgramsRunFromThePrefix) {
    if (!installed_ok()) return;
    for (const auto &name : installed_programs()) {
        run_result r = run_program({installed().prefix + "/bin/" + name, "-h"});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out.rfind(name + " ", 0), 0u) << name << " printed:\n" << r.out;
    }
}

// Each PNG in a hicolor size folder must have exactly that size, or the
// icon theme scales or skips it.
TEST(InstallTree, IconsHaveTheSizeOfTheirFolder) {
    if (!installed_ok()) return;
    for (int size : icon_sizes) {
        std::string dim = std::to_string(size) + "x" + std::to_string(size);
        std::string png = read_text_file(installed().prefix + "/share/icons/hicolor/" + dim + "/apps/zirpa.png");
        ASSERT_GE(png.size(), 24u) << dim;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << dim;
        EXPECT_EQ(png.substr(12, 4), "IHDR") << dim;
        auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), uint32_t(size)) << dim << " width";
        EXPECT_EQ(be32(20), uint32_t(size)) << dim << " height";
    }
}

// ---------------------------------------------------------- manual pages

// The installed manual page of a program formatted as plain text, one element
// a line.
std::vector<std::string> rendered_page(const std::string &program) {
    run_result r = run_program({GROFF_BIN, "-man", "-Tascii", "-P-cbou",
                                installed().prefix + "/share/man/man1/" + program + ".1"});
    EXPECT_EQ(r.status, 0) << r.err;
    return split_lines(r.out);
}

struct manual_case {
    const char *program;
    const char *key_section;          // the section that lists the keys
    std::vector<std::string> keys;    // every key a user can press
};

std::ostream &operator<<(std::ostream &o, const manual_case &c) { return o << c.program; }

class ManualPage : public testing::TestWithParam<manual_case> {
protected:
    std::string page() const {
        return installed().prefix + "/share/man/man1/" + GetParam().program + ".1";
    }
    // The lines of the section whose heading (a line at column 0) is head.
    static std::vector<std::string> section(const std::vector<std::string> &text, const std::string &head) {
        std::vector<std::string> out;
        bool inside = false;
        for (const auto &line : text) {
            if (!line.empty() && line[0] != ' ') inside = line == head;
            else if (inside) out.push_back(line);
        }
        return out;
    }
    // The tags of a list: the start of each line indented by exactly seven
    // columns, up to the first gap of two blanks, split at ", ".
    static std::set<std::string> tags(const std::vector<std::string> &lines) {
        std::set<std::string> out;
        for (const auto &line : lines) {
            if (line.size() < 8 || line.compare(0, 7, "       ") != 0 || line[7] == ' ') continue;
            std::string tag = line.substr(7, line.find("  ", 7) - 7);
            for (size_t from = 0;;) {
                size_t comma = tag.find(", ", from);
                out.insert(tag.substr(from, comma - from));
                if (comma == std::string::npos) break;
                from = comma + 2;
            }
        }
        return out;
    }
};

TEST_P(ManualPage, FormatsWithoutWarnings) {
    if (!installed_ok() || !tool_present(GROFF_BIN, "groff")) return;
    run_result r = run_program({GROFF_BIN, "-ww", "-man", "-z", page()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Every option of the program's own help text has its entry under OPTIONS,
// and the page carries the version that the program announces.
TEST_P(ManualPage, MatchesTheProgramsHelp) {
    if (!installed_ok() || !tool_present(GROFF_BIN, "groff")) return;
    std::string program = GetParam().program;
    run_result help = run_program({installed().prefix + "/bin/" + program, "-h"});
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> help_lines = split_lines(help.out);
    ASSERT_FALSE(help_lines.empty());

    std::vector<std::string> text = rendered_page(program);
    std::set<std::string> options = tags(section(text, "OPTIONS"));
    int options_in_help = 0;
    for (const auto &line : help_lines) {
        if (line.size() < 3 || line[0] != '\t' || line[1] != '-') continue;
        options_in_help++;
        std::string letter = line.substr(1, 2);
        bool found = false;
        for (const auto &tag : options) found = found || tag == letter || tag.rfind(letter + " ", 0) == 0;
        EXPECT_TRUE(found) << program << ".1 has no entry for " << letter;
    }
    EXPECT_EQ(options_in_help, 12) << "the help text lists " << options_in_help << " options";

    // The footer line: "zirpa 0.5   <date>   ZIRPA(1)"; the banner: "<program> 0.5".
    std::string version = help_lines[0].substr(help_lines[0].find(' ') + 1);
    std::string footer;
    for (const auto &line : text)
        if (!line.empty()) footer = line;
    EXPECT_EQ(footer.rfind("zirpa " + version + " ", 0), 0u) << "footer: " << footer;
}

TEST_P(ManualPage, ListsEveryKey) {
    if (!installed_ok() || !tool_present(GROFF_BIN, "groff")) return;
    std::set<std::string> listed = tags(section(rendered_page(GetParam().program), GetParam().key_section));
    for (const auto &key : GetParam().keys) EXPECT_TRUE(listed.count(key)) << "key " << key;
}

const manual_case manual_cases[] = {
    {"zirpa",
     "THE PANEL",
     {"q", "Escape", "h", "Backspace", "Delete", "Ctrl-H", "Up", "space", "Down", "z", "Left", "b", "Right", "x",
      "c", "v", "r", "S", "s", "F", "f", "Ctrl-L"}},
#ifdef GZIRPA_BIN
    {"gzirpa",
     "THE WINDOW",
     {"z", "x", "c", "v", "b", "r", "Alt+R", "h", "Alt+H", "Alt+P", "Alt+N", "space", "BackSpace",
      "Delete", "q", "Escape", "s", "Shift+S", "f", "Shift+F"}},
#endif
};

INSTANTIATE_TEST_SUITE_P(Installed, ManualPage, testing::ValuesIn(manual_cases),
                         [](const auto &info) { return std::string(info.param.program); });

// The page's own examples of converting the raw stream with sox, run as they
// stand on a tune that is silent from the start: 4 seconds of silence end its
// track, so the WAV file lasts 4 seconds (a frame or two more at most) when the
// page names the right rate and channel count, and its samples convert back to
// exactly the bytes of the stream when it names the right encoding.
TEST(ManualExamples, ConvertTheRawStreamWithSox) {
    if (!installed_ok() || !tool_present(GROFF_BIN, "groff") || !tool_present(SOX_BIN, "sox")) return;
    std::string dir = installed().files + "/examples";
    fs::create_directories(dir);
    ay_tune tune;
    tune.tracks.push_back(ay_track{});
    tune.tracks[0].init = tune.tracks[0].interrupt = 0x8000;
    tune.tracks[0].blocks.push_back(ay_block{0x8000, {0xC9}});   // RET: no sound ever
    std::string tune_path = dir + "/quiet.ay";
    ay_write_file(tune_path, ay_build(tune));

    int examples = 0;
    for (std::string line : rendered_page("zirpa")) {
        size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, 9, "zirpa -s ") != 0 ||
            line.find("| sox ") == std::string::npos)
            continue;
        line = line.substr(start);
        examples++;
        std::string wav = dir + "/example" + std::to_string(examples) + ".wav";
        std::string options = line.substr(6, line.find(" tune.ay") - 6);   // "-s ..."
        std::string command = line;
        command.replace(command.find("tune.ay"), 7, tune_path);
        command.replace(command.find("out.wav"), 7, wav);
        SCOPED_TRACE(line);

        run_result conversion = run_program({"/bin/sh", "-c", command}, "", installed().desktop_env());
        ASSERT_EQ(conversion.status, 0) << conversion.err;
        run_result rate = run_program({SOX_BIN, "--i", "-r", wav});
        EXPECT_EQ(rate.out, "44100\n");
        run_result seconds = run_program({SOX_BIN, "--i", "-D", wav});
        double duration = std::atof(seconds.out.c_str());
        EXPECT_GE(duration, 4.0) << seconds.out;
        EXPECT_LE(duration, 4.05) << seconds.out;

        std::vector<std::string> direct = {installed().prefix + "/bin/zirpa"};
        std::istringstream words(options);
        for (std::string word; words >> word;) direct.push_back(word);
        direct.push_back(tune_path);
        run_result stream = run_program(direct);
        run_result back = run_program({SOX_BIN, wav, "-t", "raw", "-"});
        EXPECT_EQ(stream.status, 0) << stream.err;
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out.size(), stream.out.size());
        EXPECT_TRUE(back.out == stream.out) << "the samples do not convert back unchanged";
    }
    EXPECT_EQ(examples, 2) << "the page's sox examples";
}

// ---------------------------------------------------------- desktop entry

#ifdef GZIRPA_BIN
TEST(DesktopEntry, Validates) {
    if (!installed_ok() || !tool_present(DESKTOP_FILE_VALIDATE_BIN, "desktop-file-utils")) return;
    run_result r = run_program({DESKTOP_FILE_VALIDATE_BIN, installed().prefix + "/share/applications/gzirpa.desktop"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
}

// With the prefix on the search paths, GLib (as a GTK file manager asks it)
// names gzirpa as the program for AY files, and the entry's icon is there.
TEST(DesktopEntry, OpensAyFilesWithGzirpa) {
    if (!installed_ok() || !tool_present(GIO_BIN, "libglib2.0-bin")) return;
    run_result r = run_program({GIO_BIN, "mime", ay_type}, "", installed().desktop_env());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string default_line;
    for (const auto &line : split_lines(r.out))
        if (line.rfind("Default application for", 0) == 0) default_line = line;
    EXPECT_NE(default_line, "") << r.out << r.err;
    EXPECT_TRUE(default_line.ends_with(": gzirpa.desktop")) << default_line;

    std::string icon;
    for (const auto &line : split_lines(read_text_file(installed().prefix + "/share/applications/gzirpa.desktop")))
        if (line.rfind("Icon=", 0) == 0) icon = line.substr(5);
    ASSERT_NE(icon, "");
    EXPECT_TRUE(fs::is_regular_file(installed().prefix + "/share/icons/hicolor/scalable/apps/" + icon + ".svg"))
        << "Icon=" << icon;
}
#endif

// --------------------------------------------------------------- AY type

struct mime_case {
    const char *name;        // names the row
    const char *file_name;   // how the file is called on disk
    std::string content;
    bool is_ay;              // must resolve to the AY type, or must not
};

std::ostream &operator<<(std::ostream &o, const mime_case &c) { return o << c.name; }

std::string built_tune() {
    ay_tune tune;
    tune.tracks.push_back(ay_track{});
    std::vector<uint8_t> bytes = ay_build(tune);
    return std::string(bytes.begin(), bytes.end());
}

// Built when the tests are registered, not during static initialisation.
std::vector<mime_case> mime_cases() {
    return {
        {"TuneWithoutExtension", "song", built_tune(), true},
        {"MagicAloneWithoutExtension", "blob", std::string("ZXAYEMUL\0\0\0\0\0\0\0\0", 16), true},
        {"AyExtensionWithoutMagic", "notes.ay", "some words\n", true},
        {"UpperCaseExtension", "NOTES.AY", "some words\n", true},
        {"MagicOneByteLate", "blob", std::string("\0ZXAYEMUL\0\0\0\0\0\0\0", 16), false},
        {"MagicCutShort", "blob", "ZXAYEMU", false},
        {"NeitherMagicNorExtension", "notes", "some words\n", false},
    };
}

class AyFileType : public testing::TestWithParam<mime_case> {
protected:
    std::string write_case() const {
        std::string dir = installed().files + "/" + GetParam().name;
        fs::create_directories(dir);
        std::string path = dir + "/" + GetParam().file_name;
        std::ofstream(path, std::ios::binary) << GetParam().content;
        return path;
    }
    void expect_type(const std::string &type, const std::string &tool) const {
        EXPECT_NE(type, "") << tool << " gave no type";
        if (GetParam().is_ay) EXPECT_EQ(type, ay_type) << tool;
        else EXPECT_NE(type, ay_type) << tool;
    }
};

// The freedesktop.org resolver, which desktops without GLib use through xdg-mime.
TEST_P(AyFileType, ByXdgMime) {
    if (!installed_ok() || !tool_present(XDG_MIME_BIN, "xdg-utils")) return;
    run_result r = run_program({XDG_MIME_BIN, "query", "filetype", write_case()}, "", installed().desktop_env());
    EXPECT_EQ(r.status, 0) << r.err;
    std::string type = r.out.substr(0, r.out.find('\n'));
    expect_type(type, "xdg-mime");
}

// GLib's resolver, which GTK file managers use.
TEST_P(AyFileType, ByGio) {
    if (!installed_ok() || !tool_present(GIO_BIN, "libglib2.0-bin")) return;
    run_result r = run_program({GIO_BIN, "info", "-a", "standard::content-type", write_case()}, "",
                               installed().desktop_env());
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string key = "standard::content-type: ";
    size_t at = r.out.find(key);
    std::string type = at == std::string::npos ? "" : r.out.substr(at + key.size());
    expect_type(type.substr(0, type.find('\n')), "gio");
}

INSTANTIATE_TEST_SUITE_P(Installed, AyFileType, testing::ValuesIn(mime_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

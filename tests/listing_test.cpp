// The -l listing of both programs, byte for byte: each readable file's name
// (its last path component), texts and tracks on standard output, one error
// line per unreadable file on the error stream, and status 0 whatever happened
// to the single files. Into a pipe or a file the texts go as stored; on a
// terminal they are shown in the locale's character set, and none of their
// bytes reaches the terminal as a control.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "aybuild.h"
#include "run.h"
#include "tunes.h"

namespace {

ay_tune tune_of(const std::string &author, const std::string &misc, const std::vector<std::string> &names) {
    ay_tune t;
    t.author = author;
    t.misc = misc;
    for (const std::string &n : names) {
        ay_track tr;
        tr.name = n;
        tr.init = 0x8000;
        tr.blocks = {{0x8000, {0xC9}}};
        t.tracks.push_back(tr);
    }
    return t;
}

// A number right-aligned in three columns, as the listing shows track numbers.
std::string col3(int n) {
    std::string s = std::to_string(n);
    return std::string(s.size() < 3 ? 3 - s.size() : 0, ' ') + s;
}

std::string listed(const std::string &file, const std::string &misc, const std::string &author,
                   const std::vector<std::string> &names) {
    std::string s = "\n  File:\t" + file + "\n  Misc:\t" + misc + "\nAuthor:\t" + author +
                    "\nTracks:\t" + col3(int(names.size())) + "\n";
    for (size_t i = 0; i < names.size(); i++) s.append("\t").append(col3(int(i) + 1)).append(" - ").append(names[i]).append("\n");
    return s;
}

std::vector<std::string> many_names() {
    std::vector<std::string> names;
    for (int i = 1; i <= 120; i++) names.push_back("part " + std::to_string(i));
    return names;
}

class Listing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new std::string(test_temp_dir());
        mkdir((*dir + "/sub").c_str(), 0755);
        mkdir((*dir + "/sub/deeper").c_str(), 0755);
        ay_write_file(*dir + "/first.ay", ay_build(tune_of("Composer", "Demo 1987", first_names)));
        ay_write_file(*dir + "/sub/deeper/odd.ay", ay_build(tune_of(odd_author, odd_misc, {odd_name})));
        ay_write_file(*dir + "/many.ay", ay_build(tune_of("", "", many_names())));
        ay_write_file(*dir + "/we\xe9ird name.ay", ay_build(tune_of("X", "Y", {"Z"})));
        std::vector<uint8_t> bad = ay_build(tune_of("A", "M", {"T"}));
        bad[0] = 'z';
        ay_write_file(*dir + "/bad.ay", bad);
    }
    static void TearDownTestSuite() { delete dir; }

    run_result list(const program &p, const std::vector<std::string> &files, std::vector<std::string> options = {"-l"}) {
        std::vector<std::string> argv = {p.path};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), files.begin(), files.end());
        run_options o;
        o.cwd = *dir;
        return run_program_with(argv, o);
    }

    static std::string *dir;
    static inline const std::vector<std::string> first_names = {"Intro", "Main theme", ""};
    static inline const std::string odd_author = "\xff\x01\t%s%d\\", odd_misc = "\x1b[0m", odd_name = "\xc3\xa9t\xe9 \x7f";
};

std::string *Listing::dir = nullptr;

TEST_F(Listing, SeveralFilesWithUnreadableOnesAmongThem) {
    for (const program &p : programs()) {
        SCOPED_TRACE(p.name);
        const std::string name = p.name;
        run_result r = list(p, {"first.ay", "missing.ay", "sub/deeper/odd.ay", *dir + "/bad.ay", "sub", "./many.ay",
                                *dir + "/first.ay", "we\xe9ird name.ay", "sub/"});
        EXPECT_EQ(r.out, listed("first.ay", "Demo 1987", "Composer", first_names) +
                             listed("odd.ay", odd_misc, odd_author, {odd_name}) + listed("many.ay", "", "", many_names()) +
                             listed("first.ay", "Demo 1987", "Composer", first_names) +
                             listed("we\xe9ird name.ay", "Y", "X", {"Z"}));
        EXPECT_EQ(r.err, name + ": reading `missing.ay' failed.\n" +
                             name + ": reading `" + *dir + "/bad.ay' failed.\n" +
                             name + ": reading `sub' failed.\n" +
                             name + ": reading `sub/' failed.\n");
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(Listing, NothingReadableStillEndsWithStatus0) {
    for (const program &p : programs()) {
        SCOPED_TRACE(p.name);
        run_result r = list(p, {"bad.ay", "nothing-here"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(p.name) + ": reading `bad.ay' failed.\n" + p.name +
                             ": reading `nothing-here' failed.\n");
        EXPECT_EQ(r.status, 0);
    }
}

// Playing options change nothing in the listing, and -l may come after them.
TEST_F(Listing, OtherOptionsDoNotChangeIt) {
    for (const program &p : programs()) {
        SCOPED_TRACE(p.name);
        run_result r = list(p, {"first.ay"}, {"-n", "-t", "9", "-A", "5", "-F", "3", "-msBSNe", "-l"});
        EXPECT_EQ(r.out, listed("first.ay", "Demo 1987", "Composer", first_names));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// A file whose name and texts a terminal must not act on: the name is 255
// bytes (the longest a file name can be) and begins with an escape sequence.
class ListingTexts : public ::testing::Test {
protected:
    std::string dir = test_temp_dir();
    std::string name = "\x1b[31m" + std::string(255 - 5 - 3, 'n') + ".ay";
    std::string shown_name = "?[31m" + std::string(255 - 5 - 3, 'n') + ".ay";
    std::vector<const terminal_text *> names = {&text_in_latin1(), &text_with_escapes(), &text_with_tab(),
                                                &text_of_255_bytes()};

    void SetUp() override {
        std::vector<std::string> stored;
        for (const terminal_text *t : names) stored.push_back(t->stored);
        ay_write_file(dir + "/" + name, ay_build(tune_of(text_with_wide_characters().stored,
                                                         text_with_line_breaks().stored, stored)));
    }

    std::string expected(const std::string &file, std::string terminal_text::*form) const {
        std::vector<std::string> shown;
        for (const terminal_text *t : names) shown.push_back(t->*form);
        return listed(file, text_with_line_breaks().*form, text_with_wide_characters().*form, shown);
    }
};

// What reaches a terminal, which turns each line feed into CR LF.
std::string on_terminal(const std::string &text) {
    std::string s;
    for (char ch : text) s += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    return s;
}

// The control bytes in a terminal's input other than the layout's own TAB, CR and LF.
std::string controls_in(const std::string &bytes) {
    std::string found;
    for (unsigned char ch : bytes)
        if ((ch < 0x20 && ch != '\t' && ch != '\r' && ch != '\n') || ch == 0x7F) found += std::to_string(ch) + " ";
    return found;
}

TEST_F(ListingTexts, OnATerminalInTheLocalesCharacterSet) {
    struct locale_case {
        const char *env;
        std::string terminal_text::*form;
    };
    const locale_case locales[] = {{"LC_ALL=C.UTF-8", &terminal_text::utf8}, {"LC_ALL=C", &terminal_text::c}};
    for (const program &p : programs()) {
        for (const locale_case &l : locales) {
            SCOPED_TRACE(std::string(p.name) + " " + l.env);
            run_result r = run_in_terminal({p.path, "-l", dir + "/" + name}, {l.env});
            EXPECT_EQ(r.out, on_terminal(expected(shown_name, l.form)));
            EXPECT_EQ(controls_in(r.out), "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

TEST_F(ListingTexts, IntoAPipeAsStoredInEitherLocale) {
    for (const program &p : programs()) {
        for (const char *env : {"LC_ALL=C.UTF-8", "LC_ALL=C"}) {
            SCOPED_TRACE(std::string(p.name) + " " + env);
            run_result r = run_program({p.path, "-l", dir + "/" + name}, "", {env});
            EXPECT_EQ(r.out, expected(name, &terminal_text::stored));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

} // namespace

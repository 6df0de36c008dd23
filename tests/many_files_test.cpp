// Hundreds of files in one run: generated tunes of many shapes and damaged
// copies of them. The listing lists every good file and gives every damaged one
// its one line; playing all good files in one run streams exactly the frames
// each track's silence or stop-after rule gives; each damaged file ends a play
// run with its one line and status 1. Nothing may crash or hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"
#include "tunes.h"

namespace {

constexpr size_t frame_bytes = 3528;

struct good_file {
    std::string path, name;
    std::vector<int> sound_frames;   // per track; 0 = never silent
};

// With -A 5 -F 1 a track sounding n frames (n < 230) ends after n + 201 frames;
// one that never falls silent starts its fade in tick 251, is silent from tick
// 301 on and ends in tick 500.
size_t expected_frames(const good_file &f) {
    size_t n = 0;
    for (int s : f.sound_frames) n += s ? size_t(s) + 201 : 500;
    return n;
}

// Ways to break a built file that the reader must refuse.
enum damage { TOO_SHORT, BAD_MAGIC, AUTHOR_OUTSIDE, NAME_BEFORE_START, NO_ZERO_AFTER_MISC, SONG_DATA_CUT,
              BLOCK_LIST_CUT, POINTS_OUTSIDE, DAMAGE_COUNT };

std::vector<unsigned char> damaged(std::vector<unsigned char> f, const ay_layout &lay, damage d) {
    const auto &t = lay.tracks[0];
    switch (d) {
    case TOO_SHORT: ay_truncate(f, 19); break;
    case BAD_MAGIC: f[7] = 'X'; break;
    case AUTHOR_OUTSIDE: ay_point(f, lay.author_ptr, int(f.size())); break;
    case NAME_BEFORE_START: ay_point(f, t.name_ptr, -1); break;
    case NO_ZERO_AFTER_MISC: ay_truncate(f, lay.misc + 2); ay_drop_zeros_after(f, lay.misc); break;
    case SONG_DATA_CUT: ay_truncate(f, t.data + 13); break;
    case BLOCK_LIST_CUT: ay_truncate(f, t.blocks + 7); break;   // first entry, no end marker
    case POINTS_OUTSIDE: ay_point(f, t.points_ptr, int(f.size()) + 100); break;
    case DAMAGE_COUNT: break;
    }
    return f;
}

TEST(ManyFiles, ListAndPlayHundredsOfGoodAndDamagedFiles) {
    const std::string dir = test_temp_dir();
    std::vector<good_file> good;
    std::vector<std::string> bad;
    std::string expected_listing;
    for (int i = 0; i < 240; i++) {
        good_file g;
        g.name = "tune" + std::to_string(i) + ".ay";
        g.path = dir + "/" + g.name;
        int tracks = 1 + i % 3;
        ay_tune t;
        t.author = "Author " + std::to_string(i);
        t.misc = std::string(size_t(i % 50), 'm');
        for (int k = 0; k < tracks; k++) {
            int frames = i % 80 == 7 && k == 0 ? 0 : 1 + (i * 7 + k * 13) % 40;
            g.sound_frames.push_back(frames);
            t.tracks.push_back(tone_track("Track " + std::to_string(k + 1) + " of " + g.name, frames));
        }
        ay_layout lay;
        std::vector<unsigned char> bytes = ay_build(t, &lay);
        ay_write_file(g.path, bytes);
        expected_listing += "\n  File:\t" + g.name + "\n  Misc:\t" + t.misc + "\nAuthor:\t" + t.author + "\nTracks:\t  " +
                            std::to_string(tracks) + "\n";
        for (int k = 0; k < tracks; k++)
            expected_listing += "\t  " + std::to_string(k + 1) + " - " + t.tracks[k].name + "\n";
        good.push_back(g);
        if (i % 3 == 0) {
            std::string path = dir + "/broken" + std::to_string(i) + ".ay";
            ay_write_file(path, damaged(bytes, lay, damage(i / 3 % DAMAGE_COUNT)));
            bad.push_back(path);
        }
    }

    // The listing, damaged files interleaved with the good ones.
    std::vector<std::string> list_args = {ZIRPA_BIN, "-l"};
    std::string expected_errors;
    for (size_t i = 0; i < good.size(); i++) {
        list_args.push_back(good[i].path);
        if (i % 3 == 0) {
            list_args.push_back(bad[i / 3]);
            expected_errors += "zirpa: reading `" + bad[i / 3] + "' failed.\n";
        }
    }
    run_result listing = run_program(list_args);
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.out, expected_listing);
    EXPECT_EQ(listing.err, expected_errors);

    // Every good file, one run.
    std::vector<std::string> play_args = {ZIRPA_BIN, "-s", "-A", "5", "-F", "1"};
    size_t frames = 0;
    for (const auto &g : good) {
        play_args.push_back(g.path);
        frames += expected_frames(g);
    }
    run_options count_only;
    count_only.keep_output = false;
    run_result played = run_program_with(play_args, count_only);
    EXPECT_EQ(played.status, 0);
    EXPECT_EQ(played.out_bytes, frames * frame_bytes);

    // Each damaged file ends its run at once.
    for (const auto &b : bad) {
        run_result r = run_program({ZIRPA_BIN, "-s", "-A", "5", "-F", "1", b});
        EXPECT_EQ(r.status, 1) << b;
        EXPECT_EQ(r.err, "zirpa: reading `" + b + "' failed.\n");
        EXPECT_EQ(r.out_bytes, 0u);
    }
}

} // namespace

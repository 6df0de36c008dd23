// Small tunes assembled from Z80 source for the playback tests, each with a
// behaviour that can be worked out by hand.
#pragma once
#include <string>
#include <vector>

#include "aybuild.h"

// A Spectrum track whose INIT starts a square wave on channel A (period 0x100,
// volume 15, everything else off) and whose interrupt routine, called once per
// frame from the second frame on, sets the volume to 0 on its sound_frames-th
// call: frames 1 to sound_frames sound whole, frame sound_frames + 1 sounds for
// its first few samples, and every frame after it is silent. sound_frames 0
// never falls silent; at most 255.
ay_track tone_track(const std::string &name, int sound_frames);

// A file of the given tracks with its texts.
std::vector<unsigned char> tone_file(const std::string &author, const std::string &misc,
                                     const std::vector<ay_track> &tracks);

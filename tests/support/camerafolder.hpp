// A camera's folder of copies of real files, laid out as cameras and photo
// editors leave them: raw files with their JPEG twins (one of a pair gone
// now and then), movies with their .THM thumbnails, and .xmp sidecars named
// after a picture's stem or its full name.
#pragma once

#include "jpegbuilder.hpp"
#include "runtool.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fixture {

struct camerafolder {
    // The names that one shot's files have: each set must come out of -r
    // on one new stem (twins, thumbnails and the sidecars of the stem).
    std::vector<std::vector<std::string>> shots;
    // A sidecar named after its picture's full name, and that picture.
    std::map<std::string, std::string> fullnamed;
    // Every name, as the command line of a run over the folder gives them.
    std::vector<std::string> names;
    // Whether JPEG twins were made: they need exiftool, to give a copy of a
    // real JPEG the raw file's moment.
    bool twins = false;
};

// Lays the folder out in `dir` from the corpus at `corpus` (its modern/
// files and its JPEGs).
camerafolder arrangeshots(const std::string &corpus, const std::string &dir);

// What a run of -r over the folder did wrong, from its "rename A -> B"
// lines: a shot not on one stem, a full-name sidecar not after its
// picture's new name.  Empty when every shot stayed together.
std::string shotsapart(const camerafolder &folder, const std::string &renamelog);

// The bytes of every file under a directory, counted: a run that loses,
// doubles or changes a file's bytes changes these counts.  An archive's
// history (its folder "ascmhl") is left out.
std::multiset<std::string> contentsunder(const std::string &root);

// The stem of a name: what lies before its last dot, with the count
// suffix that follows the extension.
std::string stemof(const std::string &name);

// A camera's picture of the moment `datetime` (EXIF's "YYYY:MM:DD
// HH:MM:SS") whose model names it, so that every one has bytes of its own,
// padded after its end to `size` bytes, as a camera's large files are.
bytes modelpicture(const std::string &model, const std::string &datetime, size_t size = 0);

} // namespace fixture

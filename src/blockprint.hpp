// The printed forms of a camera block, for each kind of block: the dump,
// one item, and the date of -T DateTime where the kind keeps its own.
#pragma once

#include "camerablock.hpp"

#include <ctime>

// Prints the whole block: an APP12 block's identifier and text, a movie's
// item lines, or every entry of an EXIF block.
void dumpblock(const camerablock &block);

// The dumps of each kind's bytes, which dumpblock prints, for the tests
// and fuzzers that read bytes without a block:
// - every entry of an EXIF block as name=value, a line each, with the Exif
//   and Interoperability sub-directories between bracket lines;
// - the same for a block whose Exif directory is stored apart (CR3's CMT1
//   and CMT2): buf's entries, then subbuf's between the Exif
//   sub-directory's bracket lines; a null subbuf leaves it exifdump;
// - an APP12 block's identification text and its key=value text, a line
//   each.
void exifdump(const unsigned char *buf, int bufsize);
void exifdumpsplit(const unsigned char *buf, int bufsize, const unsigned char *subbuf, int subsize);
void a12dump(const unsigned char *buf, int bufsize);

// Prints the value of the item `tagname` as one line, cut at its first
// line end; false where the block has no such item.
bool printblockitem(const char *tagname, const camerablock &block);

// Where a kind's time is no EXIF date item (APP12's TimeDate, a movie's
// shot time), -T DateTime prints the clock reading of that time with
// printclockreading, and this message where the block has none.  Null for
// EXIF blocks, whose DateTime is an item like the others.
const char *nodatetimemessage(blockkind kind);

// Prints the camera clock's own reading of t in the form of the EXIF date
// item, between double quotes: "1999:04:13 10:40:00".
void printclockreading(time_t t);

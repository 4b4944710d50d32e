// The program's text output: standard output through a buffer of its own,
// messages on standard error in order with it, and camera text escaped for
// a terminal.
#pragma once

#include <cstddef>

// Sets standard output up for the run: fully buffered in 64 KiB where it is
// no terminal, with camera text escaped where it is one; and notes whether
// standard output and standard error reach one open file or pipe, where
// messages must follow the output before them.  Call once, before output.
void startoutput();

// Writes out what standard output holds; false, with errno set, when it
// cannot be written.
bool flushoutput();

// Output that could not be written is a failure too, not a silent loss: a
// message names the error, and 1 is returned (0 when all was written).
int finishoutput();

// A message on standard error, after the output before it where both
// streams reach one file.
void message(const char *text);

// perror(label) with the errno of the failure, as message() orders it.
void syserror(const char *label);

// A message about one file: its name as the command line gave it (escaped
// as a file name where standard error is a terminal), ": ", then `text`,
// which ends in its line feed: "IMG_0001.JPG: Key not found".
void filemessage(const char *name, const char *text);

// A message that names a file inside it: `before`, the name (escaped as
// filemessage escapes it), then `after`, which ends in its line feed.
void namemessage(const char *before, const char *name, const char *after);

// The failure of a system call for one file, with the errno of the failure:
// "NAME: LABEL: error text", or "NAME: error text" for a null label, as
// perror writes it ("DCIM: read: Is a directory").  errno is kept.
void filesyserror(const char *name, const char *label);

// Camera text on standard output.  Into a pipe or a file it goes out byte
// for byte.  On a terminal every control character, C0 and DEL, and C1
// whether a lone byte or encoded in UTF-8, is shown as '\' and three octal
// digits (ESC as \033), so camera bytes cannot drive the terminal; other
// UTF-8 and other bytes stay.  Backslashes are then doubled, so that an
// escape is told from the same characters in the text, except in file
// names, where the backslash separates directories on Windows.
enum textform {
    textline,  // one output line: a line feed ends it only as the last byte
    textlines, // lines: every line feed, and a carriage return before one, ends a line
    textname,  // a file name: as textline, backslashes kept
};
void puttext(const char *s, size_t n, textform form);

// Whether camera text, and the file names of messages, are escaped:
// startoutput sets each for its stream where that is a terminal; tests set
// both themselves.
void settextescape(bool terminal);
bool textescaped();

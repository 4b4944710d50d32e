// The signals that stop a run (INT, TERM, HUP): the first is noted, for
// the run to stop at its next block and tell where it was; a second ends
// the program at once.  Either way the temporary file being written goes.
#pragma once

// Catches the signals that stop a run.  Call once, before the first file.
void catchstops();

// The signal that asked the run to stop, or 0.
int stopsignal();

// The temporary files being written (one for each archive that a copy
// goes to), which a second signal removes before the program ends; each
// name is copied into a buffer of the module's own, so that the handler
// needs no memory.  A name too long for it, or one past the buffers, is
// not held.  hold gives the buffer's number (-1 where not held); release
// drops that one, or every one (-1), before the file is renamed or removed.
int holdtempname(const char *name);
void releasetempname(int held = -1);

// Ends the program as the signal `signal` ends one, where the platform
// can; otherwise returns, and the caller exits with 128 + `signal`.
void endbysignal(int signal);

// The signals that stop a run (INT, TERM, HUP): the first is noted, for
// the run to stop at its next block and tell where it was; a second ends
// the program at once.  Either way the temporary file being written goes.
#pragma once

// Catches the signals that stop a run.  Call once, before the first file.
void catchstops();

// The signal that asked the run to stop, or 0.
int stopsignal();

// The temporary file being written, which a second signal removes before
// the program ends; the name is copied into a buffer of the module's own,
// so that the handler needs no memory.  A name too long for it is not
// held.  release drops it, before the file is renamed or removed.
void holdtempname(const char *name);
void releasetempname();

// Ends the program as the signal `signal` ends one, where the platform
// can; otherwise returns, and the caller exits with 128 + `signal`.
void endbysignal(int signal);

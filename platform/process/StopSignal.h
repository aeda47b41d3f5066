// Process-wide signal set-up. SIGINT (Ctrl-C), SIGTERM and SIGHUP (the
// terminal or session went away) ask the process to stop: they set a flag
// and make a descriptor readable, so that a blocking wait that polls it
// wakes up. SIGPIPE is ignored everywhere: a peer that
// goes away shows as a failed write, never as the end of the process.
#pragma once

namespace zr::platform {

void IgnoreBrokenPipe();

// Installs the stop handlers (and ignores SIGPIPE), then unblocks the stop
// signals, so that one already waiting is heard at once. False when the
// descriptor cannot be made.
bool InstallStopSignals();
bool StopRequested();
// Readable once a stop was requested; -1 before InstallStopSignals.
int StopFd();

// For helper processes whose parent decides when they end: SIGINT from the
// terminal is ignored (and SIGPIPE too).
void IgnoreTerminalStop();

}  // namespace zr::platform

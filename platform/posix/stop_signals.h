// The termination signals (SIGTERM, SIGINT, SIGHUP) turned into something a window system can watch.
#pragma once

/// Catches the termination signals from now on instead of letting them end the process, but for those
/// ignored when the process started, which stay ignored; returns a descriptor that becomes readable
/// once one has arrived, or -1 when they could not be caught. A second signal ends the process at
/// once with nSecondSignalExitCode.
int CatchStopSignals(int nSecondSignalExitCode);
/// The descriptor CatchStopSignals returned, or -1 before it or when it failed.
int StopSignalDescriptor();
/// Reads the descriptor empty; true when a signal had arrived since the last call.
bool TakeStopSignals(int fd);

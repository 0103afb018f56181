#ifndef QLANE_INTERRUPT_POSIX_H_
#define QLANE_INTERRUPT_POSIX_H_

#include <signal.h>

// What the supervisor's wait asks of the signal handling on POSIX
// (interrupt-posix.cc owns every disposition).

// The operator's interruptions. Ctrl-\ reaches the tool alone, since
// scripts run in groups of their own: it is an interruption like the
// others, so that no script runs on orphaned.
inline constexpr int kInterruptionSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Holds back the interruptions, the stop key (SIGTSTP) and SIGCHLD while
// `held`, so that they are let in only by a wait with waitMask(). While
// held, the stop key and SIGCHLD have handlers that only take note; released,
// their former dispositions come back and the interruptions that came in
// are counted.
void holdSignals(bool held);

// The mask to wait with while the signals are held.
const sigset_t* waitMask();

// Whether the stop key was pressed since the last call.
bool takeSuspendRequest();

// Whether a child changed state (SIGCHLD) since the last call.
bool takeChildChange();

// Stops the tool as the stop key would have, and returns once it is
// continued. Only while the signals are held.
void suspendTool();

#endif  // QLANE_INTERRUPT_POSIX_H_

// Starting a command on a new pseudo-terminal, without any JNI: the master
// descriptor and the child's process id come back to the caller, who owns
// both from then on.
#pragma once

#include <sys/types.h>

struct PtySpawnResult {
    int master = -1;  // owned by the caller; -1 after a failure
    pid_t pid = 0;    // the child's id; 0 after a failure
    // After a failure: the log format of the failed step (one "%s" for the
    // errno text) and the errno it left. Null on success.
    const char* failure_format = nullptr;
    int failure_errno = 0;
};

// Runs `command` with argv (command, first, second), cut at the first null,
// as the leader of a new session whose controlling terminal is the slave.
// A null command still yields a child, which exits with status 255, as does
// a child whose exec fails. On a failure nothing is left open.
PtySpawnResult spawn_on_pty(const char* command, const char* first, const char* second);

#pragma once
// The starter: a small process made from this one early in its start, before any film's file is
// open, that starts every helper program. A helper is a copy of the starter, never of this
// process, so it holds no copy of a file this process has open: a hold file on a network share
// that hangs would otherwise be flushed through the share as each helper's exec closed it, and
// every helper, a local film's included, would wait for the share.
//
// The starter keeps the helpers too. It is their parent: it kills a helper's process group once
// the helper has ended (what it left running there ends with it) or when asked, says how it ended,
// and reaps it once this process has let go of it. Until then the helper's ids stay its own, so
// this process kills a helper and its group itself, and sees its end through its process
// descriptor, which the starter hands over with it: a pause waits for no wake of the starter. When
// this process ends, however it ends, the starter kills every helper's group and ends. Only the
// child layer (child.cpp) uses it.

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/error.hpp"

namespace core::process::starter {

/// What the starter is asked to start: the program's full path, its argument list (the program
/// first), its whole environment, the folder to run in (empty for the starter's own) and the
/// descriptors that become its standard streams.
struct Command {
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string cwd;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

/// A helper the starter started: its process id, the channel on which the starter says how it
/// ended, and its process descriptor when the system has them (-1 otherwise). Dropping it kills the
/// helper's group; the starter reaps it then, never before, so the helper's ids stay its own for
/// as long as this holds it.
class Started {
public:
    Started(pid_t pid, int channel, int pidfd = -1) : pid_(pid), channel_(channel), pidfd_(pidfd) {}
    Started(Started&& other) noexcept;
    Started& operator=(Started&& other) noexcept;
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    ~Started();

    pid_t pid() const { return pid_; }
    /// Readable once the helper has ended (its group killed).
    int channel() const { return channel_; }
    /// Whether the helper has ended, waiting for it with `block`; its wait status is then `status()`.
    /// Answers the system's error when the starter cannot be heard.
    Result<bool> has_ended(bool block);
    int status() const { return status_; }
    /// Kills the helper and its whole group and waits until the helper has ended; answers its wait
    /// status (the helper's own when it had ended already). The starter reaps it once this lets go
    /// of it (a moment later, when this is dropped).
    int kill_group_and_reap();

private:
    void close_channel();

    pid_t pid_ = -1;
    int channel_ = -1;
    int pidfd_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

/// Starts the command through the starter, starting the starter first when there is none (or
/// the one there was has gone). Fails with the system's error when the program could not be
/// started or could not become the program (its exec or its folder failed).
Result<Started> start(const Command& command);

/// Starts the starter when it does not run yet.
void start_early();

/// Ends the starter and waits for it: it first kills every helper's group still running.
void end();

}  // namespace core::process::starter

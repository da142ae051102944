// Root acts as the service account: whatever a member of the suite's group
// can write (the settings, the tables, /etc/quillmere, the installation's
// home, /run/quillmere) is read and written by a process started by root
// only after it has become the service account, so a link or a setting
// planted there reaches only what that account could reach anyway.
//
// - DropRootFirst is the first act of every program of the suite but the
//   installer. Run by another user it changes nothing. Run by root it
//   becomes the service account (supplementary groups, group, user; no
//   capability; no new privileges; umask 0007) before the program reads a
//   setting, a table or a record. A program's root step (registering or
//   removing a service, starting it, stopping it through a verified pid)
//   runs first, as root, and reads no setting: it only writes root's own
//   records from fixed text and acts through the service manager.
// - Where root cannot become the account (there is none, or the
//   installation's home is not its), the program does nothing: it says why
//   on stderr and in the event log, and ends with exit code 1. Never does
//   it go on as root, with one exception: an installation only root can
//   change (its home, Config, /etc/quillmere, /run/quillmere and
//   /var/log/quillmere, and every folder its settings name, as a test's or
//   a developer's tree run by root) is nobody else's to write, so root acts
//   there as itself, on the paths as the check resolved them; the folders
//   it makes there are root's group's, not the suite's. A setting that
//   names a folder another account can change ends root's program there
//   (the settings layer asks ChangeableOnlyBy of every path it reads).
// - ForkAsServiceAccount runs a helper child that has become the account,
//   for a root process that must also act in the group's places (the
//   installer's log and close requests, a setting a root step needs).
// - VerifiedServiceProcess holds a process by a pidfd only when it runs the
//   given program as the given user, for a root that signals a pid read
//   from a file the group can write.
//
// Thread-safety: DropRoot and DropRootFirst are for the main thread before
// any other thread starts (a capability set is per thread); the rest is
// thread-safe.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "ZRExport.h"
#include "ZRServiceManager.h"

namespace zr::sys {

// What a process started by root became.
enum class RootDrop {
  kNotRoot,           // not run by root: nothing changed
  kRootsInstallation, // run by root in an installation only root can change: still root
  kServiceAccount,    // run by root: now the service account
  kRefused,           // run by root where it cannot become the service account: still root, must end
};

// What root would become, changing no identity: kServiceAccount with the
// account's identity in *as when the account (the suite's service account
// unless another is named) exists and owns the installation's home;
// kRootsInstallation (ZR_HOME then names the home as resolved); or
// kRefused with why in *why.
ZR_EXPORT RootDrop RootDropPlan(DetachedIdentity* as, std::string* why, const char* account = kServiceAccount);

// Whether no account but root (and also, unless -1) can change what the
// path leads to: every folder on the way as the system resolves it (links
// followed), and the path itself where it is there, is owned by one of them
// and writable by no one else (root's own group counts as root; a sticky
// folder, as /tmp, lets nobody move another's entries, so it may be on the
// way but is never the end, nor the folder a missing path would be made
// in); a link on the way must be one of theirs too. The path as resolved
// in *resolved (a missing end appended as given), or false with the first
// place that fails in *why ("/srv/x can be written by others than root").
ZR_EXPORT bool ChangeableOnlyBy(const std::string& path, uid_t also, std::string* resolved, std::string* why);

// Whether the process is root in an installation only root can change (its
// home, Config, /etc/quillmere, /run/quillmere and /var/log/quillmere
// changeable by root alone, ChangeableOnlyBy): there it acts as itself, and what it makes stays root's group's
// (SuiteGroup). Decided once for each installation and system root.
ZR_EXPORT bool RootsOwnInstallation();

// Becomes what RootDropPlan says (HOME, USER and LOGNAME then name the
// account). kRefused with why when there is no plan or a step failed: the
// process is still root and must end.
ZR_EXPORT RootDrop DropRoot(std::string* why, const char* account = kServiceAccount);

// A program's root-only step, run by DropRootFirst as root before it drops
// (never when it refuses). It reads no setting, table or record the group
// can write, and keeps what it did for the program to report afterwards.
using RootStep = void (*)(int argc, char** argv);

// The first act of a program's main: DropRoot, with the root step before
// it. On a refusal it writes "<program>: refused to run as root: <why>" on
// stderr and into the event log and ends the process with exit code 1.
// Returns what the process became otherwise.
ZR_EXPORT RootDrop DropRootFirst(int argc, char** argv, RootStep step = nullptr);

// Says on stderr and in the event log that root refused to act, and why
// (once per process for each text).
ZR_EXPORT void ReportRootRefusal(const std::string& why);

// Forks a child that becomes the service account as DropRoot does (run by
// another user, or in root's own installation, it stays as it is). Returns
// 0 in the child and the child's pid in the parent; *channel is then one
// end each of a connected AF_UNIX stream socket pair (close-on-exec).
// -1 with why when root cannot become the account, or the fork failed:
// nothing is started then. A child that cannot become the account ends
// at once (exit code 1) and closes its end.
ZR_EXPORT pid_t ForkAsServiceAccount(int* channel, std::string* why, const char* account = kServiceAccount);

// How long root waits for a helper child that is the service account to
// answer one request (it reads or opens only what the group can also
// change: a FIFO, a lock kept, a huge file may hold it). Past the wait the
// helper is ended and root's word fails with a line naming what it waited
// for.
inline constexpr int kAccountHelperWaitMs = 20000;

// Sends a descriptor over an AF_UNIX socket with one byte of data, and
// takes one (-1 when none came). With waitMs (not -1), the receive waits
// at most that long: nothing in time gives -1 with *tag '\0' and errno
// ETIMEDOUT.
ZR_EXPORT bool SendDescriptor(int socket, int fd, char tag);
ZR_EXPORT int ReceiveDescriptor(int socket, char* tag, int waitMs = -1);

// Waits up to waitMs for a child of this process (a helper of
// ForkAsServiceAccount) to end, then ends it (SIGKILL) and reaps it: true
// when it ended by itself, its waitpid status in *status.
ZR_EXPORT bool AwaitHelper(pid_t pid, int waitMs, int* status = nullptr);

// The process of pid held by a pidfd, only when it runs the program (its
// executable, as it resolves) as the user (real, effective and saved uid)
// and is still that process when checked: the pidfd (close-on-exec; the
// caller closes it), or -1 with why ("pid 12 runs /usr/bin/sleep as uid 0,
// not ... as uid 998").
ZR_EXPORT int VerifiedServiceProcess(pid_t pid, const std::string& program, uid_t uid, std::string* why);
// The processes that run the program as the user with no argument (as the
// service manager starts a service), started for this process's system
// root (ZR_SYSROOT), by pid.
ZR_EXPORT std::vector<pid_t> ServiceProcessesOf(const std::string& program, uid_t uid);

}  // namespace zr::sys

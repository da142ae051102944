// The rights and stop signals of a server program that is started as root
// and serves as an unprivileged user (the web host): looking up accounts,
// dropping root for good, a listening socket inherited from the service
// manager, and waiting for the stop signals on a thread of the program's
// own.
//
// Thread-safe. Failures return false (or -1) with errno set; DropPrivileges
// says why in *error.
#pragma once

#include <string>
#include <sys/types.h>

#include "ZRExport.h"

namespace zr::sys {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group
};
// The account of that user name; false when there is none.
ZR_EXPORT bool FindAccount(const std::string& user, Account* account);
// The id of that group name; false when there is none.
ZR_EXPORT bool FindGroup(const std::string& group, gid_t* gid);

// Becomes the user for good: its supplementary groups, its primary group,
// then its uid, checked afterwards (root cannot be taken back); no
// capability and no new privileges from then on. False with the reason
// when a step fails; the process should then end.
ZR_EXPORT bool DropPrivileges(const std::string& user, std::string* error);

// The listening socket the service manager passed ($LISTEN_FDS for this
// process's $LISTEN_PID: descriptor 3), or -1 when there is none. The
// variables are removed so no child takes them for its own.
ZR_EXPORT int InheritedListener();

// Blocks SIGTERM and SIGINT in the calling thread; threads it starts
// afterwards inherit the mask, so the signals wait for WaitStopSignal.
ZR_EXPORT bool BlockStopSignals();
// Waits for SIGTERM or SIGINT (blocked by BlockStopSignals); the signal.
ZR_EXPORT int WaitStopSignal();

}  // namespace zr::sys

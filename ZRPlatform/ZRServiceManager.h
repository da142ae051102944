// The service-manager client: install, remove, start, control and query the
// suite's services, through systemd when systemd runs the machine, else
// through a local manager of our own.
//
// Back-ends (ServiceManager::Open picks one; $ZR_SERVICE_BACKEND=local or
// systemd overrides the choice):
// - systemd, when /run/systemd/system exists and we are root. A unit the
//   package ships (<sysroot>/lib/systemd/system/<name>.service) is that
//   service's installation: Install enables it, Remove disables it, and a
//   disabled packaged unit counts as not installed; no unit file is written
//   or deleted for it (one under /etc would shadow the packaged one).
//   Without a packaged unit, Install writes
//   <sysroot>/etc/systemd/system/<name>.service (Type=notify,
//   Restart=on-failure) and reloads systemd, and Remove deletes it. The rest
//   calls systemctl with a fixed argument vector, never through a shell.
// - local: a service record <RecordDir()>/services/<name>.ini (the folder
//   0755, the record 0644, whatever the umask); Start runs the
//   program detached (own session, stdio on /dev/null), once the process of
//   an instance that reported STOPPED has exited (up to 30 s, as systemd
//   starts a unit again only after its process is gone). The service runs
//   as the record's User; a record that names none runs, when root starts
//   it, as the suite's service account (kServiceAccount) if that account
//   exists and owns the installation (ProgramFolder()), else as the
//   caller. Root acts on a record only when RootMayTrust says so (root's
//   file in folders only root can change), starts only a program that
//   RootMayStart allows (one of the installation's own programs), and only
//   as the service account (a record naming another user is refused); each
//   refusal is kErrorAccessDenied with an event-log line and a line on
//   stderr naming the record and the reason. A service started as another user than root keeps only the
//   right to bind ports below 1024 (ambient CAP_NET_BIND_SERVICE, no new
//   privileges) and umask 0007, as the package's units run it; a caller
//   that is neither root nor that user may not start it (kErrorAccessDenied,
//   nothing run). A control is a signal
//   sent through a pidfd after checking that the pid is still the process the
//   status file names; Query reads the status file (a dead pid is STOPPED).
//   The status file is the group's to write, so root takes it only where
//   the process it names runs the record's program as the user the service
//   runs as (VerifiedServiceProcess); otherwise the status is refused (the
//   event log names it), the service's own process is found by what it
//   runs, and only that one is signalled. Root deletes no stale status
//   (its folder is the group's).
// Both read the accepted controls from the status file the service writes
// (ZRServiceHost.h), so a control the service does not accept is refused
// before it is sent, as the Windows manager does.
//
// Start and Control return once the request is delivered; callers poll Query
// for the state they wait for.
//
// Thread-safety: a ServiceManager object is used by one thread at a time;
// separate objects are independent. Failures return false with LastError():
// the kError... values of ZRServiceHost.h, or an errno value.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "ZRExport.h"
#include "ZRServiceHost.h"

namespace zr::sys {

inline constexpr uint32_t kErrorCallNotImplemented = 120;
// The account a service is to run as does not exist.
inline constexpr uint32_t kErrorServiceLogonFailed = 1069;

enum class ServiceBackend { Local, Systemd };

// What Install records about a service.
struct ServiceConfig {
  std::string name;         // service name: record and unit name (ServiceNameOk)
  std::string displayName;  // free text, one line
  std::string program;      // absolute path of the service program
  bool automatic = false;   // started at boot (systemd: enabled)
  std::string user;         // empty: root; else the account the service runs as
  // What only a unit file says (the package's units are written from these
  // at build time):
  std::string group;        // the service's group (empty: the user's own)
  std::string home;         // ZR_HOME of the service (empty: the installer's own, if set)
  mode_t umask = 0;         // the service's umask (0: systemd's default)
  bool bindsPorts = true;   // a service run as a user may bind ports below 1024
  // The package's units confine the service: no new privileges, the file
  // system read-only but for the installation and the suite's machine-wide
  // folders, private /tmp and devices, no home folders, no kernel
  // tunables, modules, logs or clock, the system calls and address
  // families a network service uses.
  bool sandbox = false;
};

class ZR_EXPORT ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  // The back-end $ZR_SERVICE_BACKEND names, else the one the machine runs.
  static ServiceBackend DefaultBackend();
  // Opens the service manager; forChanges asks for the right to install
  // and remove. Null with LastError() when that right is missing.
  // The back-end that holds the service's installation, for callers that
  // control a service they did not install (the web host, the desktop
  // programs), whatever their own rights: $ZR_SERVICE_BACKEND when set;
  // else the local back-end when it has the service's record; else systemd
  // when systemd runs and has the service's unit (the suite's own or a
  // packaged one); else DefaultBackend().
  static ServiceBackend BackendFor(const std::string& name);
  static std::unique_ptr<ServiceManager> Open(bool forChanges);
  static std::unique_ptr<ServiceManager> Open(ServiceBackend backend, bool forChanges);

  virtual ServiceBackend Backend() const = 0;

  // kErrorServiceExists when the service is installed already.
  virtual bool Install(const ServiceConfig& config) = 0;
  // Deletes the service (stop it first). kErrorServiceDoesNotExist when
  // it is not installed.
  virtual bool Remove(const std::string& name) = 0;
  virtual bool Exists(const std::string& name) = 0;
  virtual bool ReadConfig(const std::string& name, ServiceConfig& config) = 0;
  // kErrorServiceAlreadyRunning when it runs.
  virtual bool Start(const std::string& name) = 0;
  // kServiceControlStop, ...Pause or ...Continue. kErrorServiceNotActive
  // when it does not run, kErrorInvalidServiceControl when it does not
  // accept the control, kErrorServiceCannotAcceptCtrl while it is starting.
  virtual bool Control(const std::string& name, uint32_t control) = 0;
  virtual bool Query(const std::string& name, ServiceStatus& status) = 0;
  // Restarts services without waiting, safe to call from one of them.
  virtual bool Restart(const std::vector<std::string>& names) = 0;
};

// The account the package makes for the services (and their group's name).
inline constexpr const char* kServiceAccount = "quillmere";

// Who a detached program runs as when the caller is root: the account's
// uid, primary and supplementary groups (set and checked before the
// program runs: root cannot be taken back), the capability bounding set
// emptied but for CAP_NET_BIND_SERVICE when bindPorts (then kept as an
// ambient capability, the program's only one), no new privileges, and the
// umask.
struct DetachedIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  bool bindPorts = true;
  mode_t umask = 0007;
};
// The identity of a user name (its groups from the group database); false
// when there is no such user.
ZR_EXPORT bool IdentityOf(const std::string& user, DetachedIdentity* identity);

// Starts a program detached from the caller: its own session, stdio on
// /dev/null, no inherited descriptors, working folder "/", no
// $NOTIFY_SOCKET; as another user when `as` is given (root only). Returns
// its pid, or -1 with LastError() (also when a step of becoming that user
// failed: the program is then never run).
ZR_EXPORT pid_t SpawnDetached(const std::vector<std::string>& argv, const DetachedIdentity* as = nullptr);
// True while the process runs: false once it ended, also while it waits,
// a zombie, for a parent that has not reaped it (a detached child's
// parent may never do).
ZR_EXPORT bool ProcessRunning(pid_t pid);

// <sysroot>/var/lib/quillmere: the records that say what runs (the local
// service records, the data server's activation record), written by root
// in a package installation and read by everyone; a folder the suite's
// group cannot write (0755), unlike EtcDir().
ZR_EXPORT std::string RecordDir();
// What root may act on: an absolute path without "." or ".." whose every
// component is no symbolic link, every folder on the way owned by root and
// writable by no one else (or sticky, as /tmp: then no one else can move
// root's entries in it), and the file itself a regular file of root's that
// no one else may write. Checked one component at a time through open
// descriptors (O_NOFOLLOW), so nothing is swapped in between. A process
// that is not root trusts every path (it acts as itself). False with a
// reason ("<path>: not owned by root", ...) in *why.
ZR_EXPORT bool RootMayTrust(const std::string& path, std::string* why);
// Says that root refused a record (what it names would run, or run as
// root): a line on stderr and an event (syslog, and the event file where
// root may write it), with the record and why; once per process for each
// record and reason.
ZR_EXPORT void ReportRefusedRecord(const std::string& record, const std::string& reason);
// A folder of records (RecordDir() and below): made 0755 whatever the umask
// (a folder of this user's that the umask narrowed is opened up again).
// False with LastError() when it is no folder afterwards.
ZR_EXPORT bool MakeRecordFolder(const std::string& dir);
// The service account's identity, when it exists and owns the installation
// (the package's layout), with no capability kept; false otherwise.
ZR_EXPORT bool ServiceAccountIdentity(DetachedIdentity* identity);
// Becomes the identity for good: the capability bounding set emptied but
// for CAP_NET_BIND_SERVICE when bindPorts (then kept as the only, ambient,
// capability), groups, group and user (checked: root cannot be taken
// back), no new privileges, the umask. Only system calls: safe between
// fork and exec. False with errno at the first step that failed.
ZR_EXPORT bool BecomeIdentity(const DetachedIdentity& as);
// The tree of the installation's programs: the folder above the one that
// holds the suite's run-time library (/opt/quillmere in the package, whose
// programs are in bin and libraries in lib; the build folder in a build).
ZR_EXPORT std::string ProgramTree();
// Whether root may start a program: one of the installation's own programs
// (inside ProgramTree()), named by its plain path (no link, no "..", as it
// resolves) and trusted (RootMayTrust). Anyone else may start anything (as
// themselves). False with the reason in *why.
ZR_EXPORT bool RootMayStart(const std::string& program, std::string* why);

// The services the local back-end has records of, sorted by name (for a
// boot hook that starts the automatic ones).
ZR_EXPORT std::vector<std::string> LocalServiceNames();

// The local back-end's record path and the systemd unit path.
ZR_EXPORT std::string LocalServiceRecordPath(const std::string& name);
ZR_EXPORT std::string SystemdUnitPath(const std::string& name);
// Where the package ships a service's unit.
ZR_EXPORT std::string PackagedUnitPath(const std::string& name);
// The unit Install writes ("" with kErrorInvalidParameter when a value
// cannot be written into a unit file).
ZR_EXPORT std::string SystemdUnitText(const ServiceConfig& config);

}  // namespace zr::sys

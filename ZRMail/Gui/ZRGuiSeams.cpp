// The seams of the desktop programs and their production forms (see
// ZRGuiSeams.h).
#include "ZRGuiSeams.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "ZRServiceHost.h"
#include "ZRServiceManager.h"
#include "ZRSys.h"

namespace {

// The service-control manager of the platform layer: systemd (through the
// polkit rule the package ships) or the local back-end.
class ZRSystemServiceManager : public IZRServiceManager {
 public:
  // Replaces the held manager and reports whether one was obtained. OpenService, Start, Stop and
  // Query test this pointer, so they all return false until a Connect has succeeded.
  bool Connect() override {
    m_Manager = zr::sys::ServiceManager::Open(false);
    return m_Manager != nullptr;
  }
  bool OpenService(const std::string& name) override { return m_Manager && m_Manager->Exists(name); }
  bool Start(const std::string& name) override {
    // The run the status file tells of now is not the one this start
    // begins: its reason is an older failure's.
    zr::sys::ServiceStatus before;
    // The pid and the start time together name one run, since the system may give the same pid to
    // a later process. This must come before Start: read afterwards, the file could already tell
    // of the new run, and FailureReason would then hold back that run's own reason.
    if (zr::sys::ReadServiceStatus(name, before)) m_Before[name] = {before.pid, before.startTime};
    return m_Manager && m_Manager->Start(name);
  }
  // Reads the status file alone, so it needs no connected manager. For example, if Start recorded
  // pid 812 with start time 5000 and the file still holds that pair, the answer is empty; once it
  // holds 901 and 7000, that run's reason is returned.
  std::string FailureReason(const std::string& name) override {
    zr::sys::ServiceStatus status;
    if (!zr::sys::ReadServiceStatus(name, status)) return "";
    auto before = m_Before.find(name);
    // A service without an entry in m_Before skips this test, and its reason is returned as the
    // file gives it.
    if (before != m_Before.end() && before->second == std::pair{status.pid, status.startTime}) return "";
    return status.reason;
  }
  bool Stop(const std::string& name) override {
    return m_Manager && m_Manager->Control(name, zr::sys::kServiceControlStop);
  }
  bool Query(const std::string& name, ZRServiceState& state) override {
    zr::sys::ServiceStatus status;
    // On failure state keeps the caller's value, so it may be read only after a true result.
    if (!m_Manager || !m_Manager->Query(name, status)) return false;
    // The cast works because ZRServiceState uses the platform's numbers, 4 being Running in both;
    // renumbering the enum would break it without a compile error.
    state = static_cast<ZRServiceState>(status.state);
    return true;
  }
  void Sleep(int milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

 private:
  std::unique_ptr<zr::sys::ServiceManager> m_Manager;
  // By service name, the run that the status file told of just before the last Start; written by
  // Start and compared by FailureReason.
  std::map<std::string, std::pair<pid_t, uint64_t>> m_Before;
};

class ZRSystemClock : public IZRClock {
 public:
  int64_t MonotonicMs() override { return zr::sys::MonotonicMs(); }
};

class ZRDialogFolderChooser : public IZRFolderChooser {
 public:
  bool ChooseFolder(QWidget* owner, const QString& title, const QString& start, QString& chosen) override {
    QString folder = QFileDialog::getExistingDirectory(owner, title, start);
    // A cancelled dialog gives an empty string; chosen is then left as the caller had it.
    if (folder.isEmpty()) return false;
    chosen = folder;
    return true;
  }
};

class ZRDialogFileChooser : public IZRFileChooser {
 public:
  bool ChooseFile(QWidget* owner, const QString& title, const QString& initial, const QString& defaultSuffix,
                  const QString& filter, QString& chosen) override {
    QFileDialog dialog(owner, title, initial, filter);
    // This mode allows one existing file only, which is why taking the first selected file below
    // is enough.
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Read-only keeps the person from renaming, deleting or creating anything from within the
    // dialog.
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setDefaultSuffix(defaultSuffix);
    // "Programs" lists what may be run: executables (and the folders to them).
    if (filter.startsWith(QStringLiteral("Programs"))) {
      // A native dialog need not honour the QDir filter set next, so Qt's own dialog is used here.
      dialog.setOption(QFileDialog::DontUseNativeDialog, true);
      // AllDirs lists folders whatever the name filter says, so the person can still walk to a
      // program.
      dialog.setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    }
    if (!initial.isEmpty()) dialog.selectFile(initial);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    chosen = dialog.selectedFiles().first();
    return true;
  }
};

class ZRDialogColorChooser : public IZRColorChooser {
 public:
  bool ChooseColor(QWidget* owner, const QColor& initial, QColor& chosen) override {
    // The colour in force is also the first of the chooser's own colours.
    QColorDialog::setCustomColor(0, initial);
    QColor color = QColorDialog::getColor(initial, owner);
    // A cancelled dialog gives an invalid colour, which must not reach chosen.
    if (!color.isValid()) return false;
    chosen = color;
    return true;
  }
};

// What xdg-open's exit codes mean (xdg-utils).
QString OpenerFailure(int code) {
  // Code 0 means success and is dealt with by the caller, so the default branch covers the
  // unlisted failures only.
  switch (code) {
    case 1:
      return QStringLiteral("xdg-open refused the address");
    case 2:
      return QStringLiteral("the file or folder does not exist");
    case 3:
      return QStringLiteral("no program is set to open it");
    case 4:
      return QStringLiteral("the program that should open it failed");
    default:
      return QStringLiteral("xdg-open ended with exit code %1").arg(code);
  }
}

// xdg-open, watched until it ends: its exit code says whether anything
// opened (QDesktopServices starts it detached and never learns that).
class ZRDesktopUrlOpener : public IZRUrlOpener {
 public:
  void Open(const QUrl& url, Result result) override {
    QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
      bool opened = QDesktopServices::openUrl(url);
      result(opened, opened ? QString() : QStringLiteral("no program is set to open it"));
      return;
    }
    // No parent: a browser that xdg-open runs in the foreground must
    // outlive this program (a QProcess ends its process when destroyed).
    auto* process = new QProcess;
    process->setProgram(opener);
    // The address goes as a single argument with no shell between, so characters such as & or ; in
    // it are not interpreted on the way to xdg-open.
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    // Output goes straight to this program's own streams; nothing here reads the process, so
    // otherwise it would pile up in QProcess's buffers.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    // Shared because the lambda outlives this call; its copy keeps the timer alive until the
    // process object is gone.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(process, &QProcess::errorOccurred, process, [process, result](QProcess::ProcessError error) {
      // Other errors, such as a crash, are followed by finished, which reports them. Only a failed
      // start has no finished signal, so answering just that one here avoids calling result twice.
      if (error != QProcess::FailedToStart) return;
      result(false, QStringLiteral("xdg-open cannot be started: %1").arg(process->errorString()));
      process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process,
                     [process, result, started](int code, QProcess::ExitStatus status) {
                       // With no parent the process object must free itself, also on the early
                       // return below. deleteLater is needed because the object is still emitting
                       // its signal.
                       process->deleteLater();
                       // Ended after a long while: it ran what it opened.
                       if (started->elapsed() >= kOpenerPatienceMs) return;
                       // The exit code means something only after a normal exit, so this case is
                       // split off first.
                       if (status != QProcess::NormalExit)
                         result(false, QStringLiteral("xdg-open was ended by a signal"));
                       else
                         result(code == 0, code == 0 ? QString() : OpenerFailure(code));
                     });
    // Started only after both connections are made, since a failed start may be signalled from
    // within start itself.
    process->start();
  }
};

// The raw pointers are not owned: whoever sets one must keep the object alive until it is replaced
// or reset. They are read and set without the lock, so they belong to the GUI thread.
struct Seams {
  std::mutex lock;  // the two shared seams are read by service workers
  IZRMessageResponder* responder = nullptr;
  std::shared_ptr<IZRServiceManager> manager;
  std::shared_ptr<IZRClock> clock;
  IZRFolderChooser* folder = nullptr;
  IZRFileChooser* file = nullptr;
  IZRColorChooser* color = nullptr;
  IZRUrlOpener* url = nullptr;
};

// The language makes the first initialisation of a local static thread-safe, so a worker may be
// the first caller.
Seams& TheSeams() {
  static Seams* seams = new Seams;  // never destroyed: workers may outlive main
  return *seams;
}

}  // namespace

IZRMessageResponder* ZRGuiSeams::Responder() { return TheSeams().responder; }
void ZRGuiSeams::SetResponder(IZRMessageResponder* responder) { TheSeams().responder = responder; }

// The copy of the pointer is made under the lock, so a caller's manager stays alive even if
// SetServiceManager replaces it meanwhile.
std::shared_ptr<IZRServiceManager> ZRGuiSeams::ServiceManager() {
  {
    std::lock_guard<std::mutex> guard(TheSeams().lock);
    if (TheSeams().manager) return TheSeams().manager;
  }
  // Every call without a set seam makes a new, unconnected manager with its own record of earlier
  // runs. Connect, Start and FailureReason must therefore be called on the same object, not on a
  // fresh one each time.
  return std::make_shared<ZRSystemServiceManager>();
}

void ZRGuiSeams::SetServiceManager(std::shared_ptr<IZRServiceManager> manager) {
  std::lock_guard<std::mutex> guard(TheSeams().lock);
  // If this drops the last reference, the old manager is destroyed with the lock held; its
  // destructor must not call ServiceManager or Clock, because the mutex is not recursive.
  TheSeams().manager = std::move(manager);
}

std::shared_ptr<IZRClock> ZRGuiSeams::Clock() {
  {
    std::lock_guard<std::mutex> guard(TheSeams().lock);
    if (TheSeams().clock) return TheSeams().clock;
  }
  // The system clock keeps no state, so one object can serve all threads, unlike the service
  // manager.
  static std::shared_ptr<IZRClock> system = std::make_shared<ZRSystemClock>();
  return system;
}

void ZRGuiSeams::SetClock(std::shared_ptr<IZRClock> clock) {
  std::lock_guard<std::mutex> guard(TheSeams().lock);
  TheSeams().clock = std::move(clock);
}

// The choice is made anew at each call, so callers should fetch the reference when they need it
// and not store it across a SetFolderChooser.
IZRFolderChooser& ZRGuiSeams::FolderChooser() {
  static ZRDialogFolderChooser production;
  return TheSeams().folder ? *TheSeams().folder : production;
}
void ZRGuiSeams::SetFolderChooser(IZRFolderChooser* chooser) { TheSeams().folder = chooser; }

IZRFileChooser& ZRGuiSeams::FileChooser() {
  static ZRDialogFileChooser production;
  return TheSeams().file ? *TheSeams().file : production;
}
void ZRGuiSeams::SetFileChooser(IZRFileChooser* chooser) { TheSeams().file = chooser; }

IZRColorChooser& ZRGuiSeams::ColorChooser() {
  static ZRDialogColorChooser production;
  return TheSeams().color ? *TheSeams().color : production;
}
void ZRGuiSeams::SetColorChooser(IZRColorChooser* chooser) { TheSeams().color = chooser; }

IZRUrlOpener& ZRGuiSeams::UrlOpener() {
  static ZRDesktopUrlOpener production;
  return TheSeams().url ? *TheSeams().url : production;
}
void ZRGuiSeams::SetUrlOpener(IZRUrlOpener* opener) { TheSeams().url = opener; }

// Only saves what is in force and changes nothing; the code inside the scope installs its own
// seams through the Set methods.
ZRGuiSeamsScope::ZRGuiSeamsScope() {
  Seams& seams = TheSeams();
  std::lock_guard<std::mutex> guard(seams.lock);
  m_pResponder = seams.responder;
  m_pManager = seams.manager;
  m_pClock = seams.clock;
  m_pFolder = seams.folder;
  m_pFile = seams.file;
  m_pColor = seams.color;
  m_pUrl = seams.url;
}

// Puts back all seven, including those the scope's user never touched, so nested scopes must end
// in reverse order. The fields are assigned directly because SetServiceManager and SetClock would
// take the held lock again and deadlock.
ZRGuiSeamsScope::~ZRGuiSeamsScope() {
  Seams& seams = TheSeams();
  std::lock_guard<std::mutex> guard(seams.lock);
  seams.responder = m_pResponder;
  seams.manager = m_pManager;
  seams.clock = m_pClock;
  seams.folder = m_pFolder;
  seams.file = m_pFile;
  seams.color = m_pColor;
  seams.url = m_pUrl;
}

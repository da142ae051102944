// The seams of the desktop programs: the few places where a GUI program
// meets the person in front of it or the machine, each a small interface
// with a production implementation here and a fake in the tests.
//
// - IZRMessageResponder answers CZRMessageBox questions without a window
//   (tests record every question: text, button set, default button).
// - IZRServiceManager starts, stops and queries the services, and sleeps
//   between polls (the sleep is part of the seam, so a fake manager can
//   move a fake clock instead of waiting).
// - IZRClock: the monotonic milliseconds that bound waits.
// - IZRFolderChooser, IZRFileChooser, IZRColorChooser: the platform's
//   choosers (no test opens a platform dialog).
// - IZRUrlOpener: hands a URL to the user's browser or file manager and
//   reports, later, whether that worked: the production one runs xdg-open
//   (QDesktopServices where there is none) without waiting on the GUI
//   thread, and reports its failure when it ends with an error; an opener
//   still at work after kOpenerPatienceMs (a browser it runs in the
//   foreground) has opened it.
//
// ZRGuiSeams holds the implementation in force for each; an unset seam (or
// one reset to null) uses the production one. Set them on the GUI thread
// before the code that uses them runs; the service manager and the clock
// are also used by service workers, which take their own reference
// (shared_ptr) when they start. ZRGuiSeamsScope restores what it replaced.
#pragma once

#include <QColor>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

// --- message box --------------------------------------------------------------
enum class ZRMessageIcon { Question, Information, Error };

struct ZRMessageQuestion {
  QString text;
  int buttons = 0;        // 4 Yes/No, 1 OK/Cancel, other OK only
  int defaultButton = 0;  // 6, 7, 1 or 2; other: the box's own rule
  ZRMessageIcon icon = ZRMessageIcon::Question;
};

class IZRMessageResponder {
 public:
  virtual ~IZRMessageResponder() = default;
  // The button the person pressed: 6 (Yes), 7 (No), 1 (OK) or 2 (Cancel).
  virtual int Answer(const ZRMessageQuestion& question) = 0;
};

// --- services -------------------------------------------------------------------
// The states a service reports (the platform's numbers).
enum class ZRServiceState : int {
  Stopped = 1,
  StartPending = 2,
  StopPending = 3,
  Running = 4,
  ContinuePending = 5,
  PausePending = 6,
  Paused = 7,
};

class IZRServiceManager {
 public:
  virtual ~IZRServiceManager() = default;
  // Reaching the manager with the right to connect.
  virtual bool Connect() = 0;
  // The service exists and may be started, stopped and queried by us.
  virtual bool OpenService(const std::string& name) = 0;
  // Start without arguments; false when the manager refuses (already running).
  virtual bool Start(const std::string& name) = 0;
  // The stop control; false when the manager refuses (not running).
  virtual bool Stop(const std::string& name) = 0;
  virtual bool Query(const std::string& name, ZRServiceState& state) = 0;
  // The pause between two status polls.
  virtual void Sleep(int milliseconds) = 0;
  // Why the service's last run failed, in its own words; "" when it gave
  // none, or when no run of it began since this manager's Start.
  virtual std::string FailureReason(const std::string& name) {
    (void)name;
    return std::string();
  }
};

// --- clock --------------------------------------------------------------------------
class IZRClock {
 public:
  virtual ~IZRClock() = default;
  // Milliseconds of a monotonic clock.
  virtual int64_t MonotonicMs() = 0;
};

// --- choosers and the URL opener ------------------------------------------------------
class IZRFolderChooser {
 public:
  virtual ~IZRFolderChooser() = default;
  // Asks for a folder, starting at start; true and the folder when chosen.
  virtual bool ChooseFolder(QWidget* owner, const QString& title, const QString& start, QString& chosen) = 0;
};

class IZRFileChooser {
 public:
  virtual ~IZRFileChooser() = default;
  // Asks for an existing file; filter is Qt's form ("Text (*.txt);;All (*)").
  virtual bool ChooseFile(QWidget* owner, const QString& title, const QString& initial,
                          const QString& defaultSuffix, const QString& filter, QString& chosen) = 0;
};

class IZRColorChooser {
 public:
  virtual ~IZRColorChooser() = default;
  virtual bool ChooseColor(QWidget* owner, const QColor& initial, QColor& chosen) = 0;
};

class IZRUrlOpener {
 public:
  static constexpr int kOpenerPatienceMs = 30000;
  // opened, or not and the words why; called once, on the GUI thread (at
  // once or when the opener program ends).
  using Result = std::function<void(bool opened, const QString& why)>;
  virtual ~IZRUrlOpener() = default;
  virtual void Open(const QUrl& url, Result result) = 0;
};

// --- the implementations in force --------------------------------------------------------
class ZRGuiSeams {
 public:
  static IZRMessageResponder* Responder();  // null: the box shows itself
  static void SetResponder(IZRMessageResponder* responder);

  static std::shared_ptr<IZRServiceManager> ServiceManager();
  static void SetServiceManager(std::shared_ptr<IZRServiceManager> manager);

  static std::shared_ptr<IZRClock> Clock();
  static void SetClock(std::shared_ptr<IZRClock> clock);

  static IZRFolderChooser& FolderChooser();
  static void SetFolderChooser(IZRFolderChooser* chooser);
  static IZRFileChooser& FileChooser();
  static void SetFileChooser(IZRFileChooser* chooser);
  static IZRColorChooser& ColorChooser();
  static void SetColorChooser(IZRColorChooser* chooser);
  static IZRUrlOpener& UrlOpener();
  static void SetUrlOpener(IZRUrlOpener* opener);
};

// Puts seams in place for a scope and restores the previous ones.
class ZRGuiSeamsScope {
 public:
  ZRGuiSeamsScope();
  ~ZRGuiSeamsScope();
  ZRGuiSeamsScope(const ZRGuiSeamsScope&) = delete;
  ZRGuiSeamsScope& operator=(const ZRGuiSeamsScope&) = delete;

 private:
  IZRMessageResponder* m_pResponder;
  std::shared_ptr<IZRServiceManager> m_pManager;
  std::shared_ptr<IZRClock> m_pClock;
  IZRFolderChooser* m_pFolder;
  IZRFileChooser* m_pFile;
  IZRColorChooser* m_pColor;
  IZRUrlOpener* m_pUrl;
};

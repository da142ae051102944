// CZRSheet: the configuration tool's main window: the property sheet whose
// tabs are the settings pages, the table pages and the tool pages, with OK
// (1), Cancel (2), Help (9) and Apply (12321), and a tray icon when it runs
// modeless. Each tab holds its page in a scroll area, so the sheet fits a
// small screen (800x600) and a page larger than the window scrolls.
//
// Every page is made with the sheet (in the page table's order); which
// tabs show, and in what order, follows "New User Management": 1 adds the
// users tree after the first seven tabs, 2 the SMTP users, POP3 users and
// retriever pages and the users tree, any other value the three table pages
// alone. A page loads its values the first time its tab is shown; Apply
// reaches only pages that were shown.
//
// Pending changes: a page that becomes modified sets the sheet's pending
// flag (which makes a close ask the apply-all question); Apply is enabled
// while any page holds changes not yet written. Apply writes them and,
// when all were written and "Apply Restart Services" is on, asks whether
// to restart the services (as the apply-all question's Yes does). Apply, and the apply-all
// question's Yes, leave the flag set only while a page that could not
// write stays modified; a dismissed question leaves it set.
//
// Accelerators (table 192) and menu commands go to the page of the current
// tab, never to a page the person left. OK and Cancel ask the apply-all
// question and close unless it was dismissed; Help opens the help index.
//
// Modeless (the GUI setting "Modeless"): the tray icon (icon 100, tip 102)
// and its menu (Restore, Minimize, Close); the window's close box hides the
// window into the tray, or, where no tray host exists (GNOME, offscreen),
// minimises it; the tray's Close asks the apply-all question and ends the
// program unless it was dismissed. Modal: the close box is Cancel.
//
// When first shown, one box names every settings file that cannot be read
// (its pages show it read-only and write nothing into it).
//
// With "Colored" and "Colored Tab Ctrl" on the tab bar is drawn by the skin,
// with "Colored" and "Colored Apply" on the four buttons are. GUI thread only.
#pragma once

#include <QStringList>
#include <vector>

#include "CZRDialog.h"

class CZRButton;
class CZRPropertyPage;
class QMenu;
class QSystemTrayIcon;
class QTabWidget;

class CZRSheet : public CZRDialog {
  Q_OBJECT

 public:
  // System commands (the platform's numbers) and the tool's own close.
  enum Command { kScMinimize = 0xF020, kScClose = 0xF060, kScRestore = 0xF120, kReallyClose = 1126 };
  static constexpr int kTabControlId = 12320;
  static constexpr int kApplyId = 12321;
  static constexpr int kHelpId = 9;
  static constexpr int kTrayIcon = 100;
  static constexpr int kWindowIcon = 128;
  // The pages' templates in member order, and their tab captions.
  struct PageRow {
    int templateId;
    const char* caption;
    CZRPropertyPage* (*make)();
  };
  static const std::vector<PageRow>& PageTable();

  // newUserManagement and modeless as the GUI settings give them.
  CZRSheet(int newUserManagement, bool modeless, QWidget* parent = nullptr);
  ~CZRSheet() override;

  bool IsModeless() const { return m_bModeless; }
  bool IsPending() const { return m_bPending; }
  void SetPending(bool pending);

  QTabWidget* GetTabControl() const { return m_pTabs; }
  QStringList TabCaptions() const;
  // Every page (shown or not) and the one of a template, or null.
  const std::vector<CZRPropertyPage*>& Pages() const { return m_Pages; }
  CZRPropertyPage* Page(int templateId) const;
  CZRPropertyPage* CurrentPage() const;
  // Makes the page of the template current (nothing when it has no tab).
  bool SetCurrentPage(int templateId);

  // Every initialised page applies; true when every write succeeded.
  bool ApplyPages();
  // The Apply button: when a page holds changes, ApplyPages, and when all
  // were written the restart question (CZRMailApp::OfferRestart).
  void OnApplyButton();
  // A command: to the current page first, then the sheet's own (system
  // commands, 1126, Help).
  bool OnCommand(int command);
  // The tray's menu (null unless modeless) and icon.
  QMenu* TrayMenu() const { return m_pTrayMenu; }
  QSystemTrayIcon* Tray() const { return m_pTray; }

 public Q_SLOTS:
  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildTabs(int newUserManagement);
  // The tab (the scroll area) that holds a page, or null.
  QWidget* TabOf(CZRPropertyPage* page) const;
  void BuildButtons();
  void BuildAccelerators();
  void BuildTray();
  // Apply is enabled exactly while a page holds changes not yet written.
  void UpdatePending();
  bool AnyPageModified() const;
  // OK and Cancel: the apply-all question; false when it was dismissed.
  bool AskBeforeClosing();
  // The sheet in the tray or minimised, as the platform allows.
  void HideToTray();
  // A sheet whose frame reaches past the screen's free room is made
  // smaller and moved onto it (at 800x600 its button row stays visible).
  // From each show until the window manager's frame is known, every move
  // and resize of the sheet fits it again.
  void FitScreen();

  std::vector<CZRPropertyPage*> m_Pages;
  QTabWidget* m_pTabs = nullptr;
  CZRButton* m_pOk = nullptr;
  CZRButton* m_pCancel = nullptr;
  CZRButton* m_pHelp = nullptr;
  CZRButton* m_pApply = nullptr;
  QSystemTrayIcon* m_pTray = nullptr;
  QMenu* m_pTrayMenu = nullptr;
  bool m_bModeless;
  bool m_bPending = false;
  bool m_bReallyClosing = false;
  bool m_bToldUnreadable = false;
  bool m_bFitPending = false;  // shown, and no frame fitted yet
};

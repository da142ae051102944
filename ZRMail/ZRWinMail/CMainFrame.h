// CMainFrame: the monitor console's main window: menu 128 (English, or
// French while the French translator is in), tool bar 128, the search bar
// (CZRMainDialogBar), a status bar, and one view at a time.
//
// Placement: "ZRWinMail - Position x/y" and "Size cx/cy" (default -1,
// written back) place the window when the corner lies on the screen;
// otherwise it covers the middle three quarters of the screen (x = w/8,
// y = h/8, 3w/4 x 3h/4). Closing writes "ZRWinMail - Iconic" and "Zoomed"
// by the window's state and, unless minimised or off the screen, the
// position and size; then the view may save (SaveModificationsOnLeave).
//
// Views: SwitchView(command) does nothing for the current view's command,
// nor while the view cannot be left (CanLeave: a send or a load test in
// progress), which also keeps the window from closing and greys the view
// commands until the view's busyChanged; otherwise the view is asked to
// save, a new view of the command's class
// is made (ZRCreateView; a command of no view leaves everything as it
// was), the command recorded in the application, the view shown and
// updated, and the old one destroyed. A view lies in a scroll area filling
// the window (it scrolls when the window is smaller than it). The caption is the document's title
// followed by " - ZRWinMail".
//
// Commands: the view commands, 32843 (colours), 32862/32863 (language),
// 57665 (exit), 59392/59393 (bars) and the edit commands (on the focused
// edit) are the frame's; every other command goes to the current view
// only, and is enabled only when the view says so. The accelerators are
// table 128's, and the menus name the keys that work (Write: Ctrl+S; the
// users menu: Shift+Ctrl+P, S, R). GUI thread only.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include "CZRFormView.h"

class CZRMainDialogBar;
class CZRWinMailDoc;
class QAction;
class QLabel;
class QMenu;
class QToolBar;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kGeneralView = 132;
  enum FrameCommand {
    kCmdAbout = 57664,
    kCmdColors = 32843,
    kCmdEnglish = 32862,
    kCmdFrench = 32863,
    kCmdExit = 57665,
    kCmdToolBar = 59392,
    kCmdStatusBar = 59393,
    kCmdUndo = 57643,
    kCmdCut = 57635,
    kCmdCopy = 57634,
    kCmdPaste = 57637,
    kCmdPrint = 57607,
    kCmdNextPane = 57680,
    kCmdPreviousPane = 57681,
  };

  explicit CMainFrame(CZRWinMailDoc* document, QWidget* parent = nullptr);
  ~CMainFrame() override;

  CZRFormView* ActiveView() const { return m_pView; }
  int CurrentViewCommand() const { return m_iCurrentView; }
  CZRMainDialogBar* SearchBar() const { return m_pSearchBar; }
  QToolBar* ToolBar() const { return m_pToolBar; }
  CZRWinMailDoc* Document() const { return m_pDocument; }

  void SwitchView(int command);
  // Every command of a menu item, a tool-bar button or an accelerator.
  void OnCommand(int command);
  // The menu bar again, in the language in force (the view stays).
  void RebuildMenu();
  // The action of a command (null when none).
  QAction* Action(int command) const { return m_Actions.value(command); }
  // Enabled and checked states of every command, from the frame and the view.
  void UpdateCommandStates();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void PlaceWindow();
  void RecordPlacement();
  QAction* MakeAction(int command);
  void MakeToolBar();
  void MakeShortcuts();
  void MakeStatusBar();
  void ShowView(CZRFormView* view, int command);
  bool IsFrameCommand(int command) const;
  void EditCommand(int command);

  CZRWinMailDoc* m_pDocument;
  QPointer<CZRFormView> m_pView;
  int m_iCurrentView = kGeneralView;
  QHash<int, QAction*> m_Actions;
  QToolBar* m_pToolBar = nullptr;
  QToolBar* m_pSearchToolBar = nullptr;
  CZRMainDialogBar* m_pSearchBar = nullptr;
  QLabel* m_pLockPanes[3] = {};
};

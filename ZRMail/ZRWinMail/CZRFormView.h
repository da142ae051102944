// CZRFormView: the base of every view of the monitor console's main window
// (general, settings, tables, users, tests, mails, about, whois, web).
//
// The frame (CMainFrame) shows one view at a time and replaces it by a new
// one for each view command; before it does, it asks the old view whether
// it can be left (CanLeave; a view busy sending says no and stays) and
// calls its SaveModificationsOnLeave (views with unsaved changes ask
// there), and after making the new one it calls OnUpdate (the views fill
// themselves on their first update and set the document's title on every
// one).
//
// Flags: initialised (a view sets it at the end of its first update) and
// modified; SetModified changes the modified flag only while the view is
// initialised, so that filling the controls does not count, and emits
// modifiedChanged. Commands reach the current view through OnCommand (menu
// items, tool bar, accelerators); CommandState tells the frame whether a
// command is enabled in this view (Unknown leaves it to the frame).
//
// The background is the skin's (ZREraseBackground). The view's objectName
// is "IDD_<form>". GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "CZRToolTipCtrl.h"

class CZRMenuOwnerDraw;
class CZRWinMailDoc;

class CZRFormView : public QWidget {
  Q_OBJECT

 public:
  enum class CommandState { Unknown, Enabled, Disabled };
  // The File menu's commands, which most views answer.
  enum Command { kCmdLoad = 165, kCmdWrite = 168 };
  // The save question of a view that is left with unsaved changes.
  static constexpr const char* kSaveQuestion = "Do You Want To Save Modifications ?";
  static constexpr int kTipWidth = 320;
  static constexpr int kTipDelayMs = 30000;

  explicit CZRFormView(int formId, QWidget* parent = nullptr);
  ~CZRFormView() override;

  int FormId() const { return m_iFormId; }
  bool IsInitialised() const { return m_bInitialised; }
  void SetInitialised(bool initialised) { m_bInitialised = initialised; }
  bool IsModified() const { return m_bModified; }
  // The previous flag; nothing changes before the view is initialised.
  bool SetModified(bool modified);

  // The document whose title the view sets (null: none).
  void SetDocument(CZRWinMailDoc* document) { m_pDocument = document; }
  CZRWinMailDoc* GetDocument() const { return m_pDocument; }
  // "Quillmere - 4.9.07.020 - <what>" as the document's title.
  void SetViewTitle(const QString& what);

  virtual void OnUpdate() {}
  virtual void SaveModificationsOnLeave() {}
  // False while the view is busy with work that must end before it goes
  // (a send in progress): the frame then neither switches nor closes.
  virtual bool CanLeave() const { return true; }
  // True when the command was the view's.
  virtual bool OnCommand(int command);
  virtual CommandState GetCommandState(int command) const;

  CZRToolTipCtrl& ToolTip() { return m_ToolTip; }
  // Creates the view's tooltips (320 pixels, 30000 ms, active).
  void SetupToolTips();
  // A tooltip from the console's string table.
  void AddToolTip(QWidget* tool, int stringId);

 Q_SIGNALS:
  void modifiedChanged(bool modified);

 protected:
  // When modified: the save question (Yes, No; Yes the default), and write
  // on Yes.
  void AskSaveOnLeave(const std::function<void()>& write);
  // One notice that a file could not be written (the view stays modified).
  void ShowWriteFailure(const std::string& file);
  void paintEvent(QPaintEvent* event) override;

  CZRToolTipCtrl m_ToolTip;
  CZRMenuOwnerDraw* m_pMenu = nullptr;

 private:
  int m_iFormId;
  bool m_bInitialised = false;
  bool m_bModified = false;
  CZRWinMailDoc* m_pDocument = nullptr;
};

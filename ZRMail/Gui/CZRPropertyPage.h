// CZRPropertyPage: the base of every page of the configuration sheet: the
// page flags, the load and apply protocol, the page's tooltips, its
// commands (help, the maker's site, the window commands of the page menu)
// and the layout of field edits under a report list.
//
// A page is initialised the first time it is shown (OnInitDialog, which
// runs LoadValuesOnPage; every LoadValuesOnPage ends with MarkPageReady, so
// that filling the controls does not mark the page modified). Until then
// its flags stay false, and SetPageModified does nothing. OnApply runs
// ApplyChangeOnPage. A page that becomes modified emits pageModified, which
// the sheet turns into its pending-changes flag and its Apply button.
//
// Commands reach a page through OnCommand (the sheet's accelerators always
// go to the page of the current tab; menus to the page that showed them):
// 57560 opens the help index shipped with the program (ZRHelpIndexPath),
// 193 the maker's site, both through the URL opener; 184, 185, 189, 190 and
// 191 restore, move, minimise, maximise and close the page's window (the
// window decides what closing and minimising mean). A right click on a page
// that does not show a menu of its own pops menu 183 with those commands.
//
// Field layout: RememberListRect notes where the list lies; PlaceFirstField
// puts a field edit 4 pixels under it, 20 pixels high, at the list's left
// edge; PlaceNextField puts the next one right of the last; the ...ForColumn
// forms take the width of a table column (its display width).
//
// Failures: ApplyChangeOnPage answers false when something could not be
// written; the page then says which file in one box (ShowWriteFailure) and
// stays modified. The page's objectName is "IDD_<template>"; its window
// title is its tab caption. GUI thread only.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <string>

#include "CZRToolTipCtrl.h"

class CZRMenuOwnerDraw;
class ZRGenericHandler;

// The help index shipped beside the programs: <program folder>/Help/<program>/index.html.
std::string ZRHelpIndexPath();
// The maker's site (a reserved name: nothing is reached unless a build names another).
extern const char* const kZRMakerSite;

class CZRPropertyPage : public QWidget {
  Q_OBJECT

 public:
  // Commands every page knows.
  enum Command {
    kCmdRestore = 184,
    kCmdMove = 185,
    kCmdMinimize = 189,
    kCmdMaximize = 190,
    kCmdClose = 191,
    kCmdSite = 193,
    kCmdHelp = 57560,
  };
  static constexpr int kSystemMenu = 183;
  // Field edits under a list.
  static constexpr int kFieldGap = 4;
  static constexpr int kFieldHeight = 20;
  // Tooltips of the pages.
  static constexpr int kTipWidth = 320;
  static constexpr int kTipDelayMs = 30000;

  explicit CZRPropertyPage(int templateId, QWidget* parent = nullptr);
  ~CZRPropertyPage() override;

  int TemplateId() const { return m_iTemplateId; }
  bool IsPageModified() const { return m_bModified; }
  // The previous flag; nothing before the page is ready.
  bool SetPageModified(bool modified);
  void MarkPageReady() { m_bReady = true; }
  bool IsPageReady() const { return m_bReady; }
  bool IsInitialized() const { return m_bInitialized; }

  // The first show runs it; later shows do not.
  void EnsureInitialized();
  virtual bool OnInitDialog();
  // Apply: ApplyChangeOnPage; its answer.
  virtual bool OnApply();
  // The page became the current tab.
  virtual void OnSetActive() {}

  // Every page supplies the writing of what changed (false: something could
  // not be written and the page stays modified); the base loading does
  // nothing.
  virtual bool ApplyChangeOnPage() = 0;
  virtual void LoadValuesOnPage();

  // A command for this page; true when it was the page's.
  virtual bool OnCommand(int command);
  // Both say so in a box (over owner) when nothing could be opened.
  static void OpenHelp(QWidget* owner = nullptr);
  static void OpenMakerSite(QWidget* owner = nullptr);

  CZRToolTipCtrl& ToolTip() { return m_ToolTip; }
  // Creates the page's tooltips with the pages' width and delay, active.
  void SetupToolTips();
  // A tooltip from the program's string table ("" adds nothing).
  void AddToolTip(QWidget* tool, int stringId);

  // One box: "<file>" could not be written (the page stays modified).
  void ShowWriteFailure(const std::string& file);

  // --- field layout -------------------------------------------------------------------
  void RememberListRect(QWidget* list);
  QRect ListRect() const { return m_ListRect; }
  QRect LastFieldRect() const { return m_LastField; }
  void PlaceFirstField(QWidget* field, int width);
  void PlaceFirstFieldForColumn(QWidget* field, ZRGenericHandler* table, int column);
  void PlaceNextField(QWidget* field, int width);
  void PlaceNextFieldForColumn(QWidget* field, ZRGenericHandler* table, int column);

 Q_SIGNALS:
  void pageModified(bool modified);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Pops menu 183 at the global point (pages with menus of their own
  // override contextMenuEvent).
  void ShowSystemMenu(const QPoint& globalPoint);

  CZRToolTipCtrl m_ToolTip;
  CZRMenuOwnerDraw* m_pMenu = nullptr;

 private:
  int m_iTemplateId;
  bool m_bModified = false;
  bool m_bReady = false;
  bool m_bInitialized = false;
  QRect m_ListRect;
  QRect m_LastField;
};

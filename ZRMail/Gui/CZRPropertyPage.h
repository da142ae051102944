// CZRPropertyPage: the base of every page of the configuration sheet,
// here the part the web information page needs: the page flags, the load
// and apply protocol and the page's tooltips. The configuration tool
// completes it (help, accelerators, the field layout, the table pages).
//
// A page is initialised the first time it is shown (OnInitDialog, which
// runs LoadValuesOnPage; every LoadValuesOnPage ends with MarkPageReady, so
// that filling the controls does not mark the page modified). Until then
// its flags stay false, and SetPageModified does nothing. OnApply runs
// ApplyChangeOnPage. A page that becomes modified emits pageModified, which
// the sheet turns into its pending-changes flag and its Apply button.
// The page's objectName is "IDD_<template>". GUI thread only.
#pragma once

#include <QWidget>

#include "CZRToolTipCtrl.h"

class CZRMenuOwnerDraw;

class CZRPropertyPage : public QWidget {
  Q_OBJECT

 public:
  explicit CZRPropertyPage(int templateId, QWidget* parent = nullptr);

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
  // Apply: ApplyChangeOnPage; true.
  virtual bool OnApply();

  // Every page supplies the writing of what changed; the base loading
  // does nothing.
  virtual bool ApplyChangeOnPage() = 0;
  virtual void LoadValuesOnPage();

  CZRToolTipCtrl& ToolTip() { return m_ToolTip; }

 Q_SIGNALS:
  void pageModified(bool modified);

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

  CZRToolTipCtrl m_ToolTip;
  CZRMenuOwnerDraw* m_pMenu = nullptr;

 private:
  int m_iTemplateId;
  bool m_bModified = false;
  bool m_bReady = false;
  bool m_bInitialized = false;
};

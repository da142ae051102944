// CZRDialog: the base of every skinned dialog of both desktop programs
// (message box, record detail, download, splash, whois, send-mail and test
// dialogs, the console's colour dialog).
//
// With "Colored" and "Colored Background" on, its background is the Grade0
// → Grade2 skin; its controls take the skin's colours for their kind
// (ZRCtlColor) when it is shown. With "Colored" 0 it is a plain QDialog.
// The dialog's objectName is "IDD_<template>". GUI thread only.
#pragma once

#include <QDialog>

class CZRDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CZRDialog(int templateId = 0, QWidget* parent = nullptr);
  int TemplateId() const { return m_iTemplateId; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int m_iTemplateId;
};

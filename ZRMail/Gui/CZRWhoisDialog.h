// CZRWhoisDialog: the small "Searching Who Is Information" window (template
// 159) shown while a whois search runs, in both desktop programs. It is not
// modal: the page's or view's Abort stays within reach. It closes when the
// search ends. GUI thread only.
#pragma once

#include "CZRDialog.h"

class CZRWhoisDialog : public CZRDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplate = 159;
  explicit CZRWhoisDialog(QWidget* parent = nullptr);
};

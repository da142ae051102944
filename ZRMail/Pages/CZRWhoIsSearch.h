// CZRWhoIsSearch: the "Who Is Information" tab (template 9): who owns an
// address or host. The address (1071), the server (1074; empty: the
// configured whois servers, asked afresh), its port (1078; 43 unless a
// number above 0) and the texts sent before and after the address (1075,
// 1077); Search (1073) and Abort (1076); the answer, line by line, in the
// read-only box 1072.
//
// Search runs a ZRWhoisWorker with the abort hook on, shows the small
// "Searching Who Is Information" window while it works and is itself off
// until the search ends; a host name is replaced in 1071 by its IPv4
// address. Abort stops the search: no further server is asked, and no line
// of the answer is shown after it. The page stores nothing. GUI thread only.
#pragma once

#include <QPointer>

#include "CZRPropertyPage.h"
#include "CZRWhoisDialog.h"

class CZREdit;
class QPlainTextEdit;
class ZRWhoisWorker;

class CZRWhoIsSearch : public CZRPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 9;

  CZRWhoIsSearch();

  void LoadValuesOnPage() override;
  bool ApplyChangeOnPage() override;

  void OnSearch();
  void OnAbort();
  ZRWhoisWorker& Worker() { return *m_pWorker; }
  CZRWhoisDialog* ProgressWindow() const { return m_pWindow; }

 private:
  void OnLine(const QString& line);
  void OnFinished();

  ZRWhoisWorker* m_pWorker;
  QPointer<CZRWhoisDialog> m_pWindow;
  QPlainTextEdit* m_pAnswer;
  bool m_bAborted = false;
};

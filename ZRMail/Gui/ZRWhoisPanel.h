// ZRWhoisPanel: the whois search of the desktop programs as one panel, which
// the configuration tool's "Who Is Information" page and the console's
// whois view host: the address (1071), the server (1074; empty: the
// configured whois servers, asked afresh), its port (1078; 43 unless a
// number above 0) and the texts sent before and after the address (1075,
// 1077); Search (1073) and Abort (1076); the answer, line by line, in the
// read-only box 1072 (which keeps the platform's colours).
//
// Search runs a ZRWhoisWorker, shows the small "Searching Who Is
// Information" window while it works and is itself off until the search
// ends; a host name is replaced in 1071 by its IPv4 address. Abort sets the
// worker's flag: no line of the answer is shown after it. With the abort
// hook on (the tool) no further server is asked either; without it (the
// console) the lookup runs to its end. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include "CZRWhoisDialog.h"

class QPlainTextEdit;
class ZRWhoisWorker;

class ZRWhoisPanel : public QWidget {
  Q_OBJECT

 public:
  // The controls that carry the panel's tooltip.
  static constexpr int kTipped[] = {1071, 1072, 1074, 1075, 1077, 1073, 1076};

  ZRWhoisPanel(bool abortHook, QWidget* parent);

  void OnSearch();
  void OnAbort();
  // The configured whois servers read from their file again.
  static void ReloadServers();
  ZRWhoisWorker& Worker() { return *m_pWorker; }
  CZRWhoisDialog* ProgressWindow() const { return m_pWindow; }

 private:
  void OnLine(const QString& line);
  void OnFinished();

  bool m_bAbortHook;
  ZRWhoisWorker* m_pWorker;
  QPointer<CZRWhoisDialog> m_pWindow;
  QPlainTextEdit* m_pAnswer;
  bool m_bAborted = false;
};

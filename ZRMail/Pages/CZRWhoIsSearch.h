// CZRWhoIsSearch: the "Who Is Information" tab (template 9): who owns an
// address or host, through the whois panel the console shares
// (ZRWhoisPanel: address 1071, server 1074, port 1078, texts 1075 and 1077,
// Search 1073, Abort 1076, answer 1072), with the abort hook on: Abort
// stops the search, no further server is asked and no line of the answer
// is shown after it. The page stores nothing. GUI thread only.
#pragma once

#include "CZRPropertyPage.h"
#include "ZRWhoisPanel.h"

class CZRWhoIsSearch : public CZRPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 9;

  CZRWhoIsSearch();
  void LoadValuesOnPage() override;
  bool ApplyChangeOnPage() override;
  void OnSearch() { m_pPanel->OnSearch(); }
  void OnAbort() { m_pPanel->OnAbort(); }
  ZRWhoisWorker& Worker() { return m_pPanel->Worker(); }
  CZRWhoisDialog* ProgressWindow() const { return m_pPanel->ProgressWindow(); }

 private:
  ZRWhoisPanel* m_pPanel;
};

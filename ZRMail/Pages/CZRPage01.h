// CZRPage01: the "General" tab (template 129): the two services' states
// with Start and Stop (ZRServiceStatePanel), the listening ports, the
// switches of the servers and worker threads (with their enable rules), the
// GUI switches "Watch Dog", "Modeless" and "Colored", the spool counters
// (each a button whose click opens its folder), Refresh (recount, states,
// and both services' saver and statistic events), Start Retriever (the SMTP
// retriever event, or a box when the service does not run) and, in
// modeless mode only, Apply.
//
// Timer 1, every "ZRMail ZRWinMail GUI Refresh Timing" ms (1000 or less
// gives 60000), recounts, refreshes both states and, with "Watch Dog"
// ticked, starts every service that does not run. GUI thread only.
#pragma once

#include <QTimer>
#include <string>
#include <vector>

#include "CZRSettingsPage.h"

class CZRButton;
class ZRServiceStatePanel;

// The waiting messages of a spool folder: files named "*.in*" in it and in
// its sub-folders, dot-names (temporaries, private folders) left out.
int ZRCountSpoolFiles(const std::string& folder);

class CZRPage01 : public CZRSettingsPage {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 129;
  static constexpr int kDefaultPeriodMs = 60000;
  struct Counter {
    int id;
    const char* key;  // the SMTP folder setting
    const char* label;
  };
  static const std::vector<Counter>& Counters();
  static const std::vector<ZRSettingControl>& Controls();
  static const std::vector<int>& ApplyOrder();

  CZRPage01();

  ZRServiceStatePanel* SmtpPanel() const { return m_pSmtp; }
  ZRServiceStatePanel* Pop3Panel() const { return m_pPop3; }
  QTimer& Timer() { return m_Timer; }
  // The period timer 1 runs with (from the GUI settings).
  static int RefreshPeriod();

  void CountSpool();
  void RefreshServices();
  void OnTimer();
  void OnRefresh();
  void OnStartRetriever();
  void OnApplyButton();

 protected:
  void AfterLoad() override;
  void UpdateEnables() override;

 private:
  ZRServiceStatePanel* m_pSmtp;
  ZRServiceStatePanel* m_pPop3;
  CZRButton* m_pApply;
  CZRButton* m_pRefresh;
  CZRButton* m_pRetriever;
  std::vector<CZRButton*> m_Counters;
  QTimer m_Timer;
};

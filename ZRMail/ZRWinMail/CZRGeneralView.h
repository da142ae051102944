// CZRGeneralView: the console's overview (form 101, View > General): the
// two services' states with Start and Stop (ZRServiceStatePanel, pictures
// 259 and 262), the main switches and ports of both settings files with
// their enable boxes, "Colored Dialogs", and seven live activity counters
// from the shared section (SMTP, POP3, IMAP, HTTP, NEWS sessions, outbound
// mail and retrieval attempts) as "%03d/%03d" texts (current over high-water)
// and bars (range 0 .. max(1, high-water), position the counter's vision,
// which reading starts anew).
//
// Timer 1 refreshes states and counters at "ZRMail ZRWinMail GUI Refresh
// Timing" ms (1000 or less: 60000), re-read at every update and tick.
// Refresh shows the states and wakes both services' saver and statistics
// threads; Start Retriever wakes the SMTP service's retriever (or says the
// service does not run: ZRStartRetriever). A port edit
// is enabled exactly when its own box is ticked, a count edit when its
// multithread box is (even when that box is disabled).
//
// The ports, switches and counts show what the files hold when the view
// is first shown (the value in force where a file has no such key). Write
// (168, enabled while modified) writes, in their order, the keys the person
// changed into the two settings files and the GUI file (ZRShownSettings: a
// key another program changed since it was shown is asked about, a key
// left as shown is not written), fills the view again from the files, then
// asks the restart question; a port changed to a value outside 1..65535
// refuses the whole Write (ZRTakePort); a key that cannot be written keeps
// the view modified and names the file once (nothing is asked). Service waits run off the GUI thread, bounded
// at 120 s. Leaving the view modified asks to save. GUI thread only.
#pragma once

#include <QTimer>
#include <functional>
#include <map>
#include <string>

#include "CZRFormView.h"
#include "ZRShownSettings.h"

class CZRButton;
class CZRCheckBox;
class CZREdit;
class QProgressBar;
class QLineEdit;
class ZRServiceStatePanel;

class CZRGeneralView : public CZRFormView {
  Q_OBJECT

 public:
  static constexpr int kForm = 101;
  static constexpr const char* kRefreshKey = "ZRMail ZRWinMail GUI Refresh Timing";
  static constexpr int kDefaultRefreshMs = 60000;
  enum Control { kRefresh = 1026, kStartRetriever = 1019, kColored = 1035 };

  explicit CZRGeneralView(QWidget* parent = nullptr);
  ~CZRGeneralView() override;

  void OnUpdate() override;
  void SaveModificationsOnLeave() override;
  bool OnCommand(int command) override;
  CommandState GetCommandState(int command) const override;

  // Timer 1's work: both states and the counters, then the timer again.
  void OnTimer();
  void OnRefresh();
  void OnStartRetriever();
  void ShowCounters();
  void UpdateControlStates();
  // Writes the keys; false (the view stays modified) when one failed.
  bool OnFileWrite();

  ZRServiceStatePanel* SmtpPanel() const { return m_pSmtp; }
  ZRServiceStatePanel* Pop3Panel() const { return m_pPop3; }
  QTimer& Timer() { return m_Timer; }
  // The refresh period in force (the key re-read).
  int RefreshPeriod();
  // Tests see every key Write writes, in order: the settings file's
  // section ("ZRSmtpServer", "ZRPop3Server", "ZRMailGui"), key and value.
  using WriteObserver = std::function<void(const std::string& section, const std::string& key, const std::string& value)>;
  static void SetWriteObserver(WriteObserver observer);

 private:
  struct Field;
  void Build();
  void Fill();
  // The values from the files as they are now, and what was shown.
  void FillValues();
  void StartTimer();
  QWidget* Control(int id) const;

  ZRServiceStatePanel* m_pSmtp = nullptr;
  ZRServiceStatePanel* m_pPop3 = nullptr;
  CZRButton* m_pRefresh = nullptr;
  CZRButton* m_pRetriever = nullptr;
  std::map<int, CZREdit*> m_Edits;
  std::map<int, CZRCheckBox*> m_Checks;
  std::map<int, QLineEdit*> m_CounterTexts;
  std::map<int, QProgressBar*> m_Bars;
  QTimer m_Timer;
  ZRShownSettings m_Shown;
};

// The General page (see CZRPage01.h).
#include "CZRPage01.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>
#include <array>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZREdit.h"
#include "CZRMailApp.h"
#include "CZRMessageBox.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiSeams.h"
#include "ZRGuiText.h"
#include "ZROpenUrl.h"
#include "ZRServiceStatePanel.h"

namespace {

using K = ZRSettingKind;
constexpr ZRSettingSide S = ZRSettingSide::Smtp;
constexpr ZRSettingSide P = ZRSettingSide::Pop3;
constexpr ZRSettingSide G = ZRSettingSide::Gui;

// An SMTP folder setting in force.
std::string SmtpFolder(const char* key) {
  return CZRSettingsPage::ValueInForce(ZRSettingControl{0, K::Text, S, key, ""});
}

int CountIn(const std::string& folder, int depth) {
  if (depth > 64) return 0;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.') continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) count += CountIn(path, depth + 1);
    else if (S_ISREG(st.st_mode) && fnmatch("*.in*", name, 0) == 0) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

int ZRCountSpoolFiles(const std::string& folder) { return CountIn(folder, 0); }

const std::vector<CZRPage01::Counter>& CZRPage01::Counters() {
  static const std::vector<Counter> rows = {
      {1136, "Domains Directory", "Outgoing"},        {1137, "Domains Mail1 Directory", "Outgoing 1"},
      {1138, "Domains Mail2 Directory", "Outgoing 2"}, {1139, "Domains Mail3 Directory", "Outgoing 3"},
      {1140, "Domains Mail4 Directory", "Outgoing 4"}, {1141, "Domains Mail5 Directory", "Outgoing 5"},
      {1147, "Domains Retry Directory", "Retry"},      {1142, "Incoming Directory", "Incoming"},
      {1143, "Received Directory", "Received"},        {1144, "Pop3 External Directory", "External"},
      {1146, "Mails Directory", "Mails"},              {1145, "Pop3 Retriever Directory", "Retriever"},
  };
  return rows;
}

const std::vector<ZRSettingControl>& CZRPage01::Controls() {
  static const std::vector<ZRSettingControl> rows = {
      {1010, K::Port, S, "port", "SMTP Port", 111},
      {1011, K::Port, P, "Pop3 port", "POP3 Port", 112},
      {1069, K::Port, P, "Imap port", "IMAP Port", 254},
      {1012, K::Port, P, "Http port", "HTTP Port", 113},
      {1014, K::Port, P, "Alt Pop3 port", "Alternate POP3 Port"},
      {1070, K::Port, P, "Alt Imap port", "Alternate IMAP Port"},
      {1015, K::Port, P, "Alt Http port", "Alternate HTTP Port"},
      {1016, K::Int, S, "Thread Retriever Count", "Retriever Threads"},
      {1017, K::Int, S, "Thread Mailer Count", "Mailer Threads"},
      {1044, K::Check, S, "Smtp Enable", "Smtp Enable", 116},
      {1047, K::Check, S, "Pop3 Retrieve Enable", "Retriever Enable", 118},
      {1045, K::Check, P, "Pop3 Enable", "Pop3 Enable", 117},
      {1046, K::Check, P, "Http Enable", "Http Enable", 119},
      {1048, K::Check, P, "Imap Enable", "Imap Enable", 253},
      {1049, K::Check, P, "Alt Pop3 Enable", "Pop3 Enable (alternate)"},
      {1050, K::Check, P, "Alt Http Enable", "Http Enable (alternate)"},
      {1051, K::Check, P, "Alt Imap Enable", "Imap Enable (alternate)"},
      {1052, K::Check, S, "MultiThreaded Retriever", "Multithread Retriever"},
      {1053, K::Check, S, "MultiThreaded Mailer", "Multithread Mailer"},
      {1032, K::Check, G, "Watch Dog", "Watch Dog - Check If Alive or Start if Not", 120, 0, nullptr, 0, true},
      {1033, K::Check, G, "Modeless", "Modeless In the System Tray", 165, 0, nullptr, 0, true},
      {1034, K::Check, G, "Colored", "Colored Dialogs", 164, 0, nullptr, 1},
  };
  return rows;
}

const std::vector<int>& CZRPage01::ApplyOrder() {
  static const std::vector<int> order = {1010, 1011, 1069, 1012, 1014, 1070, 1015, 1032, 1033, 1034, 1046,
                                         1045, 1048, 1044, 1047, 1050, 1049, 1051, 1052, 1053, 1016, 1017};
  return order;
}

CZRPage01::CZRPage01() : CZRSettingsPage(kTemplate, Controls(), ApplyOrder()) {
  auto* services = new QGroupBox(QStringLiteral("Services"), this);
  auto* serviceGrid = new QGridLayout(services);
  m_pSmtp = new ZRServiceStatePanel("ZRSmtp", services, {1004, 1005, 1006, 1024});
  m_pPop3 = new ZRServiceStatePanel("ZRPop3", services, {1008, 1007, 1009, 1025});
  int row = 0;
  for (auto [panel, name] : {std::pair{m_pSmtp, "Smtp"}, std::pair{m_pPop3, "Pop3"}}) {
    serviceGrid->addWidget(new QLabel(QString::fromLatin1(name), services), row, 0);
    serviceGrid->addWidget(panel->LampLabel(), row, 1);
    serviceGrid->addWidget(panel->StateEdit(), row, 2);
    serviceGrid->addWidget(panel->StartButton(), row, 3);
    serviceGrid->addWidget(panel->StopButton(), row, 4);
    ++row;
  }
  auto* spool = new QGroupBox(QStringLiteral("Spool"), this);
  auto* spoolGrid = new QGridLayout(spool);
  int i = 0;
  for (const Counter& counter : Counters()) {
    auto* button = new CZRButton(QStringLiteral("0"), spool);
    ZRSetControlId(button, counter.id);
    button->setToolTip(QString::fromUtf8(counter.label));
    const char* key = counter.key;
    connect(button, &QPushButton::clicked, this, [this, key] {
      // The folder in the person's file manager, or a word why not.
      QString folder = ZRQ(SmtpFolder(key));
      ZROpenUrl(QUrl::fromLocalFile(folder), this, QStringLiteral("No Program Could Open the Folder \"%1\""));
    });
    spoolGrid->addWidget(new QLabel(QString::fromUtf8(counter.label), spool), i / 4 * 2, i % 4);
    spoolGrid->addWidget(button, i / 4 * 2 + 1, i % 4);
    m_Counters.push_back(button);
    ++i;
  }
  auto* actions = new QHBoxLayout;
  m_pApply = new CZRButton(QStringLiteral("Apply"), this);
  m_pRefresh = new CZRButton(QStringLiteral("Refresh"), this);
  m_pRetriever = new CZRButton(QStringLiteral("Start Retriever"), this);
  ZRSetControlId(m_pApply, 1083);
  ZRSetControlId(m_pRefresh, 1026);
  ZRSetControlId(m_pRetriever, 1013);
  actions->addStretch(1);
  for (CZRButton* button : {m_pApply, m_pRefresh, m_pRetriever}) actions->addWidget(button);
  connect(m_pApply, &QPushButton::clicked, this, [this] { OnApplyButton(); });
  connect(m_pRefresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
  connect(m_pRetriever, &QPushButton::clicked, this, [this] { OnStartRetriever(); });
  int next = Grid()->rowCount();
  Grid()->addWidget(services, next, 0, 1, 6);
  Grid()->addWidget(spool, next + 1, 0, 1, 6);
  Grid()->addLayout(actions, next + 2, 0, 1, 6);
  m_Timer.setSingleShot(false);
  connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

int CZRPage01::RefreshPeriod() {
  CZRApplication* app = CZRApplication::Instance();
  int period = app ? app->m_iGuiRefreshTiming : 0;
  return period <= 1000 ? kDefaultPeriodMs : period;
}

void CZRPage01::AfterLoad() {
  m_pRefresh->SetBitmapIds(234, 238, 234, 240, false, false);
  CountSpool();
  RefreshServices();
  m_Timer.start(RefreshPeriod());
  for (auto [panel, tips] : {std::pair{m_pSmtp, std::array<int, 4>{114, 158, 159, 219}},
                             std::pair{m_pPop3, std::array<int, 4>{115, 255, 252, 220}}}) {
    AddToolTip(panel->StateEdit(), tips[0]);
    AddToolTip(panel->StartButton(), tips[1]);
    AddToolTip(panel->StopButton(), tips[2]);
    AddToolTip(panel->LampLabel(), tips[3]);
  }
  AddToolTip(m_pApply, 166);
  AddToolTip(m_pRefresh, 167);
  AddToolTip(m_pRetriever, 168);
  // In modal mode the sheet's own buttons apply.
  CZRApplication* app = CZRApplication::Instance();
  bool modeless = app && app->m_iModeless;
  m_pApply->setVisible(modeless);
  m_pApply->setEnabled(modeless);
}

void CZRPage01::UpdateEnables() {
  const struct {
    int edit, check;
  } follows[] = {{1010, 1044}, {1011, 1045}, {1069, 1048}, {1012, 1046},
                 {1014, 1049}, {1070, 1051}, {1015, 1050}};
  for (const auto& rule : follows) Edit(rule.edit)->setEnabled(Check(rule.check)->isChecked());
  bool retriever = Check(1047)->isChecked();
  m_pRetriever->setEnabled(retriever);
  if (retriever) m_pRetriever->SetBitmapIds(234, 238, 234, 240, false, false);
  else m_pRetriever->SetBitmapIds(240, 240, 240, 240, false, false);
  Check(1052)->setEnabled(retriever);
  Edit(1016)->setEnabled(Check(1052)->isChecked());
  Check(1053)->setEnabled(Check(1044)->isChecked());
  Edit(1017)->setEnabled(Check(1053)->isChecked());
}

void CZRPage01::CountSpool() {
  for (size_t i = 0; i < m_Counters.size(); ++i) {
    const Counter& counter = Counters()[i];
    int count = ZRCountSpoolFiles(SmtpFolder(counter.key));
    m_Counters[i]->setText(QString::number(count));
    int picture = count == 0 ? 234 : counter.id == 1142 ? 239 : 238;
    m_Counters[i]->SetBitmapIds(picture, picture, picture, picture, false, false);
  }
}

void CZRPage01::RefreshServices() {
  m_pSmtp->Refresh();
  m_pPop3->Refresh();
}

void CZRPage01::OnTimer() {
  m_Timer.stop();
  bool smtp = m_pSmtp->Refresh();
  bool pop3 = m_pPop3->Refresh();
  CountSpool();
  if (Check(1032)->isChecked()) {
    // Keep both services up: a pending service is asked to start too.
    if (!smtp) m_pSmtp->Start();
    if (!pop3) m_pPop3->Start();
  }
  m_Timer.start(RefreshPeriod());
}

void CZRPage01::OnRefresh() {
  CountSpool();
  RefreshServices();
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  smtp->m_EventSaver.Set("CZRPage01::OnRefresh", __LINE__);
  pop3->m_EventSaver.Set("CZRPage01::OnRefresh", __LINE__);
  smtp->m_EventStatistic.Set("CZRPage01::OnRefresh", __LINE__);
  pop3->m_EventStatistic.Set("CZRPage01::OnRefresh", __LINE__);
}

void CZRPage01::OnStartRetriever() { ZRStartRetriever(*m_pSmtp, this); }

void CZRPage01::OnApplyButton() {
  CZRMailApp* app = CZRMailApp::Instance();
  if (app && app->ApplyAllChanges() == 6) app->PressApply();
}

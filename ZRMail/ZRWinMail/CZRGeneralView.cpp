// The console's general view (see CZRGeneralView.h).
#include "CZRGeneralView.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "CZRButton.h"
#include "CZRCheckBox.h"
#include "CZREdit.h"
#include "CZRProgressCtrl.h"
#include "CZRWinMailApp.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiText.h"
#include "ZRServicePort.h"
#include "ZRServiceStatePanel.h"
#include "ZRShare.h"

namespace {

using Side = ZRSettingSide;

// Builds and runs the console's form from constant tables that tie a setting's key to a control
// id, so building, filling, enabling and writing reach the same controls through the id-keyed
// maps. The first OnUpdate fills the form; after that, timer ticks renew the service states and
// counters and leave typed values alone. FillValues records in m_Shown the text each setting's
// control shows, and OnFileWrite compares against that record to find what to write. A write
// checks the changed numbers first, then writes in table order, and puts the earlier keys back if
// one fails.
ZRGlobalData& Settings(Side side) {
  if (side == Side::Smtp) return *ZRGlobalSmtp::GetInstance();
  return *ZRGlobalPop3::GetInstance();
}

// The value in force of an integer key of a settings object.
int IntInForce(Side side, const char* key) {
  ZRGlobalData& settings = Settings(side);
  // An unknown key, a key without a field and a kind not listed below all give 0, which a caller
  // cannot tell from a stored 0.
  const ZRSettingsKey* row = settings.FindKey(key);
  if (!row) return 0;
  void* field = settings.FieldOf(*row);
  if (!field) return 0;
  // FieldOf gives an untyped pointer, and the row's kind alone says how wide the value behind it
  // is; a cast of the wrong width would read half a value or the bytes beside it.
  if (row->kind == ZRKeyKind::TlsPair) return *static_cast<int32_t*>(field);
  if (row->kind == ZRKeyKind::Int) return *static_cast<int32_t*>(field);
  if (row->kind == ZRKeyKind::ULong) return int(*static_cast<uint32_t*>(field));
  if (row->kind == ZRKeyKind::Time) return int(*static_cast<int64_t*>(field));
  return 0;
}

// What the file holds for an integer key now (another program may have
// written it since this one read its settings), else the value in force.
int IntNow(Side side, const char* key) {
  std::string text;
  // strtol stops at the first character that is no digit: "110 x" gives 110 and "abc" gives 0. The
  // value in force is used only when FileText returns false, not when the text is no number.
  if (ZRShownSettings::FileText(side, key, text)) return int(strtol(text.c_str(), nullptr, 10));
  return IntInForce(side, key);
}

// A port or count edit: its key and the box that enables it.
struct EditRow {
  int id;
  Side side;
  const char* key;
  const char* label;
  // Must be the id of a kChecks row: Build creates an edit only when it comes to that box, and
  // other methods use m_Edits[id] without a null test.
  int enabledBy;
};

// Each id here also needs a row in kPortWrites or kCountWrites, and each id of kChecks one in
// kCheckWrites. OnFileWrite walks only those tables, so a control without such a row would be
// shown but not written.
constexpr EditRow kEdits[] = {
    {1016, Side::Smtp, "port", "SMTP Port", 1044},
    {1017, Side::Pop3, "Pop3 port", "POP3 Port", 1045},
    {1069, Side::Pop3, "Imap port", "IMAP Port", 1048},
    {1018, Side::Pop3, "Http port", "HTTP Port", 1046},
    {1071, Side::Pop3, "News Port", "NEWS Port", 1051},
    {1020, Side::Pop3, "Alt Pop3 port", "", 1049},
    {1070, Side::Pop3, "Alt Imap port", "", 1052},
    {1021, Side::Pop3, "Alt Http port", "", 1050},
    {1022, Side::Smtp, "Thread Retriever Count", "", 1053},
    {1023, Side::Smtp, "Thread Mailer Count", "", 1054},
};

struct CheckRow {
  int id;
  Side side;
  const char* key;
  const char* label;
};

constexpr CheckRow kChecks[] = {
    {1044, Side::Smtp, "Smtp Enable", "Smtp Enable"},
    {1047, Side::Smtp, "Pop3 Retrieve Enable", "Retriever Enable"},
    {1053, Side::Smtp, "MultiThreaded Retriever", "Multithread Retriever"},
    {1054, Side::Smtp, "MultiThreaded Mailer", "Multithread Mailer"},
    {1045, Side::Pop3, "Pop3 Enable", "Pop3 Enable"},
    {1048, Side::Pop3, "Imap Enable", "Imap Enable"},
    {1046, Side::Pop3, "Http Enable", "Http Enable"},
    {1051, Side::Pop3, "News Enable", "News Enable"},
    {1049, Side::Pop3, "Alt Pop3 Enable", "Pop3 Enable"},
    {1052, Side::Pop3, "Alt Imap Enable", "Imap Enable"},
    {1050, Side::Pop3, "Alt Http Enable", "Http Enable"},
};

// The seven activity counters: the shared counter, its text and its bar.
struct CounterRow {
  int counter;
  int text;
  int bar;
  const char* label;
};

constexpr CounterRow kCounters[] = {
    {ZR_SHARE_SMTP, 1013, 1098, "smtp"},       {ZR_SHARE_POP3, 1015, 1099, "pop3"},
    {ZR_SHARE_IMAP, 1027, 1100, "Imap"},       {ZR_SHARE_HTTP, 1028, 1101, "http"},
    {ZR_SHARE_NEWS, 1029, 1102, "news"},       {ZR_SHARE_MAIL_TRIED, 1030, 1103, "mailer"},
    {ZR_SHARE_RETR_TRIED, 1031, 1104, "retr."},
};

// Write order: the port texts, "Colored", the boxes, the two counts.
struct WriteText {
  Side side;
  const char* key;
  int edit;
};
constexpr WriteText kPortWrites[] = {
    {Side::Smtp, "port", 1016},          {Side::Pop3, "Pop3 port", 1017},     {Side::Pop3, "Imap port", 1069},
    {Side::Pop3, "News Port", 1071},     {Side::Pop3, "Http port", 1018},     {Side::Pop3, "Alt Pop3 port", 1020},
    {Side::Pop3, "Alt Imap port", 1070}, {Side::Pop3, "Alt Http port", 1021},
};
struct WriteCheck {
  Side side;
  const char* key;
  int box;
};
// This order, not the one on screen, decides what is already written when a key fails: if "Imap
// Enable" fails, the changed ports, "Colored", "Http Enable" and "Pop3 Enable" came before it and
// are put back.
constexpr WriteCheck kCheckWrites[] = {
    {Side::Pop3, "Http Enable", 1046},
    {Side::Pop3, "Pop3 Enable", 1045},
    {Side::Pop3, "Imap Enable", 1048},
    {Side::Pop3, "News Enable", 1051},
    {Side::Smtp, "Smtp Enable", 1044},
    {Side::Smtp, "Pop3 Retrieve Enable", 1047},
    {Side::Pop3, "Alt Http Enable", 1050},
    {Side::Pop3, "Alt Pop3 Enable", 1049},
    {Side::Pop3, "Alt Imap Enable", 1052},
    {Side::Smtp, "MultiThreaded Retriever", 1053},
    {Side::Smtp, "MultiThreaded Mailer", 1054},
};
// Kept apart from the ports because the counts are written last and are checked only against the
// settings catalogue, not by ZRTakePort.
constexpr WriteText kCountWrites[] = {
    {Side::Smtp, "Thread Retriever Count", 1022},
    {Side::Smtp, "Thread Mailer Count", 1023},
};

// One observer serves all views of the process. It is empty until SetWriteObserver is called, so
// Observe tests it before the call.
CZRGeneralView::WriteObserver g_Observer;

void Observe(const char* section, const char* key, const std::string& value) {
  if (g_Observer) g_Observer(section, key, value);
}

}  // namespace

void CZRGeneralView::SetWriteObserver(WriteObserver observer) { g_Observer = std::move(observer); }

CZRGeneralView::CZRGeneralView(QWidget* parent) : CZRFormView(kForm, parent) {
  Build();
  connect(&m_Timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CZRGeneralView::~CZRGeneralView() = default;

QWidget* CZRGeneralView::Control(int id) const { return ZRFindControl<QWidget>(this, id); }

// Creates the controls without values; Fill supplies those at the first update. The signals of
// boxes and edits are connected last, when both maps are complete.
void CZRGeneralView::Build() {
  auto* layout = new QGridLayout(this);
  auto* smtpBox = new QGroupBox(QStringLiteral("SMTP State"), this);
  auto* pop3Box = new QGroupBox(QStringLiteral("POP3 State"), this);
  m_pSmtp = new ZRServiceStatePanel("ZRSmtp", smtpBox, {1004, 1006, 1008, 1024, 259, 262});
  m_pPop3 = new ZRServiceStatePanel("ZRPop3", pop3Box, {1012, 1010, 1014, 1025, 259, 262});
  for (auto [box, panel] : {std::pair{smtpBox, m_pSmtp}, std::pair{pop3Box, m_pPop3}}) {
    auto* grid = new QGridLayout(box);
    grid->addWidget(panel->LampLabel(), 0, 0);
    grid->addWidget(panel->StateEdit(), 0, 1, 1, 2);
    grid->addWidget(panel->StartButton(), 1, 1);
    grid->addWidget(panel->StopButton(), 1, 2);
  }
  auto* serversBox = new QGroupBox(QStringLiteral("Servers State"), this);
  auto* servers = new QGridLayout(serversBox);
  m_pRefresh = new CZRButton(QStringLiteral("Refresh"), serversBox);
  m_pRetriever = new CZRButton(QStringLiteral("Start Retriever"), serversBox);
  ZRSetControlId(m_pRefresh, kRefresh);
  ZRSetControlId(m_pRetriever, kStartRetriever);
  servers->addWidget(m_pRefresh, 0, 0);
  servers->addWidget(m_pRetriever, 0, 1);
  connect(m_pRefresh, &QPushButton::clicked, this, [this] { OnRefresh(); });
  connect(m_pRetriever, &QPushButton::clicked, this, [this] { OnStartRetriever(); });

  auto* portsBox = new QGroupBox(QStringLiteral("Servers Ports"), this);
  auto* ports = new QGridLayout(portsBox);
  int row = 0;
  for (const CheckRow& check : kChecks) {
    auto* box = new CZRCheckBox(QString::fromLatin1(check.label), portsBox);
    ZRSetControlId(box, check.id);
    m_Checks[check.id] = box;
    ports->addWidget(box, row, 0);
    // Looks for the edit this box enables, so both land on one grid row: box 1044 brings edit 1016
    // onto row 0, while box 1047 finds none and stands alone on row 1.
    for (const EditRow& edit : kEdits) {
      if (edit.enabledBy != check.id) continue;
      auto* field = new CZREdit(portsBox);
      ZRSetControlId(field, edit.id);
      field->SetKind(16);
      m_Edits[edit.id] = field;
      if (*edit.label) ports->addWidget(new QLabel(QString::fromLatin1(edit.label), portsBox), row, 1);
      ports->addWidget(field, row, 2);
    }
    ++row;
  }

  auto* colorsBox = new QGroupBox(QStringLiteral("Colors"), this);
  auto* colors = new QVBoxLayout(colorsBox);
  auto* colored = new CZRCheckBox(QStringLiteral("Colored Dialogs"), colorsBox);
  ZRSetControlId(colored, kColored);
  m_Checks[kColored] = colored;
  colors->addWidget(colored);

  auto* activityBox = new QGroupBox(QStringLiteral("Activity"), this);
  auto* activity = new QGridLayout(activityBox);
  row = 0;
  for (const CounterRow& counter : kCounters) {
    activity->addWidget(new QLabel(QString::fromLatin1(counter.label), activityBox), row, 0);
    auto* text = new QLineEdit(activityBox);
    text->setReadOnly(true);
    // Matches the 64-byte buffer in ShowCounters: 63 characters and the closing null.
    text->setMaxLength(63);
    ZRSetControlId(text, counter.text);
    auto* bar = new CZRProgressCtrl(activityBox);
    bar->setTextVisible(false);
    ZRSetControlId(bar, counter.bar);
    m_CounterTexts[counter.text] = text;
    m_Bars[counter.bar] = bar;
    activity->addWidget(text, row, 1);
    activity->addWidget(bar, row, 2);
    ++row;
  }

  layout->addWidget(smtpBox, 0, 0);
  layout->addWidget(pop3Box, 0, 1);
  layout->addWidget(serversBox, 1, 0, 1, 2);
  layout->addWidget(portsBox, 2, 0, 2, 1);
  layout->addWidget(activityBox, 2, 1);
  layout->addWidget(colorsBox, 3, 1);
  layout->setRowStretch(4, 1);

  // Runs after kColored has joined the map, so that box marks the view modified too; it enables no
  // other control and therefore skips UpdateControlStates.
  for (auto& [id, box] : m_Checks) {
    int checkId = id;
    // setChecked does not emit clicked, so FillValues can tick boxes without marking the view
    // modified.
    connect(box, &QCheckBox::clicked, this, [this, checkId] {
      SetModified(true);
      if (checkId != kColored) UpdateControlStates();
    });
  }
  for (auto& [id, edit] : m_Edits) connect(edit, &QLineEdit::textChanged, this, [this] { SetModified(true); });
}

// Periods up to 1000 ms fall back to the default: 500 and 1000 give 60000, 1001 stays 1001. This
// also catches 0, with which a QTimer fires as often as the event loop allows.
int CZRGeneralView::RefreshPeriod() {
  CZRApplication* app = CZRApplication::Instance();
  int period = app ? app->ReadGuiInt(kRefreshKey, kDefaultRefreshMs) : kDefaultRefreshMs;
  return period <= 1000 ? kDefaultRefreshMs : period;
}

void CZRGeneralView::StartTimer() { m_Timer.start(RefreshPeriod()); }

// Fill runs only while the view is not initialised, so a later update does not overwrite what the
// person has typed.
void CZRGeneralView::OnUpdate() {
  StartTimer();
  if (!IsInitialised()) Fill();
  SetViewTitle(QStringLiteral("General"));
  ShowCounters();
}

void CZRGeneralView::FillValues() {
  CZRApplication* app = CZRApplication::Instance();
  m_Shown.Clear();
  for (const EditRow& edit : kEdits) {
    m_Edits[edit.id]->SetIntValue(IntNow(edit.side, edit.key));
    std::string text;
    // Records the field's own text, not the file's, so that an untouched field compares equal
    // later: "025" in the file is read as 25, and what the field makes of 25 counts as shown.
    m_Edits[edit.id]->GetValueText(text);
    m_Shown.Shown(edit.side, edit.key, text);
  }
  for (const CheckRow& check : kChecks) {
    // Any number but 0 ticks the box. A 2 in the file is shown and recorded as "1", so while the
    // tick stays the key is not written and the file keeps its 2.
    m_Checks[check.id]->setChecked(IntNow(check.side, check.key) != 0);
    m_Shown.Shown(check.side, check.key, m_Checks[check.id]->isChecked() ? "1" : "0");
  }
  // This box belongs to the GUI settings, not to a service, so it is read through the application;
  // without an application it counts as ticked.
  m_Checks[kColored]->setChecked(app ? app->ReadGuiInt("Colored", 1) != 0 : true);
  m_Shown.Shown(ZRSettingSide::Gui, "Colored", m_Checks[kColored]->isChecked() ? "1" : "0");
}

void CZRGeneralView::Fill() {
  m_pRefresh->SetBitmapIds(259, 260, 259, 0, false, false);
  m_pRetriever->SetBitmapIds(259, 260, 261, 0, false, false);
  SetupToolTips();
  for (QWidget* tool : {static_cast<QWidget*>(m_pSmtp->StateEdit()), static_cast<QWidget*>(m_pSmtp->StartButton()),
                        static_cast<QWidget*>(m_pSmtp->StopButton()), static_cast<QWidget*>(m_pPop3->StateEdit()),
                        static_cast<QWidget*>(m_pPop3->StartButton()), static_cast<QWidget*>(m_pPop3->StopButton()),
                        Control(1016), Control(1017), Control(1018), static_cast<QWidget*>(m_pSmtp->LampLabel()),
                        static_cast<QWidget*>(m_pPop3->LampLabel()), Control(1044), Control(1047), Control(1045),
                        Control(1046), Control(1048), Control(1069), Control(kColored),
                        static_cast<QWidget*>(m_pRefresh), static_cast<QWidget*>(m_pRetriever)})
    AddToolTip(tool, 102);
  FillValues();
  m_pSmtp->Refresh();
  m_pPop3->Refresh();
  // Comes after FillValues, since the enabled states follow from the ticks just set.
  UpdateControlStates();
  SetInitialised(true);
}

void CZRGeneralView::OnTimer() {
  // Stopped while the states are read, so the next period counts from the end of this refresh,
  // however long it takes.
  m_Timer.stop();
  m_pPop3->Refresh();
  m_pSmtp->Refresh();
  ShowCounters();
  StartTimer();
}

void CZRGeneralView::ShowCounters() {
  // Three passes over the seven counters, as the section is read without a
  // lock: texts, ranges, then positions (reading a vision starts a new one).
  for (const CounterRow& counter : kCounters) {
    char text[64];
    // Three digits at least: 7 now and 12 at most give "007/012", while 1234 takes four.
    snprintf(text, sizeof text, "%03d/%03d", ZRShareGetCounter(counter.counter), ZRShareGetMaximum(counter.counter));
    m_CounterTexts[counter.text]->setText(QString::fromLatin1(text));
  }
  for (const CounterRow& counter : kCounters) {
    int maximum = ZRShareGetMaximum(counter.counter);
    // The top is at least 1, since a QProgressBar with the range 0 to 0 shows a busy indicator
    // instead of a position.
    m_Bars[counter.bar]->setRange(0, maximum < 1 ? 1 : maximum);
  }
  for (const CounterRow& counter : kCounters) {
    QProgressBar* bar = m_Bars[counter.bar];
    int vision = ZRShareGetVision(counter.counter);
    // The vision may lie above the maximum read in the second pass, and a QProgressBar ignores a
    // value outside its range. With a range of 0 to 12, a vision of 15 is shown as 12.
    bar->setValue(std::clamp(vision, bar->minimum(), bar->maximum()));
  }
}

// Shows the states before it wakes the threads and does not wait for them, so the effect of their
// work is not shown by this call.
void CZRGeneralView::OnRefresh() {
  m_pSmtp->Refresh();
  m_pPop3->Refresh();
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  smtp->m_EventSaver.Set("CZRGeneralView::OnBnClickedRefresh", __LINE__);
  pop3->m_EventSaver.Set("CZRGeneralView::OnBnClickedRefresh", __LINE__);
  smtp->m_EventStatistic.Set("CZRGeneralView::OnBnClickedRefresh", __LINE__);
  pop3->m_EventStatistic.Set("CZRGeneralView::OnBnClickedRefresh", __LINE__);
}

void CZRGeneralView::OnStartRetriever() { ZRStartRetriever(*m_pSmtp, this); }

void CZRGeneralView::UpdateControlStates() {
  for (const EditRow& edit : kEdits) m_Edits[edit.id]->setEnabled(m_Checks[edit.enabledBy]->isChecked());
  bool retriever = m_Checks[1047]->isChecked();
  m_pRetriever->setEnabled(retriever);
  if (retriever)
    m_pRetriever->SetBitmapIds(259, 260, 259, 0, false, false);
  else
    m_pRetriever->SetBitmapIds(262, 262, 262, 262, false, false);
  // Each multithread box hangs on its own switch: 1053 on 1047, 1054 on 1044. Disabling a box
  // leaves its tick as it is.
  m_Checks[1053]->setEnabled(retriever);
  m_Checks[1054]->setEnabled(m_Checks[1044]->isChecked());
}

namespace {

// The name a refusal or a question gives a field: its label, else its key.
QString LabelOf(int id, const char* key) {
  // Edit and box ids do not overlap, so one id matches in one table at most. Id 1016 gives "SMTP
  // Port"; 1020 has an empty label and no box, and gives its key "Alt Pop3 port".
  for (const EditRow& edit : kEdits)
    if (edit.id == id && *edit.label) return QString::fromLatin1(edit.label);
  for (const CheckRow& check : kChecks)
    if (check.id == id) return QString::fromLatin1(check.label);
  return QString::fromLatin1(key);
}

}  // namespace

// Both checking loops finish before the first key is written, so a refused field leaves the files
// untouched. False stands for a refusal as well as for a failed write.
bool CZRGeneralView::OnFileWrite() {
  auto textOf = [this](int id) {
    std::string text;
    m_Edits[id]->GetValueText(text);
    return text;
  };
  // A port the person changed to no port: nothing is written at all.
  for (const WriteText& write : kPortWrites) {
    // Changed is asked first, so a port left as shown passes even if the file holds 0, while one
    // changed to 70000 is refused.
    if (m_Shown.Changed(write.side, write.key, textOf(write.edit)) &&
        !ZRTakePort(m_Edits[write.edit], LabelOf(write.edit, write.key), this))
      return false;
  }
  // A port or count the settings catalogue refuses (no whole number, out
  // of its range, blanks around it): nothing is written at all, and the
  // box names the field, as the configuration tool's page refuses it.
  std::vector<WriteText> numbers(std::begin(kPortWrites), std::end(kPortWrites));
  numbers.insert(numbers.end(), std::begin(kCountWrites), std::end(kCountWrites));
  for (const WriteText& write : numbers) {
    std::string value = textOf(write.edit);
    if (m_Shown.Changed(write.side, write.key, value) &&
        !ZRShownSettings::Takes(write.side, write.key, LabelOf(write.edit, write.key), value, this))
      return false;
  }
  // Serves as the stop flag as well: once it holds a file name, each further put returns at once.
  std::string failed;
  std::vector<ZRShownSettings::Before> written;
  // Only what the person changed, in the write order; a key another
  // program changed since it was shown here is asked about. After a
  // failure nothing more is written.
  auto put = [&](Side side, const char* key, int id, const std::string& value) {
    if (!failed.empty()) return;
    // MayWrite can put a question to the person, so it is reached only for a changed key. Its
    // refusal leaves the key out without counting as a failure.
    if (!m_Shown.Changed(side, key, value) || !m_Shown.MayWrite(side, key, LabelOf(id, key), value, this)) return;
    // Gui is tested before Settings is called, as Settings gives the POP3 object for every side
    // but Smtp. The observer is told before the write is tried, so it also hears of a key whose
    // write then fails.
    Observe(side == Side::Gui ? "ZRMailGui" : Settings(side).SectionName().c_str(), key, value);
    // Must precede Put, which replaces the very value that PutBack would need.
    ZRShownSettings::Before before = ZRShownSettings::Remember(side, key);
    if (ZRShownSettings::Put(side, key, value)) written.push_back(std::move(before));
    else failed = ZRShownSettings::FileOf(side);
  };
  for (const WriteText& write : kPortWrites) put(write.side, write.key, write.edit, textOf(write.edit));
  put(Side::Gui, "Colored", kColored, m_Checks[kColored]->isChecked() ? "1" : "0");
  for (const WriteCheck& write : kCheckWrites)
    put(write.side, write.key, write.box, m_Checks[write.box]->isChecked() ? "1" : "0");
  for (const WriteText& write : kCountWrites) put(write.side, write.key, write.edit, textOf(write.edit));
  if (!failed.empty()) {
    // Whole or nothing: the keys written before the failure hold again
    // what their files held; nothing is asked and the view keeps what was
    // typed.
    ZRShownSettings::PutBack(written);
    SetModified(true);
    ShowWriteFailure(failed);
    return false;
  }
  // The keys not written show what the files hold now.
  FillValues();
  UpdateControlStates();
  // Setting the edits' texts in FillValues can emit textChanged, which marks the view modified, so
  // the mark is cleared after it.
  SetModified(false);
  // Nothing written (every change left to the files' values): no restart
  // would change anything.
  if (!written.empty())
    if (CZRWinMailApp* console = CZRWinMailApp::Instance()) console->AskRestartServices();
  SetModified(false);
  return true;
}

void CZRGeneralView::SaveModificationsOnLeave() {
  AskSaveOnLeave([this] { OnFileWrite(); });
}

bool CZRGeneralView::OnCommand(int command) {
  if (command == kCmdWrite) {
    if (IsModified()) OnFileWrite();
    return true;
  }
  return CZRFormView::OnCommand(command);
}

CZRFormView::CommandState CZRGeneralView::GetCommandState(int command) const {
  if (command == kCmdWrite) return IsModified() ? CommandState::Enabled : CommandState::Disabled;
  return CZRFormView::GetCommandState(command);
}

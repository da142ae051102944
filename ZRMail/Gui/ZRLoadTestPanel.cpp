// The load-test panel of the tool's dialogs and the console's views (see
// ZRLoadTestPanel.h).
#include "ZRLoadTestPanel.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZRCheckBox.h"
#include "CZREdit.h"
#include "CZRMessageBox.h"
#include "CZRProgressCtrl.h"
#include "ZRCrypt.h"
#include "ZRGuiText.h"
#include "ZRServicePort.h"
#include "ZRShownSettings.h"
#include "ZRThreadManager.h"

namespace {

ZRLoadTestFactory g_Factory;
int g_LoopPauseMs = ZRLoadTestPanel::kLoopPauseMs;

struct KindRow {
  ZRLoadTestKind kind;
  const char* title;
  const char* host;
  const char* question;
  const char* portKey;
  int tlsPort;
};

constexpr KindRow kKinds[] = {
    {ZRLoadTestKind::Pop3, "Test Pop3", "Pop3 Host :", "Do You Want To Start the Pop3 Test ?",
     "Test - POP3 Port Number", 995},
    {ZRLoadTestKind::Imap4, "Test Imap4", "Imap4 Host :", "Do You Want To Start the IMap4 Test ?",
     "Test - IMAP4 Port Number", 993},
    {ZRLoadTestKind::Smtp, "Test Smtp", "Smtp Host :", "Do You Want To Start the Smtp Test ?",
     "Test - SMTP Port Number", 465},
};

const KindRow& RowOf(ZRLoadTestKind kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row;
  return kKinds[0];
}

enum Control {
  kUser = 1119,
  kPassword = 1120,
  kHost = 1121,
  kThreads = 1122,
  kClients = 1123,
  kSummary = 1124,
  kErrors = 1126,
  kDialogProgress = 1090,
  kStart = 1,
  kPort = 1078,
  kSsl = 1096,
  kLoops = 1097,
  kTls = 1098,       // SMTP: "Simulate"
  kSmtpTls = 1099,
  kSimulate = 1098,
  kDelay = 1079,
  kRetry = 1080,
  kConsoleProgress = 1087,
};

// A field read as a decimal integer (leading blanks, a sign, the digits;
// nothing else: 0), within int.
int FieldNumber(const QString& text) {
  long value = strtol(ZRU8(text).c_str(), nullptr, 10);
  return int(std::clamp<long>(value, INT_MIN, INT_MAX));
}

QString BoxText(const std::string& text) {
  QString shown = ZRQ(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

}  // namespace

void ZRLoadTestPanel::SetFactory(ZRLoadTestFactory factory) { g_Factory = std::move(factory); }

void ZRLoadTestPanel::SetLoopPause(int milliseconds) { g_LoopPauseMs = std::max(0, milliseconds); }

const char* ZRLoadTestPanel::TitleOf(ZRLoadTestKind kind) { return RowOf(kind).title; }

ZRLoadTestPanel::ZRLoadTestPanel(ZRLoadTestKind kind, Form form, QWidget* parent)
    : QWidget(parent), m_Kind(kind), m_Form(form) {
  const KindRow& row = RowOf(kind);
  bool console = form == Form::Console;
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  int line = 0;
  auto edit = [&](int id) {
    auto* made = new CZREdit(this);
    ZRSetControlId(made, id);
    return made;
  };
  auto field = [&](int id, const char* label) {
    layout->addWidget(new QLabel(QString::fromUtf8(label), this), line, 0);
    CZREdit* made = edit(id);
    layout->addWidget(made, line++, 1);
    return made;
  };
  auto check = [&](int id, const char* label) {
    auto* box = new CZRCheckBox(QString::fromUtf8(label), this);
    ZRSetControlId(box, id);
    layout->addWidget(box, line++, 1);
    return box;
  };
  if (kind == ZRLoadTestKind::Smtp) {
    field(kUser, "Destination E/Mail :");
  } else {
    field(kUser, "Username :");
    field(kPassword, "Password :")->setEchoMode(QLineEdit::Password);
  }
  if (console) {
    layout->addWidget(new QLabel(QString::fromUtf8(row.host), this), line, 0);
    auto* hostAndPort = new QHBoxLayout;
    hostAndPort->addWidget(edit(kHost), 3);
    hostAndPort->addWidget(edit(kPort), 1);
    layout->addLayout(hostAndPort, line++, 1);
  } else {
    field(kHost, row.host);
  }
  field(kThreads, "Number of Threads :");
  field(kClients, "Number of Clients / Thread :");
  if (console) {
    connect(check(kSsl, "SSL"), &QCheckBox::clicked, this, &ZRLoadTestPanel::OnSslClicked);
    connect(check(TlsId(), "TLS"), &QCheckBox::clicked, this, &ZRLoadTestPanel::OnTlsClicked);
    if (kind == ZRLoadTestKind::Smtp) check(kSimulate, "Simulate");
    field(kLoops, "Number of Loops");
    field(kDelay, "Delay");
    field(kRetry, "Retry");
  }
  m_pSummary = new QPlainTextEdit(this);
  m_pSummary->setReadOnly(true);
  ZRSetControlId(m_pSummary, kSummary);
  layout->addWidget(m_pSummary, 0, 2, line, 1);
  m_pErrors = new QPlainTextEdit(this);
  m_pErrors->setReadOnly(true);
  ZRSetControlId(m_pErrors, kErrors);
  layout->addWidget(m_pErrors, line++, 0, 1, 3);
  m_pProgress = new CZRProgressCtrl(this);
  ZRSetControlId(m_pProgress, console ? kConsoleProgress : kDialogProgress);
  layout->addWidget(m_pProgress, line++, 0, 1, 3);
  m_pButtons = new QHBoxLayout;
  auto* start = new CZRButton(QStringLiteral("Start"), this);
  ZRSetControlId(start, kStart);
  m_pButtons->addStretch(1);
  m_pButtons->addWidget(start);
  layout->addLayout(m_pButtons, line, 0, 1, 3);
  connect(start, &QPushButton::clicked, this, &ZRLoadTestPanel::OnStart);
  if (console) m_pPort = new ZRServicePortField(Edit(kPort), kind, row.portKey, this);
  m_PollTimer.setInterval(kPollMs);
  connect(&m_PollTimer, &QTimer::timeout, this, &ZRLoadTestPanel::Poll);
  m_PauseTimer.setSingleShot(true);
  connect(&m_PauseTimer, &QTimer::timeout, this, &ZRLoadTestPanel::StartRepetition);
}

ZRLoadTestPanel::~ZRLoadTestPanel() = default;

QLineEdit* ZRLoadTestPanel::Edit(int id) const { return ZRFindControl<QLineEdit>(this, id); }
QCheckBox* ZRLoadTestPanel::Check(int id) const { return ZRFindControl<QCheckBox>(this, id); }
int ZRLoadTestPanel::TlsId() const { return m_Kind == ZRLoadTestKind::Smtp ? kSmtpTls : kTls; }

void ZRLoadTestPanel::Load() {
  bool console = m_Form == Form::Console;
  Edit(kHost)->setText(ZRQ(CZRApplication::GuiTextOrDefault("Test - Hostname", "localhost")));
  if (console) m_pPort->Load();
  if (m_Kind == ZRLoadTestKind::Smtp) {
    Edit(kUser)->setText(ZRQ(CZRApplication::GuiTextOrDefault("Test - E.Mail", "")));
  } else {
    Edit(kUser)->setText(ZRQ(CZRApplication::GuiTextOrDefault("Test - Username", "")));
    ZRCrypt crypt;
    std::string scrambled = CZRApplication::GuiTextOrDefault("Test - Password", "");
    Edit(kPassword)->setText(ZRQ(scrambled.empty() ? "" : crypt.DeCryptText(scrambled.c_str())));
  }
  Edit(kThreads)->setText(ZRQ(CZRApplication::GuiTextOrDefault("Test - Number Of Thread", "20")));
  Edit(kClients)->setText(ZRQ(CZRApplication::GuiTextOrDefault("Test - Number Of Client by Thread", "20")));
  if (!console) return;
  Check(kSsl)->setChecked(CZRApplication::GuiIntOrDefault("Test - SSL", 0) != 0);
  Check(TlsId())->setChecked(CZRApplication::GuiIntOrDefault("Test - TLS", 0) != 0);
  Edit(kLoops)->setText(ZRQ(CZRApplication::GuiTextOrDefault("Test - Number Of Loops", "1")));
  if (m_Kind == ZRLoadTestKind::Smtp)
    Check(kSimulate)->setChecked(CZRApplication::GuiIntOrDefault("Test - SMTP Simulate", 0) != 0);
  Edit(kDelay)->setText(ZRQ(CZRApplication::GuiTextOrDefault("Test - Sleep Test Delay Operation", "20")));
  Edit(kRetry)->setText(ZRQ(CZRApplication::GuiTextOrDefault("Test - Sleep Test Retry Operation", "10")));
}

void ZRLoadTestPanel::Save() {
  bool console = m_Form == Form::Console;
  CZRApplication::WriteGuiTextIfRunning("Test - Hostname", ZRU8(Edit(kHost)->text()));
  if (console) {
    m_pPort->Save();
    CZRApplication::WriteGuiIntIfRunning("Test - SSL", Check(kSsl)->isChecked() ? 1 : 0);
    CZRApplication::WriteGuiIntIfRunning("Test - TLS", Check(TlsId())->isChecked() ? 1 : 0);
  }
  if (m_Kind == ZRLoadTestKind::Smtp) {
    CZRApplication::WriteGuiTextIfRunning("Test - E.Mail", ZRU8(Edit(kUser)->text()));
  } else {
    CZRApplication::WriteGuiTextIfRunning("Test - Username", ZRU8(Edit(kUser)->text()));
    ZRCrypt crypt;
    std::string password = ZRU8(Edit(kPassword)->text());
    CZRApplication::WriteGuiTextIfRunning("Test - Password", password.empty() ? "" : crypt.CryptText(password.c_str()));
  }
  CZRApplication::WriteGuiTextIfRunning("Test - Number Of Thread", ZRU8(Edit(kThreads)->text()));
  CZRApplication::WriteGuiTextIfRunning("Test - Number Of Client by Thread", ZRU8(Edit(kClients)->text()));
  if (!console) return;
  CZRApplication::WriteGuiTextIfRunning("Test - Number Of Loops", ZRU8(Edit(kLoops)->text()));
  if (m_Kind == ZRLoadTestKind::Smtp)
    CZRApplication::WriteGuiIntIfRunning("Test - SMTP Simulate", Check(kSimulate)->isChecked() ? 1 : 0);
  CZRApplication::WriteGuiTextIfRunning("Test - Sleep Test Delay Operation", ZRU8(Edit(kDelay)->text()));
  CZRApplication::WriteGuiTextIfRunning("Test - Sleep Test Retry Operation", ZRU8(Edit(kRetry)->text()));
}

ZRLoadTestSettings ZRLoadTestPanel::Settings() const {
  ZRLoadTestSettings settings;
  settings.kind = m_Kind;
  settings.threads = ZRLoadTestRun::ClampCount(ZRU8(Edit(kThreads)->text()));
  settings.clients = ZRLoadTestRun::ClampCount(ZRU8(Edit(kClients)->text()));
  auto cut = [](std::string text) { return text.substr(0, 287); };
  // The service's own port now, the port typed into the console's field
  // in its place (taken by OnStart), and a port typed after the host
  // before either.
  settings.port = ZRConfiguredPort(m_Kind);
  if (m_Form == Form::Console) m_pPort->Take(nullptr, QString(), &settings.port);
  ZRSplitHostPort(cut(ZRU8(Edit(kHost)->text())), settings.host, settings.port);
  if (m_Kind == ZRLoadTestKind::Smtp) {
    settings.destination = cut(ZRU8(Edit(kUser)->text()));
  } else {
    settings.userName = cut(ZRU8(Edit(kUser)->text()));
    settings.password = cut(ZRU8(Edit(kPassword)->text()));
  }
  if (m_Form == Form::Console) {
    settings.ssl = Check(kSsl)->isChecked();
    settings.tls = Check(TlsId())->isChecked();
    settings.simulate = m_Kind == ZRLoadTestKind::Smtp && Check(kSimulate)->isChecked();
    settings.delay = FieldNumber(Edit(kDelay)->text());
    settings.retryDelay = FieldNumber(Edit(kRetry)->text());
  }
  return settings;
}

void ZRLoadTestPanel::OnSslClicked() {
  const KindRow& row = RowOf(m_Kind);
  Check(TlsId())->setChecked(false);
  bool ssl = Check(kSsl)->isChecked();
  m_pPort->Show(ssl ? row.tlsPort : ZRConfiguredPort(m_Kind), !ssl);
}

void ZRLoadTestPanel::OnTlsClicked() {
  if (!Check(TlsId())->isChecked()) return;
  Check(kSsl)->setChecked(false);
  m_pPort->Show(ZRConfiguredPort(m_Kind), true);
}

bool ZRLoadTestPanel::NumbersTaken() {
  struct Number {
    int id;
    const char* key;
    const char* label;
    bool consoleOnly;
  };
  static const Number kNumbers[] = {
      {kThreads, "Test - Number Of Thread", "Number of Threads", false},
      {kClients, "Test - Number Of Client by Thread", "Number of Clients / Thread", false},
      {kLoops, "Test - Number Of Loops", "Number of Loops", true},
      {kDelay, "Test - Sleep Test Delay Operation", "Delay", true},
      {kRetry, "Test - Sleep Test Retry Operation", "Retry", true},
  };
  for (const Number& number : kNumbers) {
    if (number.consoleOnly && m_Form != Form::Console) continue;
    QLineEdit* field = Edit(number.id);
    if (ZRShownSettings::Takes(ZRSettingSide::Gui, number.key, QString::fromUtf8(number.label), ZRU8(field->text()),
                               this))
      continue;
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    return false;
  }
  return true;
}

void ZRLoadTestPanel::OnStart() {
  if (m_bRunning) return;
  // A typed port that is no port: nothing is stored, nothing runs.
  if (m_Form == Form::Console && !m_pPort->Take(this, QStringLiteral("Port"), nullptr)) return;
  if (!ZRTakeHostPort(Edit(kHost), QStringLiteral("Host"), this)) return;
  // A count or pause the catalogue refuses (no whole number, out of its
  // range) is never stored, and nothing runs.
  if (!NumbersTaken()) return;
  Save();
  m_Settings = Settings();
  CZRMessageBox question(QString::fromUtf8(RowOf(m_Kind).question), CZRMessageBox::kYesNo, CZRMessageBox::kIdNo, this);
  if (question.DoModal() != CZRMessageBox::kIdYes) return;
  m_iLoopsLeft = m_Form == Form::Console ? CZRApplication::GuiIntOrDefault("Test - Number Of Loops", 1) : 1;
  m_iThreadsRun = 0;
  SetRunning(true);
  if (m_iLoopsLeft <= 0) {
    Complete(QStringLiteral("the Number of Loops Is %1").arg(m_iLoopsLeft));
    return;
  }
  // One manager serves every repetition of this Start.
  m_pManager = ZRLoadTestRun::MakeManager();
  StartRepetition();
}

void ZRLoadTestPanel::StartRepetition() {
  m_pRun = std::make_unique<ZRLoadTestRun>(m_Settings, g_Factory, m_pManager.get());
  m_pErrors->setPlainText(QStringLiteral("\n"));
  m_pSummary->setPlainText(QStringLiteral("\n"));
  m_pProgress->setRange(0, m_pRun->ProgressRange());
  m_pProgress->setValue(0);
  m_pRun->Start();
  m_PollTimer.start();
}

void ZRLoadTestPanel::Poll() {
  if (!m_pRun) return;
  ZRLoadTestRun::Poll poll = m_pRun->PollOnce();
  for (const std::string& error : poll.errors) {
    QTextCursor cursor = m_pErrors->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(BoxText(error));
    m_pErrors->setTextCursor(cursor);
    m_pErrors->ensureCursorVisible();
  }
  m_pProgress->setValue(std::min(poll.progress, m_pProgress->maximum()));
  if (!poll.running) FinishRepetition();
}

void ZRLoadTestPanel::FinishRepetition() {
  m_PollTimer.stop();
  m_iThreadsRun += m_pRun->ThreadCount();
  ZRLoadTestSummary summary = m_pRun->Evaluate();
  m_pRun.reset();
  m_pSummary->setPlainText(BoxText(summary.Text()));
  if (--m_iLoopsLeft > 0) {
    m_PauseTimer.start(g_LoopPauseMs);
    return;
  }
  m_pManager.reset();
  Complete(m_iThreadsRun == 0 ? QStringLiteral("No Thread Was Started") : QString());
}

void ZRLoadTestPanel::Complete(const QString& why) {
  SetRunning(false);
  if (!why.isEmpty()) {
    CZRMessageBox::Notice(QStringLiteral("No Test Ran: %1").arg(why), this);
    return;
  }
  CZRMessageBox::Notice(QStringLiteral("All The Threads Completed"), this);
}

void ZRLoadTestPanel::SetRunning(bool running) {
  m_bRunning = running;
  for (QWidget* control : findChildren<QWidget*>()) {
    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QAbstractButton*>(control)) control->setEnabled(!running);
  }
  Q_EMIT runningChanged(running);
}

// The load-test dialogs (see CZRTestDialog.h).
#include "CZRTestDialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZREdit.h"
#include "CZRMessageBox.h"
#include "CZRProgressCtrl.h"
#include "ZRCrypt.h"
#include "ZRGuiText.h"

namespace {

ZRLoadTestFactory g_Factory;

struct KindRow {
  ZRLoadTestKind kind;
  int templateId;
  const char* title;
  const char* host;
  const char* question;
};

constexpr KindRow kKinds[] = {
    {ZRLoadTestKind::Pop3, 201, "Test Pop3", "Pop3 Host :", "Do You Want To Start the Pop3 Test ?"},
    {ZRLoadTestKind::Imap4, 202, "Test Imap4", "Imap4 Host :", "Do You Want To Start the IMap4 Test ?"},
    {ZRLoadTestKind::Smtp, 203, "Test Smtp", "Smtp Host :", "Do You Want To Start the Smtp Test ?"},
};

const KindRow& RowOf(ZRLoadTestKind kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row;
  return kKinds[0];
}

std::string ReadKey(const char* key, const char* defaultValue) {
  CZRApplication* app = CZRApplication::Instance();
  return app ? app->ReadGuiText(key, defaultValue) : std::string(defaultValue);
}

void WriteKey(const char* key, const std::string& value) {
  if (CZRApplication* app = CZRApplication::Instance()) app->WriteGuiString(key, value.c_str());
}

}  // namespace

void CZRTestDialog::SetFactory(ZRLoadTestFactory factory) { g_Factory = std::move(factory); }

CZRTestDialog::CZRTestDialog(ZRLoadTestKind kind, QWidget* parent)
    : CZRDialog(RowOf(kind).templateId, parent), m_Kind(kind) {
  const KindRow& row = RowOf(kind);
  setWindowTitle(QString::fromUtf8(row.title));
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
  auto* layout = new QGridLayout(this);
  int line = 0;
  auto field = [&](int id, const char* label, bool password) {
    layout->addWidget(new QLabel(QString::fromUtf8(label), this), line, 0);
    auto* edit = new CZREdit(this);
    ZRSetControlId(edit, id);
    if (password) edit->setEchoMode(QLineEdit::Password);
    layout->addWidget(edit, line++, 1);
  };
  if (kind == ZRLoadTestKind::Smtp) {
    field(1119, "Destination E/Mail :", false);
  } else {
    field(1119, "Username :", false);
    field(1120, "Password :", true);
  }
  field(1121, row.host, false);
  field(1122, "Number of Threads :", false);
  field(1123, "Number of Clients / Thread :", false);
  m_pSummary = new QPlainTextEdit(this);
  m_pSummary->setReadOnly(true);
  ZRSetControlId(m_pSummary, 1124);
  layout->addWidget(m_pSummary, 0, 2, line, 1);
  m_pErrors = new QPlainTextEdit(this);
  m_pErrors->setReadOnly(true);
  ZRSetControlId(m_pErrors, 1126);
  layout->addWidget(m_pErrors, line++, 0, 1, 3);
  m_pProgress = new CZRProgressCtrl(this);
  ZRSetControlId(m_pProgress, 1090);
  layout->addWidget(m_pProgress, line++, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  auto* start = new CZRButton(QStringLiteral("Start"), this);
  ZRSetControlId(start, 1);
  auto* cancel = new CZRButton(QStringLiteral("Cancel"), this);
  ZRSetControlId(cancel, 2);
  buttons->addStretch(1);
  buttons->addWidget(start);
  buttons->addWidget(cancel);
  layout->addLayout(buttons, line, 0, 1, 3);
  connect(start, &QPushButton::clicked, this, &CZRTestDialog::OnStart);
  connect(cancel, &QPushButton::clicked, this, &CZRTestDialog::reject);
  m_Timer.setInterval(kPollMs);
  connect(&m_Timer, &QTimer::timeout, this, &CZRTestDialog::Poll);
  resize(560, 380);
  Load();
}

CZRTestDialog::~CZRTestDialog() = default;

QLineEdit* CZRTestDialog::Edit(int id) const { return ZRFindControl<QLineEdit>(this, id); }

void CZRTestDialog::Load() {
  Edit(1121)->setText(ZRQ(ReadKey("Test - Hostname", "localhost")));
  if (m_Kind == ZRLoadTestKind::Smtp) {
    Edit(1119)->setText(ZRQ(ReadKey("Test - E.Mail", "")));
  } else {
    Edit(1119)->setText(ZRQ(ReadKey("Test - Username", "")));
    ZRCrypt crypt;
    std::string scrambled = ReadKey("Test - Password", "");
    Edit(1120)->setText(ZRQ(scrambled.empty() ? "" : crypt.DeCryptText(scrambled.c_str())));
  }
  Edit(1122)->setText(ZRQ(ReadKey("Test - Number Of Thread", "20")));
  Edit(1123)->setText(ZRQ(ReadKey("Test - Number Of Client by Thread", "20")));
}

void CZRTestDialog::Save() {
  WriteKey("Test - Hostname", ZRU8(Edit(1121)->text()));
  if (m_Kind == ZRLoadTestKind::Smtp) {
    WriteKey("Test - E.Mail", ZRU8(Edit(1119)->text()));
  } else {
    WriteKey("Test - Username", ZRU8(Edit(1119)->text()));
    ZRCrypt crypt;
    std::string password = ZRU8(Edit(1120)->text());
    WriteKey("Test - Password", password.empty() ? "" : crypt.CryptText(password.c_str()));
  }
  WriteKey("Test - Number Of Thread", ZRU8(Edit(1122)->text()));
  WriteKey("Test - Number Of Client by Thread", ZRU8(Edit(1123)->text()));
}

void CZRTestDialog::OnStart() {
  if (m_pRun) return;
  Save();
  ZRLoadTestSettings settings;
  settings.kind = m_Kind;
  settings.threads = ZRLoadTestRun::ClampCount(ZRU8(Edit(1122)->text()));
  settings.clients = ZRLoadTestRun::ClampCount(ZRU8(Edit(1123)->text()));
  auto cut = [](std::string text) { return text.substr(0, 287); };
  settings.host = cut(ZRU8(Edit(1121)->text()));
  if (m_Kind == ZRLoadTestKind::Smtp) {
    settings.destination = cut(ZRU8(Edit(1119)->text()));
  } else {
    settings.userName = cut(ZRU8(Edit(1119)->text()));
    settings.password = cut(ZRU8(Edit(1120)->text()));
  }
  CZRMessageBox question(QString::fromUtf8(RowOf(m_Kind).question), CZRMessageBox::kYesNo, CZRMessageBox::kIdNo, this);
  if (question.DoModal() != CZRMessageBox::kIdYes) return;
  m_pRun = std::make_unique<ZRLoadTestRun>(settings, g_Factory);
  m_pErrors->setPlainText(QStringLiteral("\n"));
  m_pSummary->setPlainText(QStringLiteral("\n"));
  m_pProgress->setRange(0, m_pRun->ProgressRange());
  m_pProgress->setValue(0);
  SetInputsEnabled(false);
  m_pRun->Start();
  m_Timer.start();
}

void CZRTestDialog::Poll() {
  if (!m_pRun) return;
  ZRLoadTestRun::Poll poll = m_pRun->PollOnce();
  for (const std::string& error : poll.errors) {
    QTextCursor cursor = m_pErrors->textCursor();
    cursor.movePosition(QTextCursor::End);
    QString text = ZRQ(error);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cursor.insertText(text);
    m_pErrors->setTextCursor(cursor);
    m_pErrors->ensureCursorVisible();
  }
  m_pProgress->setValue(std::min(poll.progress, m_pProgress->maximum()));
  if (!poll.running) Finish();
}

void CZRTestDialog::Finish() {
  m_Timer.stop();
  ZRLoadTestSummary summary = m_pRun->Evaluate();
  m_pRun.reset();
  QString text = ZRQ(summary.Text());
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  m_pSummary->setPlainText(text);
  SetInputsEnabled(true);
  CZRMessageBox(QStringLiteral("All The Threads Completed"), CZRMessageBox::kOk, CZRMessageBox::kIdOk, this).DoModal();
}

void CZRTestDialog::SetInputsEnabled(bool on) {
  for (int id : {1119, 1120, 1121, 1122, 1123, 1, 2})
    if (QWidget* control = ZRFindControl<QWidget>(this, id)) control->setEnabled(on);
}

void CZRTestDialog::reject() {
  if (m_pRun) return;  // a run ends before the dialog does
  CZRDialog::reject();
}

void CZRTestDialog::closeEvent(QCloseEvent* event) {
  if (m_pRun) {
    event->ignore();
    return;
  }
  CZRDialog::closeEvent(event);
}

// The send-mail dialog (see CZRSendMailDialog.h).
#include "CZRSendMailDialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <fstream>

#include "CZRApplication.h"
#include "CZRButton.h"
#include "CZRCheckBox.h"
#include "CZREdit.h"
#include "CZRListBox.h"
#include "CZRMessageBox.h"
#include "ZRAddressList.h"
#include "ZRBrowse.h"
#include "ZRDistList.h"
#include "ZRGuiText.h"
#include "ZRTableRegistry.h"

namespace {

constexpr const char* kSeparators = ";,";
std::string ReadKey(const char* key, const char* defaultValue) {
  CZRApplication* app = CZRApplication::Instance();
  return app ? app->ReadGuiText(key, defaultValue) : std::string(defaultValue);
}

void WriteKey(const char* key, const std::string& value) {
  if (CZRApplication* app = CZRApplication::Instance()) app->WriteGuiString(key, value.c_str());
}

std::string Cut(const std::string& text, size_t most) { return text.size() > most ? text.substr(0, most) : text; }

// The lines of a file without their line ends; nothing when it cannot be read.
std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines;
  if (path.empty()) return lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

CZRButton* Button(QWidget* parent, int id, const char* caption) {
  auto* button = new CZRButton(QString::fromUtf8(caption), parent);
  ZRSetControlId(button, id);
  return button;
}

CZREdit* Field(QWidget* parent, int id) {
  auto* edit = new CZREdit(parent);
  ZRSetControlId(edit, id);
  return edit;
}

}  // namespace

CZRSendMailDialog::CZRSendMailDialog(QWidget* parent)
    : CZRDialog(kTemplate, parent), m_pWorker(new ZRSendMailWorker(this)) {
  setWindowTitle(QStringLiteral("Send Mails"));
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("From :"), this), 0, 0);
  layout->addWidget(Field(this, 1110), 0, 1, 1, 3);

  auto* addresses = new QGroupBox(QStringLiteral("E/Mail Addresses"), this);
  auto* a = new QGridLayout(addresses);
  a->addWidget(new QLabel(QStringLiteral("Mail Addresses :"), addresses), 0, 0);
  a->addWidget(Field(addresses, 1108), 0, 1);
  const struct {
    int id;
    const char* caption;
    void (CZRSendMailDialog::*handler)();
  } addressButtons[] = {{1107, "File", &CZRSendMailDialog::OnBrowseAddresses},
                        {1112, "Load", &CZRSendMailDialog::OnLoadAddresses},
                        {1116, "Distribution List", &CZRSendMailDialog::OnDistributionList},
                        {1111, "Add", &CZRSendMailDialog::OnAdd},
                        {1035, "Delete", &CZRSendMailDialog::OnDelete},
                        {1057, "Clear", &CZRSendMailDialog::OnClear}};
  auto* addressRow = new QHBoxLayout;
  for (const auto& b : addressButtons) {
    CZRButton* button = Button(addresses, b.id, b.caption);
    connect(button, &QPushButton::clicked, this, b.handler);
    addressRow->addWidget(button);
  }
  a->addLayout(addressRow, 1, 0, 1, 2);
  m_pList = new CZRListBox(addresses);
  ZRSetControlId(m_pList, 1085);
  a->addWidget(m_pList, 2, 0, 1, 2);
  layout->addWidget(addresses, 1, 0, 1, 4);

  auto* text = new QGroupBox(QStringLiteral("Mail Text"), this);
  auto* t = new QGridLayout(text);
  CZRButton* textFile = Button(text, 1113, "File");
  connect(textFile, &QPushButton::clicked, this, &CZRSendMailDialog::OnBrowseText);
  t->addWidget(textFile, 0, 0);
  t->addWidget(Field(text, 1114), 0, 1);
  CZRButton* textLoad = Button(text, 1115, "Load");
  connect(textLoad, &QPushButton::clicked, this, &CZRSendMailDialog::OnLoadText);
  t->addWidget(textLoad, 0, 2);
  m_pFullMessage = new CZRCheckBox(QStringLiteral("Message Includes Header"), text);
  ZRSetControlId(m_pFullMessage, 1070);
  t->addWidget(m_pFullMessage, 1, 0, 1, 3);
  t->addWidget(new QLabel(QStringLiteral("Content-Type :"), text), 2, 0);
  t->addWidget(Field(text, 1118), 2, 1, 1, 2);
  t->addWidget(new QLabel(QStringLiteral("Subject :"), text), 3, 0);
  t->addWidget(Field(text, 1117), 3, 1, 1, 2);
  m_pText = new QPlainTextEdit(text);
  ZRSetControlId(m_pText, 1106);
  t->addWidget(m_pText, 4, 0, 1, 3);
  layout->addWidget(text, 2, 0, 1, 4);

  layout->addWidget(new QLabel(QStringLiteral("Smtp Server :"), this), 3, 0);
  layout->addWidget(Field(this, 1109), 3, 1);
  CZRButton* send = Button(this, 1, "Send");
  CZRButton* cancel = Button(this, 2, "Cancel");
  connect(send, &QPushButton::clicked, this, &CZRSendMailDialog::OnSend);
  connect(cancel, &QPushButton::clicked, this, &CZRSendMailDialog::reject);
  layout->addWidget(send, 3, 2);
  layout->addWidget(cancel, 3, 3);
  connect(m_pWorker, &ZRSendMailWorker::finished, this, &CZRSendMailDialog::Finished);
  resize(620, 640);
  Load();
}

QLineEdit* CZRSendMailDialog::Edit(int id) const { return ZRFindControl<QLineEdit>(this, id); }

void CZRSendMailDialog::Load() {
  Edit(1110)->setText(ZRQ(ReadKey("SendMails - From", "")));
  Edit(1108)->setText(ZRQ(ReadKey("SendMails - Mail Address File", "")));
  Edit(1109)->setText(ZRQ(ReadKey("SendMails - Smtp Server", "localhost")));
  Edit(1114)->setText(ZRQ(ReadKey("SendMails - Mail Text File Name", "")));
  Edit(1117)->setText(ZRQ(ReadKey("SendMails - Subject", "")));
  Edit(1118)->setText(ZRQ(ReadKey("SendMails - Content-Type", "text/plain")));
  int full = 0;
  if (CZRApplication* app = CZRApplication::Instance()) full = app->ReadGuiInt("SendMails - Full Message", 0);
  m_pFullMessage->setChecked(full != 0);
}

void CZRSendMailDialog::OnLoadAddresses() {
  for (const std::string& line : FileLines(ZRU8(Edit(1108)->text())))
    if (!line.empty()) ZRAddressList::AddAddresses(*m_pList, line, kSeparators);
}

void CZRSendMailDialog::OnBrowseAddresses() {
  if (ZRBrowseFileIntoEdit(this, Edit(1108), QStringLiteral("E/Mail File"), QStringLiteral(".*"),
                           QStringLiteral("Text File|*.txt; *.lis|All Files (*.*)|*.*||")) != 1)
    return;
  WriteKey("SendMails - Mail Address File", ZRU8(Edit(1108)->text()));
  OnLoadAddresses();
}

void CZRSendMailDialog::OnDistributionList() {
  std::string name = Cut(ZRU8(Edit(1108)->text()), 287);
  WriteKey("SendMails - Mail Address File", name);
  ZRDistList& lists = ZRTableRegistry::Get<ZRDistList>();
  ZRGenericHandlerContext context;
  for (int32_t row = lists.FindI(&context, ZRDistList::kColumnName, name.c_str()); row >= 0;
       row = lists.NextI(&context, ZRDistList::kColumnName, name.c_str(), row))
    ZRAddressList::AddAddresses(*m_pList, lists.Get(&context, row, ZRDistList::kColumnAddresses), kSeparators);
}

void CZRSendMailDialog::OnAdd() {
  std::string typed = Cut(ZRU8(Edit(1108)->text()), 127);
  ZRAddressList::AddAddresses(*m_pList, typed, kSeparators);
}

void CZRSendMailDialog::OnDelete() {
  if (m_pList->count() > 0 && m_pList->currentRow() >= 0) delete m_pList->takeItem(m_pList->currentRow());
}

void CZRSendMailDialog::OnClear() { m_pList->clear(); }

void CZRSendMailDialog::OnBrowseText() {
  if (ZRBrowseFileIntoEdit(this, Edit(1114), QStringLiteral("E/Mail File"), QStringLiteral(".*"),
                           QStringLiteral("Text File|*.txt; *.lis|HTML File|*.htm; *.html|Message File|*.in*; "
                                          "*.eml; *.msg|All Files (*.*)|*.*||")) != 1)
    return;
  WriteKey("SendMails - Mail Text File Name", ZRU8(Edit(1114)->text()));
  OnLoadText();
}

void CZRSendMailDialog::OnLoadText() {
  QTextCursor cursor = m_pText->textCursor();
  cursor.movePosition(QTextCursor::End);
  for (const std::string& line : FileLines(ZRU8(Edit(1114)->text()))) cursor.insertText(ZRQ(line) + QLatin1Char('\n'));
  m_pText->setTextCursor(cursor);
  m_pText->ensureCursorVisible();
}

void CZRSendMailDialog::OnSend() {
  if (m_pWorker->IsRunning()) return;
  WriteKey("SendMails - From", ZRU8(Edit(1110)->text()));
  WriteKey("SendMails - Smtp Server", ZRU8(Edit(1109)->text()));
  WriteKey("SendMails - Subject", ZRU8(Edit(1117)->text()));
  WriteKey("SendMails - Content-Type", ZRU8(Edit(1118)->text()));
  if (CZRApplication* app = CZRApplication::Instance())
    app->WriteGuiInt("SendMails - Full Message", m_pFullMessage->isChecked() ? 1 : 0);
  CZRMessageBox question(QStringLiteral("Do You Want To Send Messages ?"), CZRMessageBox::kYesNo, CZRMessageBox::kIdYes,
                         this);
  if (question.DoModal() != CZRMessageBox::kIdYes) return;
  ZRSendMailMessage message;
  message.server = Cut(ZRU8(Edit(1109)->text()), 127);
  message.from = Cut(ZRU8(Edit(1110)->text()), 127);
  message.subject = Cut(ZRU8(Edit(1117)->text()), 127);
  message.contentType = Cut(ZRU8(Edit(1118)->text()), 127);
  message.includesHeader = m_pFullMessage->isChecked();
  for (const QString& line : m_pText->toPlainText().split(QLatin1Char('\n'))) message.lines.push_back(ZRU8(line));
  // The editor's text ends with its last line: no empty line is added for it.
  if (!message.lines.empty() && message.lines.back().empty()) message.lines.pop_back();
  std::vector<std::string> entries;
  for (int row = 0; row < m_pList->count(); ++row) entries.push_back(ZRU8(m_pList->item(row)->text()));
  SetInputsEnabled(false);
  m_pWorker->Start(message, entries);
}

void CZRSendMailDialog::Finished(int, const QString& error) {
  if (!error.isEmpty()) CZRMessageBox(error, CZRMessageBox::kOk, CZRMessageBox::kIdOk, this).DoModal();
  SetInputsEnabled(true);
  accept();
}

void CZRSendMailDialog::SetInputsEnabled(bool on) {
  for (QWidget* child : findChildren<QWidget*>())
    if (ZRControlId(child) > 0) child->setEnabled(on);
}

void CZRSendMailDialog::reject() {
  if (m_pWorker->IsRunning()) return;  // the list ends (or fails) before the dialog closes
  CZRDialog::reject();
}

// The bulk-sending panel (see ZRSendMailsPanel.h).
#include "ZRSendMailsPanel.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <cctype>
#include <climits>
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
#include "ZRServicePort.h"
#include "ZRTableRegistry.h"

namespace {

constexpr const char* kBothSeparators = ";,";
constexpr const char* kSemicolon = ";";
constexpr int kDialogServer = 1109;
constexpr int kConsoleServer = 1075;
constexpr int kPort = 1078;
constexpr int kSSL = 1096;
constexpr const char* kPortKey = "SendMails - Smtp Server Port";
constexpr const char* kSSLKey = "SendMails - Smtp Server SSL";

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

ZRSendMailsPanel::ZRSendMailsPanel(Host host, QWidget* parent)
    : QWidget(parent), m_Host(host), m_pWorker(new ZRSendMailWorker(this)) {
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("From :"), this), 0, 0);
  layout->addWidget(Field(this, 1110), 0, 1, 1, 5);

  auto* addresses = new QGroupBox(QStringLiteral("E/Mail Addresses"), this);
  auto* a = new QGridLayout(addresses);
  a->addWidget(new QLabel(QStringLiteral("Mail Addresses :"), addresses), 0, 0);
  a->addWidget(Field(addresses, 1108), 0, 1);
  const struct {
    int id;
    const char* caption;
    void (ZRSendMailsPanel::*handler)();
  } addressButtons[] = {{1107, "File", &ZRSendMailsPanel::OnBrowseAddresses},
                        {1112, "Load", &ZRSendMailsPanel::OnLoadAddresses},
                        {1116, "Distribution List", &ZRSendMailsPanel::OnDistributionList},
                        {1111, "Add", &ZRSendMailsPanel::OnAdd},
                        {1035, "Delete", &ZRSendMailsPanel::OnDelete},
                        {1057, "Clear", &ZRSendMailsPanel::OnClear}};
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
  layout->addWidget(addresses, 1, 0, 1, 6);

  auto* text = new QGroupBox(QStringLiteral("Mail Text"), this);
  auto* t = new QGridLayout(text);
  CZRButton* textFile = Button(text, 1113, "File");
  connect(textFile, &QPushButton::clicked, this, &ZRSendMailsPanel::OnBrowseText);
  t->addWidget(textFile, 0, 0);
  t->addWidget(Field(text, 1114), 0, 1);
  CZRButton* textLoad = Button(text, 1115, "Load");
  connect(textLoad, &QPushButton::clicked, this, &ZRSendMailsPanel::OnLoadText);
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
  layout->addWidget(text, 2, 0, 1, 6);

  // The last row: the server (with the console's port and TLS choice), Send
  // and the dialog's Cancel.
  int column = 0;
  layout->addWidget(new QLabel(QStringLiteral("Smtp Server :"), this), 3, column++);
  layout->addWidget(Field(this, ServerId()), 3, column++);
  if (m_Host == Host::Console) {
    CZREdit* port = Field(this, kPort);
    m_pPort = new ZRServicePortField(port, ZRLoadTestKind::Smtp, kPortKey, this);
    port->setMaximumWidth(80);
    layout->addWidget(port, 3, column++);
    m_pSSL = new CZRCheckBox(QStringLiteral("SSL"), this);
    ZRSetControlId(m_pSSL, kSSL);
    layout->addWidget(m_pSSL, 3, column++);
  }
  CZRButton* send = Button(this, 1, "Send");
  connect(send, &QPushButton::clicked, this, &ZRSendMailsPanel::OnSend);
  layout->addWidget(send, 3, column++);
  if (m_Host == Host::Dialog) {
    CZRButton* cancel = Button(this, 2, "Cancel");
    connect(cancel, &QPushButton::clicked, this, &ZRSendMailsPanel::cancelClicked);
    layout->addWidget(cancel, 3, column++);
  }
  connect(m_pWorker, &ZRSendMailWorker::finished, this, &ZRSendMailsPanel::Finished);
}

int ZRSendMailsPanel::ServerId() const { return m_Host == Host::Console ? kConsoleServer : kDialogServer; }

QLineEdit* ZRSendMailsPanel::Edit(int id) const { return ZRFindControl<QLineEdit>(this, id); }

void ZRSendMailsPanel::LoadFields() {
  Edit(1110)->setText(ZRQ(CZRApplication::GuiTextOrDefault("SendMails - From", "")));
  Edit(1108)->setText(ZRQ(CZRApplication::GuiTextOrDefault("SendMails - Mail Address File", "")));
  Edit(ServerId())->setText(ZRQ(CZRApplication::GuiTextOrDefault("SendMails - Smtp Server", "localhost")));
  if (m_Host == Host::Console) {
    m_pPort->Load();
    m_pSSL->setChecked(CZRApplication::GuiIntOrDefault(kSSLKey, 0) != 0);
  }
  Edit(1114)->setText(ZRQ(CZRApplication::GuiTextOrDefault("SendMails - Mail Text File Name", "")));
  Edit(1117)->setText(ZRQ(CZRApplication::GuiTextOrDefault("SendMails - Subject", "")));
  Edit(1118)->setText(ZRQ(CZRApplication::GuiTextOrDefault("SendMails - Content-Type", "text/plain")));
  m_pFullMessage->setChecked(CZRApplication::GuiIntOrDefault("SendMails - Full Message", 0) != 0);
}

void ZRSendMailsPanel::OnLoadAddresses() {
  // An address file of the console holds one address list per line,
  // separated by ";": a "," there belongs to the address.
  const char* separators = m_Host == Host::Console ? kSemicolon : kBothSeparators;
  for (const std::string& line : FileLines(ZRU8(Edit(1108)->text())))
    if (!line.empty()) ZRAddressList::AddAddresses(*m_pList, line, separators);
}

void ZRSendMailsPanel::OnBrowseAddresses() {
  if (ZRBrowseFileIntoEdit(this, Edit(1108), QStringLiteral("E/Mail File"), QStringLiteral(".*"),
                           QStringLiteral("Text File|*.txt; *.lis|All Files (*.*)|*.*||")) != 1)
    return;
  CZRApplication::WriteGuiTextIfRunning("SendMails - Mail Address File", ZRU8(Edit(1108)->text()));
  OnLoadAddresses();
}

void ZRSendMailsPanel::OnDistributionList() {
  std::string name = Cut(ZRU8(Edit(1108)->text()), 287);
  CZRApplication::WriteGuiTextIfRunning("SendMails - Mail Address File", name);
  ZRDistList& lists = ZRTableRegistry::Get<ZRDistList>();
  ZRGenericHandlerContext context;
  for (int32_t row = lists.FindI(&context, ZRDistList::kColumnName, name.c_str()); row >= 0;
       row = lists.NextI(&context, ZRDistList::kColumnName, name.c_str(), row))
    ZRAddressList::AddAddresses(*m_pList, lists.Get(&context, row, ZRDistList::kColumnAddresses), kBothSeparators);
}

void ZRSendMailsPanel::OnAdd() {
  std::string typed = Cut(ZRU8(Edit(1108)->text()), 127);
  ZRAddressList::AddAddresses(*m_pList, typed, kBothSeparators);
}

void ZRSendMailsPanel::OnDelete() {
  if (m_pList->count() > 0 && m_pList->currentRow() >= 0) delete m_pList->takeItem(m_pList->currentRow());
}

void ZRSendMailsPanel::OnClear() { m_pList->clear(); }

void ZRSendMailsPanel::OnBrowseText() {
  if (ZRBrowseFileIntoEdit(this, Edit(1114), QStringLiteral("E/Mail File"), QStringLiteral(".*"),
                           QStringLiteral("Text File|*.txt; *.lis|HTML File|*.htm; *.html|Message File|*.in*; "
                                          "*.eml; *.msg|All Files (*.*)|*.*||")) != 1)
    return;
  CZRApplication::WriteGuiTextIfRunning("SendMails - Mail Text File Name", ZRU8(Edit(1114)->text()));
  OnLoadText();
}

void ZRSendMailsPanel::OnLoadText() {
  QTextCursor cursor = m_pText->textCursor();
  cursor.movePosition(QTextCursor::End);
  for (const std::string& line : FileLines(ZRU8(Edit(1114)->text()))) cursor.insertText(ZRQ(line) + QLatin1Char('\n'));
  m_pText->setTextCursor(cursor);
  m_pText->ensureCursorVisible();
}

void ZRSendMailsPanel::OnSend() {
  if (m_pWorker->IsRunning()) return;
  // The SMTP service's own port as its settings file holds it now, the
  // port typed into the console's field in its place, and a port typed
  // after the server before either. A typed port that is no port sends
  // nothing and stores nothing.
  int port = ZRConfiguredPort(ZRLoadTestKind::Smtp);
  if (m_Host == Host::Console && !m_pPort->Take(this, QStringLiteral("Port"), &port)) return;
  if (!ZRTakeHostPort(Edit(ServerId()), QStringLiteral("Smtp Server"), this)) return;
  std::string server = ZRU8(Edit(ServerId())->text());
  CZRApplication::WriteGuiTextIfRunning("SendMails - From", ZRU8(Edit(1110)->text()));
  CZRApplication::WriteGuiTextIfRunning("SendMails - Smtp Server", server);
  CZRApplication::WriteGuiTextIfRunning("SendMails - Subject", ZRU8(Edit(1117)->text()));
  CZRApplication::WriteGuiTextIfRunning("SendMails - Content-Type", ZRU8(Edit(1118)->text()));
  CZRApplication::WriteGuiIntIfRunning("SendMails - Full Message", m_pFullMessage->isChecked() ? 1 : 0);
  bool implicitTLS = false;
  if (m_Host == Host::Console) {
    implicitTLS = m_pSSL->isChecked();
    m_pPort->Save();
    CZRApplication::WriteGuiIntIfRunning(kSSLKey, implicitTLS ? 1 : 0);
  }
  std::string host;
  ZRSplitHostPort(server, host, port);
  CZRMessageBox question(QStringLiteral("Do You Want To Send Messages ?"), CZRMessageBox::kYesNo, CZRMessageBox::kIdYes,
                         this);
  if (question.DoModal() != CZRMessageBox::kIdYes) return;
  ZRSendMailMessage message;
  message.server = Cut(host, 127);
  message.port = port;
  message.implicitTLS = implicitTLS;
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

void ZRSendMailsPanel::Finished(int count, const QString& error) {
  if (!error.isEmpty()) CZRMessageBox::Error(error, this);
  // The console's view stays as it was: a box says the run is done.
  else if (m_Host == Host::Console) CZRMessageBox::Notice(QStringLiteral("%1 Message(s) Sent").arg(count), this);
  SetInputsEnabled(true);
  Q_EMIT sendFinished(count, error);
}

void ZRSendMailsPanel::SetInputsEnabled(bool on) {
  for (QWidget* child : findChildren<QWidget*>())
    if (ZRControlId(child) > 0) child->setEnabled(on);
}

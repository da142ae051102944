// The encoding tool page (see CZRPage09.h).
#include "CZRPage09.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "CZRButton.h"
#include "CZREdit.h"
#include "ZREncodingTool.h"
#include "ZRGuiText.h"

namespace {

CZRButton* Button(QWidget* parent, int id, const char* text) {
  auto* button = new CZRButton(QString::fromUtf8(text), parent);
  ZRSetControlId(button, id);
  return button;
}

}  // namespace

CZRPage09::CZRPage09() : CZRPropertyPage(kTemplate) {
  auto* layout = new QVBoxLayout(this);
  auto* inputGroup = new QGroupBox(QStringLiteral("Base 64"), this);
  auto* inputRow = new QHBoxLayout(inputGroup);
  m_pInput = new QPlainTextEdit(inputGroup);
  ZRSetControlId(m_pInput, 1050);
  inputRow->addWidget(m_pInput, 1);
  auto* buttons = new QGridLayout;
  const struct {
    int id;
    const char* text;
    std::string (*work)(const std::vector<std::string>&);
  } actions[] = {{1054, "Base64", ZREncodingTool::Base64Dump}, {1059, "Text", ZREncodingTool::Base64Text},
                 {1055, "MD5", ZREncodingTool::Md5},           {1056, "CRAM", ZREncodingTool::Cram},
                 {1060, "Plain", ZREncodingTool::Plain}};
  int row = 0;
  for (const auto& action : actions) {
    CZRButton* button = Button(inputGroup, action.id, action.text);
    auto work = action.work;
    connect(button, &QPushButton::clicked, this, [this, work] { Append(work(InputLines())); });
    buttons->addWidget(button, row++, 0);
  }
  CZRButton* clearInput = Button(inputGroup, 1058, "Clear");
  connect(clearInput, &QPushButton::clicked, this, [this] { m_pInput->clear(); });
  buttons->addWidget(clearInput, row++, 0);
  m_pCount = new CZREdit(inputGroup);
  m_pCount->setReadOnly(true);
  ZRSetControlId(m_pCount, 1053);
  buttons->addWidget(m_pCount, row++, 0);
  buttons->setRowStretch(row, 1);
  inputRow->addLayout(buttons);
  layout->addWidget(inputGroup, 1);

  auto* outputGroup = new QGroupBox(QStringLiteral("Text"), this);
  auto* outputRow = new QHBoxLayout(outputGroup);
  m_pOutput = new QPlainTextEdit(outputGroup);
  m_pOutput->setReadOnly(true);
  m_pOutput->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  ZRSetControlId(m_pOutput, 1051);
  outputRow->addWidget(m_pOutput, 1);
  CZRButton* clearOutput = Button(outputGroup, 1057, "Clear");
  connect(clearOutput, &QPushButton::clicked, this, [this] { m_pOutput->clear(); });
  auto* outputButtons = new QVBoxLayout;
  outputButtons->addWidget(clearOutput);
  outputButtons->addStretch(1);
  outputRow->addLayout(outputButtons);
  layout->addWidget(outputGroup, 2);
  connect(m_pInput, &QPlainTextEdit::textChanged, this, [this] { OnInputChange(); });
}

void CZRPage09::LoadValuesOnPage() {
  SetupToolTips();
  for (int id : {1050, 1051, 1053, 1054}) AddToolTip(ZRFindControl<QWidget>(this, id), 110);
  OnInputChange();
  MarkPageReady();
}

bool CZRPage09::ApplyChangeOnPage() {
  if (IsPageModified()) SetPageModified(false);
  return true;
}

std::vector<std::string> CZRPage09::InputLines() const {
  std::vector<std::string> lines;
  for (const QString& line : m_pInput->toPlainText().split('\n')) lines.push_back(ZRU8(line));
  return lines;
}

void CZRPage09::OnInputChange() {
  QString text = m_pInput->toPlainText();
  if (text.size() > kMaxCharacters) {
    QSignalBlocker block(m_pInput);
    m_pInput->setPlainText(text.left(kMaxCharacters));
    m_pInput->moveCursor(QTextCursor::End);
  }
  m_pCount->setText(QString::number(m_pInput->document()->blockCount()));
}

void CZRPage09::Append(const std::string& text) {
  QString shown = ZRQ(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  int room = kMaxCharacters - int(m_pOutput->toPlainText().size());
  if (room <= 0) return;
  QTextCursor cursor = m_pOutput->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(shown.left(room));
  m_pOutput->setTextCursor(cursor);
  m_pOutput->ensureCursorVisible();
}

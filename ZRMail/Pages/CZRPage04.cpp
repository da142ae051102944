// The rules editor page (see CZRPage04.h).
#include "CZRPage04.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <unistd.h>

#include "CZRButton.h"
#include "CZRMessageBox.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiText.h"
#include "ZRRuleProgram.h"
#include "ZRWholeFile.h"

CZRPage04::CZRPage04() : CZRPropertyPage(kTemplate) {
  auto* layout = new QVBoxLayout(this);
  m_pText = new QPlainTextEdit(this);
  m_pText->setLineWrapMode(QPlainTextEdit::NoWrap);
  ZRSetControlId(m_pText, 1003);
  // The rule keeps the system's colours: the skin passes it by.
  m_pText->setProperty("zrSkinned", true);
  layout->addWidget(m_pText, 3);
  auto* row = new QHBoxLayout;
  auto* compile = new CZRButton(QStringLiteral("Compile"), this);
  auto* save = new CZRButton(QStringLiteral("Save"), this);
  ZRSetControlId(compile, 1002);
  ZRSetControlId(save, 1004);
  m_pStatus = new QLineEdit(this);
  m_pStatus->setReadOnly(true);
  ZRSetControlId(m_pStatus, 1030);
  row->addWidget(compile);
  row->addWidget(m_pStatus, 1);
  row->addWidget(save);
  layout->addLayout(row);
  m_pSyntax = new QPlainTextEdit(this);
  m_pSyntax->setReadOnly(true);
  ZRSetControlId(m_pSyntax, 1031);
  layout->addWidget(m_pSyntax, 1);
  connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
  connect(compile, &QPushButton::clicked, this, [this] { OnCompile(); });
  connect(m_pText, &QPlainTextEdit::textChanged, this, [this] { SetPageModified(true); });
}

CZRPage04::~CZRPage04() {
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  if (m_pProgram && smtp->m_pRuleProgram == m_pProgram) {
    smtp->m_pRuleProgram = nullptr;
    delete m_pProgram;
  }
}

std::string CZRPage04::RulesFile() { return ZRGlobalSmtp::GetInstance()->m_RulesFilename; }

namespace {

zr::sys::FileVersion VersionOf(const std::string& path) {
  zr::sys::FileVersion version;
  if (!zr::sys::GetFileVersion(path, &version)) version = zr::sys::FileVersion{};
  return version;
}

}  // namespace

void CZRPage04::LoadValuesOnPage() {
  m_Known = VersionOf(RulesFile());
  m_Latin1 = false;
  std::string text;
  if (zr::sys::ReadWholeFile(RulesFile(), text) && !text.empty()) {
    m_LineEnd = text.find("\r\n") != std::string::npos || text.find('\n') == std::string::npos ? "\r\n" : "\n";
    // A file that is not UTF-8 is read byte for byte as Latin-1 (each
    // byte one character), so a save writes back every byte the page
    // could not have decoded as UTF-8.
    QString decoded = QString::fromUtf8(text.data(), qsizetype(text.size()));
    m_Latin1 = decoded.toUtf8() != QByteArray(text.data(), qsizetype(text.size()));
    QString shown = m_Latin1 ? QString::fromLatin1(text.data(), qsizetype(text.size())) : decoded;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_pText->setPlainText(shown);
  }
  SetupToolTips();
  for (int id : {1003, 1030, 1031, 1004, 1002}) AddToolTip(ZRFindControl<QWidget>(this, id), 110);
  MarkPageReady();
}

bool CZRPage04::OnSave() {
  if (!IsPageModified()) return true;
  QString text = m_pText->toPlainText();
  text.replace(QStringLiteral("\n"), ZRQ(m_LineEnd));
  std::string bytes;
  if (m_Latin1) {
    // A character Latin-1 cannot hold would be written as '?': refused.
    for (QChar ch : text)
      if (ch.unicode() > 0xFF) {
        CZRMessageBox::Error(QStringLiteral("The Rules Were Not Saved: The File Is Written in Latin-1 (ISO 8859-1), "
                                            "Which Cannot Hold the Character \"%1\" (U+%2).")
                                 .arg(ch)
                                 .arg(ch.unicode(), 4, 16, QLatin1Char('0')),
                             this);
        return false;
      }
    QByteArray latin1 = text.toLatin1();
    bytes.assign(latin1.constData(), size_t(latin1.size()));
  } else {
    bytes = ZRU8(text);
  }
  // A rule that does not compile is never saved: the service would run
  // with no rule at all. The box names the message and its line. An empty
  // editor saves an empty file: no rule, as the person asked.
  if (bytes.find_first_not_of(" \t\r\n") != std::string::npos) {
    ZRRuleProgram check;
    if (!check.CompileText(bytes, RulesFile().c_str())) {
      m_pStatus->setText(ZRQ(check.GetErrorText()));
      m_pSyntax->setPlainText(ZRQ(check.GetSyntaxLine()));
      std::string why = *check.GetStatus() ? check.GetErrorText() : check.GetFailure();
      CZRMessageBox::Error(QStringLiteral("The Rules Were Not Saved: %1").arg(ZRQ(why)), this);
      return false;
    }
  }
  // Another program's rules are written over only when the person says so.
  if (!(VersionOf(RulesFile()) == m_Known)) {
    QString question = QStringLiteral(
                           "The File \"%1\" Was Changed by Another Program Since It Was Loaded Here.\r\n"
                           "Write the Rules Shown Here Over It ?")
                           .arg(ZRQ(RulesFile()));
    if (CZRMessageBox(question, CZRMessageBox::kYesNo, CZRMessageBox::kIdNo, this).DoModal() != CZRMessageBox::kIdYes)
      return false;
  }
  zr::sys::ReplaceOptions options;
  options.tempSuffix = ".new";
  bool written = zr::sys::ReplaceFile(RulesFile(), options, [&](int fd) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) return false;
      done += size_t(n);
    }
    return true;
  });
  if (!written) {
    ShowWriteFailure(RulesFile());
    return false;
  }
  m_Known = VersionOf(RulesFile());
  SetPageModified(false);
  return true;
}

void CZRPage04::OnCompile() {
  // A text that does not compile is not saved: its status stays shown,
  // and the file on disk is left as the service runs it.
  if (IsPageModified() &&
      CZRMessageBox(kSaveQuestion, CZRMessageBox::kYesNo, CZRMessageBox::kIdYes, this).DoModal() ==
          CZRMessageBox::kIdYes &&
      !OnSave())
    return;
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  delete smtp->m_pRuleProgram;
  m_pProgram = new ZRRuleProgram;
  smtp->m_pRuleProgram = m_pProgram;
  // The file on disk is checked, not the editor's text.
  m_pProgram->Check(RulesFile().c_str());
  m_pStatus->setText(ZRQ(m_pProgram->GetErrorText()));
  m_pSyntax->setPlainText(ZRQ(m_pProgram->GetSyntaxLine()));
}

bool CZRPage04::ApplyChangeOnPage() {
  if (!IsPageModified()) return true;
  // Applying the sheet would otherwise lose the text at close.
  if (CZRMessageBox(kSaveQuestion, CZRMessageBox::kYesNo, CZRMessageBox::kIdYes, this).DoModal() ==
      CZRMessageBox::kIdYes)
    return OnSave();
  SetPageModified(false);
  return true;
}

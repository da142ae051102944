// The settings keyword dialog (see CZRSettingsDialog.h).
#include "CZRSettingsDialog.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <cstdlib>
#include <cstring>

#include "CZREdit.h"
#include "ZRBrowse.h"
#include "ZRCrypt.h"
#include "ZRGuiText.h"
#include "ZRRtlDate.h"
#include "ZRRtlFile.h"

namespace {

// The value kinds of the number types (CZREdit).
struct NumberType {
  const char* name;
  int kind;
};
constexpr NumberType kNumbers[] = {{"int", 16},  {"unsigned", 32}, {"long", 64},
                                   {"ulong", 128}, {"float", 256},  {"double", 512}};

constexpr int kPasswordKind = 2;
constexpr int kTimeKind = 0x2000;
constexpr int kDeltaKind = 0x4000;

}  // namespace

CZRSettingsDialog::CZRSettingsDialog(QWidget* parent) : CZRDialog(kTemplate, parent) {
  setWindowTitle(QStringLiteral("Settings Dialog"));
  auto* grid = new QGridLayout(this);
  auto edit = [this](int id, bool readOnly) {
    auto* made = new CZREdit(this);
    ZRSetControlId(made, id);
    made->setReadOnly(readOnly);
    return made;
  };
  m_pKeyword = edit(kKeyword, true);
  m_pValue = edit(kValue, false);
  m_pHelp = edit(kHelp, true);
  m_pValuesEdit = edit(kValues, true);
  m_pFile = new QPushButton(QStringLiteral("File..."), this);
  ZRSetControlId(m_pFile, kFile);
  m_pDirectory = new QPushButton(QStringLiteral("Directory..."), this);
  ZRSetControlId(m_pDirectory, kDirectory);
  auto* defaultButton = new QPushButton(QStringLiteral("Default"), this);
  ZRSetControlId(defaultButton, kDefault);
  grid->addWidget(new QLabel(QStringLiteral("Keyword"), this), 0, 0);
  grid->addWidget(m_pKeyword, 0, 1, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("Value"), this), 1, 0);
  grid->addWidget(m_pValue, 1, 1, 1, 3);
  grid->addWidget(m_pFile, 2, 1);
  grid->addWidget(m_pDirectory, 2, 2);
  grid->addWidget(defaultButton, 2, 3);
  grid->addWidget(new QLabel(QStringLiteral("Help"), this), 3, 0);
  grid->addWidget(m_pHelp, 3, 1, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("Values and Ranges"), this), 4, 0);
  grid->addWidget(m_pValuesEdit, 4, 1, 1, 3);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ZRSetControlId(buttons->button(QDialogButtonBox::Ok), 1);
  ZRSetControlId(buttons->button(QDialogButtonBox::Cancel), 2);
  grid->addWidget(buttons, 5, 0, 1, 4);
  connect(buttons, &QDialogButtonBox::accepted, this, &CZRSettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CZRSettingsDialog::reject);
  connect(m_pValue, &QLineEdit::textChanged, this, [this] { ReadEdit(); });
  connect(defaultButton, &QPushButton::clicked, this, [this] { ShowValue(m_Opening); });
  connect(m_pFile, &QPushButton::clicked, this, [this] { OnFile(); });
  connect(m_pDirectory, &QPushButton::clicked, this, [this] { OnDirectory(); });
  QFontMetrics metrics(font());
  setMinimumWidth(60 * metrics.averageCharWidth());
}

void CZRSettingsDialog::OnInitDialog() {
  m_pKeyword->SetText(m_Keyword.c_str());
  m_pHelp->SetText(m_Help.c_str());
  m_pValuesEdit->SetText(m_Values.c_str());
  m_Opening = m_Value;
  ShowValue(m_Value);
  m_pFile->setEnabled(m_Type == "filename" || m_Type == "pathname");
  m_pDirectory->setEnabled(m_Type == "directory");
}

int CZRSettingsDialog::DoModal() {
  OnInitDialog();
  return exec() == QDialog::Accepted ? 1 : 2;
}

void CZRSettingsDialog::ShowValue(const std::string& value) {
  m_bShowing = true;
  m_pValue->setEchoMode(QLineEdit::Normal);
  m_pValue->SetKind(1);
  const char* text = value.c_str();
  char shown[128] = "";
  if (m_Type == "password") {
    ZRCrypt crypt;
    m_pValue->SetKind(kPasswordKind);
    m_pValue->setEchoMode(QLineEdit::Password);
    m_pValue->SetText(crypt.DeCryptText(text));
  } else if (m_Type == "delta") {
    m_pValue->SetDeltaValue(strtoll(text, nullptr, 10));
  } else if (m_Type == "time") {
    ZRCnvTimeTToDate(shown, sizeof shown, strtoll(text, nullptr, 10));
    m_pValue->SetText(shown);
    m_pValue->SetKind(kTimeKind);
  } else {
    m_pValue->SetText(text);
    for (const NumberType& number : kNumbers) {
      if (m_Type != number.name) continue;
      // Shown as the number the text reads as (in the C locale: "." stays).
      if (number.kind >= 256)
        m_pValue->setText(QString::number(strtod(text, nullptr), 'g', 15));
      else if (number.kind == 32 || number.kind == 128)
        m_pValue->setText(QString::number(strtoull(text, nullptr, 10)));
      else
        m_pValue->setText(QString::number(strtoll(text, nullptr, 10)));
      m_pValue->SetKind(number.kind);
    }
  }
  m_bShowing = false;
  ReadEdit();
}

void CZRSettingsDialog::ReadEdit() {
  if (m_bShowing) return;
  m_pValue->GetValueText(m_Value);
}

void CZRSettingsDialog::OnFile() {
  std::string current = ZRU8(m_pValue->text());
  const char* extension = ZRFindFileType(current.c_str());
  // A value without an extension filters nothing out.
  QString type = extension && extension != current.c_str() ? ZRQ(extension) : QStringLiteral("*");
  QString filter = ZRQ(m_Keyword.c_str()) + QStringLiteral(" (*.") + type + QStringLiteral(")|*.") + type +
                   QStringLiteral("||");
  if (ZRBrowseFileIntoEdit(this, m_pValue, ZRQ(m_Keyword.c_str()), QStringLiteral(".*"), filter) != 1) return;
  ReadEdit();
  if (m_Type == "filename") {
    std::string path = m_Value;
    const char* name = ZRFindFileName(path.c_str());
    m_pValue->SetText(name ? name : path.c_str());
  }
}

void CZRSettingsDialog::OnDirectory() {
  // The chooser starts at the value; the working folder stays as it is.
  ZRBrowseFolderIntoEdit(nullptr, m_pValue, ZRQ(m_Keyword.c_str()));
  ReadEdit();
}

void CZRSettingsDialog::accept() {
  m_pValue->GetValueText(m_Value);
  if (m_Type == "password") {
    ZRCrypt crypt;
    m_Value = crypt.CryptText(m_Value.c_str());
  }
  CZRDialog::accept();
}

// The record dialog (see CZRRecordDetail.h).
#include "CZRRecordDetail.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "CZRButton.h"
#include "CZREdit.h"
#include "CZRMessageBox.h"
#include "ZRGenericHandler.h"
#include "ZRGuiText.h"
#include "ZRRtlDate.h"
#include "ZRSettingsCatalogue.h"
#include "ZRTableCatalogue.h"
#include "ZRTableCell.h"

namespace {

constexpr uint32_t kDelta = ZRGenericHandler::kTypeDelta;
constexpr uint32_t kDate = ZRGenericHandler::kTypeDate;
constexpr uint32_t kDayTime = ZRGenericHandler::kTypeDayTime;
constexpr uint32_t kInts = ZRGenericHandler::kTypeInt | ZRGenericHandler::kTypeUInt;
constexpr uint32_t kLongs = ZRGenericHandler::kTypeLong | ZRGenericHandler::kTypeULong;

// The cell as the dialog shows it, by the column's type.
std::string Shown(uint32_t type, const char* cell) {
  char text[64] = "";
  int64_t value = strtoll(cell, nullptr, 10);
  if (type & kDelta) return ZRCnvTimeTToDelta(text, sizeof text, value);
  if (type & kDate) return ZRCnvTimeTToDate(text, sizeof text, value);
  if (type & kDayTime) return ZRCnvTimeTToTime(text, sizeof text, value);
  if (type & (kInts | kLongs)) {
    // As the file holds it: an unsigned column's value above INT32_MAX too.
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
  }
  return cell;
}

// The typed text as the caller gets it, by the column's type.
std::string Normalised(uint32_t type, const std::string& typed) {
  char text[32] = "";
  if (type & (kDelta | kDate | kDayTime)) {
    // An empty time field is no time (0), never a day before the epoch.
    snprintf(text, sizeof text, "%" PRId64, ZRGenericHandler::TimeOfText(type, typed));
  } else if (type & (kInts | kLongs)) {
    // Whole and within its type (OnOK checked it as typed).
    snprintf(text, sizeof text, "%lld", strtoll(typed.c_str(), nullptr, 10));
  } else {
    return typed;
  }
  return text;
}

}  // namespace

CZRRecordDetail::CZRRecordDetail(ZRGenericHandler* table, const QString& captionWord, uint32_t key, QWidget* parent)
    : CZRDialog(kTemplate, parent), m_pTable(table), m_CaptionWord(captionWord), m_uKey(key), m_ToolTip(this) {
  setWindowTitle(QStringLiteral("Quillmere - Record Detail"));
}

bool CZRRecordDetail::OnInitDialog() {
  if (m_bInitialized) return true;
  m_bInitialized = true;
  auto* outer = new QHBoxLayout(this);
  auto* area = new QScrollArea(this);
  area->setWidgetResizable(true);
  area->setFocusPolicy(Qt::NoFocus);
  auto* rows = new QWidget(area);
  auto* grid = new QGridLayout(rows);
  area->setWidget(rows);
  outer->addWidget(area, 1);
  auto* buttons = new QVBoxLayout;
  m_pOk = new CZRButton(QStringLiteral("OK"), this);
  m_pCancel = new CZRButton(QStringLiteral("Cancel"), this);
  for (CZRButton* button : {m_pOk, m_pCancel}) {
    button->SetBitmapIds(153, 152, 155, 154, false, false);
    buttons->addWidget(button);
  }
  ZRSetControlId(m_pOk, 1);
  ZRSetControlId(m_pCancel, 2);
  m_pOk->setDefault(true);
  buttons->addStretch(1);
  outer->addLayout(buttons);
  connect(m_pOk, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(640, 420);

  if (!m_pTable) return true;
  setWindowTitle(windowTitle() + " - " + m_CaptionWord + " - " + ZRQ(m_pTable->GetName()));
  m_ToolTip.Create(this);
  m_ToolTip.SetMaxTipWidth(320);
  m_ToolTip.SetDelayTime(30000);
  m_ToolTip.Activate(true);
  ZRGenericHandlerContext context;
  int columns = m_pTable->GetMaxCols();
  for (int i = 0; i < columns && i < kMaxFields; ++i) {
    uint32_t type = m_pTable->GetColumnType(i);
    QString help = ZRQ(m_pTable->GetColumnHelp(i));
    // A label is read, never typed into: no focus, wrapped to be read whole.
    QString labelText = ZRQ(m_pTable->GetColumnName(i)) + " [" + help + "]";
    auto* label = new QLabel(labelText, rows);
    label->setFocusPolicy(Qt::NoFocus);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setToolTip(labelText);
    ZRSetControlId(label, kFirstLabelId + 2 * i);
    auto* value = new CZREdit(rows);
    label->setBuddy(value);
    ZRSetControlId(value, kFirstValueId + 2 * i);
    if (type & ZRGenericHandler::kTypeCrypted) value->setEchoMode(QLineEdit::Password);
    m_ToolTip.AddTool(value, help);
    if (m_uKey) {
      // The whole cell, however long: OK returns every field, and a cut
      // one would be written back cut.
      std::string cell;
      if (m_pTable->GetByKey(&context, m_uKey, i, &cell, true)) value->setText(ZRQ(Shown(type, cell.c_str())));
    }
    grid->addWidget(label, i, 0);
    grid->addWidget(value, i, 1);
    m_Labels.push_back(label);
    m_Values.push_back(value);
  }
  grid->setRowStretch(columns, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  if (!m_Values.empty()) m_Values.front()->setFocus();
  return m_Values.empty();
}

void CZRRecordDetail::OnOK() {
  // A duration that is no duration ("abc") is refused as such, never
  // stored as the 0 seconds it would read as.
  for (size_t i = 0; i < m_Values.size(); ++i) {
    if (!(m_pTable->GetColumnType(int(i)) & kDelta)) continue;
    std::string typed = ZRU8(m_Values[i]->text());
    const char* why = ZRTableCell::DurationWhy(typed);
    if (!*why) continue;
    CZRMessageBox::Error(QStringLiteral("\"%1\" %2: \"%3\" Was Not Taken")
                             .arg(ZRQ(typed), ZRQ(why), ZRQ(m_pTable->GetColumnName(int(i)))),
                         this);
    m_Values[i]->setFocus(Qt::OtherFocusReason);
    m_Values[i]->selectAll();
    return;
  }
  m_Texts.clear();
  for (size_t i = 0; i < m_Values.size(); ++i)
    m_Texts.push_back(Normalised(m_pTable->GetColumnType(int(i)), ZRU8(m_Values[i]->text())));
  // A value outside its column's range is refused where it was typed (an
  // empty text field keeps the reader's default).
  // A number is taken whole and within its type (32-bit, unsigned for an
  // unsigned column) and its column's values, as typed: never wrapped
  // (3000000000) or cut ("12abc").
  for (size_t i = 0; i < m_Values.size(); ++i) {
    const char* column = m_pTable->GetColumnName(int(i));
    const char* values = ZRColumnValues(m_pTable->GetName(), column);
    uint32_t type = m_pTable->GetColumnType(int(i));
    bool number = (type & (kInts | kLongs)) && !(type & (kDelta | kDate | kDayTime | ZRGenericHandler::kTypeCrypted));
    std::string typed = ZRU8(m_Values[i]->text());
    if (!number) continue;
    // An empty field is the number 0.
    const char* form = (type & (ZRGenericHandler::kTypeUInt | ZRGenericHandler::kTypeULong)) ? "unsigned" : "int";
    std::string why = ZRSettingsCatalogue::CheckValue(form, values ? values : "", typed.empty() ? "0" : typed);
    if (why.empty()) continue;
    CZRMessageBox::Error(QStringLiteral("\"%1\" %2: \"%3\" Was Not Taken").arg(ZRQ(typed), ZRQ(why), ZRQ(column)),
                         this);
    m_Values[i]->setFocus(Qt::OtherFocusReason);
    m_Values[i]->selectAll();
    m_Texts.clear();
    return;
  }
  accept();
}

int CZRRecordDetail::DoModal() {
  if (m_pTable && m_pTable->GetMaxCols() > kMaxFields) return 2;
  OnInitDialog();
  return exec() == QDialog::Accepted ? 1 : 2;
}

std::string CZRRecordDetail::GetFieldValue(int index) const {
  if (index < 0 || size_t(index) >= m_Texts.size()) return std::string();
  return m_Texts[size_t(index)];
}

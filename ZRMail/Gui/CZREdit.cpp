// The skinned edit and its value kinds (see CZREdit.h).
#include "CZREdit.h"

#include <QApplication>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ZRGenericHandler.h"
#include "ZRGuiText.h"
#include "ZRRtlDate.h"
#include "ZRSkinPaint.h"

CZREdit::CZREdit(QWidget* parent) : QLineEdit(parent) {
  setProperty("zrSkinned", true);
  // A line edit cuts what it is given at its maximum length (32767 by
  // default) without a word; a table cell or a setting may be longer, and
  // an edit keeps it whole. A field with a limit sets its own and refuses
  // what goes over it.
  setMaxLength(std::numeric_limits<int>::max());
}

std::string CZREdit::Text() const { return ZRU8(text()); }

void CZREdit::SetIntValue(int value) {
  setText(QString::number(value));
  m_iKind = 16;
}

void CZREdit::SetDeltaValue(int64_t seconds) {
  char buffer[64] = "";
  ZRCnvTimeTToDelta(buffer, sizeof buffer, seconds);
  setText(ZRQ(buffer));
  m_iKind = 0x4000;
}

void CZREdit::SetText(const char* text) { setText(ZRQ(text)); }

int64_t CZREdit::GetDeltaValue() {
  m_iKind = 0x4000;
  return ZRCnvDeltaToTimeT(Text().c_str());
}

namespace {

std::string Seconds(int64_t value) {
  char buffer[128];
  snprintf(buffer, sizeof buffer, "%" PRId64, value);
  return buffer;
}

}  // namespace

// An empty time field is no time (0), never a day before the epoch.
void CZREdit::GetDateText(std::string& out) {
  m_iKind = 0x2000;
  out = Seconds(ZRGenericHandler::TimeOfText(ZRGenericHandler::kTypeDate, Text()));
}

void CZREdit::GetDeltaText(std::string& out) {
  m_iKind = 0x4000;
  // A text that is no duration stays as typed: the check of the value
  // (the settings catalogue) then says it is no number, instead of judging
  // the 0 it would read as. An empty field is no time (0).
  std::string typed = Text();
  bool blank = typed.find_first_not_of(" \t") == std::string::npos;
  out = blank || ZRIsDeltaText(typed.c_str())
            ? Seconds(ZRGenericHandler::TimeOfText(ZRGenericHandler::kTypeDelta, typed))
            : typed;
}

void CZREdit::GetTimeText(std::string& out) {
  m_iKind = 0x8000;
  out = Seconds(ZRGenericHandler::TimeOfText(ZRGenericHandler::kTypeDayTime, Text()));
}

void CZREdit::GetValueText(std::string& out) {
  switch (m_iKind & 0xFFFF) {
    case 16:
    case 32:
    case 64:
    case 128:
    case 256:
    case 512:
      out = Text();
      break;
    case 0x2000:
      GetDateText(out);
      break;
    case 0x4000:
      GetDeltaText(out);
      break;
    case 0x8000:
      GetTimeText(out);
      break;
    default:
      out = Text();
      break;
  }
}

int CZREdit::GetValue(char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  std::string value;
  GetValueText(value);
  memset(buffer, 0, size_t(capacity));
  if (capacity > 1) {
    size_t length = std::min(value.size(), size_t(capacity - 2));
    memcpy(buffer, value.data(), length);
  }
  return int(strlen(buffer));
}

void CZREdit::SetDefaultFont() {
  setFont(QApplication::font());
  update();
}

void CZREdit::ApplySkin() {
  // A read-only field takes the colours of a label: it shows a value, it
  // does not ask for one.
  ZRApplyCtlColor(this, isReadOnly() ? ZRCtlColor(kCtlStatic) : ZRCtlColorEdit(kCtlEdit));
}

void CZREdit::showEvent(QShowEvent* event) {
  ApplySkin();
  QLineEdit::showEvent(event);
}

void CZREdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::ReadOnlyChange && isVisible()) ApplySkin();
}

// Where the load tests and sends connect (see ZRServicePort.h).
#include "ZRServicePort.h"

#include <QLineEdit>
#include <cstdlib>

#include "CZRApplication.h"
#include "CZRMessageBox.h"

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRGuiText.h"
#include "ZRSettingsPorts.h"

namespace {

// The key as the settings file holds it now (an administrator may have
// applied a new port, and restarted the service, since this program read
// its settings); the loaded value where the file has no usable one.
int PortNow(const ZRGlobalData& settings, const char* key, int loaded) {
  char text[32] = {0};
  settings.ReadValue(key, text, sizeof text);
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 65535) return loaded;
  return int(value);
}

}  // namespace

int ZRConfiguredPort(ZRLoadTestKind kind) {
  switch (kind) {
    case ZRLoadTestKind::Smtp: {
      ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
      return PortNow(*smtp, "port", smtp->m_Port);
    }
    case ZRLoadTestKind::Imap4: {
      ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
      return PortNow(*pop3, "Imap port", pop3->m_ImapPort);
    }
    case ZRLoadTestKind::Pop3:
      break;
  }
  ZRGlobalPop3* pop3 = ZRGlobalPop3::GetInstance();
  return PortNow(*pop3, "Pop3 port", pop3->m_Pop3Port);
}

bool ZRSplitHostPort(const std::string& text, std::string& host, int& port) {
  size_t colon = std::string::npos;
  std::string name;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      host = text;
      return false;
    }
    name = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.find(':');
    // A second ':' makes it an IPv6 address without a port.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) {
      host = text;
      return false;
    }
    name = text.substr(0, colon);
  }
  std::string digits = text.substr(colon + 1);
  long value = 0;
  bool number = !digits.empty() && digits.size() <= 5;
  for (char c : digits) {
    if (c < '0' || c > '9') number = false;
    else value = value * 10 + (c - '0');
  }
  host = name;
  port = number && value >= 1 && value <= 65535 ? int(value) : 0;
  return true;
}

bool ZRTakePort(QLineEdit* field, const QString& label, QWidget* parent, int* port) {
  if (!field) return false;
  std::string text = ZRU8(field->text());
  std::string why = ZRPortProblem(text);
  if (why.empty()) {
    if (port) *port = int(strtol(text.c_str(), nullptr, 10));
    return true;
  }
  CZRMessageBox::Error(QStringLiteral("\"%1\" %2: \"%3\" Was Not Taken").arg(field->text(), ZRQ(why), label), parent);
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
  return false;
}

bool ZRTakeHostPort(QLineEdit* field, const QString& label, QWidget* parent) {
  if (!field) return false;
  std::string text = ZRU8(field->text());
  std::string host;
  int port = -1;
  // A host alone, or one with a port, is taken; a port that is no port
  // never becomes port 0 of a connect.
  if (!ZRSplitHostPort(text, host, port) || port > 0) return true;
  size_t colon = text.rfind(':');
  std::string typed = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  std::string why = ZRPortProblem(typed);
  CZRMessageBox::Error(
      QStringLiteral("\"%1\" %2: \"%3\" Was Not Taken").arg(ZRQ(typed), ZRQ(why.empty() ? "is no port" : why), label),
      parent);
  field->setFocus(Qt::OtherFocusReason);
  field->selectAll();
  return false;
}

ZRServicePortField::ZRServicePortField(QLineEdit* field, ZRLoadTestKind kind, const char* key, QObject* parent)
    : QObject(parent), m_pField(field), m_Kind(kind), m_Key(key) {
  // Any text not put there by the field itself is the person's.
  connect(m_pField, &QLineEdit::textChanged, this, [this] {
    if (!m_bShowing) m_bTyped = true;
  });
}

void ZRServicePortField::Load() {
  std::string kept;
  CZRApplication* app = CZRApplication::Instance();
  int service = ZRConfiguredPort(m_Kind);
  int port = app && app->PeekGuiString(m_Key, kept) && ZRPortProblem(kept).empty()
                 ? int(strtol(kept.c_str(), nullptr, 10))
                 : 0;
  Show(port != 0 && port != service ? port : service, port == 0 || port == service);
  // Written straight back, as the other fields' keys are.
  Save();
}

void ZRServicePortField::Show(int port, bool follows) {
  m_bShowing = true;
  m_pField->setText(QString::number(port));
  m_bShowing = false;
  m_bTyped = !follows;
}

bool ZRServicePortField::Take(QWidget* parent, const QString& label, int* port) {
  if (m_bTyped) return ZRTakePort(m_pField, label, parent, port);
  // Where the service listens now (a port applied since the field was
  // filled counts).
  Show(ZRConfiguredPort(m_Kind), true);
  if (port) *port = ZRConfiguredPort(m_Kind);
  return true;
}

void ZRServicePortField::Save() {
  int port = 0;
  if (m_bTyped && ZRPortProblem(ZRU8(m_pField->text())).empty())
    port = int(strtol(ZRU8(m_pField->text()).c_str(), nullptr, 10));
  CZRApplication::WriteGuiIntIfRunning(m_Key, port);
}

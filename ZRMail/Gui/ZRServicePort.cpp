// Where the load tests and sends connect (see ZRServicePort.h).
#include "ZRServicePort.h"

#include <cstdlib>

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"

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

// Where the load tests and sends connect (see ZRServicePort.h).
#include "ZRServicePort.h"

#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"

int ZRConfiguredPort(ZRLoadTestKind kind) {
  switch (kind) {
    case ZRLoadTestKind::Smtp:
      return ZRGlobalSmtp::GetInstance()->m_Port;
    case ZRLoadTestKind::Imap4:
      return ZRGlobalPop3::GetInstance()->m_ImapPort;
    case ZRLoadTestKind::Pop3:
      break;
  }
  return ZRGlobalPop3::GetInstance()->m_Pop3Port;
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

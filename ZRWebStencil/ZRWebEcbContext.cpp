// The server context over the control block (see ZRWebEcbContext.h).
#include "ZRWebEcbContext.h"

#include <cstdlib>

// Reads only what lies beyond lpbData and cuts the request to what is left, so the host is never
// asked past the body's end. With cbTotalBytes 100000 and cbAvailable 49152, 50848 bytes are left;
// three full reads of 16384 leave 1696, and the fourth is cut to that. At the end it succeeds with
// *size 0, while a read error gives false with *size 0.
bool ZRWebEcbContext::ReadClient(void* buffer, uint32_t* size) {
  uint64_t left = RemainingBytes();
  if (left == 0) {
    *size = 0;
    return true;
  }
  if (*size > left) *size = uint32_t(left);
  if (!m_pEcb->ReadClient || !m_pEcb->ReadClient(m_pEcb->ConnID, buffer, size)) {
    *size = 0;
    return false;
  }
  m_Read += *size;
  return true;
}

uint64_t ZRWebEcbContext::RemainingBytes() const {
  // Read-ahead and ReadClient bytes both count as used. The comparison below keeps the unsigned
  // subtraction from wrapping when used exceeds the total.
  uint64_t used = m_pEcb->cbAvailable + m_Read;
  return m_pEcb->cbTotalBytes > used ? m_pEcb->cbTotalBytes - used : 0;
}

bool ZRWebEcbContext::GetServerVariable(const char* name, std::string* value) {
  if (!m_pEcb->GetServerVariable) return false;
  char small[512];
  uint32_t size = sizeof small;
  if (m_pEcb->GetServerVariable(m_pEcb->ConnID, name, small, &size)) {
    // The host's size counts the NUL, so a size of 4 yields a string of 3 characters.
    value->assign(small, size > 0 ? size - 1 : 0);
    return true;
  }
  // A size above 512 means the buffer was too small and names the size needed; anything else means
  // the variable is unknown, and *value stays untouched.
  if (size <= sizeof small) return false;
  std::string big(size, '\0');
  if (!m_pEcb->GetServerVariable(m_pEcb->ConnID, name, big.data(), &size)) return false;
  big.resize(size > 0 ? size - 1 : 0);
  *value = std::move(big);
  return true;
}

bool ZRWebEcbContext::SendResponse(const char* status, const std::string& headers, const char* body, size_t size) {
  // The answer belongs to the later serving.
  if (m_bServeAgain) return true;
  if (m_bSent || !m_pEcb->ServerSupportFunction || !m_pEcb->WriteClient) return false;
  // Set before the host is called, so a send that fails halfway still counts as sent and no second
  // status line can follow it.
  m_bSent = true;
  // atoi stops at the blank: "404 Not Found" is logged as 404.
  m_pEcb->dwHttpStatusCode = uint32_t(atoi(status));
  ZRHseSendHeaderExInfo info{};
  info.pszStatus = status;
  info.pszHeader = headers.c_str();
  info.cchStatus = uint32_t(std::char_traits<char>::length(status));
  info.cchHeader = uint32_t(headers.size());
  if (!m_pEcb->ServerSupportFunction(m_pEcb->ConnID, kZRHseReqSendResponseHeaderEx, &info, nullptr, nullptr))
    return false;
  while (size > 0) {
    // WriteClient counts in 32 bits, so a longer body goes out in pieces of at most 1 GiB.
    uint32_t piece = size > (1u << 30) ? (1u << 30) : uint32_t(size);
    // The host may take less than offered, and the loop goes on from there; a piece of 0 has to
    // end it, or it would never finish.
    if (!m_pEcb->WriteClient(m_pEcb->ConnID, body, &piece, 0) || piece == 0) return false;
    body += piece;
    size -= piece;
  }
  return true;
}

bool ZRWebEcbContext::HoldAnswerUntil(int64_t untilMs) {
  if (m_bSent || !m_pEcb->ServerSupportFunction) return false;
  return m_pEcb->ServerSupportFunction(m_pEcb->ConnID, kZRHseReqHoldAnswerUntil, &untilMs, nullptr, nullptr) != 0;
}

bool ZRWebEcbContext::ServeAgainAt(int64_t untilMs) {
  if (m_bSent || m_bServeAgain || !m_pEcb->ServerSupportFunction) return false;
  // Stays false when the host declines, so the request can still be answered normally.
  m_bServeAgain =
      m_pEcb->ServerSupportFunction(m_pEcb->ConnID, kZRHseReqServeAgainAt, &untilMs, nullptr, nullptr) != 0;
  return m_bServeAgain;
}

bool ZRWebEcbContext::ServedAgain() const {
  return m_pEcb->ServerSupportFunction &&
         m_pEcb->ServerSupportFunction(m_pEcb->ConnID, kZRHseReqServedAgain, nullptr, nullptr, nullptr) != 0;
}

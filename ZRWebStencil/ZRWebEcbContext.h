// ZRWebEcbContext: the server context of one request over the host's
// control block (ZRIsapi.h): request texts read from the block, the body
// through its read-ahead and ReadClient, variables through
// GetServerVariable, and the answer through the header support function
// and WriteClient.
//
// One request, one thread; the block outlives the object.
#pragma once

#include <cstdint>
#include <string>

#include "ZRIsapi.h"
#include "ZRWebServerContext.h"

class ZRWebEcbContext final : public ZRWebServerContext {
 public:
  explicit ZRWebEcbContext(ZRExtensionControlBlock* ecb) : m_pEcb(ecb) {}
  ~ZRWebEcbContext() = default;

  const char* Method() const override { return Text(m_pEcb->lpszMethod); }
  const char* QueryString() const override { return Text(m_pEcb->lpszQueryString); }
  const char* PathInfo() const override { return Text(m_pEcb->lpszPathInfo); }
  const char* PathTranslated() const override { return Text(m_pEcb->lpszPathTranslated); }
  const char* ContentType() const override { return Text(m_pEcb->lpszContentType); }
  uint64_t TotalBytes() const override { return m_pEcb->cbTotalBytes; }
  uint64_t AvailableBytes() const override { return m_pEcb->cbAvailable; }
  const uint8_t* AvailableData() const override { return m_pEcb->lpbData; }
  bool ReadClient(void* buffer, uint32_t* size) override;
  uint64_t RemainingBytes() const override;
  bool GetServerVariable(const char* name, std::string* value) override;
  bool SendResponse(const char* status, const std::string& headers, const char* body, size_t size) override;
  bool HoldAnswerUntil(int64_t untilMs) override;
  bool ServeAgainAt(int64_t untilMs) override;
  bool ServedAgain() const override;

  bool Sent() const { return m_bSent; }

 private:
  static const char* Text(const char* text) { return text ? text : ""; }

  ZRExtensionControlBlock* m_pEcb;
  uint64_t m_Read = 0;  // bytes handed out by ReadClient
  bool m_bSent = false;
  bool m_bServeAgain = false;  // the host serves the request again later
};

// Receipts of delivered mail (see ZRReturnReceipt.h).
#include "ZRReturnReceipt.h"

#include <cstring>
#include <strings.h>

#include "ZREmail.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRRtlEdit.h"

#define RCT_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRReturnReceipt", __VA_ARGS__)

namespace zrreceipt {

namespace {

// A header is read this far at most: the field stands at its end.
constexpr size_t kHeaderLimit = 1024 * 1024;

std::string Bare(std::string_view text) {
  std::string value(text.substr(0, 1023));
  char address[1024] = {};
  ZRCopyEmail(address, sizeof address, value.c_str());
  std::string bare = address;
  // One address, nothing that could end a header line or a command.
  if (bare.find_first_of("\r\n\t ,;<>") != std::string::npos || bare.find('@') == std::string::npos) return "";
  return bare;
}

}  // namespace

std::string FieldLine(const std::string& receiptAddress) {
  std::string address = Bare(receiptAddress);
  return address.empty() ? "" : std::string(kField) + ": " + address;
}

bool IsField(std::string_view headerLine) {
  size_t name = strlen(kField);
  return headerLine.size() > name && strncasecmp(headerLine.data(), kField, name) == 0 && headerLine[name] == ':';
}

std::string AddressOf(std::string_view headerLine) {
  if (!IsField(headerLine)) return "";
  std::string_view value = headerLine.substr(strlen(kField) + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return Bare(value);
}

std::string Requested(const std::string& messagePath) {
  std::string text;
  if (!zr::sys::ReadSmallFile(messagePath, text, kHeaderLimit)) return "";
  std::string address;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string_view line(text.data() + at, (end == std::string::npos ? text.size() : end) - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    std::string found = AddressOf(line);
    if (!found.empty()) address = found;
  }
  return address;
}

bool Send(const std::string& messagePath, const std::string& receiptAddress, const std::string& recipient,
          const std::string& answer) {
  RCT_LOG("RCT: Receipt for %s sent to %s", recipient.c_str(), receiptAddress.c_str());
  ZREmail notice;
  notice.SetNotice();
  notice.SetTemplate(ZRGlobalSmtp::GetInstance()->m_ReturnReceiptTemplate.c_str());
  notice.SetUsingMailMsg(messagePath.c_str(), false);
  notice.SetEmail(receiptAddress.c_str());
  notice.SetRCPT(recipient.c_str());
  notice.SetError(answer.c_str());
  notice.SendEmail(false, false, nullptr);
  return notice.IsQueued();
}

}  // namespace zrreceipt

// Receipts of delivered mail (see ZRReturnReceipt.h).
#include "ZRReturnReceipt.h"

#include <unistd.h>

#include "ZREmail.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRPostmasterNotice.h"
#include "ZRRtlEdit.h"

#define RCT_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRReturnReceipt", __VA_ARGS__)

namespace zrreceipt {

namespace {

std::string Bare(std::string_view text) {
  std::string value(text.substr(0, 1023));
  char address[1024] = {};
  ZRCopyEmail(address, sizeof address, value.c_str());
  std::string bare = address;
  // One address, nothing that could end a line or a command.
  if (bare.find_first_of("\r\n\t ,;<>") != std::string::npos || bare.find('@') == std::string::npos) return "";
  return bare;
}

}  // namespace

std::string EnvelopeLine(const std::string& receiptAddress) {
  std::string address = Bare(receiptAddress);
  return address.empty() ? "" : kEnvelopeKind + address;
}

std::string AddressOfLine(std::string_view line) {
  if (line.empty() || line.front() != kEnvelopeKind) return "";
  return Bare(line.substr(1));
}

std::string NotePath(const std::string& copy) { return zrnotice::NoteBeside(copy, "receipt"); }

bool Note(const std::string& copy, const std::string& receiptAddress, const std::vector<std::string>& recipients) {
  std::string path = NotePath(copy);
  if (zrnotice::WriteNote(path, receiptAddress, recipients)) return true;
  RCT_LOG("DSP: Unable to Note the Receipt in %s", path.c_str());
  return false;
}

void Deliver(const std::string& copy, const std::string& delivered) {
  std::string receipt;
  std::vector<std::string> recipients;
  if (!zrnotice::TakeNote(NotePath(copy), &receipt, &recipients)) return;
  receipt = Bare(receipt);
  if (receipt.empty()) return;
  for (const std::string& recipient : recipients)
    Send(delivered, receipt, recipient, "Delivered to the mailbox of " + recipient);
}

void Drop(const std::string& copy) {
  if (unlink(NotePath(copy).c_str()) == 0)
    RCT_LOG("MOV: No Receipt for %s (not delivered)", copy.c_str());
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
  if (!notice.SendEmail(false, false, nullptr)) {
    RCT_LOG("RCT: Unable to Queue the Receipt for %s to %s", recipient.c_str(), receiptAddress.c_str());
    return false;
  }
  return notice.IsQueued();
}

}  // namespace zrreceipt

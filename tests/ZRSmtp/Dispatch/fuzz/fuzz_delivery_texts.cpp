// libFuzzer target for the outside texts local delivery reads: a recipients
// file as the dispatcher splits it (ZRSmtpDispatcher::ReadLines), the main
// header's authentication line (ZRSmtpMover::AuthenticatedUserOf), the XML
// part of an administration mail and its document (ZRExecuteActionMail:
// GatherXml, then ParseCommand through ZRXml), an attachment's name and
// type (ZRAntiVirus::FindAttachment, IsRefusedType) and the store's names
// (ZRMailStore::IsMessageName, IsSafeName). Checked properties: the lines
// cover the text in pieces of at most 511 characters; an authenticated user
// has no line end; the gathered XML stays within its bound; a safe name has
// no separator and no leading dot. A crash or a broken property is a
// finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ZRAntiVirus.h"
#include "ZRExecuteActionMail.h"
#include "ZRMailStore.h"
#include "ZRSmtpDispatcher.h"
#include "ZRSmtpMover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  size_t covered = 0;
  for (const ZRSmtpDispatcher::Line& line : ZRSmtpDispatcher::ReadLines(text)) {
    if (line.address.size() > 510) abort();
    covered += line.address.size() + (line.kind ? 1 : 0);
  }
  if (covered > size) abort();

  std::string user = ZRSmtpMover::AuthenticatedUserOf(text);
  if (user.find_first_of("\r\n") != std::string::npos) abort();

  std::string xml = ZRExecuteActionMail::GatherXml(text, 4096);
  if (xml.size() > 4096) abort();
  ZRExecuteActionMail::Command command;
  // A failed parse writes a log line: only texts that can be documents.
  std::string_view document = xml.empty() ? text.substr(0, 65536) : std::string_view(xml);
  if (!document.empty() && document[0] == '<') ZRExecuteActionMail::ParseCommand(document, &command);

  ZRAntiVirus::Attachment attachment = ZRAntiVirus::FindAttachment(text);
  if (attachment.name.size() > 287) abort();
  ZRAntiVirus::IsRefusedType(text.substr(0, size / 2), text.substr(size / 2));

  std::string_view name = text.substr(0, 300);
  ZRMailStore::IsMessageName(name);
  if (ZRMailStore::IsSafeName(name) &&
      (name[0] == '.' || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos))
    abort();
  return 0;
}

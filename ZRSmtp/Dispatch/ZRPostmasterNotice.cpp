// The notice of unknown local recipients (see ZRPostmasterNotice.h).
#include "ZRPostmasterNotice.h"

#include <cerrno>
#include <unistd.h>

#include "ZREmail.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRWholeFile.h"

namespace zrnotice {

namespace {

// A note lists at most a transaction's recipients: a bound for reading it.
constexpr size_t kNoteLimit = 1 << 20;
// What is read of a message for its trace lines.
constexpr size_t kTraceLimit = 4096;

}  // namespace

std::string NoteBeside(const std::string& copy, const char* kind) {
  size_t slash = copy.rfind('/');
  std::string folder = slash == std::string::npos ? "" : copy.substr(0, slash + 1);
  return folder + "." + copy.substr(slash == std::string::npos ? 0 : slash + 1) + "." + kind;
}

std::string NotePath(const std::string& copy) { return NoteBeside(copy, "unknown"); }

bool WriteNote(const std::string& path, const std::string& first, const std::vector<std::string>& list) {
  std::string text = first + "\n";
  for (const std::string& line : list) text += line + "\n";
  zr::sys::ReplaceOptions options;  // the contents synced before the rename
  size_t slash = path.rfind('/');
  return zr::sys::ReplaceFile(path, options,
                              [&text](int fd) { return zr::sys::WriteAll(fd, text.data(), text.size()); }) &&
         (slash == std::string::npos || zr::sys::SyncFolder(path.substr(0, slash)));
}

bool TakeNote(const std::string& path, std::string* first, std::vector<std::string>* list) {
  std::string text;
  if (!zr::sys::ReadSmallFile(path, text, kNoteLimit)) return false;
  unlink(path.c_str());
  size_t end = text.find('\n');
  *first = text.substr(0, end);
  list->clear();
  for (size_t at = end == std::string::npos ? text.size() : end + 1; at < text.size();) {
    size_t stop = text.find('\n', at);
    if (stop == std::string::npos) stop = text.size();
    if (stop > at) list->push_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return true;
}

bool Note(const std::string& copy, const std::string& sender, const std::vector<std::string>& addresses) {
  std::string path = NotePath(copy);
  bool written = WriteNote(path, sender, addresses);
  if (!written)
    WriteLogDll(__FILE__, __LINE__, "ZRPostmasterNotice", "DSP: Unable to Note Unknown Recipients in %s",
                path.c_str());
  return written;
}

std::string FoldAddresses(const std::vector<std::string>& addresses, size_t firstColumn) {
  std::string text;
  size_t column = firstColumn;
  for (const std::string& address : addresses) {
    if (address.empty()) continue;
    if (!text.empty()) {
      text += ',';
      ++column;
      // ", address" where it fits, else the address on a line of its own,
      // indented as a continuation.
      if (column + 1 + address.size() <= kFoldWidth) {
        text += ' ';
        ++column;
      } else {
        text += "\r\n    ";
        column = 4;
      }
    }
    text += address;
    column += address.size();
  }
  return text;
}

bool SenderMayHear(const std::string& message, bool (*allowedHost)(const std::string& address)) {
  // The trace lines stand at the start: a few kilobytes hold them.
  std::string head;
  if (!zr::sys::ReadSmallFile(message, head, kTraceLimit)) return false;
  std::vector<std::string> lines;
  for (size_t at = 0; at < head.size() && lines.size() < 3;) {
    size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  bool fromSession = lines.size() == 3 && lines[0].rfind("Return-Path: <", 0) == 0 &&
                     lines[1].rfind("Received: from ", 0) == 0 && lines[2].rfind("\tby ", 0) == 0;
  if (!fromSession) return true;  // composed here
  // "\tby <server> with <protocol> id <N>": an authenticated client's
  // protocol word ends in 'A' (ESMTPA, ESMTPSA).
  size_t with = lines[2].find(" with ");
  if (with != std::string::npos) {
    std::string protocol = lines[2].substr(with + 6, lines[2].find(' ', with + 6) - (with + 6));
    if (protocol.rfind("ESMTP", 0) == 0 && protocol.back() == 'A') return true;
  }
  // "Received: from <helo> (<name> [<address>])": the address is the
  // server's own text at the end of the line.
  const std::string& from = lines[1];
  size_t open = from.rfind('[');
  if (open == std::string::npos || from.size() < 2 || from.compare(from.size() - 2, 2, "])") != 0) return false;
  std::string address = from.substr(open + 1, from.size() - 2 - (open + 1));
  return allowedHost && !address.empty() && allowedHost(address);
}

void Send(const std::string& copy, const std::string& delivered) {
  std::string sender;
  std::vector<std::string> unknown;
  if (!TakeNote(NotePath(copy), &sender, &unknown)) return;  // no note: no notice
  if (sender.empty() || unknown.empty()) return;
  // The shipped template puts the list after "Your message to ".
  std::string addresses = FoldAddresses(unknown, 16);
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  ZREmail mail;
  mail.SetNotice();
  mail.SetUsingMailMsg(delivered.c_str(), true);
  mail.SetEmail(sender.c_str());
  mail.SetRCPT(addresses.c_str());
  mail.SetDomain(smtp.m_LocalDomain.c_str());
  mail.SetTemplate(smtp.m_PostMasterTemplate.c_str());
  mail.SetError("Destination E/Mail Address Not known in this Domain.");
  mail.SetAttach(delivered.c_str());
  if (!mail.SendEmail(false, false, nullptr))
    WriteLogDll(__FILE__, __LINE__, "ZRPostmasterNotice", "MOV: Unable to Queue the Notice of Unknown Recipients of %s to <%s>",
                delivered.c_str(), sender.c_str());
}

void Drop(const std::string& copy) {
  if (unlink(NotePath(copy).c_str()) == 0)
    WriteLogDll(__FILE__, __LINE__, "ZRPostmasterNotice", "MOV: No Notice of Unknown Recipients for %s",
                copy.c_str());
}

}  // namespace zrnotice

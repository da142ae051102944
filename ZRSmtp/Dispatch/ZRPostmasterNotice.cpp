// The notice of unknown local recipients (see ZRPostmasterNotice.h).
#include "ZRPostmasterNotice.h"

#include <cerrno>
#include <unistd.h>

#include "ZREmail.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRWholeFile.h"

namespace zrnotice {

namespace {

// A note lists at most a transaction's recipients: a bound for reading it.
constexpr size_t kNoteLimit = 1 << 20;

}  // namespace

std::string NotePath(const std::string& copy) {
  size_t slash = copy.rfind('/');
  std::string folder = slash == std::string::npos ? "" : copy.substr(0, slash + 1);
  return folder + "." + copy.substr(slash == std::string::npos ? 0 : slash + 1) + ".unknown";
}

void Note(const std::string& copy, const std::string& sender, const std::vector<std::string>& addresses) {
  std::string text = sender + "\n";
  for (const std::string& address : addresses) text += address + "\n";
  zr::sys::ReplaceOptions options;
  bool written = zr::sys::ReplaceFile(NotePath(copy), options,
                                      [&text](int fd) { return zr::sys::WriteAll(fd, text.data(), text.size()); });
  if (!written)
    WriteLogDll(__FILE__, __LINE__, "ZRPostmasterNotice", "DSP: Unable to Note Unknown Recipients in %s",
                NotePath(copy).c_str());
}

void Send(const std::string& copy, const std::string& delivered) {
  std::string path = NotePath(copy);
  std::string text;
  if (!zr::sys::ReadSmallFile(path, text, kNoteLimit)) return;  // no note: no notice
  unlink(path.c_str());
  size_t end = text.find('\n');
  std::string sender = text.substr(0, end);
  std::string addresses;
  for (size_t at = end == std::string::npos ? text.size() : end + 1; at < text.size();) {
    size_t stop = text.find('\n', at);
    if (stop == std::string::npos) stop = text.size();
    if (stop > at) addresses += (addresses.empty() ? "" : ", ") + text.substr(at, stop - at);
    at = stop + 1;
  }
  if (sender.empty() || addresses.empty()) return;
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
  mail.SendEmail(false, false, nullptr);
}

void Drop(const std::string& copy) {
  if (unlink(NotePath(copy).c_str()) == 0)
    WriteLogDll(__FILE__, __LINE__, "ZRPostmasterNotice", "MOV: No Notice of Unknown Recipients for %s",
                copy.c_str());
}

}  // namespace zrnotice

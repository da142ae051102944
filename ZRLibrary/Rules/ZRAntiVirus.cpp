// The virus and dangerous-attachment checks (see ZRAntiVirus.h).
#include "ZRAntiVirus.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>

#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRMailStore.h"
#include "ZRMessage.h"
#include "ZRRtlFile.h"
#include "ZRRunProcess.h"

// Decides whether a message file is to be refused, in two separate ways. ScanMessage runs the
// configured external command on the file and takes its verdict from the exit code.
// AnalyzeDangerous loads the message itself, looks at the decoded bytes through AnalyzeFile and,
// if those pass, at the headers through FindAttachment and IsRefusedType. Text is compared without
// regard to case through FindBytes, and both ways hand a refused file to MoveToFolder.
#define AV_LOG(...) ZRLibWriteLog(__FILE__, __LINE__, "ZRAntiVirus", __VA_ARGS__)

namespace {

constexpr size_t kMaxName = 287;
constexpr const char* kPetiteMark = "Compressed by Petite (c)1999";

// Makes "in\bad\" into "in/bad"; a lone "/" stays as it is.
std::string FolderSetting(const std::string& setting) {
  std::string path = setting;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Moves a refused message into a mailbox folder of the store.
bool MoveToFolder(const char* path, const std::string& folderSetting) {
  std::string folder = FolderSetting(folderSetting);
  zr::sys::MakeSharedFolder(folder);
  ZRMailStore store(ZRGlobalSmtp::GetInstance()->m_CountFilename);
  if (store.Enter(path, folder, ZRMailStore::How::kMove)) return true;
  AV_LOG("AV: Unable to move file %s", path);
  AV_LOG("                to file %s", folder.c_str());
  return false;
}

// Clamps instead of wrapping: 3000000 seconds would be 3000000000 ms, above the 32-bit maximum, so
// INT32_MAX comes back; a negative time gives 0.
int32_t Milliseconds(int64_t seconds) {
  int64_t ms = seconds * 1000;
  if (ms > INT32_MAX) return INT32_MAX;
  return ms < 0 ? 0 : int32_t(ms);
}

// The cast matters where char is signed: tolower is undefined for negative values other than EOF,
// which bytes above 0x7F would become.
char Fold(char c) { return char(tolower(static_cast<unsigned char>(c))); }

size_t FindText(std::string_view text, std::string_view sought, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  size_t found = ZRAntiVirus::FindBytes(text.substr(from), sought);
  // The search ran on a shortened view, so from is added back to give a position in the whole
  // text.
  return found == std::string_view::npos ? found : found + from;
}

}  // namespace

// Works by lengths, not terminators, so binary data with zero bytes can be searched. An empty
// sought text is never found.
size_t ZRAntiVirus::FindBytes(std::string_view data, std::string_view sought) {
  if (sought.empty() || sought.size() > data.size()) return std::string_view::npos;
  char first = Fold(sought[0]);
  for (size_t i = 0; i + sought.size() <= data.size(); ++i) {
    if (Fold(data[i]) != first) continue;
    size_t j = 1;
    while (j < sought.size() && Fold(data[i + j]) == Fold(sought[j])) ++j;
    if (j == sought.size()) return i;
  }
  return std::string_view::npos;
}

// Dots are separators too, so ".exe;.scr" yields the items "exe" and "scr", and extension must
// come without its dot. Equal length is required first, so "ex" does not match "exe".
bool ZRAntiVirus::IsRefusedType(std::string_view types, std::string_view extension) {
  if (extension.empty()) return false;
  size_t i = 0;
  while (i < types.size()) {
    while (i < types.size() && strchr(" \t,;.", types[i])) ++i;
    size_t start = i;
    while (i < types.size() && !strchr(" \t,;.", types[i])) ++i;
    std::string_view item = types.substr(start, i - start);
    if (item.size() == extension.size() && FindBytes(item, extension) == 0) return true;
  }
  return false;
}

ZRAntiVirus::Attachment ZRAntiVirus::FindAttachment(std::string_view body) {
  Attachment a;
  size_t application = FindText(body, "Content-Type: application/");
  a.application = application != std::string_view::npos;
  // With an application part present, the name and encoding searches start at its header, so an
  // earlier part's name is not taken for it.
  size_t from = a.application ? application : 0;
  size_t name = FindText(body, "name=", from);
  size_t fileName = FindText(body, "filename=", from);
  a.base64 = FindText(body, "Content-Transfer-Encoding: base64", from) != std::string_view::npos;
  a.disposition = FindText(body, "Content-Disposition: attachment") != std::string_view::npos;
  // The search for "name=" also hits the tail of "filename=". With "filename=" at 100, "name=" is
  // found at 104; the smaller position wins and the value starts at 109. A separate "name=" at 50
  // would win instead, with its value at 55.
  size_t value = std::string_view::npos;
  if (fileName != std::string_view::npos && (name == std::string_view::npos || fileName < name))
    value = fileName + 9;
  else if (name != std::string_view::npos)
    value = name + 5;
  if (value != std::string_view::npos) {
    while (value < body.size() && (body[value] == ' ' || body[value] == '\t')) ++value;
    if (value < body.size() && body[value] == '"') {
      size_t end = body.find('"', value + 1);
      size_t stop = body.find_first_of("\r\n", value + 1);
      // The closing quote must come before the line ends; otherwise the text up to it would run
      // into other headers, and the name stays empty.
      if (end != std::string_view::npos && (stop == std::string_view::npos || end < stop))
        a.name = std::string(body.substr(value + 1, std::min(end - value - 1, kMaxName)));
    }
  }
  // The last dot counts: "report.pdf.exe" gives "exe". Without a dot the extension stays empty.
  size_t dot = a.name.rfind('.');
  if (dot != std::string::npos) a.extension = a.name.substr(dot + 1);
  return a;
}

ZRAntiVirus::Scan ZRAntiVirus::ScanMessage(const char* path) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  if (smtp.m_AntiVirusCommand.empty() || !path) return Scan::kClean;
  // Remembers whether the semaphore is in use, so the unlock after the run matches the lock taken
  // here.
  bool counted = smtp.m_SingleAntiVirus != 0 && smtp.m_SemaphoreAntiVirus.GetHandle();
  if (counted) {
    // Room for a queue of scans that each use their full time: 60 seconds and 5 retrievers allow
    // 300 seconds. The product is made in 64 bits, then clamped.
    int64_t wait = int64_t(smtp.m_AntiVirusTimeOut) * smtp.m_ThreadRetrieverCount;
    if (!smtp.m_SemaphoreAntiVirus.LockOrReturn("ZRAntiVirus", __LINE__, Milliseconds(wait))) {
      // Only this message waits; the next one is checked again.
      AV_LOG("AV: Failed to Access AntiVirus Semaphore");
      AV_LOG("AV: Error: AntiVirus Check Not Done for %s", ZRFindFileName(path));
      return Scan::kUnanswered;
    }
  }
  AV_LOG("AV: AntiVirus Executing Command <%s>", smtp.m_AntiVirusCommand.c_str());
  ZRRunProcess process;
  int code = process.RunProgramWithSwitch(smtp.m_AntiVirusCommand.c_str(), smtp.m_AntiVirusSwitch.c_str(),
                                          Milliseconds(smtp.m_AntiVirusTimeOut), path, smtp.m_AntiVirusHide != 0,
                                          smtp.m_AntiVirusMinimize != 0, false, smtp.m_AntiVirusWithDirectory != 0);
  // Released as soon as the command ends, so the next scan need not wait for the logging and the
  // move below.
  if (counted) smtp.m_SemaphoreAntiVirus.UnLock();
  char digits[16];
  // The exit code is looked up as eight hex digits: 1 becomes "00000001" and -1 becomes
  // "ffffffff". The status setting must spell its codes out in full to match.
  snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(code));
  AV_LOG("AV: AntiVirus Command Exit Code 0x%s", digits);
  if (FindBytes(smtp.m_AntiVirusStatus, digits) != std::string_view::npos) {
    AV_LOG("AV: Virus Found and Treated in file %s", ZRFindFileName(path));
    MoveToFolder(path, smtp.m_VirusReplyDirectory);
    return Scan::kInfected;
  }
  if (code == -1) {
    // A scanner that did not start, crashed or hung has said nothing: the
    // message is not let through unscanned.
    AV_LOG("AV: Error: AntiVirus Command could not be started or did not end: %s Not Scanned",
           ZRFindFileName(path));
    return Scan::kUnanswered;
  }
  return Scan::kClean;
}

// False covers both kClean and kUnanswered; a caller that must tell them apart needs ScanMessage.
bool ZRAntiVirus::AnalyzeAntiVirus(const char* path) { return ScanMessage(path) == Scan::kInfected; }

bool ZRAntiVirus::AnalyzeFile(ZRMessage* message) {
  if (!message || !message->GetText() || message->GetTextLength() == 0 || !message->GetDecoded() ||
      message->GetDecodedLength() == 0)
    return false;
  std::string_view data(message->GetDecoded(), message->GetDecodedLength());
  // Windows executables begin with the bytes "MZ"; anything else leaves here before the packer
  // marks are sought. The size test keeps the two index reads in range.
  if (data.size() < 2 || data[0] != 'M' || data[1] != 'Z') return false;
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  const char* name = ZRFindFileName(message->GetFilename());
  AV_LOG("AV: Executable found in %s", name);
  // A negative header setting counts as 0, giving an empty view in which nothing is found; one
  // larger than the data is cut to the data by substr.
  auto head = [&](int32_t bytes) { return data.substr(0, bytes < 0 ? 0 : size_t(bytes)); };
  if (smtp.m_RefusePetite != 0 && FindBytes(head(smtp.m_RefusePetiteHeader), kPetiteMark) != std::string_view::npos) {
    AV_LOG("AV: Petite found in %s", name);
    return true;
  }
  if (smtp.m_RefuseUpx != 0) {
    std::string_view upx = head(smtp.m_RefuseUpxHeader);
    for (const char* mark : {"UPX0", "UPX1"}) {
      if (FindBytes(upx, mark) != std::string_view::npos) {
        AV_LOG("AV: %s found in %s", mark, name);
        return true;
      }
    }
  }
  return false;
}

bool ZRAntiVirus::AnalyzeDangerous(const char* path) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  if (smtp.m_AnalyzerDangerousFile == 0 || !path) return false;
  ZRMessage message;
  size_t size = smtp.m_AnalyzerMaximumSize > 0 ? size_t(smtp.m_AnalyzerMaximumSize) : 0;
  if (!message.LoadBinary(path, size)) return false;
  message.DecodeBinary(true, true);
  bool refused = AnalyzeFile(&message);
  if (!refused && message.GetBody() && message.GetDecodedLength() > 0) {
    Attachment a = FindAttachment(message.GetBody());
    // Each of these must hold: base64 encoding, an attachment disposition, a name with an
    // extension, and that extension on the refused list. An application type is needed as well,
    // unless the strict setting is on, which extends the check to other content types.
    refused = a.base64 && a.disposition && (a.application || smtp.m_AnalyzerDangerousFileStrictly != 0) &&
              !a.name.empty() && !a.extension.empty() && IsRefusedType(smtp.m_RefusedAttachmentTypes, a.extension);
  }
  if (!refused) return false;
  // The message lets go of its file before that file is moved.
  message.FileCloseSafe();
  MoveToFolder(path, smtp.m_RefusedMessagesDirectory);
  return true;
}

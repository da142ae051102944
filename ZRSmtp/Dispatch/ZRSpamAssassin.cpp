// The external anti-spam command (see ZRSpamAssassin.h).
#include "ZRSpamAssassin.h"

#include <climits>
#include <cstdio>
#include <string>

#include "ZRFile.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRMailStore.h"
#include "ZRMessage.h"
#include "ZRRunProcess.h"
#include "ZRSmtpSpool.h"

#define ASA_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRSpamAssassin", __VA_ARGS__)

namespace {

// One argument of a command line, quoted by the rules the command-line
// splitter reads (backslashes doubled before a quote, quotes escaped).
std::string Quoted(const std::string& argument) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += c;
    }
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

int32_t Milliseconds(int64_t seconds) {
  int64_t ms = seconds * 1000;
  return ms > INT32_MAX ? INT32_MAX : (ms < 0 ? 0 : int32_t(ms));
}

void LogMove(const std::string& from, const std::string& to) {
  ASA_LOG("ASA: Unable to Move File %s", from.c_str());
  ASA_LOG("ASA:             To File %s", to.c_str());
}

// Puts the output in the message's place, keeping the input as saved.
bool Replace(const std::string& message, const std::string& output, const std::string& saved) {
  if (!zr::sys::CopyFileBytes(message, saved, true)) {
    LogMove(message, saved);
    return false;
  }
  std::string folder = message.substr(0, message.rfind('/'));
  std::string staged = folder + "/.asa-" + std::string(ZRFindFileName(message.c_str())) + "-" +
                       std::to_string(zr::sys::Random64());
  // The one replacing rename of this check: the new message takes the
  // old one's place whole.
  if (!zr::sys::CopyFileBytes(output, staged, true) || std::rename(staged.c_str(), message.c_str()) != 0) {
    ZRDropFile(staged, "ZRSpamAssassin");
    LogMove(output, message);
    return false;
  }
  // A rename a crash takes back leaves the message as it came: whole.
  (void)zr::sys::SyncFolder(folder);
  return true;
}

}  // namespace

bool ZRSpamAssassin::AnalyzeAntiSpam(const char* path) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  if (!path || !*path) return false;
  std::string message = path;
  {
    ZRFile file;
    if (!file.FileOpen(path, "rb", false)) return false;
    if (file.GetSize() > smtp.m_SpamSaFileSizeUnder) return false;
  }
  if (smtp.m_SpamAssassinCommand.empty()) return false;
  bool counted = smtp.m_SingleAntiSpamSpamAssassin != 0 && smtp.m_SemaphoreAntiSpamAssassin.GetHandle();
  if (counted) {
    int64_t wait = int64_t(smtp.m_AntiSpamTimeOut) * smtp.m_ThreadRetrieverCount;
    if (!smtp.m_SemaphoreAntiSpamAssassin.LockOrReturn("ZRSpamAssassin", __LINE__, Milliseconds(wait))) {
      ASA_LOG("ASA: Failed to Access Anti Spam Mutex");
      return false;
    }
  }
  std::string logFolder = zrsmtp::SettingPath(smtp.m_LogSpamAssassinDirectory);
  zr::sys::MakeSharedFolder(logFolder);
  std::string name = ZRFindFileName(path);
  std::string stem = name.substr(0, name.rfind('.'));
  std::string output = logFolder + "/" + stem + ".log";
  std::string line = Quoted(zrsmtp::SettingPath(smtp.m_AntiSpamCommand)) + " " + Quoted(smtp.m_SpamAssassinCommand) +
                     " " + Quoted(smtp.m_AntiSpamWithDirectory != 0 ? message : name) + " " + Quoted(output);
  if (!smtp.m_AntiSpamSwitch.empty()) line += " " + smtp.m_AntiSpamSwitch;
  ASA_LOG("ASA: AntiSpam Executing Command <%s>", line.c_str());
  int code;
  {
    ZRRunProcess process;
    code = process.RunSimple(line.c_str(), Milliseconds(smtp.m_AntiSpamTimeOut), path, smtp.m_AntiSpamHide != 0,
                             smtp.m_AntiSpamMinimize != 0, false);
  }
  if (counted) smtp.m_SemaphoreAntiSpamAssassin.UnLock();
  if (code == -1) return false;

  bool spam = false;
  {
    ZRMessage result;
    if (result.LoadHeader(output.c_str()) && result.GetText())
      spam = ZRStrstrIConst(result.GetText(), smtp.m_AntiSpamStatus.c_str()) != nullptr;
    result.FileCloseSafe();
  }
  bool replaced = false;
  if ((smtp.m_AntiSpamReplaceFile == 1 && spam) || smtp.m_AntiSpamReplaceFile == 2)
    replaced = Replace(message, output, logFolder + "/" + stem + "_in.log");
  if (spam) {
    ASA_LOG("ASA: Spam Found and Treated in file %s", name.c_str());
    if (smtp.m_AntiSpamKeepLog <= 0) ZRDropFile(output, "ZRSpamAssassin");
    if (smtp.m_AntiSpamUseSpamAssassin == 0) return false;
    std::string folder = zrsmtp::SettingPath(smtp.m_SpamAssassinDirectory);
    zr::sys::MakeSharedFolder(folder);
    ZRMailStore store(smtp.m_CountFilename);
    if (!store.Enter(message, folder, ZRMailStore::How::kMove)) LogMove(message, folder);
    return true;
  }
  if (smtp.m_AntiSpamKeepLog <= 1 && !replaced) ZRDropFile(output, "ZRSpamAssassin");
  ASA_LOG("ASA: AntiSpam Process Executed");
  return false;
}

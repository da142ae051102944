// The external anti-spam command (see ZRSpamAssassin.h).
#include "ZRSpamAssassin.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>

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

// The header of a message text: its field names (lower case) up to the
// blank line that ends it; false when the text does not begin with a
// header of field lines ended by a blank line. *body: the offset after it.
bool HeaderFields(std::string_view text, std::set<std::string>* names, size_t* body) {
  size_t at = 0;
  bool any = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;  // no blank line ends the header
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      *body = at;
      return any;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      if (!any) return false;  // a continuation before any field
      continue;
    }
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string name;
    for (char c : line.substr(0, colon)) {
      if (c < 33 || c > 126) return false;
      name += char(tolower(static_cast<unsigned char>(c)));
    }
    names->insert(name);
    any = true;
  }
  return false;
}

// Bare LF line ends become CR LF, as every stored message holds them.
std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Puts the output in the message's place, keeping the input as saved.
bool Replace(const std::string& message, const std::string& text, const std::string& saved) {
  if (!zr::sys::CopyFileBytes(message, saved, true)) {
    LogMove(message, saved);
    return false;
  }
  std::string folder = message.substr(0, message.rfind('/'));
  std::string staged = folder + "/.asa-" + std::string(ZRFindFileName(message.c_str())) + "-" +
                       std::to_string(zr::sys::Random64());
  // The one replacing rename of this check: the new message takes the
  // old one's place whole.
  if (!zr::sys::PublishText(staged, text, 0660) || std::rename(staged.c_str(), message.c_str()) != 0) {
    ZRDropFile(staged, "ZRSpamAssassin");
    LogMove(staged, message);
    return false;
  }
  // A rename a crash takes back leaves the message as it came: whole.
  (void)zr::sys::SyncFolder(folder);
  return true;
}

}  // namespace

bool ZRSpamAssassin::IsWholeAnswer(std::string_view output, std::string_view input) {
  std::set<std::string> given, answered;
  size_t inputBody = 0, outputBody = 0;
  if (!HeaderFields(output, &answered, &outputBody)) return false;
  // A message without a header of its own asks only for a header back.
  if (!HeaderFields(input, &given, &inputBody)) return true;
  for (const std::string& name : given)
    if (!answered.count(name)) return false;
  // A body given is a body answered.
  return inputBody >= input.size() || outputBody < output.size();
}

ZRSpamAssassin::Verdict ZRSpamAssassin::Examine(const char* path) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  if (!path || !*path) return Verdict::kUnchecked;
  std::string message = path;
  int64_t size = 0;
  {
    ZRFile file;
    if (!file.FileOpen(path, "rb", false)) return Verdict::kUnchecked;
    size = file.GetSize();
    if (size > smtp.m_SpamSaFileSizeUnder) return Verdict::kUnchecked;
  }
  if (smtp.m_SpamAssassinCommand.empty()) return Verdict::kUnchecked;
  bool counted = smtp.m_SingleAntiSpamSpamAssassin != 0 && smtp.m_SemaphoreAntiSpamAssassin.GetHandle();
  if (counted) {
    int64_t wait = int64_t(smtp.m_AntiSpamTimeOut) * smtp.m_ThreadRetrieverCount;
    if (!smtp.m_SemaphoreAntiSpamAssassin.LockOrReturn("ZRSpamAssassin", __LINE__, Milliseconds(wait))) {
      ASA_LOG("ASA: Failed to Access Anti Spam Mutex");
      return Verdict::kUnchecked;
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
  if (code == -1) {
    ASA_LOG("ASA: Error: AntiSpam Command could not be started or did not end: %s Delivered Unchanged", name.c_str());
    ZRDropFile(output, "ZRSpamAssassin");
    return Verdict::kUnchecked;
  }

  bool replacing = smtp.m_AntiSpamReplaceFile == 1 || smtp.m_AntiSpamReplaceFile == 2;
  std::string answer;
  bool whole = false;
  if (replacing) {
    // The answer stands in for the message only when it is one: a header
    // holding at least the fields it was given, the blank line, the body.
    // Anything else (garbage, nothing, a status line alone) is no answer,
    // and the message goes on as it came, as spamc's own fallback does.
    // An answer larger than the bound is not read in part: it is no answer.
    std::string input;
    const size_t bound = size_t(size) * 4 + (1u << 20);
    struct stat st;
    whole = stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= bound &&
            zr::sys::ReadSmallFile(output, answer, bound) && answer.size() == size_t(st.st_size) &&
            zr::sys::ReadSmallFile(message, input, size_t(size) + 1) && IsWholeAnswer(answer, input);
    if (!whole) {
      ASA_LOG("ASA: Error: AntiSpam Command Answered No Whole Message (%zu bytes) for %s: Delivered Unchanged",
              answer.size(), name.c_str());
      if (smtp.m_AntiSpamKeepLog <= 1) ZRDropFile(output, "ZRSpamAssassin");
      return Verdict::kUnchecked;
    }
  }
  bool spam = false;
  {
    ZRMessage result;
    if (result.LoadHeader(output.c_str()) && result.GetText())
      spam = ZRStrstrIConst(result.GetText(), smtp.m_AntiSpamStatus.c_str()) != nullptr;
    result.FileCloseSafe();
  }
  bool replaced = false;
  if ((smtp.m_AntiSpamReplaceFile == 1 && spam) || smtp.m_AntiSpamReplaceFile == 2)
    replaced = Replace(message, WithCrLf(answer), logFolder + "/" + stem + "_in.log");
  if (spam) {
    ASA_LOG("ASA: Spam Found and Treated in file %s", name.c_str());
    if (smtp.m_AntiSpamKeepLog <= 0) ZRDropFile(output, "ZRSpamAssassin");
    return Verdict::kSpam;
  }
  if (smtp.m_AntiSpamKeepLog <= 1 && !replaced) ZRDropFile(output, "ZRSpamAssassin");
  ASA_LOG("ASA: AntiSpam Process Executed");
  return Verdict::kClean;
}

bool ZRSpamAssassin::FileSpam(const std::string& message) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  if (smtp.m_AntiSpamUseSpamAssassin == 0) return false;
  std::string folder = zrsmtp::SettingPath(smtp.m_SpamAssassinDirectory);
  zr::sys::MakeSharedFolder(folder);
  ZRMailStore store(smtp.m_CountFilename);
  if (!store.Enter(message, folder, ZRMailStore::How::kMove)) LogMove(message, folder);
  return true;
}

bool ZRSpamAssassin::AnalyzeAntiSpam(const char* path) {
  return Examine(path) == Verdict::kSpam && FileSpam(path);
}

// The dispatching-rules interpreter (see ZRDispatchingRules.h, which stands
// with the tables: the registry builds the object there).
#include "ZRDispatchingRules.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#include "ZRDirectory.h"
#include "ZRDispatchingRulesContext.h"
#include "ZRDottedQuad.h"
#include "ZREmail.h"
#include "ZRMailStore.h"
#include "ZRExecuteCommand.h"
#include "ZRFile.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRGenericItem.h"
#include "ZRGlobalData.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRRtlEdit.h"
#include "ZRRtlFile.h"
#include "ZRRtlMd5.h"
#include "ZRTableChecksRemote.h"
#include "ZRWholeFile.h"

#define DR_LOG(...) ZRLibWriteLog(__FILE__, __LINE__, "ZRDispatchingRules", __VA_ARGS__)

namespace {

// A line of the message as the rules see it: at most 253 characters; a
// longer header line is tested in pieces.
constexpr int kLineCapacity = 255;
// Folder names from a From: line.
constexpr size_t kMaxCandidate = 127;

enum class Command {
  kUnknown,
  kExec,
  kExecOnce,
  kCopy,
  kCopyOnce,
  kReply,
  kReplyOnce,
  kForward,
  kForwardOnce,
  kTransfer,
  kTransferOnce,
  kMove,
  kMoveToFolder,
  kCpy2Folder,
  kCpy2Folder1,
  kDomain,
  kDelete,
  kLeave,
  kAutomatic,
};

struct CommandName {
  const char* name;
  Command command;
};

const CommandName kCommands[] = {
    {"exec", Command::kExec},           {"execonce", Command::kExecOnce},
    {"copy", Command::kCopy},           {"copyonce", Command::kCopyOnce},
    {"reply", Command::kReply},         {"replyonce", Command::kReplyOnce},
    {"forward", Command::kForward},     {"forwardonce", Command::kForwardOnce},
    {"transfer", Command::kTransfer},   {"transferonce", Command::kTransferOnce},
    {"move", Command::kMove},           {"movetofolder", Command::kMoveToFolder},
    {"cpy2folder", Command::kCpy2Folder}, {"cpy2folder1", Command::kCpy2Folder1},
    {"domain", Command::kDomain},       {"delete", Command::kDelete},
    {"leave", Command::kLeave},         {"automatic", Command::kAutomatic},
};

Command CommandOf(const std::string& text) {
  for (const CommandName& c : kCommands) {
    if (strcasecmp(c.name, text.c_str()) == 0) return c.command;
  }
  return Command::kUnknown;
}

// One rule, read once for the run, with the tests that do not depend on the
// line already made.
struct Rule {
  ZRGenericItem item{nullptr, 7};
  std::string input;
  std::string text;
  std::string output;
  std::string phase;
  std::string mode;
  Command command = Command::kUnknown;
  bool mailboxMatches = false;
  bool phaseMatches = false;
  std::string step;  // StepName of the row (recipient runs)
};

// The data server's interpreter unless another is installed.
std::atomic<ZRDispatchingRules::Remote*> g_remote{&ZRTableChecksRemote::Instance()};

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

const char* NameOf(const std::string& path) { return ZRFindFileName(path.c_str()); }

bool HasLetter(const std::string& mode, char lower) {
  for (char c : mode) {
    if (c == lower || c == lower - 'a' + 'A') return true;
  }
  return false;
}

bool Matches(const char* text, const std::string& pattern) { return ZRStrNcmpW(text, pattern.c_str()) != nullptr; }

std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A target of a row (column 4) as a path below its folder: no "..", no
// leading separator or drive, no control character.
bool SafeRelative(const std::string& text) {
  if (text.empty() || text[0] == '/' || text[0] == '\\' || (text.size() >= 2 && text[1] == ':')) return false;
  std::string path = Slashes(text);
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

// A folder name taken from a From: line: one name, never a path, never a
// dot-name, no control character.
bool SafeFolderName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.find_first_of("/\\") != std::string::npos) return false;
  if (name.find("..") != std::string::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The entry of parent named name, in the spelling it has on disk when one
// differs only in case (folder names are matched without case).
std::string Child(const std::string& parent, const std::string& name) {
  std::string exact = parent + "/" + name;
  if (ZRVerifyDirectory(exact.c_str())) return exact;
  ZRDirectory search;
  for (bool found = search.First(parent.c_str(), name.c_str()); found; found = search.Next()) {
    if (search.IsDirectory() && !search.IsLink() && strcasecmp(search.GetFilename(), name.c_str()) == 0)
      return search.GetPathname();
  }
  return exact;
}

// base/relative, each component in its spelling on disk, the folders made;
// "" when it would leave base or go through a link (ZRMailStore::RuleFolder).
std::string Folder(const std::string& base, const std::string& relative) {
  if (base.empty()) return {};
  std::string folder = ZRMailStore::RuleFolder(Slashes(base), relative);
  if (folder.empty()) DR_LOG("DR: Refusing Target %s below %s", relative.c_str(), base.c_str());
  return folder;
}

void LogFailure(const char* what, const std::string& from, const std::string& to) {
  DR_LOG("DR: Unable to %s file %s", what, from.c_str());
  DR_LOG("DR:             to file %s", to.c_str());
}

// The copy is written under a hidden name, synced and renamed into place
// without replacing: a reader of the folder never sees half a message. A
// copy already there (an earlier run's) counts as made. True once the
// copy is on disk with its name.
bool CopyInto(const std::string& file, const std::string& folder) {
  if (folder.empty()) return false;  // refused, and logged, by Folder
  std::string target = folder + "/" + NameOf(file);
  if (!zr::sys::CopyFileBytes(file, target, true) && errno != EEXIST) {
    LogFailure("copy", file, target);
    return false;
  }
  if (!zr::sys::SyncFolder(folder)) {
    LogFailure("sync", file, target);
    return false;
  }
  return true;
}

bool MoveInto(const std::string& file, const std::string& folder) {
  if (folder.empty()) return false;  // refused, and logged, by Folder
  std::string target = folder + "/" + NameOf(file);
  if (!zr::sys::MoveFileNoReplace(file, target)) {
    LogFailure("move", file, target);
    return false;
  }
  if (!zr::sys::SyncFolder(folder)) {
    LogFailure("sync", file, target);
    return false;
  }
  return true;
}

// A line of a recipients file never carries a second line.
bool OneLine(const char* text) { return text && *text && !strpbrk(text, "\r\n"); }

std::string RcptName(const std::string& path) {
  std::string name = NameOf(path);
  size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".rcpt";
}

// The domain's spool folder with the message in it; "" when refused or the
// copy failed.
std::string DomainFolderWithMessage(const char* domain, const char* messageFile) {
  if (!ZRDispatchingRules::IsDomainName(domain)) {
    DR_LOG("DR: Refusing Domain %s", domain ? domain : "");
    return {};
  }
  if (!messageFile || !*messageFile) return {};
  std::string folder = Slashes(Smtp().m_DomainsDirectory) + "/" + domain;
  ZRCreateDirectory(folder.c_str());
  std::string target = folder + "/" + NameOf(messageFile);
  if (!zr::sys::ResolvePath(target).empty()) return folder;
  if (!zr::sys::CopyFileBytes(messageFile, target, true) && errno != EEXIST) {
    LogFailure("copy", messageFile, target);
    return {};
  }
  return folder;
}

// Appends lines (CR LF each) to a recipients file, synced, whole or not at
// all (a line cut short by a full disk would name another address).
[[nodiscard]] bool AppendLines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  if (zr::sys::AppendWhole(path, text)) return true;
  DR_LOG("DR: Error Opening Append File %s", path.c_str());
  return false;
}

// Whether a recipients file holds the line (without its line end) already.
bool HoldsLine(const std::string& path, const std::string& line) {
  std::string text;
  if (!zr::sys::ReadWholeFile(path, text)) return false;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view one(text.data() + start, end - start);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    if (one == line) return true;
    start = end + 1;
  }
  return false;
}

// Creates the recipients file with its first line, whole or not at all
// (a killed writer's hidden file is cleared by the mailer's pass, never in
// the way of the next writer). False with EEXIST when another writer made
// it first.
[[nodiscard]] bool CreateRecipients(const std::string& path, const std::string& text) {
  if (zr::sys::PublishText(path, text, 0660)) return true;
  if (errno != EEXIST) DR_LOG("DR: Error Opening Output File %s", path.c_str());
  return false;
}

// The names a From: line offers, in the order they are tried.
std::vector<std::string> Candidates(const char* line) {
  std::vector<std::string> out;
  auto add = [&out](std::string name) {
    for (char& c : name) {
      if (c == '&') c = '+';
    }
    if (name.size() > kMaxCandidate) name.resize(kMaxCandidate);
    if (!name.empty()) out.push_back(name);
  };
  auto walk = [&add](const std::string& address) {
    size_t at = address.find('@');
    if (at == std::string::npos) return;
    add(address.substr(0, at));
    std::string rest = address.substr(at + 1);
    add(rest);
    for (size_t dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
      rest = rest.substr(dot + 1);
      add(rest);
    }
  };
  std::string text = line;
  if (size_t open = text.find('"'); open != std::string::npos) {
    size_t close = text.find('"', open + 1);
    if (close != std::string::npos) add(text.substr(open + 1, close - open - 1));
  }
  std::string after = text.substr(5);
  size_t start = after.find_first_not_of(" \t");
  after = start == std::string::npos ? "" : after.substr(start);
  std::string display = after.substr(0, after.find('<'));
  while (!display.empty() && (display.back() == ' ' || display.back() == '\t')) display.pop_back();
  add(display);
  if (size_t open = text.find('<'); open != std::string::npos) {
    size_t close = text.find('>', open + 1);
    std::string address = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    add(address);
    walk(address);
  } else {
    std::string address = after.substr(0, after.find_first_of(" \t"));
    add(address);
    walk(address);
  }
  return out;
}

// <root>/<mailbox>[/<column 4>]/<folder> when it exists, else "".
std::string UserDirectory(ZRDispatchingRulesContext* run, const std::string& folder, const ZRGenericItem* row) {
  std::string path = Folder(run->mailboxRoot, run->mailbox);
  std::string sub = row->Get(ZRDispatchingRules::kOutputMailbox);
  if (!sub.empty() && sub[0] != ' ') {
    if (!SafeRelative(sub)) {
      DR_LOG("DR: Refusing Target %s", sub.c_str());
      return {};
    }
    path = Folder(path, sub);
  }
  if (path.empty()) return {};
  std::string candidate = Child(path, folder);
  bool found = ZRVerifyDirectory(candidate.c_str()) && !zr::sys::IsSymbolicLink(candidate);
  if (run->verbose) DR_LOG(found ? "DR: Directory '%s' Found" : "DR: Directory '%s' Not Found", candidate.c_str());
  return found ? candidate : std::string();
}

// The composed answers: reply, forward, transfer.
enum class Mail { kReply, kForward, kTransfer };

// False when the mail was due and could not be queued.
bool SendAnswer(Mail kind, ZRDispatchingRulesContext* run, const Rule& rule, bool rcpt) {
  const char* name = NameOf(run->messageFile);
  bool reply = kind == Mail::kReply;
  if (!reply && rule.output.empty()) {
    DR_LOG("DR: Empty Target");
    return true;
  }
  if (run->debug) {
    DR_LOG(reply ? "DR: Replying to Mail %s" : "DR: Transfering Mail %s", name);
    DR_LOG(reply ? "DR: Reply Skipped by Debug Mode" : "DR: Transfer Skipped by Debug Mode");
    return true;
  }
  const char* self = rcpt ? run->recipient.c_str() : run->mailbox.c_str();
  // RFC 3834: no answer to automatic, bulk or list mail or to a null or
  // daemon sender; a reply goes to the envelope sender, once a period.
  std::string why, sender;
  if (reply) {
    sender = ZREmail::ReplyAddress(run->messageFile.c_str(), self, &why);
  } else {
    ZREmail::Answerable answerable = ZREmail::MayAnswer(run->messageFile.c_str());
    if (!answerable.allowed) why = answerable.why;
  }
  if (!why.empty()) {
    DR_LOG(reply ? "DR: Will not Reply to Mail %s (%s)" : "DR: Will not Transfer Mail %s (%s)", name, why.c_str());
    return true;
  }
  DR_LOG(reply ? "DR: Replying to Mail %s" : "DR: Transfering Mail %s", name);
  ZRGlobalSmtp& smtp = Smtp();
  ZREmail mail;
  mail.SetSubject(reply ? "I: Automatic Reply" : kind == Mail::kForward ? "I: Automatic Forward" : "I: Automatic Transfer");
  mail.SetUsingMailMsg(run->messageFile.c_str(), true);
  mail.SetFROM(self);
  mail.SetRCPT(self);
  if (reply) {
    mail.SetTemplate(rule.output.c_str());
    mail.SetAutoReply(sender);
  } else {
    mail.SetEmail(rule.output.c_str());
    mail.SetAttach(run->messageFile.c_str());
    mail.SetTemplate(kind == Mail::kForward ? smtp.m_MailTransferTemplate.c_str()
                                            : smtp.m_MailTransferAsIsTemplate.c_str());
  }
  return mail.SendEmail(false, true, nullptr);
}

// Whether the rule's target may be used; logs why not.
bool UsableTarget(const Rule& rule) {
  if (rule.output.empty()) {
    DR_LOG("DR: Empty Target");
    return false;
  }
  if (!SafeRelative(rule.output)) {
    DR_LOG("DR: Refusing Target %s", rule.output.c_str());
    return false;
  }
  return true;
}

Rule RuleOf(const ZRGenericItem& item, const ZRDispatchingRulesContext& run) {
  Rule rule;
  rule.item = item;
  rule.input = rule.item.Get(ZRDispatchingRules::kInputMailbox);
  rule.text = rule.item.Get(ZRDispatchingRules::kText);
  rule.command = CommandOf(rule.item.Get(ZRDispatchingRules::kCommand));
  rule.output = rule.item.Get(ZRDispatchingRules::kOutputMailbox);
  rule.phase = rule.item.Get(ZRDispatchingRules::kPhase);
  rule.mode = rule.item.Get(ZRDispatchingRules::kMode);
  rule.mailboxMatches = Matches(run.mailbox.c_str(), rule.input);
  rule.phaseMatches = Matches(run.phase.c_str(), rule.phase);
  if (run.phase == "RCPT") rule.step = ZRDispatchingRules::StepName(rule.item);
  return rule;
}

std::vector<Rule> ReadRules(ZRDispatchingRules& table, ZRGenericHandlerContext* context,
                            const ZRDispatchingRulesContext& run) {
  std::vector<Rule> rules;
  int32_t count = table.GetCount(context);
  rules.reserve(size_t(count > 0 ? count : 0));
  ZRGenericItem item{nullptr, 7};
  for (int32_t i = 0; i < count; ++i) {
    if (!table.Get(context, i, &item)) continue;
    rules.push_back(RuleOf(item, run));
  }
  return rules;
}

}  // namespace

void ZRDispatchingRules::SetRemote(Remote* remote) { g_remote = remote; }

bool ZRDispatchingRules::IsDomainName(const char* domain) {
  if (!domain || !*domain) return false;
  std::string_view text = domain;
  if (text.size() > 255) return false;
  if (text.front() == '[') return text.back() == ']' && ZRParseDottedQuad(text.substr(1, text.size() - 2), nullptr);
  if (text.front() == '.' || text.find("..") != std::string_view::npos) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// --- one rule ---------------------------------------------------------------------------

namespace {

// Whether a command ends the run when it is carried out.
bool EndsRun(Command command) {
  return command == Command::kLeave || command == Command::kMove || command == Command::kMoveToFolder ||
         command == Command::kDelete;
}

// Whether a command decides where a recipient's copy goes (or that there
// is none).
bool Places(Command command) {
  return command == Command::kMove || command == Command::kMoveToFolder || command == Command::kDelete;
}

// Runs one rule on one line (phase RCPT: on the recipient). True ends the
// run. steps: a recipient run's record (see RcptSteps), else null.
bool RunRule(ZRDispatchingRules& table, ZRDispatchingRulesContext* run, const Rule& rule, const char* line,
             ZRFile* message, bool rcpt, ZRDispatchingRules::RcptSteps* steps) {
  run->debug = HasLetter(rule.mode, 'd');
  if (HasLetter(rule.mode, 'g')) run->globalDebug = true;
  run->verbose = HasLetter(rule.mode, 'v');
  if (HasLetter(rule.mode, 't')) run->trace = true;
  if (run->trace) run->verbose = true;
  if (run->globalDebug) run->debug = true;

  if (run->IsTreated(rule.output)) {
    if (run->verbose) DR_LOG("Already Treated '%s' in '%s'", rule.output.c_str(), run->treated.c_str());
    return false;
  }
  if (!rule.mailboxMatches) {
    if (run->verbose) DR_LOG("Mailbox '%s' != '%s'", run->mailbox.c_str(), rule.input.c_str());
    return false;
  }
  if (!rule.phaseMatches) {
    if (run->verbose) DR_LOG("Phase '%s' != '%s'", run->phase.c_str(), rule.phase.c_str());
    return false;
  }
  if (!rcpt && rule.command == Command::kAutomatic &&
      table.DispatchAutoMessage(run, message, line, &rule.item))
    return true;
  if (!Matches(rcpt ? run->recipient.c_str() : line, rule.text)) return false;

  const std::string& file = run->messageFile;
  const char* name = NameOf(file);
  const char* target = rule.output.c_str();
  bool inbox = !rcpt && run->inbox;
  ZRGlobalSmtp& smtp = Smtp();
  // A step an earlier run of this recipient carried out is not repeated.
  if (steps && !run->debug && steps->done.count(rule.step)) {
    if (Places(rule.command)) steps->placed = true;
    return EndsRun(rule.command);
  }
  // The outcome of a step that was carried out (or not).
  auto outcome = [&](bool ok) {
    if (!steps || run->debug) return;
    if (ok)
      steps->done.insert(rule.step);
    else
      steps->failed = true;
  };
  switch (rule.command) {
    case Command::kLeave:
      if (run->debug) DR_LOG("DR: Leave Skipped by Debug Mode");
      return true;

    case Command::kExecOnce:
      if (run->execCount != 0) return false;
      [[fallthrough]];
    case Command::kExec:
      if (rule.output.empty()) {
        if (run->verbose) DR_LOG("DR: Empty Target");
        return false;
      }
      DR_LOG("DR: Executing Command (%s) on Message File %s", target, name);
      if (run->debug) {
        DR_LOG("DR: Exec Skipped by Debug Mode");
        return false;
      }
      ZRExecuteCommand().ExecuteCommand(file.c_str(), target, "NONE", smtp.m_ExtraCommandHide != 0,
                                        smtp.m_ExtraCommandMinimize != 0, smtp.m_ExtraCommandByPath != 0,
                                        smtp.m_ExtraCommandTimeOut, false);
      outcome(true);  // its outcome is the command's own business
      run->AddTreated(rule.output);
      ++run->execCount;
      return false;

    case Command::kCopyOnce:
      if (run->copyCount != 0) return false;
      [[fallthrough]];
    case Command::kCopy:
      if (!UsableTarget(rule)) return false;
      DR_LOG("DR: Copying Message from File %s to Mailbox %s", name, target);
      if (run->debug) {
        DR_LOG("DR: Copy Skipped by Debug Mode");
        return false;
      }
      outcome(CopyInto(file, Folder(run->mailboxRoot, inbox ? rule.output + "/INBOX" : rule.output)));
      run->AddTreated(rule.output);
      ++run->copyCount;
      return false;

    case Command::kReplyOnce:
    case Command::kReply:
    case Command::kForwardOnce:
    case Command::kForward:
    case Command::kTransferOnce:
    case Command::kTransfer: {
      // The three answers, one rule: the "once" form of each sends only
      // the first of its kind in the run (a run in debug mode counts none).
      const bool reply = rule.command == Command::kReply || rule.command == Command::kReplyOnce;
      const bool forward = rule.command == Command::kForward || rule.command == Command::kForwardOnce;
      const bool once = rule.command == Command::kReplyOnce || rule.command == Command::kForwardOnce ||
                        rule.command == Command::kTransferOnce;
      int32_t& sent = reply ? run->replyCount : forward ? run->forwardCount : run->transferCount;
      if (once && sent != 0) return false;
      outcome(SendAnswer(reply ? Mail::kReply : forward ? Mail::kForward : Mail::kTransfer, run, rule, rcpt));
      if (!run->debug) ++sent;
      return false;
    }

    case Command::kMove:
    case Command::kMoveToFolder: {
      if (!UsableTarget(rule)) return false;
      if (message) message->FileCloseSafe();
      bool toFolder = rule.command == Command::kMoveToFolder;
      DR_LOG(toFolder ? "DR: Moving Message from File %s to Folder %s" : "DR: Moving Message from File %s to Mailbox %s",
             name, target);
      if (run->debug) {
        DR_LOG("DR: Move Skipped by Debug Mode");
        return true;
      }
      std::string folder = toFolder ? Folder(Folder(run->mailboxRoot, run->mailbox), rule.output)
                                    : Folder(run->mailboxRoot, inbox ? rule.output + "/INBOX" : rule.output);
      // A recipient's move places that recipient's copy: the message file
      // stays for the other recipients of the message.
      if (rcpt) {
        if (steps) steps->placed = true;
        outcome(CopyInto(file, folder));
      } else {
        outcome(MoveInto(file, folder));
      }
      return true;
    }

    case Command::kCpy2Folder1:
      if (run->cpy2folderCount != 0) return false;
      [[fallthrough]];
    case Command::kCpy2Folder:
      if (!UsableTarget(rule)) return false;
      DR_LOG("DR: Copying Message from File %s to Folder %s", name, target);
      if (run->debug) {
        DR_LOG("DR: Copy Skipped by Debug Mode");
        return false;
      }
      outcome(CopyInto(file, Folder(Folder(run->mailboxRoot, run->mailbox), rule.output)));
      run->AddTreated(rule.output);
      ++run->cpy2folderCount;
      return false;

    case Command::kDomain:
      if (rcpt && !run->debug)
        outcome(ZRDispatchingRules::AddToDomainQueue(target, file.c_str(), ZRGlobalData::Postmaster().c_str(),
                                                     run->recipient.c_str()));
      return false;

    case Command::kDelete:
      if (message) message->FileCloseSafe();
      DR_LOG("DR: Deleting Message File %s", name);
      if (run->debug) {
        DR_LOG("DR: Delete Skipped by Debug Mode");
      } else if (rcpt) {
        // A recipient's delete ends that recipient's delivery alone.
        if (steps) steps->placed = true;
        outcome(true);
      } else if (!ZRDeleteFile(file.c_str()))
        DR_LOG("DR: Unable to delete file %s", name);
      else
        outcome(true);
      return true;

    case Command::kAutomatic:
    case Command::kUnknown:
      return false;
  }
  return false;
}

}  // namespace

// --- the runs ---------------------------------------------------------------------------

bool ZRDispatchingRules::DispatchOneMessage(ZRGenericHandlerContext* context, const char* messageFile,
                                            const char* mailboxRoot, const char* user, const char* mailbox,
                                            const char* phase, bool inbox) {
  if (RunsRemotely()) {
    if (Remote* remote = g_remote.load())
      return remote->DispatchOneMessage(messageFile, mailboxRoot, user, mailbox, phase, inbox);
  }
  ZRDispatchingRulesContext run;
  run.messageFile = messageFile ? messageFile : "";
  run.mailboxRoot = Slashes(mailboxRoot ? mailboxRoot : "");
  run.user = user ? user : "";
  run.mailbox = mailbox ? mailbox : "";
  run.phase = phase ? phase : "";
  run.inbox = inbox;
  run.treated = "|" + run.mailbox + "|";
  DR_LOG("DR: Dispatching Process of %s Message From User %s (%s) Phase %s", NameOf(run.messageFile),
         run.user.c_str(), run.mailbox.c_str(), run.phase.c_str());
  std::vector<Rule> rules = ReadRules(*this, context, run);
  if (rules.empty() || run.messageFile.empty()) return false;

  ZRFile message;
  if (!message.FileOpen(run.messageFile.c_str(), "r", false)) {
    DR_LOG("DR: File is NULL");
    return false;
  }
  char piece[kLineCapacity];
  bool continuation = false;
  for (;;) {
    if (!message.FileGet(piece, kLineCapacity)) break;
    size_t length = strlen(piece);
    if (length == 0 && message.Feof()) break;
    bool complete = length > 0 && piece[length - 1] == '\n';
    while (length > 0 && (piece[length - 1] == '\n' || piece[length - 1] == '\r')) piece[--length] = '\0';
    // The end of a line that filled the last piece exactly is not a blank line.
    bool rest = continuation;
    continuation = !complete;
    if (rest && length == 0) continue;
    for (const Rule& rule : rules) {
      if (RunRule(*this, &run, rule, piece, &message, false, nullptr)) return true;
    }
    if (length == 0) break;
  }
  return false;
}

namespace {

// A recipient's run of the "RCPT" rules, logged as it begins.
ZRDispatchingRulesContext RcptRun(const char* mailboxRoot, const char* messageFile, const char* recipient,
                                  const char* mailbox) {
  ZRDispatchingRulesContext run;
  run.messageFile = messageFile ? messageFile : "";
  run.mailboxRoot = Slashes(mailboxRoot ? mailboxRoot : "");
  run.recipient = recipient ? recipient : "";
  run.mailbox = mailbox ? mailbox : "";
  run.phase = "RCPT";
  run.treated = "|" + run.mailbox + "|";
  DR_LOG("DR: Dispatching Process of %s Message From Email %s (%s) Phase RCPT", NameOf(run.messageFile),
         run.recipient.c_str(), run.mailbox.c_str());
  return run;
}

}  // namespace

bool ZRDispatchingRules::DispatchRcptMessage(ZRGenericHandlerContext* context, const char* mailboxRoot,
                                             const char* messageFile, const char* recipient, const char* mailbox,
                                             RcptSteps* steps) {
  if (RunsRemotely()) {
    if (Remote* remote = g_remote.load())
      return remote->DispatchRcptMessage(mailboxRoot, messageFile, recipient, mailbox);
  }
  ZRDispatchingRulesContext run = RcptRun(mailboxRoot, messageFile, recipient, mailbox);
  for (const Rule& rule : ReadRules(*this, context, run)) {
    if (RunRule(*this, &run, rule, run.recipient.c_str(), nullptr, true, steps)) return true;
  }
  return false;
}

std::string ZRDispatchingRules::StepName(const ZRGenericItem& row) {
  // Every cell, each ended by a separator no cell holds, so that moving
  // text from one cell into the next makes another name.
  std::string cells;
  for (int32_t column = kOrder; column <= kMode; ++column) cells += row.Get(column) + std::string(1, '\0');
  unsigned char digest[16];
  char text[33];
  MD5_Hash(cells.data(), cells.size(), digest, sizeof digest, text, sizeof text);
  return text;
}

std::vector<ZRGenericItem> ZRDispatchingRules::Rows(ZRGenericHandlerContext* context) {
  std::vector<ZRGenericItem> rows;
  VisitRows(context, [&rows](const ZRGenericItem& row) {
    rows.push_back(row);
    return true;
  });
  return rows;
}

bool ZRDispatchingRules::DispatchRcptMessage(const std::vector<ZRGenericItem>& rows, const char* mailboxRoot,
                                             const char* messageFile, const char* recipient, const char* mailbox,
                                             RcptSteps* steps) {
  if (rows.empty()) return false;
  ZRDispatchingRulesContext run = RcptRun(mailboxRoot, messageFile, recipient, mailbox);
  for (const ZRGenericItem& row : rows) {
    if (RunRule(*this, &run, RuleOf(row, run), run.recipient.c_str(), nullptr, true, steps)) return true;
  }
  return false;
}

// --- "automatic" ------------------------------------------------------------------------

bool ZRDispatchingRules::VerifyUserDirectory(ZRDispatchingRulesContext* context, const char* folder,
                                             const ZRGenericItem* row) {
  if (!context) {
    DR_LOG("DR: Dispatching Rule Context is NULL");
    return false;
  }
  if (!row) {
    DR_LOG("DR: Generic Item is NULL");
    return false;
  }
  if (!folder) {
    DR_LOG("DR: From is NULL");
    return false;
  }
  return SafeFolderName(folder) && !UserDirectory(context, folder, row).empty();
}

bool ZRDispatchingRules::DispatchAutoMessage(ZRDispatchingRulesContext* context, ZRFile* message, const char* line,
                                             const ZRGenericItem* row) {
  if (!context) {
    DR_LOG("DR: Dispatching Rule Context is NULL");
    return false;
  }
  if (!row) {
    DR_LOG("DR: Generic Item is NULL");
    return false;
  }
  if (!line) {
    DR_LOG("DR: Text Line is NULL");
    return false;
  }
  if (strncasecmp(line, "From:", 5) != 0) return false;
  DR_LOG("DR: Dispatching Process Automatic For User %s (%s) Phase %s", context->user.c_str(),
         context->mailbox.c_str(), context->phase.c_str());
  std::string folder;
  std::string found;
  for (const std::string& candidate : Candidates(line)) {
    if (!SafeFolderName(candidate)) {
      if (context->verbose) DR_LOG("DR: Refusing Folder Name %s", candidate.c_str());
      continue;
    }
    found = UserDirectory(context, candidate, row);
    if (!found.empty()) {
      folder = candidate;
      break;
    }
  }
  if (found.empty()) return false;
  if (message) message->FileCloseSafe();
  DR_LOG("DR: Moving Message from File %s to Folder '%s'", NameOf(context->messageFile), folder.c_str());
  if (context->debug)
    DR_LOG("DR: Move to Folder Skipped by Debug Mode");
  else
    MoveInto(context->messageFile, found);
  return true;
}

// --- foreign domains ----------------------------------------------------------------------

ZRDispatchingRules::EntryLock::EntryLock(const std::string& recipientsPath) {
  size_t dot = recipientsPath.rfind('.');
  size_t slash = recipientsPath.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return;
  std::string message = recipientsPath.substr(0, dot) + ".in";
  m_Fd = open(message.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (m_Fd < 0) return;
  while (flock(m_Fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    close(m_Fd);
    m_Fd = -1;
    return;
  }
}

ZRDispatchingRules::EntryLock::~EntryLock() {
  if (m_Fd >= 0) close(m_Fd);  // the lock goes with it
}

bool ZRDispatchingRules::AddToDomainQueue(const char* domain, const char* messageFile, const char* sender,
                                          const char* recipient, const char* envelopeLine) {
  if (!OneLine(recipient)) return false;
  return AddToDomainQueue(domain, messageFile, sender, std::vector<std::string>{recipient}, envelopeLine);
}

bool ZRDispatchingRules::AddToDomainQueue(const char* domain, const char* messageFile, const char* sender,
                                          const std::vector<std::string>& recipients, const char* envelopeLine) {
  if (recipients.empty() || (sender && strpbrk(sender, "\r\n"))) return false;
  for (const std::string& recipient : recipients)
    if (!OneLine(recipient.c_str())) return false;
  if (envelopeLine && *envelopeLine && !OneLine(envelopeLine)) return false;
  std::string folder = DomainFolderWithMessage(domain, messageFile);
  if (folder.empty()) return false;
  std::string rcpt = folder + "/" + RcptName(messageFile);
  std::vector<std::string> lines;
  for (const std::string& recipient : recipients) lines.push_back(">" + recipient);
  // The mailer neither rewrites nor removes the entry meanwhile.
  EntryLock lock(rcpt);
  if (zr::sys::ResolvePath(rcpt).empty()) {
    // A new entry appears whole, with all its recipients, in one write.
    std::string text = "<" + std::string(sender ? sender : "") + "\r\n";
    if (envelopeLine && *envelopeLine) text += std::string(envelopeLine) + "\r\n";
    for (const std::string& line : lines) text += line + "\r\n";
    if (CreateRecipients(rcpt, text)) return true;
    if (errno != EEXIST) return false;
  }
  // A pass repeated after a crash or a failure queues each recipient once.
  std::vector<std::string> missing;
  for (const std::string& line : lines)
    if (!HoldsLine(rcpt, line)) missing.push_back(line);
  return missing.empty() || AppendLines(rcpt, missing);
}

bool ZRDispatchingRules::Send2Domain(const char* domain, const char* recipientsFile, const char* messageFile) {
  if (!recipientsFile || !*recipientsFile) return false;
  std::string folder = DomainFolderWithMessage(domain, messageFile);
  if (folder.empty()) return false;
  std::string target = folder + "/" + RcptName(recipientsFile);
  EntryLock lock(target);
  if (zr::sys::ResolvePath(target).empty()) {
    if (zr::sys::CopyFileBytes(recipientsFile, target, true)) return true;
    if (errno != EEXIST) {
      LogFailure("copy", recipientsFile, target);
      return false;
    }
  }
  // Whole lines: an address is never cut into a second recipient.
  std::string text;
  if (!zr::sys::ReadWholeFile(recipientsFile, text)) {
    DR_LOG("DR: Error Opening Input File %s", recipientsFile);
    return false;
  }
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && (line[0] == '>' || line[0] == '+')) lines.push_back(line);
    start = end + 1;
  }
  return lines.empty() || AppendLines(target, lines);
}

#include "ZRRuleBuiltins.h"

#include <cstring>
#include <string>

#include "ZREmail.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRMailStore.h"
#include "ZRRtlEdit.h"
#include "ZRRtlFile.h"
#include "ZRRtlText.h"
#include "ZRRuleAttachments.h"
#include "ZRRuleContext.h"
#include "ZRRuleKeywordList.h"
#include "ZRRuleStatementFunction.h"

namespace {

using Call = ZRRuleStatementFunction;
using Context = ZRRuleContext;

// A header value holds at most this many characters.
constexpr size_t kValueCapacity = 512;
// The longest folder and file path the move and copy build.
constexpr size_t kMaxTargetPath = 287;
// The folder functions see only this many characters of a path.
constexpr size_t kMaxFolderPath = 255;

const char* kFrom = "From: ";
const char* kReplyTo = "Reply-To: ";

// --- the loaded message ------------------------------------------------------------

// The field's value without its leading blanks; false when the header has
// no such line.
bool HeaderValue(Context& context, const char* name, char (&value)[kValueCapacity]) {
  if (!context.message || !context.message->FindHeaderField(name, value, sizeof value)) return false;
  ZRTrim(value);
  return true;
}

bool HeaderFieldEquals(const Call& call, Context& context) {
  char value[kValueCapacity];
  return HeaderValue(context, call.GetArgument(0), value) && ZRStrcmpI(value, call.GetArgument(1)) == 0;
}

bool HeaderFieldContains(const Call& call, Context& context) {
  char value[kValueCapacity];
  return HeaderValue(context, call.GetArgument(0), value) && ZRStrstrIConst(value, call.GetArgument(1)) != nullptr;
}

bool HeaderFieldMatches(const Call& call, Context& context) {
  char value[kValueCapacity];
  return HeaderValue(context, call.GetArgument(0), value) && ZRStrstrW(value, call.GetArgument(1)) != nullptr;
}

bool BodyContains(const Call& call, Context& context) {
  return context.message && context.message->SearchBodyString(call.GetArgument(0), nullptr) != nullptr;
}

bool HasAttachment(const Call&, Context& context) {
  if (!context.message) return false;
  return ZRRuleForEachAttachment(context.message->GetText(), context.message->GetBody(),
                                 [](const std::string&) { return true; });
}

bool HasDangerousAttachment(const Call&, Context& context) {
  if (!context.message) return false;
  const std::string types = ZRGlobalSmtp::GetInstance()->m_RefusedAttachmentTypes;
  return ZRRuleForEachAttachment(context.message->GetText(), context.message->GetBody(),
                                 [&types](const std::string& name) { return ZRRuleIsRefusedType(name, types.c_str()); });
}

// --- keyword tables ----------------------------------------------------------------

bool CheckField(Context& context, const char* field, ZRRuleKeywordKind kind) {
  char value[kValueCapacity];
  return HeaderValue(context, field, value) && ZRRuleKeywords(kind).Check(value);
}

// The bare address of a header value, when it is one: local@domain, with no
// pattern character. A raw value ("From: *", a display name) stored as a
// keyword would match every later message.
bool BareAddress(const char* value, std::string& address) {
  char bare[kValueCapacity];
  ZRCopyEmail(bare, sizeof bare, value);
  ZRCorrectEMail(bare);
  address = bare;
  size_t at = address.find('@');
  return !address.empty() && address.find('*') == std::string::npos && at != std::string::npos && at > 0 &&
         at + 1 < address.size() && address.find('@', at + 1) == std::string::npos && address[at + 1] != '.';
}

bool AddField(Context& context, const char* field, ZRRuleKeywordKind kind) {
  char value[kValueCapacity];
  std::string address;
  if (!HeaderValue(context, field, value) || !BareAddress(value, address)) return false;
  return ZRRuleKeywords(kind).Add(address.c_str());
}

constexpr ZRRuleKeywordKind kFriends = ZRRuleKeywordKind::kFriends;
constexpr ZRRuleKeywordKind kSpammers = ZRRuleKeywordKind::kSpammers;

bool CheckFromInFriends(const Call&, Context& c) { return CheckField(c, kFrom, kFriends); }
bool AddFromToFriends(const Call&, Context& c) { return AddField(c, kFrom, kFriends); }
bool CheckReplyToInFriends(const Call&, Context& c) { return CheckField(c, kReplyTo, kFriends); }
bool AddReplyToToFriends(const Call&, Context& c) { return AddField(c, kReplyTo, kFriends); }
bool CheckSenderInFriends(const Call&, Context& c) {
  return CheckField(c, kFrom, kFriends) || CheckField(c, kReplyTo, kFriends);
}
bool AddSenderToFriends(const Call&, Context& c) {
  bool from = AddField(c, kFrom, kFriends);
  bool replyTo = AddField(c, kReplyTo, kFriends);
  return from || replyTo;
}
bool CheckFromInSpammers(const Call&, Context& c) { return CheckField(c, kFrom, kSpammers); }
bool AddFromToSpammers(const Call&, Context& c) { return AddField(c, kFrom, kSpammers); }
bool CheckReplyToInSpammers(const Call&, Context& c) { return CheckField(c, kReplyTo, kSpammers); }
bool AddReplyToToSpammers(const Call&, Context& c) { return AddField(c, kReplyTo, kSpammers); }
bool CheckSenderInSpammers(const Call&, Context& c) {
  return CheckField(c, kFrom, kSpammers) || CheckField(c, kReplyTo, kSpammers);
}
bool AddSenderToSpammers(const Call&, Context& c) {
  bool from = AddField(c, kFrom, kSpammers);
  bool replyTo = AddField(c, kReplyTo, kSpammers);
  return from || replyTo;
}

// --- automatic mails ------------------------------------------------------------------

// Composes and queues the forward or the reply, the fields set in the
// composer's order (the received message's fields first, then the local
// recipient as sender and envelope recipient, then the kind's own). Never
// for a message that must not be answered (an automatic mail itself, a
// delivery notification, a file that cannot be read): no mail loops. True
// when the mail was queued; the composer wakes the dispatcher when it goes.
bool SendMail(bool forward, const Call& call, Context& context) {
  const char* path = context.messagePath;
  if (!path) return false;
  if (forward && !*call.GetArgument(0)) return false;  // a forward to nobody
  // RFC 3834: no answer to automatic, bulk or list mail or to a null or
  // daemon sender; a reply goes to the envelope sender, once a period.
  std::string sender;
  if (forward ? !ZREmail::MayAnswer(path).allowed
              : (sender = ZREmail::ReplyAddress(path, context.address ? context.address : "", nullptr)).empty())
    return false;
  ZREmail mail;
  mail.SetSubject(forward ? "I: Automatic Forward" : "I: Automatic Reply");
  mail.SetUsingMailMsg(path, true);
  mail.SetFROM(context.address);
  mail.SetRCPT(context.address);
  if (forward) {
    mail.SetEmail(call.GetArgument(0));
    mail.SetAttach(path);
    mail.SetTemplate(ZRGlobalSmtp::GetInstance()->m_MailTransferTemplate.c_str());
  } else {
    mail.SetTemplate(call.GetArgument(0));
    mail.SetAutoReply(sender);
  }
  // The rule's answer: whether the mail went (a mail that was due and
  // could not be queued is false, as is one withheld).
  return mail.SendEmail(false, true, nullptr) && mail.IsQueued();
}

bool ForwardTo(const Call& call, Context& c) { return SendMail(true, call, c); }
bool ReplyWithTemplate(const Call& call, Context& c) { return SendMail(false, call, c); }

// --- the message file -----------------------------------------------------------------

std::string SystemPath(std::string path) {
  for (char& ch : path) {
    if (ch == '\\') ch = '/';
  }
  return path;
}

// True when a folder name given to the rule climbs out of the mailbox root.
bool LeavesRoot(const char* name) {
  std::string path = SystemPath(name);
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The folder under the mailbox root and the file in it; false when either
// would not fit the path bounds (it is never cut into another name) or the
// folder would lie outside the root.
bool TargetOf(const Call& call, const Context& context, std::string& target) {
  if (!context.messagePath || LeavesRoot(call.GetArgument(0))) return false;
  std::string root = SystemPath(ZRGlobalSmtp::GetInstance()->m_Pop3Directory);
  std::string named = root + "/" + call.GetArgument(0);
  if (named.size() > kMaxFolderPath || named.size() + 1 + strlen(ZRFindFileName(context.messagePath)) > kMaxTargetPath)
    return false;
  // Below the mail root only: no absolute path, no link left in the tree.
  std::string folder = ZRMailStore::RuleFolder(root, call.GetArgument(0));
  if (folder.empty()) {
    WriteLogDll(__FILE__, __LINE__, "ZRRuleBuiltins", "RPG: Refusing Target %s", call.GetArgument(0));
    return false;
  }
  target = folder + "/" + ZRFindFileName(context.messagePath);
  return target.size() <= kMaxTargetPath;
}

bool MoveMessage(const Call& call, Context& context) {
  std::string target;
  return TargetOf(call, context, target) && ZRMoveFile(context.messagePath, target.c_str(), false);
}

// The copy is written under a hidden name and renamed into place without
// replacing: a reader of the folder never sees half a message.
bool CopyMessage(const Call& call, Context& context) {
  std::string target;
  return TargetOf(call, context, target) &&
         zr::sys::CopyFileBytes(SystemPath(context.messagePath), SystemPath(target), true);
}

bool DeleteMessage(const Call&, Context& context) {
  return context.messagePath && ZRDeleteFile(context.messagePath);
}

// --- the rest -------------------------------------------------------------------------

bool True(const Call&, Context&) { return true; }
bool False(const Call&, Context&) { return false; }
bool NoOperation(const Call&, Context&) { return true; }

bool WriteLog(const Call& call, Context&) {
  WriteLogDll(__FILE__, __LINE__, "ZRRuleStatementFunction::ExecuteFunction", "RPG: %s", call.GetArgument(0));
  return true;
}

constexpr ZRRuleBuiltin kBuiltins[] = {
    {"True", True},
    {"False", False},
    {"HasAttachment", HasAttachment},
    {"HasDangerousAttachment", HasDangerousAttachment},
    {"HeaderFieldEquals", HeaderFieldEquals},
    {"HeaderFieldContains", HeaderFieldContains},
    {"HeaderFieldMatches", HeaderFieldMatches},
    {"CheckFromInFriends", CheckFromInFriends},
    {"AddFromToFriends", AddFromToFriends},
    {"CheckReplyToInFriends", CheckReplyToInFriends},
    {"AddReplyToToFriends", AddReplyToToFriends},
    {"CheckSenderInFriends", CheckSenderInFriends},
    {"AddsenderToFriends", AddSenderToFriends},
    {"CheckFromInSpammers", CheckFromInSpammers},
    {"AddFromToSpammers", AddFromToSpammers},
    {"CheckReplyToInSpammers", CheckReplyToInSpammers},
    {"AddReplyToToSpammers", AddReplyToToSpammers},
    {"CheckSenderInSpammers", CheckSenderInSpammers},
    {"AddSenderToSpammers", AddSenderToSpammers},
    {"ForwardTo", ForwardTo},
    {"ReplyWithTemplate", ReplyWithTemplate},
    {"BodyContains", BodyContains},
    {"MoveMessage", MoveMessage},
    {"CopyMessage", CopyMessage},
    {"DeleteMessage", DeleteMessage},
    {"WriteLog", WriteLog},
    {"NoOperation", NoOperation},
};

}  // namespace

const ZRRuleBuiltin* ZRRuleBuiltins(size_t* count) {
  if (count) *count = sizeof kBuiltins / sizeof kBuiltins[0];
  return kBuiltins;
}

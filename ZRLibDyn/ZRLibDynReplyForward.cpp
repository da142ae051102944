// The automatic reply and forward settings of a mailbox: the Reply and
// Forward columns of every SMTP users row that delivers into the user's
// mailbox, and the reply text with the template built from it in the
// template folder, where the SMTP service reads them.
//
// Every value written into the page is escaped. The SMTP users table is
// reloaded, under its lock, when its file changed since this process read
// it, before the rows are set and saved: a save never writes this
// process's stale copy over changes the services or the desktop programs
// made meanwhile.
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalSmtp.h"
#include "ZRHttpRequest.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRPlainTables.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRWebResponse.h"
#include "ZRWholeFile.h"

namespace {

// The longest reply text taken from a form.
constexpr size_t kMaxReplyText = 64 * 1024;

constexpr int32_t kColumnEmail = 0;
constexpr int32_t kColumnMailbox = 1;
constexpr int32_t kColumnReply = 2;
constexpr int32_t kColumnForward = 3;

ZRLocalUsersSmtp& SmtpUsers() { return ZRTableRegistry::Get<ZRLocalUsersSmtp>(); }

std::string Esc(std::string_view text) { return ZRHttpEscapeHtml(text); }

// The user's POP3 row after the common refusals (each written as its
// line); false when refused.
struct Owner {
  std::string user;  // the row's own spelling: the files are named after it
  std::string mailbox;
};

bool FindOwner(ZRWebResponse* response, const char* user, bool bareRefusal, Owner* owner) {
  if (!user || !*user) {
    response->Write(bareRefusal ? "User Not Defined" : "<tr><td>User Not Defined</td></tr>");
    return false;
  }
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  int32_t row = users.FindI(&context, ZRLocalUsersPop3::kColumnUser, user);
  if (row < 0) {
    response->Write("<tr><td>Pop3 User Not Found</td></tr>");
    return false;
  }
  if (users.GetInt(&context, row, ZRLocalUsersPop3::kColumnReadOnly) != 0) {
    response->Write("<tr><td>Pop3 User Is Read Only</td></tr>");
    return false;
  }
  owner->user = users.Get(&context, row, ZRLocalUsersPop3::kColumnUser);
  owner->mailbox = users.Get(&context, row, ZRLocalUsersPop3::kColumnMailbox);
  if (owner->mailbox.empty()) owner->mailbox = owner->user;
  // The files are named after the user: a name that is no single file name
  // component reaches no file.
  if (!ZRMailStore::IsSafeName(owner->user)) {
    response->Write("<tr><td>Pop3 User Not Found</td></tr>");
    return false;
  }
  return true;
}

// The first SMTP users row of the mailbox, -1 for none (its line written).
int32_t FirstSmtpRow(ZRWebResponse* response, ZRGenericHandlerContext* context, const Owner& owner) {
  int32_t row = SmtpUsers().FindI(context, kColumnMailbox, owner.mailbox.c_str());
  if (row < 0) response->Write("<tr><td>Smtp User Not Found</td></tr>");
  return row;
}

std::string TemplateFolder() { return ZRGlobalSmtp::GetInstance()->m_TemplateDirectory; }
std::string ReplyTextPath(const Owner& owner) { return zr::sys::JoinPath(TemplateFolder(), owner.user + "_mailreply.txt"); }
std::string ReplyTemplateName(const Owner& owner) { return owner.user + "_mailreply.template"; }

// Sets one column of every SMTP users row of the mailbox and saves the
// table at once (both services reload it); each row's address is listed.
// False, with the page's line saying why, when the change was refused or
// its save not confirmed: the page then never says the mode changed.
bool SetColumnOfMailbox(ZRWebResponse* response, const Owner& owner, int32_t column, const std::string& value) {
  ZRLocalUsersSmtp& table = SmtpUsers();
  ZRGenericHandlerContext context;
  // The table's rule of the cell, as every writer asks it: a refused value
  // is named and no row changes.
  std::string why = table.CellRefusal(&context, column, value.c_str(), 0);
  if (!why.empty()) {
    response->Write("<tr><th>Not Changed: " + Esc(why) + "</th></tr>");
    return false;
  }
  uint64_t unanswered = ZRLibDynDataServerUnanswered();
  if (!table.LockOrReturn("ZRLibDynReplyForward", __LINE__)) {
    response->Write("<tr><th>Not Changed: the table is locked by another program, try again</th></tr>");
    return false;
  }
  context.SetLocked(true);
  ZRLibDynReloadIfChanged(table, &context);
  for (int32_t row = table.FindI(&context, kColumnMailbox, owner.mailbox.c_str()); row >= 0;
       row = table.NextI(&context, kColumnMailbox, owner.mailbox.c_str(), row)) {
    response->Write("<tr><th>EMail: " + Esc(table.Get(&context, row, kColumnEmail)) + "</th></tr>");
    response->Write("<tr><td><hr/></td></tr>");
    table.SetByKey(&context, table.GetKey(&context, row, true), column, value.c_str(), true);
  }
  bool saved = ZRLibDynSaveNow(table, &context);
  context.SetLocked(false);
  table.UnLock();
  if (saved) return true;
  ZRLibDynLog("ZRLibDynReplyForward", "DLL: Unable to Save %s", table.GetName());
  response->Write(ZRLibDynDataServerUnanswered() != unanswered
                      ? "<tr><th>Not Changed: The Data Server OvaData Did Not Answer</th></tr>"
                      : std::string("<tr><th>Not Changed: Unable to Save ") + Esc(table.GetName()) + "</th></tr>");
  return false;
}

// One syntactically plain mail address: local@domain, nothing around it.
bool IsPlainAddress(const std::string& address) {
  size_t at = address.find('@');
  if (at == 0 || at == std::string::npos || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos)
    return false;
  if (address.size() > 254) return false;
  for (unsigned char c : address.substr(0, at))
    if (c <= ' ' || c >= 0x7f || strchr("\"(),:;<>[\\]", c)) return false;
  std::string domain = address.substr(at + 1);
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos) return false;
  for (unsigned char c : domain)
    if (!(isalnum(c) || c == '-' || c == '.')) return false;
  return true;
}

// "\r\r" read as one "\r", however long the run.
std::string SingleCarriageReturns(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p)
    if (!(*p == '\r' && !out.empty() && out.back() == '\r')) out += *p;
  return out;
}

// The site template with the reply text in place of each line that holds
// "<USERREPLY/>" (any case); each reply line ends in "\n".
std::string BuildReplyTemplate(const std::string& site, const std::string& reply) {
  std::string replyLines;
  for (size_t start = 0; start < reply.size();) {
    size_t end = reply.find('\n', start);
    std::string line = reply.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    replyLines += line + "\n";
    start = end == std::string::npos ? reply.size() : end + 1;
  }
  std::string out;
  for (size_t start = 0; start < site.size();) {
    size_t end = site.find('\n', start);
    size_t next = end == std::string::npos ? site.size() : end + 1;
    std::string line = site.substr(start, next - start);
    if (strcasestr(line.c_str(), "<USERREPLY/>"))
      out += replyLines;
    else
      out += line;
    start = next;
  }
  return out;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  zr::sys::ReplaceOptions options;
  return zr::sys::ReplaceFile(path, options, [&](int fd) { return zr::sys::WriteAll(fd, text.data(), text.size()); });
}

}  // namespace

int ShowReplyEnable(ZRWebResponse* response, const char* user) {
  ZRLibDynEnter("ShowReplyEnable");
  Owner owner;
  if (!response || !FindOwner(response, user, false, &owner)) return 0;
  ZRGenericHandlerContext context;
  int32_t row = FirstSmtpRow(response, &context, owner);
  if (row < 0) return 0;
  std::string reply = SmtpUsers().Get(&context, row, kColumnReply);
  response->Write(!reply.empty() && reply.find('.') != std::string::npos ? "1" : "0");
  return 1;
}

int ShowReplyMessage(ZRWebResponse* response, const char* user) {
  ZRLibDynEnter("ShowReplyMessage");
  Owner owner;
  if (!response || !FindOwner(response, user, false, &owner)) return 0;
  std::string text;
  if (zr::sys::ReadSmallFile(ReplyTextPath(owner), text, kMaxReplyText)) response->Write(Esc(text));
  return 1;
}

int SetReplyEnable(ZRWebResponse* response, const char* user, int enabled) {
  ZRLibDynEnter("SetReplyEnable");
  Owner owner;
  if (!response || !FindOwner(response, user, false, &owner)) return 0;
  response->Write("<tr><td><hr/></td></tr>");
  response->Write("<tr><th>Mailbox: " + Esc(owner.mailbox) + "</th></tr>");
  response->Write("<tr><td><hr/></td></tr>");
  if (!SetColumnOfMailbox(response, owner, kColumnReply, enabled ? ReplyTemplateName(owner) : "")) return 0;
  response->Write(enabled ? "<tr><td>Reply Mode is Now <b>Enabled</b></td></tr>"
                          : "<tr><td>Reply Mode is Now <b>Disabled</b></td></tr>");
  response->Write("<tr><td><hr/></td></tr>");
  return 1;
}

int SetReplyMessage(ZRWebResponse* response, const char* user, const char* text) {
  ZRLibDynEnter("SetReplyMessage");
  Owner owner;
  if (!response || !FindOwner(response, user, true, &owner)) return 0;
  if (!text) text = "";
  if (strlen(text) > kMaxReplyText) {
    response->Write("<tr><td>Reply Text Is Too Long</td></tr>");
    return 0;
  }
  std::string reply = SingleCarriageReturns(text);
  // A file that cannot be written is skipped: the page still reports the
  // text, and the day's log says which file failed.
  std::string replyPath = ReplyTextPath(owner);
  if (!WriteWhole(replyPath, reply)) ZRLibDynLog("ZRLibDynReplyForward", "DLL: Unable to Write %s", replyPath.c_str());
  std::string site;
  std::string sitePath = zr::sys::JoinPath(TemplateFolder(), ZRGlobalSmtp::GetInstance()->m_UserMailReplyTemplate);
  if (zr::sys::ReadSmallFile(sitePath, site, 1 << 20)) {
    std::string userPath = zr::sys::JoinPath(TemplateFolder(), ReplyTemplateName(owner));
    if (!WriteWhole(userPath, BuildReplyTemplate(site, reply)))
      ZRLibDynLog("ZRLibDynReplyForward", "DLL: Unable to Write %s", userPath.c_str());
  }
  std::string shown = Esc(reply);
  for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 6)) shown.replace(at, 1, "<br/>\r");
  response->Write("<tr><th>\r\n");
  response->Write("Reply File has been Set\r\n");
  response->Write("</th></tr>\r\n");
  response->Write("<tr><td><hr></td></tr>\r\n");
  response->Write("<tr><td>\r\n");
  response->Write("<code>\r\n");
  response->Write(shown);
  response->Write("</code>\r\n");
  response->Write("</td></tr>\r\n");
  response->Write("<tr><td><hr></td></tr>\r\n");
  return 1;
}

int ShowForwardEmail(ZRWebResponse* response, const char* user) {
  ZRLibDynEnter("ShowForwardEmail");
  Owner owner;
  if (!response || !FindOwner(response, user, false, &owner)) return 0;
  ZRGenericHandlerContext context;
  int32_t row = FirstSmtpRow(response, &context, owner);
  if (row < 0) return 0;
  response->Write(Esc(SmtpUsers().Get(&context, row, kColumnForward)));
  return 1;
}

int SetForwardEmail(ZRWebResponse* response, const char* user, const char* address) {
  ZRLibDynEnter("SetForwardEmail");
  Owner owner;
  if (!response || !FindOwner(response, user, false, &owner)) return 0;
  std::string forward = address ? address : "";
  // Blanks around a typed address are not part of it.
  while (!forward.empty() && (forward.back() == ' ' || forward.back() == '\t')) forward.pop_back();
  while (!forward.empty() && (forward.front() == ' ' || forward.front() == '\t')) forward.erase(0, 1);
  if (!forward.empty() && !IsPlainAddress(forward)) {
    response->Write("<tr><td>Forward Address Is Not Valid</td></tr>");
    return 0;
  }
  response->Write("<tr><th><hr/></th></tr>");
  response->Write("<tr><th>MailBox :" + Esc(owner.mailbox) + "</th></tr>");
  response->Write("<tr><th><hr/></th></tr>");
  if (!SetColumnOfMailbox(response, owner, kColumnForward, forward)) return 0;
  if (forward.empty()) {
    response->Write("<tr><td>Forward Mode is Now <b>Disabled</b></td></tr>\r\n");
  } else {
    response->Write("<tr><td>Forward Mode is Now <b>Enabled</b> to:</td></tr>\r\n");
    response->Write("<tr><td><a href=\"mailto:" + Esc(forward) + "\">" + Esc(forward) + "</a></td></tr>\r\n");
  }
  response->Write("<tr><th><hr/></th></tr>");
  return 1;
}

// Mailbox messages: delete, file as spam, load for a reply, send, collect
// and whois.
//
// Every name from a request is checked once (ZRLibDynMessagePath): a
// message must be a message file standing below the user's mailbox. Moves
// and sends are the shared web mail's (ZRHttpWebMailActions): delete goes
// to the "Pop3Done Directory" under its own name (".read" appended when
// "Archive Mails" is 0) and never replaces a file there; spam enters the
// "Spam Directory" mailbox folder through the store's entry step, with a
// fresh number; a move that fails keeps the message where it was and logs
// "ZRLibDynM: Unable to move file ..." and "ZRLibDynM:             to file
// ...". A send writes the spool pair durably before it returns, with a copy
// in the mailbox's "Sent Messages" folder; the sender must be one of the
// mailbox's own addresses (else its first one), and CR, LF or NUL in the
// sender, the recipients, the copy list or the subject queue nothing. The
// form's texts arrive decoded once by the request layer and are used as
// they stand. A reply names the message it answers in its own attachment
// folder: the thread fields come from that message of the user's mailbox
// (ZRHttpWebMailReply); the reply form quotes the file LoadMessage checked.
#include <string>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRDirList.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalSmtp.h"
#include "ZRHostInformation.h"
#include "ZRHttpRequest.h"
#include "ZRHttpWebMailActions.h"
#include "ZRHttpWebMailReply.h"
#include "ZRHttpWebMailView.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRMessage.h"
#include "ZROpenBeneath.h"
#include "ZRReplyWhoIs.h"
#include "ZRWebResponse.h"

namespace {

constexpr const char kLogPrefix[] = "ZRLibDynM";

// The common checks of delete, spam and load: the message file of the
// request texts below the user's mailbox; refuseReadOnly: refused for a
// read-only account.
bool MessageOf(const char* user, const char* folder, const char* message, bool refuseReadOnly,
               std::string* path) {
  ZRLibDynMailbox mailbox;
  if (!message || !*message || !ZRLibDynMailboxOf(user, true, &mailbox)) return false;
  if (refuseReadOnly && mailbox.readOnly) return false;
  return ZRLibDynMessagePath(mailbox, folder, message, path);
}

// The bytes of the user's message folder/message ("" when refused).
std::string MessageText(const char* user, const char* folder, const char* message) {
  ZRLibDynMailbox mailbox;
  std::string path, relative, data;
  if (!message || !*message || !ZRLibDynMailboxOf(user, true, &mailbox) ||
      !ZRLibDynMessagePath(mailbox, folder, message, &path, &relative))
    return data;
  ZRHttpWebMailView::Load(mailbox.folder, relative, &data);
  return data;
}

// A send's attachment folder that names the message a reply answers
// (ZRHttpWebMailReply::kAnsweredFile): the thread fields of that message of
// the user's own mailbox (none when the names are refused or it is gone),
// and the folder cleared when it holds no parts, so a reply without any
// goes out as a plain message does.
ZRHttpWebMailReply::Thread AnsweredThread(const char* user, std::string* attachments) {
  ZRHttpWebMailReply::Thread thread;
  std::string text, folder, message;
  if (attachments->empty() ||
      !zr::sys::ReadFileBeneath(*attachments, ZRHttpWebMailReply::kAnsweredFile, text, 4096))
    return thread;
  if (ZRHttpWebMailReply::ParseAnswered(text, &folder, &message)) {
    std::string original = MessageText(user, folder.c_str(), message.c_str());
    if (!original.empty()) thread = ZRHttpWebMailReply::ThreadOf(original);
  }
  std::vector<zr::sys::ListedEntry> parts;
  if (!zr::sys::ListDirectory(*attachments, "*.b64", &parts) || parts.empty()) attachments->clear();
  return thread;
}

// Why this thread's last send was not queued ("" when it was).
thread_local std::string t_sendRefusal;

int Send(bool html, const char* user, const char* from, const char* to, const char* copy, const char* subject,
         const char* body, const char* attachments) {
  t_sendRefusal.clear();
  ZRLibDynMailbox mailbox;
  if (!user || !*user) return 0;
  // The plain form makes the folder before it refuses a read-only
  // account, the HTML form refuses first.
  if (!ZRLibDynMailboxOf(user, !html, &mailbox)) return 0;
  if (mailbox.readOnly) return 0;
  if (html && !ZRLibDynMailboxOf(user, true, &mailbox)) return 0;
  ZRHttpWebMailActions::Mail mail;
  mail.from = from ? from : "";
  mail.email = to ? to : "";
  mail.copy = copy ? copy : "";
  mail.subject = subject ? subject : "";
  mail.message = body ? body : "";
  ZRHttpWebMailActions::Form form;
  form.html = html;
  form.attachments = attachments ? attachments : "";
  ZRHttpWebMailReply::Thread thread = AnsweredThread(user, &form.attachments);
  form.inReplyTo = thread.inReplyTo;
  form.references = thread.references;
  ZRHttpWebMailActions::SendResult result =
      ZRHttpWebMailActions::Send(mailbox.name, mailbox.folder, mail, "127.0.0.1", nullptr, &form);
  t_sendRefusal = result == ZRHttpWebMailActions::SendResult::kQueued ? "" : ZRHttpWebMailActions::ResultText(result);
  if (result != ZRHttpWebMailActions::SendResult::kQueued) {
    ZRLibDynLog("SendMailMessage", "ZRLibDynM: Message of %s not sent (%s)", mailbox.name.c_str(),
                ZRHttpWebMailActions::ResultText(result));
    return 0;
  }
  return 1;
}

}  // namespace

int DeleteMessage(ZRWebResponse*, const char* user, const char* folder, const char* message) {
  ZRLibDynEnter("DeleteMessage");
  std::string path;
  if (!MessageOf(user, folder, message, true, &path)) return 0;
  return ZRHttpWebMailActions::Delete(path, nullptr, kLogPrefix) ? 1 : 0;
}

int SpamMessage(ZRWebResponse*, const char* user, const char* folder, const char* message) {
  ZRLibDynEnter("SpamMessage");
  std::string path;
  if (!MessageOf(user, folder, message, true, &path)) return 0;
  return ZRHttpWebMailActions::Spam(path, nullptr, kLogPrefix) ? 1 : 0;
}

int LoadMessage(ZRMessage* message, const char* user, const char* folder, const char* file) {
  ZRLibDynEnter("LoadMessage");
  std::string path;
  if (!message || !MessageOf(user, folder, file, false, &path)) return 0;
  message->LoadHeader(path.c_str());  // the caller tests what the object holds
  return 1;
}

int SendMailMessage(const char* user, const char* from, const char* to, const char* copy, const char* subject,
                    const char* body, const char* attachments) {
  ZRLibDynEnter("SendMailMessage");
  return Send(false, user, from, to, copy, subject, body, attachments);
}

int SendMailHtmlMessage(const char* user, const char* from, const char* to, const char* copy,
                        const char* subject, const char* body, const char* attachments) {
  ZRLibDynEnter("SendMailHtmlMessage");
  return Send(true, user, from, to, copy, subject, body, attachments);
}

const char* SendMailRefusal() { return t_sendRefusal.c_str(); }

int CollectMessages() {
  ZRLibDynEnter("CollectMessages");
  ZRGlobalSmtp::GetInstance()->m_EventRetriever.Set("CollectMessages", __LINE__);
  return 1;
}

int GetWhoIs(ZRWebResponse*, ZRReplyWhoIs* whois, const char* address, const char* server, const char* before,
             const char* after) {
  ZRLibDynEnter("GetWhoIs");
  if (!whois) return 0;
  std::string target = address ? address : "";
  if (target.empty()) return 1;
  ZRGenericHandlerContext context;
  char resolved[64] = {};
  if (ZRHostInformation::GetDottedAddress(target.c_str(), resolved, sizeof resolved)) target = resolved;
  std::string host = server ? server : "";
  if (host.empty()) {
    whois->SearchIP(&context, target.c_str(), false, true);
    return 1;
  }
  whois->WhoIsChosen(&context, target.c_str(), host.c_str(), before, after);
  return 1;
}

// What web mail changes for a user (see ZRHttpWebMailActions.h).
#include "ZRHttpWebMailActions.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "ZRAppendFile.h"
#include "ZREmail.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRHttpUpload.h"
#include "ZRHttpWebMailPaths.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRPlainTables.h"
#include "ZRRtlCharset.h"
#include "ZRRtlEdit.h"
#include "ZRRtlFile.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"
#include "ZRLibOutput.h"

namespace {

// Carries out what web mail changes for a user, and keeps no state of its own: settings come from
// the ZRGlobalPop3 and ZRGlobalSmtp instances, addresses and passwords from tables in
// ZRTableRegistry. Delete and Spam hand the file to ZRMailStore and log both paths when the move
// fails. Send runs its field and size checks first, then settles the sender and the template, and
// hands the result to ZREmail, so a refused mail leaves nothing behind. ChangePassword alters the
// table in memory, saves it, and undoes the change in memory when the save fails.
#define THT_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRHttpWebMailActions", __VA_ARGS__)

// The message the web mail form sends, when the administrator has not put
// a template of that name into the Template Directory.
constexpr const char* kMailSendTemplate =
    "From: <from/>\r\n"
    "To: <email/>\r\n"
    "Cc: <copy/>\r\n"
    "Subject: <subject/>\r\n"
    "Date: <date/>\r\n"
    "Message-ID: <<messageid/>@<localdomain/>>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "X-Originating-IP: [<ip/>]\r\n"
    "\r\n"
    "<body/>\r\n";

// A path without '/' comes back whole, and one that ends in '/' gives "".
std::string FileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The paths go in as arguments, not as part of the format, so a '%' in a file name does no harm.
void LogMoveFailure(const char* prefix, const std::string& from, const std::string& to) {
  THT_LOG("%s: Unable to move file %s", prefix, from.c_str());
  THT_LOG("%s:             to file %s", prefix, to.c_str());
}

// Reduces an address text to its bare address. OwnAddresses and SenderFor both go through here, so
// the table's addresses and the given FROM are compared in the same form.
std::string Bare(const std::string& text) {
  char address[1024] = {};
  ZRCopyEmail(address, sizeof address, text.c_str());
  ZRTrimEmail(address);
  return address;
}

// Returns a reference to the setting itself, not to a copy. The folder of attachments decides
// first, then html: a form with attachments and html set takes m_HtmlMailSendAttachTemplate.
const std::string& TemplateFor(const ZRGlobalSmtp& smtp, const ZRHttpWebMailActions::Form& form) {
  if (form.attachments.empty()) return form.html ? smtp.m_HtmlMailSendTemplate : smtp.m_MailSendTemplate;
  return form.html ? smtp.m_HtmlMailSendAttachTemplate : smtp.m_MailSendAttachTemplate;
}

// The plain template in the Template Directory, written from the built-in
// text when it is missing (the others ZREmail finds there or among the
// shipped templates, or it queues nothing).
bool EnsureTemplate(const std::string& name) {
  const ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  std::string path = zr::sys::JoinPath(smtp.m_TemplateDirectory, name);
  if (zr::sys::FileExists(path)) return true;
  // The built-in text fits just this one name, compared with case. For another name true means no
  // more than that Send may go on; a template that is really missing then shows as a failed
  // SendEmail.
  if (name != "mailsend.template") return true;
  zr::sys::MakeSharedFolder(smtp.m_TemplateDirectory);
  // The text is written under a second name in the same directory and then renamed, so a reader of
  // the final name finds a whole template or none.
  std::string staged = zr::sys::JoinPath(smtp.m_TemplateDirectory, ".mailsend.template.new");
  {
    ZRFile out;
    if (!out.FileOpen(staged.c_str(), "wb", false)) return false;
    // A template cut short by a full disk is never put in place.
    bool whole = out.FileWrite(kMailSendTemplate, strlen(kMailSendTemplate)) == strlen(kMailSendTemplate);
    // FileClose stands first so that it runs after a short write too; with the operands swapped,
    // && would skip it and the file would still be open when it is dropped. A failed close counts
    // as a failed write.
    whole = out.FileClose() && whole;
    if (!whole) {
      ZRDropFile(staged, "ZRHttpWebMailActions");
      return false;
    }
  }
  // Another session may have put it in place meanwhile: both texts are the same.
  if (!zr::sys::RenameNoReplace(staged, path)) ZRDropFile(staged, "ZRHttpWebMailActions");
  // The file is looked for again instead of trusting the rename's result: a session that lost the
  // race still finds the template and goes on.
  return zr::sys::FileExists(path);
}

// Encoding can lengthen the text, so the buffer has four bytes for each byte of the subject and
// 256 more: 100 bytes get 656.
std::string EncodedSubject(const std::string& subject) {
  std::vector<char> buffer(subject.size() * 4 + 256);
  TBCEncodeIsoText(subject.c_str(), buffer.data(), buffer.size());
  return buffer.data();
}

}  // namespace

bool ZRHttpWebMailActions::Delete(const std::string& path, std::string* target, const char* logPrefix) {
  const ZRGlobalPop3& pop3 = *ZRGlobalPop3::GetInstance();
  zr::sys::MakeSharedFolder(pop3.m_Pop3DoneDirectory);
  std::string name = FileName(path);
  // "12.in" becomes "12.in.read", while "12.in.read" stays as it is. The size test must come
  // first: for a name under five characters, size() - 5 would wrap round and compare would throw.
  if (pop3.m_ArchiveMails == 0 && (name.size() < 5 || name.compare(name.size() - 5, 5, ".read") != 0))
    name += ".read";
  std::string moved;
  if (ZRMailStore::RemoveToDone(path, pop3.m_Pop3DoneDirectory, &moved, name)) {
    // Written on success only; after a failed move the caller's string keeps its old value.
    if (target) *target = moved;
    return true;
  }
  LogMoveFailure(logPrefix, path, zr::sys::JoinPath(pop3.m_Pop3DoneDirectory, name));
  return false;
}

bool ZRHttpWebMailActions::Spam(const std::string& path, std::string* target, const char* logPrefix) {
  const ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  zr::sys::MakeSharedFolder(smtp.m_SpamDirectory);
  // Unlike the removal in Delete, Enter needs a store object made with the count file's name, as
  // the message gets a new number in the spam folder.
  ZRMailStore store(smtp.m_CountFilename);
  std::string moved;
  if (store.Enter(path, smtp.m_SpamDirectory, ZRMailStore::How::kMove, &moved)) {
    if (target) *target = moved;
    return true;
  }
  // No new number is known after a failure, so the log shows the message's old name in the spam
  // folder.
  LogMoveFailure(logPrefix, path, zr::sys::JoinPath(smtp.m_SpamDirectory, FileName(path)));
  return false;
}

// Repeated values are kept as they come. The refused count is stored even when it is 0, so the
// caller need not clear it first.
std::vector<std::string> ZRHttpWebMailActions::Ticked(const Rows& rows, size_t* refused) {
  std::vector<std::string> names;
  size_t bad = 0;
  for (const auto& [name, value] : rows) {
    // Just the prefix counts, with case; the digits MessageRow puts after it are not looked at. A
    // field name shorter than six characters compares as unequal.
    if (name.compare(0, 6, "QVNAME") != 0) continue;
    if (ZRHttpWebMailPaths::IsTickedName(value))
      names.push_back(value);
    else
      ++bad;
  }
  if (refused) *refused = bad;
  return names;
}

std::vector<std::string> ZRHttpWebMailActions::OwnAddresses(const std::string& mailbox) {
  std::vector<std::string> addresses;
  ZRGenericHandlerContext context;
  ZRLocalUsersSmtp& users = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
  // Column 1 holds the mailbox and column 0 the address text. A negative row ends the walk. The
  // order matters, because SenderFor falls back to the first address found.
  for (int32_t row = users.FindI(&context, 1, mailbox.c_str()); row >= 0;
       row = users.NextI(&context, 1, mailbox.c_str(), row)) {
    std::string address = Bare(users.Get(&context, row, 0));
    if (!address.empty()) addresses.push_back(address);
  }
  return addresses;
}

std::string ZRHttpWebMailActions::SenderFor(const std::string& mailbox, const std::string& from) {
  std::vector<std::string> own = OwnAddresses(mailbox);
  if (own.empty()) return {};
  std::string given = Bare(from);
  for (const std::string& address : own) {
    // The comparison uses bare addresses, but the answer is the text as given, so a display name
    // beside the address is kept. An empty FROM matches nothing and gets the mailbox's first
    // address.
    if (!given.empty() && strcasecmp(address.c_str(), given.c_str()) == 0) return from;
  }
  return own.front();
}

bool ZRHttpWebMailActions::HasLineBreak(const std::string& text) {
  // The length 3 is needed: without it the string would end before the NUL and that character
  // would go unnoticed. A line break in one of these fields could start a header line of its own
  // in the message, and a NUL would cut the text where it is passed on as a C string.
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

const char* ZRHttpWebMailActions::ResultText(SendResult result) {
  switch (result) {
    case SendResult::kQueued: return "queued";
    case SendResult::kBadField: return "bad field";
    case SendResult::kNoSender: return "no sender";
    case SendResult::kFailed: return "failed";
    case SendResult::kTooLarge: return "larger than the Maximum Message Size";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

ZRHttpWebMailActions::SendResult ZRHttpWebMailActions::Send(const std::string& mailbox,
                                                            const std::string& mailboxDir, const Mail& mail,
                                                            const std::string& peer, std::string* queued,
                                                            const Form* how) {
  // Stands in when the caller gives no form: plain text, no attachments, no thread fields. It is a
  // local of the whole function, so the reference below stays valid to the end.
  const Form plain;
  const Form& form = how ? *how : plain;
  const ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  // The message text is not in this list, since line breaks belong in it; its size is tested on
  // its own below.
  for (const std::string* field : {&mail.from, &mail.email, &mail.copy, &mail.subject}) {
    if (HasLineBreak(*field) || field->size() > kMaxField) return SendResult::kBadField;
  }
  if (mail.message.size() > size_t(smtp.m_MaximumMessageSize) || Bare(mail.email).empty())
    return SendResult::kBadField;
  // The message as it would be queued: its text, its staged parts and room
  // for its header lines.
  const uint64_t limit = uint64_t(std::max(smtp.m_MaximumMessageSize, 0));
  const uint64_t kHeaderRoom = 4096;
  // With a limit of 10000, a text of 5000 bytes and 100 bytes of other fields come to 9196 and
  // pass; 1000 bytes of staged parts make it 10196, which is kTooLarge. Staged counts files
  // already in base64, so no growth has to be added for them.
  uint64_t composed = mail.message.size() + mail.subject.size() + mail.email.size() + mail.copy.size() + kHeaderRoom;
  if (!form.attachments.empty()) composed += ZRHttpUpload::Staged(form.attachments);
  if (limit > 0 && composed > limit) return SendResult::kTooLarge;
  // From here on the checked sender is used, not mail.from, which may name an address of somebody
  // else.
  std::string from = SenderFor(mailbox, mail.from);
  if (from.empty()) return SendResult::kNoSender;
  const std::string& templateName = TemplateFor(smtp, form);
  if (!EnsureTemplate(templateName)) {
    THT_LOG("THT: Template file %s not found", templateName.c_str());
    return SendResult::kFailed;
  }
  ZREmail email;
  email.SetIP(peer.c_str());
  email.SetFROM(from.c_str());
  email.SetEmail(mail.email.c_str());
  email.SetCopy(mail.copy.c_str());
  // The line break and length checks saw the subject as typed; it is encoded only now, so
  // kMaxField bounds the text before it grows.
  email.SetSubject(EncodedSubject(mail.subject).c_str());
  email.SetBody(mail.message.c_str());
  email.SetWrittenByPerson();
  email.SetThread(form.inReplyTo, form.references);
  if (!form.attachments.empty()) email.SetAttachDirectory(form.attachments.c_str());
  email.SetTemplate(templateName.c_str());
  // Both answers are needed: the mail counts as sent only when SendEmail succeeded and the message
  // is in the queue. The unique name is read after that.
  if (!email.SendEmail(false, false, mailboxDir.c_str()) || !email.IsQueued()) return SendResult::kFailed;
  if (queued) *queued = email.GetUniqueName();
  return SendResult::kQueued;
}

ZRHttpWebMailActions::PasswordResult ZRHttpWebMailActions::ChangePassword(const std::string& user,
                                                                          const std::string& oldPassword,
                                                                          const std::string& newPassword,
                                                                          const std::string& confirm,
                                                                          const std::function<bool()>& turn) {
  if (user.empty()) return PasswordResult::kUnknownUser;
  if (newPassword != confirm) return PasswordResult::kMismatch;
  if (newPassword.empty()) return PasswordResult::kEmpty;
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  // turn runs before the password check and can stop it, so the order of the two operands must
  // stay. The tests above need no table, so a mismatch or an empty new password does not use up a
  // turn. turn has to hold a function: calling an empty one throws.
  if (!turn() || !users.CheckUserAndPassword(&context, user.c_str(), oldPassword.c_str()))
    return PasswordResult::kWrongOld;
  // By the row's key: a table reloaded meanwhile cannot move the change to
  // another user's row.
  ZRGenericItem row(&users, users.GetMaxCols());
  // row is filled before the password changes, and the take-back below reads the old password from
  // it; the find must stay ahead of SetByKey. A user who has gone from the table since the check
  // ends as kUnknownUser.
  if (!users.FindI(&context, ZRLocalUsersPop3::kColumnUser, user.c_str(), &row, false) ||
      !users.SetByKey(&context, row.GetKey(), ZRLocalUsersPop3::kColumnPassword, newPassword.c_str(), true))
    return PasswordResult::kUnknownUser;
  if (!users.SaveIfModified(&context, true, __FILE__, __LINE__)) {
    ZRLibWriteLog(__FILE__, __LINE__, "ZRHttpWebMailActions", "WML: Unable to Save the New Password of %s",
                  user.c_str());
    // Not on disk: the change is taken back, so no program ever sees it
    // and no later save writes it. Where the take-back fails, the rows are
    // read again from the table's file, which holds the old password.
    if (!users.SetByKey(&context, row.GetKey(), ZRLocalUsersPop3::kColumnPassword,
                        row.Get(ZRLocalUsersPop3::kColumnPassword).c_str(), true)) {
      ZRLibWriteLog(__FILE__, __LINE__, "ZRHttpWebMailActions",
                    "WML: Unable to Take Back the New Password of %s: Reading the Table Again", user.c_str());
      if (!users.Reload(&context))
        ZRLibWriteLog(__FILE__, __LINE__, "ZRHttpWebMailActions", "WML: Unable to Read the Table of %s Again",
                      user.c_str());
    }
    // The answer is the same whether the take-back, the reload or neither worked; the log tells
    // them apart.
    return PasswordResult::kNotSaved;
  }
  return PasswordResult::kChanged;
}

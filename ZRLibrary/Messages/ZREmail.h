// ZREmail: the composer of the mails the system sends by itself (automatic
// replies and forwards, notifications, reports, the rules' mails and the
// web mail of the HTTP server) into the SMTP queue.
//
// A caller fills the fields it knows, names a template file of the
// "Template Directory", and calls SendEmail once. The template is copied
// line by line into a new spool message: each "<name/>" placeholder is
// replaced by its field in one pass (a value is never read again as a
// template, so a subject holding "<messagefile/>" stays text), the body,
// attachments, a received message or its header and a whois text are
// inserted where the template asks, the "X-Ova-" lines go before the blank
// line that ends the header (after a reply's "In-Reply-To:" and
// "References:"), and the recipients file lists the sender and
// every address of the recipient, copy and blind-copy lists. Values placed
// in header lines have their CR and LF turned into blanks (no header can
// be added through a value); text written into the body reaches the disk
// with single CR LF line ends. Stored messages carry no dot-stuffing.
// "<LocalHost/>" names the server by its one full name (the greeting's).
// The retired receipt field (ZRReceiptField.h) is dropped from the
// template's header and from the header of every inserted message, so a
// transfer, a forward or a notice never carries one on; the recipients
// file a composer writes asks for no receipt.
//
// The pair N.in/N.rcpt is written and queued by ZRSpoolPair: created
// exclusively in the "Incoming Directory", synced, N.in moved into the
// "Received Directory" first and N.rcpt last, the folder synced; the
// destructor then sets "ZRSmtp - Dispatcher Event". With SetDirectory the
// pair is written into that folder and stays there.
//
// Settings: the SMTP settings object (folders, counter file, postmaster,
// host and domain, time zone, separator, extra-header switches, "Check
// EMail Condition").
//
// Notices (SetNotice): a delivery status notice, a return receipt, an
// "unknown recipient" answer goes from the null sender "<>" (RFC 5321 4.5.5
// and 6.1: a notice that fails is never answered again, so two servers
// cannot bounce one back and forth), never to a null sender (nothing is
// written then), and its header gets what the template left out of Date,
// From ("Mail Delivery System <MAILER-DAEMON@<host>>"), To, Message-ID and
// "Auto-Submitted: auto-replied" (RFC 3834). A template that cannot be
// read is replaced by a built-in notice (the log names the template): the
// sender always hears of the failure.
//
// Templates are found in the "Template Directory", and when a name is not
// there, in the "Template" folder beside the program (the templates the
// suite ships with).
//
// Ownership: one composer per mail and thread. Failures are logged
// ("EML: ...") and leave nothing queued: a recipient list that begins
// with the postmaster address, a missing template, a spool file that
// cannot be created, written or moved. Inserted files that cannot be read
// are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZRObject.h"

class ZRFile;

class ZREmail : public ZRObject {
 public:
  ZREmail();
  ~ZREmail() override;
  ZREmail(const ZREmail&) = delete;
  ZREmail& operator=(const ZREmail&) = delete;

  // --- fields --------------------------------------------------------------------
  void SetDomain(const char* text);
  void SetSMTP(const char* text);
  // Address lists: ';' becomes ',' unless "Use Semi Colon as Separator" is
  // on. SetEmail, SetCopy and SetBCopy ignore a null list.
  void SetEmail(const char* list);
  void SetEmail(const char* list, const char* copy);
  void SetEmail(const char* list, const char* copy, const char* blindCopy);
  void SetCopy(const char* list);
  void SetCopy(const char* list, const char* blindCopy);
  void SetBCopy(const char* list);
  void SetSubject(const char* text);
  void SetRCPT(const char* address);
  // Without argument: the recipients file exists already; none is written
  // and the dispatcher is not woken.
  void SetRCPT();
  void SetFROM(const char* address);
  void SetTO(const char* address);
  void SetCC(const char* address);
  void SetError(const char* text);
  void SetTemplate(const char* name);
  void SetAttach(const char* messagePath);
  void SetAttachDirectory(const char* folder);
  void SetBody(const char* text);
  void SetIP(const char* text);
  void SetSPAMIP(const char* text);
  void SetVirusIP(const char* text);
  void SetRefusedIP(const char* text);
  void SetAntiSpam(const char* address);
  void SetNotify(const char* address);
  void SetWhoIs(const char* text);
  void SetDirectory(const char* folder);
  // The mail is a notice (see above); SendEmail's postmasterSender is not
  // used then.
  void SetNotice() { m_bNotice = true; }
  // The mail is one a person wrote (web mail): it carries no
  // "X-Ova-Automatic: yes", so the automatic answers it deserves (an
  // absence reply) are not withheld.
  void SetWrittenByPerson() { m_bPerson = true; }
  // The thread fields of a reply ("In-Reply-To:", "References:"), written
  // with the "X-Ova-" lines when not empty.
  void SetThread(const std::string& inReplyTo, const std::string& references) {
    m_InReplyTo = inReplyTo;
    m_References = references;
  }

  // --- composing -----------------------------------------------------------------
  // simulate: the recipients file is named N.rcpt.simulate and the pair
  // stays where it was written. postmasterSender: the "<" line names the
  // postmaster. sentCopyDirectory: N.in is copied into its "Sent Messages"
  // folder through the mailbox store's entry step (a fresh number there,
  // type "in_s": seen). False when the mail was due and could not be
  // composed or queued (a missing template, a full disk: logged); true
  // when it was queued (or simulated), and when no mail was due (a
  // notice with a null recipient, a mail to the postmaster's own address).
  [[nodiscard]] bool SendEmail(bool simulate, bool postmasterSender, const char* sentCopyDirectory);
  // True when the message must get no automatic answer (or cannot be read).
  static bool CheckEmail(const char* messagePath);

  // RFC 3834, for every automatic answer (the users' replies and forwards,
  // the dispatching rules', the rule language's): a message may be
  // answered only when CheckEmail lets it, its envelope sender (its first
  // "Return-Path:") is neither null nor a daemon (MAILER-DAEMON, LISTSERV,
  // majordomo, owner-..., ...-request), its "Auto-Submitted:" is absent or
  // "no", its "Precedence:" is not bulk, list or junk, and it has no
  // "List-" field. sender: the envelope sender, where a reply goes (never
  // the header's From, which anyone may write; "" when the message has no
  // Return-Path: a forward may go, a reply may not); why: the reason it
  // may not.
  struct Answerable {
    bool allowed = false;
    std::string sender;
    std::string why;
  };
  static Answerable MayAnswer(const char* messagePath);
  // Replies go at most once per responder and sender in this period
  // (RFC 5230's default).
  static constexpr int64_t kReplyPeriod = 7 * 24 * 3600;
  // MayAnswer, then whether responder replied to that sender within the
  // period (recorded in "AutoReplies.dat" beside the counter file, under a
  // file lock; this reply is recorded when it may go). The envelope sender
  // to reply to, or "" with *why set.
  static std::string ReplyAddress(const char* messagePath, const std::string& responder, std::string* why);
  // The mail is an automatic reply to sender: sender is its one recipient,
  // its envelope sender is null ("<>") and its header gets
  // "Auto-Submitted: auto-replied" where the template wrote none.
  void SetAutoReply(const std::string& sender);
  // Fields of an answer from a received message (From/Reply-To, To, Cc,
  // Subject) or from its recipients file ("<" the sender); with check, the
  // file's type picks the reader.
  void SetUsingMailMsg(const char* path, bool check);
  void SetUsingRcptFile(const char* path, bool check);

  // Writers of the composed message, used by SendEmail.
  void AddExtraHeader(ZRFile& out) const;
  static void AddAttach(ZRFile& out, const char* path);
  void AddAttachFiles(ZRFile& out) const;
  void AddHeader(ZRFile& out) const;
  static void AddString(ZRFile& out, const char* text);

  // --- results -------------------------------------------------------------------
  const std::string& GetUniqueName() const { return m_UniqueName; }
  const char* GetSubject() const { return m_Subject.c_str(); }
  const char* GetEmail() const { return m_Email.c_str(); }
  const char* GetFROM() const { return m_From.c_str(); }
  const char* GetRCPT() const { return m_Rcpt.c_str(); }
  const char* GetTO() const { return m_To.c_str(); }
  const char* GetCC() const { return m_Cc.c_str(); }
  bool IsQueued() const { return m_bQueued; }

 private:
  std::string Addresses(const char* list) const;
  std::string Postmaster() const;
  [[nodiscard]] bool WriteMessage(ZRFile& out, const std::string& templateText);
  void WriteLine(ZRFile& out, const std::string& line, bool inHeader);
  void WriteRecipients(ZRFile& out, bool postmasterSender) const;
  // The template's text: the Template Directory's file, the shipped one,
  // or for a notice the built-in text; false when there is none.
  bool ReadTemplate(std::string* text) const;
  // The header fields a notice must carry and the template did not write.
  void AddNoticeFields(ZRFile& out) const;

  std::string m_UniqueName;
  std::string m_Domain = "domain.not.found";
  std::string m_Smtp;
  std::string m_Email;
  std::string m_Copy;
  std::string m_BCopy;
  std::string m_Subject = "I: ";
  std::string m_Rcpt;
  std::string m_From;
  std::string m_To;
  std::string m_Cc;
  std::string m_Error;
  std::string m_Template;
  std::string m_Attach;
  std::string m_AttachDirectory;
  std::string m_Body;
  std::string m_IP = "127.0.0.1";
  std::string m_SpamIP;
  std::string m_VirusIP;
  std::string m_RefusedIP;
  std::string m_AntiSpam;
  std::string m_Notify;
  std::string m_BoundaryLine;
  std::string m_WhoIs;
  std::string m_Directory;
  std::string m_Date;
  bool m_bRcptExists = false;
  bool m_bQueued = false;
  bool m_bNotice = false;
  bool m_bPerson = false;
  bool m_bAutoReply = false;
  std::string m_InReplyTo, m_References;
  // Names of the header fields the template wrote (lower case).
  std::vector<std::string> m_HeaderFields;
};

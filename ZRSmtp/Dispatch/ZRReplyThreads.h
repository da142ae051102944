// The four reply threads of the SMTP program: each watches the INBOX of
// one special mailbox and, for every message not yet answered (type "in"
// or "in_"), finds the network owner of the message's source address by a
// whois search and mails a complaint with the message attached to its
// abuse contact; then it marks the message answered (type "in_w").
//
//   ZRReplySpam       SPAM        "Spam Reply Method"           "RSP: "
//   ZRReplySpamSA     SPAMSA      "Spam Assassin Reply Method"  "RSP: "
//   ZRReplyVirus      VIRUSREPLY  "Virus Reply Method"          "RVI: "
//   ZRReplyDangerous  REFUSED     "Reply To Dangerous"          "RDG: "
//
// The spam twins count the address in the spammer table (whois mode 1),
// skip private addresses and ranges with action "N", hold the complaint
// for review in the mailbox's REPLY folder while "... Send Auto Method" is
// 0 (written there, not queued), and mark the "Anti Spam Email" user NSC
// so the blind copies are never checked as spam. The virus and dangerous
// twins always send, from "Notify Email".
//
// A message is answered once, also when no complaint could be made (no
// source address, no contact, a private or "N" address). A failed rename
// is logged and the message is met again on the next pass. A pass runs
// before the serialize mutex, whole (the whois queries wait on servers far
// away): no thread waits on them behind the mutex; only this thread
// renames the files of its mailbox's INBOX.
#pragma once

#include <string>

#include "ZRGlobalSmtp.h"
#include "ZRSmtpSpoolThread.h"

// What tells the four twins apart.
struct ZRReplyKind {
  const char* className;
  int32_t ZRGlobalSmtp::*enabled;
  std::string ZRGlobalSmtp::*directory;
  ZREvent ZRGlobalSmtp::*event;
  const char* treatment;
  bool spam;  // whois mode 1, private and range tests, review hold, NSC
  int32_t ZRGlobalSmtp::*sendAuto;           // spam twins: 0 holds for review
  std::string ZRGlobalSmtp::*reviewDirectory;  // spam twins
  std::string ZRGlobalSmtp::*templateName;
  const char* tag;      // "RSP: "
  const char* logText;  // "RSP: Reply Spam Thread "
  const char* farewell; // destructor line
};

class ZRReplyThread : public ZRSmtpSpoolThread {
 public:
  ZRReplyThread(const ZRReplyKind& kind, int identifier, const char* name, ZRThreadManager* manager,
                bool autoDelete);
  ~ZRReplyThread() override;

  void TreatDirectory(const std::string& directory);
  void TreatOneFile(const std::string& path);

  // True for the types a reply thread answers: "in" and "in_" (case ignored).
  static bool Unanswered(const std::string& name);

 protected:
  Rhythm GetRhythm() const override;
  int32_t DefaultPeriod() const override;
  bool Enabled() const override;
  // The whole pass runs before the serialize mutex: each file's WHOIS
  // questions wait on servers far away, and the tables may be the data
  // server's; the files it reads and renames are its own folder's.
  void PassBeforeMutex() override;
  void Pass() override {}

 private:
  void Say(const std::string& text) const;
  void MarkAnswered(const std::string& path);

  const ZRReplyKind& m_Kind;
};

class ZRReplySpam : public ZRReplyThread {
 public:
  static const ZRReplyKind kKind;
  ZRReplySpam(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
      : ZRReplyThread(kKind, identifier, name, manager, autoDelete) {}
};

class ZRReplySpamSA : public ZRReplyThread {
 public:
  static const ZRReplyKind kKind;
  ZRReplySpamSA(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
      : ZRReplyThread(kKind, identifier, name, manager, autoDelete) {}
};

class ZRReplyVirus : public ZRReplyThread {
 public:
  static const ZRReplyKind kKind;
  ZRReplyVirus(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
      : ZRReplyThread(kKind, identifier, name, manager, autoDelete) {}
};

class ZRReplyDangerous : public ZRReplyThread {
 public:
  static const ZRReplyKind kKind;
  ZRReplyDangerous(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
      : ZRReplyThread(kKind, identifier, name, manager, autoDelete) {}
};

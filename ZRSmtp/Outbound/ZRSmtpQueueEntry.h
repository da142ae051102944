// ZRSmtpQueueEntry: the recipients file N.rcpt of one queued pair of the
// outbound mailer (a domain folder of Domains, DomainsMail1..5 or
// DomainsRetry), read once per attempt and rewritten as the attempt's
// recipients are settled: the ones a server took, and the ones refused for
// good, leave it; the ones still due stay, with the pair's age.
//
// What the file holds: "<" the sender (the first such line counts), ">" and
// "+" the recipients, "^" the receipt request (ZRReturnReceipt.h; the last
// such line counts), anything else kept as it stands. A recipient named
// twice (a dispatcher pass repeated after a crash appends its lines again)
// is one recipient.
//
// Durability (a crash, kill -9 included, at any moment leaves the entry
// either as it was or as it became, never half written, and never drops a
// recipient still due):
//   Prepare  writes the entry as it will be without the given recipients
//            under the hidden name ".N.rcpt.settle" in the same folder (a
//            dot-name no stage takes for an entry), syncs it and the
//            folder, and gives it the entry's mtime (its age);
//   Commit   puts it in place with one rename over N.rcpt and syncs the
//            folder, or, when no recipient stays, removes N.rcpt (without
//            a sync: a power failure that undoes the removal sends the
//            message once more, never loses it); under the entry's lock
//            (ZRDispatchingRules::EntryLock), after reading the entry
//            again: recipients the dispatcher appended meanwhile stay;
//   Discard  removes the prepared file (the entry stays as it was).
// The mailer prepares before the text goes, and commits as soon as the
// server's 2xx to the final "." is read: a crash between that reply and
// the rename sends the message to those recipients once more (RFC 5321
// 6.1: a duplicate rather than a loss); at every other moment each
// recipient the server took gets it once. A prepared file a crash left
// behind says nothing of the server's answer: RemoveLeftOver deletes it
// before the pair is worked again.
//
// One object per attempt and thread. Failures are returned (errno set);
// the caller logs them.
#pragma once

#include <set>
#include <string>
#include <vector>

class ZRSmtpQueueEntry {
 public:
  // Reads the recipients file; false when it cannot be read.
  bool Read(const std::string& recipientsPath);

  const std::string& Path() const { return m_Path; }
  // The text after the first "<" line ("" for a null sender or none).
  const std::string& Sender() const { return m_Sender; }
  // The recipients, each once, in the order of the file.
  const std::vector<std::string>& Recipients() const { return m_Recipients; }
  // The address a receipt is asked for ("" for none).
  const std::string& Receipt() const { return m_Receipt; }

  // Prepares the entry without the recipients of done (see above). False
  // when it cannot be written; nothing is left behind then.
  bool Prepare(const std::set<std::string>& done);
  // Whether the prepared entry keeps a recipient (else Commit removes it).
  bool KeepsRecipients() const { return m_bKeeps; }
  // Puts the prepared entry in place. False when the rename or removal
  // failed: the entry then stays as it was.
  [[nodiscard]] bool Commit();
  void Discard();
  // Prepare and Commit in one.
  bool Rewrite(const std::set<std::string>& done);

  // The hidden name a prepared entry of this recipients file has.
  static std::string PreparedPath(const std::string& recipientsPath);
  // Removes a prepared entry a crash left behind.
  static void RemoveLeftOver(const std::string& recipientsPath);

 private:
  std::string m_Path;
  std::string m_Sender;
  std::string m_Receipt;
  std::vector<std::string> m_Lines;       // every non-empty line, without its end
  std::vector<std::string> m_Recipients;  // each once
  std::set<std::string> m_Done;           // the recipients Prepare left out
  bool m_bPrepared = false;
  bool m_bKeeps = false;
};

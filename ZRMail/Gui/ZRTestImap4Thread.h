// ZRTestImap4Thread: the IMAP4 load-test thread (see ZRTestThreadBase.h):
// greeting, STARTTLS when asked, LOGIN, SELECT "INBOX", LOGOUT. All clients
// of a thread use the same tag in one step ("0001", "0002", ...). A reply
// is read past its untagged lines up to the tagged one, which passes only
// when the word after the tag is OK (any case); the greeting passes when it
// is untagged. LOGIN sends user and password as RFC 3501 quoted strings
// ('"' and '\' escaped). Default port 143; 6 progress steps per client,
// one more with the TLS upgrade.
#pragma once

#include "ZRTestThreadBase.h"

class ZRTestImap4Thread : public ZRTestThreadBase {
 public:
  static constexpr int kStepsPerClient = 6;
  explicit ZRTestImap4Thread(ZRThreadManager* manager = nullptr);

  // The text as an RFC 3501 quoted string.
  static std::string Quoted(const std::string& text);
  // Whether a tagged reply line says OK (the word after the tag).
  static bool TaggedOk(const std::string& line);

 protected:
  void RunDialogue() override;
  int JudgeLine(const char* tag, const std::string& line) override;
  int ReadResponse(ZRSocketConnect& client, const char* tag) override;
  bool CredentialsFollow() const override { return true; }

 private:
  std::string NextTag();
  int m_iTag = 0;
};

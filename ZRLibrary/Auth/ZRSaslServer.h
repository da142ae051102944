// ZRSaslServer: the server side of the SASL mechanisms LOGIN, PLAIN,
// CRAM-MD5 (RFC 2195), DIGEST-MD5 (RFC 2831) and NTLM (NTLMv2, ZRNtlm),
// independent of the protocol that frames them. SMTP ("334 "), POP3 and
// IMAP ("+ ") send the challenges this class gives and hand it the
// client's lines; the class decodes and checks them.
//
// Exchange:
//   Start(initial)  begins; initial is the client's initial response as
//                   sent (base64, "=" for an empty one) or null when the
//                   client gave none.
//   Step(line)      the client's next line (line end removed).
// Each returns a ZRSaslStep:
//   Continue   send the challenge (already base64; may be empty) and read
//              one more line;
//   Done       the exchange is over: user names the account, verified
//              says whether its credentials were proven;
//   Cancelled  the client sent "*", text that is no base64, or an answer
//              longer than kMaxAnswer (the protocols' "canceled" reply);
//   Failed     the exchange failed (an unusable message, a wrong digest).
//
// Checks (ZRSaslAccounts, over the mail-access users table by default):
// LOGIN and PLAIN check the password, CRAM-MD5 and DIGEST-MD5 the digest,
// NTLM the NTLMv2 proof; a disabled account and an empty user name never
// verify. The user is the name as a login means it, without blanks or
// tabs around it (ZRLocalUsersPop3::LoginName), whatever the mechanism.
// PLAIN with an authorisation identity other than the user is refused. Challenges carry random parts (getrandom); a DIGEST-MD5 nonce
// serves one exchange.
//
// Secrets: the class never logs; it wipes the passwords it decoded when
// the exchange ends. Protocols log client lines of an exchange as "****".
//
// Ownership: one object per AUTH exchange; one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class ZRNtlmServer;

enum class ZRSaslMechanism { None, Login, Plain, CramMd5, DigestMd5, Ntlm };

// The mechanism named by a word (case ignored), else None; and its name.
ZRSaslMechanism ZRSaslMechanismByName(std::string_view word);
const char* ZRSaslMechanismName(ZRSaslMechanism mechanism);

// The account checks the mechanisms need.
class ZRSaslAccounts {
 public:
  virtual ~ZRSaslAccounts() = default;
  virtual bool CheckPassword(const std::string& user, const std::string& password);
  virtual bool CheckCramMd5(const std::string& user, const std::string& challenge, const std::string& digest);
  // On success rspauth gets the server's value and user the account.
  virtual bool CheckDigestMd5(const std::string& challenge, const std::string& response, std::string* rspauth,
                              std::string* user);
  // The password of an enabled account (NTLM needs it to compute the
  // proof); false for an unknown or disabled one.
  virtual bool Password(const std::string& user, std::string* password);
};

// The checks against the mail-access users table.
ZRSaslAccounts& ZRGetSaslAccounts();

struct ZRSaslStep {
  enum class Kind { Continue, Done, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string challenge;  // base64 text for Continue
  bool verified = false;  // Done: the credentials were proven
};

class ZRSaslServer {
 public:
  // The longest client line taken (base64 of the largest NTLM message the
  // class reads, with room).
  static constexpr size_t kMaxAnswer = 12288;
  // Longest user name and password taken.
  static constexpr size_t kMaxName = 287;

  // host: the server's name (CRAM-MD5 challenge, DIGEST-MD5 realm, NTLM
  // target).
  ZRSaslServer(ZRSaslMechanism mechanism, std::string host, ZRSaslAccounts& accounts);
  ~ZRSaslServer();

  ZRSaslStep Start(const char* initialResponse);
  ZRSaslStep Step(std::string_view line);

  ZRSaslMechanism Mechanism() const { return m_Mechanism; }
  // The user the exchange named so far (also after a failure: for the
  // log); never a password.
  const std::string& User() const { return m_User; }
  // The challenge text sent (CRAM-MD5, DIGEST-MD5; tests).
  const std::string& ChallengeText() const { return m_Challenge; }

 private:
  enum class State { Start, LoginUser, LoginPassword, PlainAnswer, CramAnswer, DigestAnswer, DigestFinal, NtlmNegotiate,
                     NtlmAuthenticate, Over };

  // Decodes a client line; false (Cancelled) for "*", bad base64 or an
  // over-long line.
  bool Decode(std::string_view line, std::string* out) const;
  ZRSaslStep Continue(const std::string& rawChallenge);
  ZRSaslStep Done(bool verified);
  static ZRSaslStep Cancelled();
  ZRSaslStep Failed();
  ZRSaslStep Answer(const std::string& decoded);
  ZRSaslStep LoginPassword(const std::string& decoded);
  ZRSaslStep Plain(const std::string& decoded);
  ZRSaslStep Cram(const std::string& decoded);
  ZRSaslStep Digest(const std::string& decoded);
  ZRSaslStep NtlmNegotiate(const std::string& decoded);
  ZRSaslStep NtlmAuthenticate(const std::string& decoded);
  void Wipe();

  ZRSaslMechanism m_Mechanism;
  std::string m_Host;
  ZRSaslAccounts& m_Accounts;
  State m_State = State::Start;
  std::string m_User;
  std::string m_Password;
  std::string m_Challenge;
  std::string m_RspAuth;
  std::unique_ptr<ZRNtlmServer> m_pNtlm;
};

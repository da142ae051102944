// ZRNtlm: the server side of NTLM authentication, NTLMv2 only, checked
// against the password of the account in the mail-access users table.
//
// Messages (MS-NLMP): the client's NEGOTIATE (type 1) is answered with a
// CHALLENGE (type 2) holding 8 random bytes and a target-information list
// (the NetBIOS domain and computer names); the client's AUTHENTICATE
// (type 3) must carry an NTLMv2 response: NTProofStr (16 bytes) followed
// by the client's blob. The check computes
//   NTOWFv2    = HMAC-MD5(MD4(UTF-16LE(password)), UTF-16LE(upper(user) + domain))
//   NTProofStr = HMAC-MD5(NTOWFv2, server challenge + blob)
// and compares in constant time. An NT response of 24 bytes (NTLMv1 or
// NTLM2 session) or less is refused; so is an anonymous message.
//
// Outside input: every security buffer of the client's messages is
// checked to lie inside the message before it is read; names are at most
// 256 characters and are converted to UTF-8.
//
// The MD4 digest (RFC 1320) that NTOWFv2 needs is computed here
// (ZRMd4); nothing else uses it.
//
// Ownership: one object per exchange (it keeps the challenge it sent).
// Thread-safety: an object belongs to one session thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// MD4 of length bytes (RFC 1320).
void ZRMd4(const void* data, size_t length, unsigned char digest[16]);

class ZRNtlmServer {
 public:
  static constexpr size_t kMaxName = 256;

  // The password of an enabled account, found by its name ignoring case.
  using PasswordLookup = std::function<bool(const std::string& user, std::string* password)>;

  // targetName: the NetBIOS domain the challenge names; host: the computer.
  ZRNtlmServer(std::string targetName, std::string host);
  ~ZRNtlmServer();

  // The CHALLENGE for a NEGOTIATE message; false when the message is not
  // one.
  bool Challenge(const std::vector<unsigned char>& negotiate, std::vector<unsigned char>* challenge);
  // Checks an AUTHENTICATE message. user receives the user name the
  // message carries (UTF-8, also when the check fails: the caller logs
  // it); workstation likewise.
  bool Authenticate(const std::vector<unsigned char>& message, const PasswordLookup& lookup, std::string* user,
                    std::string* workstation);

  // The 8-byte challenge sent (tests).
  const unsigned char* ServerChallenge() const { return m_Challenge; }
  // The challenge bytes to use instead of random ones (tests).
  void SetServerChallenge(const unsigned char challenge[8]);

  // NTOWFv2 and the NTProofStr, for a client of the tests and the check.
  static void NtOwfV2(const std::string& password, const std::string& user, const std::string& domain,
                      unsigned char out[16]);
  static void ProofV2(const unsigned char ntowf[16], const unsigned char challenge[8], const unsigned char* blob,
                      size_t blobLength, unsigned char out[16]);

 private:
  std::string m_TargetName;
  std::string m_Host;
  unsigned char m_Challenge[8] = {};
  bool m_bChallengeSent = false;
  bool m_bUnicode = true;
};

// UTF-16LE of UTF-8 text (characters beyond the BMP as surrogate pairs);
// and back (unpaired surrogates become '?').
std::string ZRUtf8ToUtf16Le(const std::string& text);
std::string ZRUtf16LeToUtf8(const unsigned char* data, size_t length);

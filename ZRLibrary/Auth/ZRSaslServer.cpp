// The framing-neutral SASL server (see ZRSaslServer.h).
#include "ZRSaslServer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "ZRGenericHandler.h"
#include "ZRLocalUsersPop3.h"
#include "ZRNtlm.h"
#include "ZRSaslBase64.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

// Runs one server-side SASL exchange as a state machine. Start picks the first state by mechanism
// and either sends a challenge or passes the initial response on to Step. Step decodes a line, and
// Answer hands the text to the handler of the current state, which says whether the exchange goes
// on. Credentials are checked through the ZRSaslAccounts object given at construction, whose
// default methods ask the ZRLocalUsersPop3 table. Once the state is Over, both Start and Step
// answer Failed, so an object serves a single exchange.
struct MechanismRow {
  ZRSaslMechanism mechanism;
  const char* name;
};
constexpr MechanismRow kMechanisms[] = {
    {ZRSaslMechanism::Login, "LOGIN"},         {ZRSaslMechanism::Plain, "PLAIN"},
    {ZRSaslMechanism::CramMd5, "CRAM-MD5"},    {ZRSaslMechanism::DigestMd5, "DIGEST-MD5"},
    {ZRSaslMechanism::Ntlm, "NTLM"},
};

// Each byte becomes two hex digits, so RandomHex(8) returns 16 characters; two has a third place
// for the terminating null of snprintf.
std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> data(bytes);
  zr::sys::Random(data.data(), data.size());
  std::string text;
  char two[3];
  for (unsigned char c : data) {
    snprintf(two, sizeof two, "%02x", c);
    text += two;
  }
  return text;
}

// Overwrites the characters before clearing, because clear() alone only resets the length and
// leaves them in the buffer.
void WipeString(std::string& text) {
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

// A DIGEST-MD5 quoted value holds no quote or backslash of its own.
std::string Quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

ZRSaslMechanism ZRSaslMechanismByName(std::string_view word) {
  for (const MechanismRow& row : kMechanisms) {
    // The lengths are compared first because word need not end in a null, and so that a mere
    // prefix such as "LOG" does not match.
    if (word.size() == strlen(row.name) && strncasecmp(word.data(), row.name, word.size()) == 0) return row.mechanism;
  }
  return ZRSaslMechanism::None;
}

const char* ZRSaslMechanismName(ZRSaslMechanism mechanism) {
  for (const MechanismRow& row : kMechanisms)
    if (row.mechanism == mechanism) return row.name;
  return "";
}

// --- accounts ------------------------------------------------------------------------------
bool ZRSaslAccounts::CheckPassword(const std::string& user, const std::string& password) {
  ZRGenericHandlerContext context;
  return ZRTableRegistry::Get<ZRLocalUsersPop3>().CheckUserAndPassword(&context, user.c_str(), password.c_str());
}

bool ZRSaslAccounts::CheckCramMd5(const std::string& user, const std::string& challenge, const std::string& digest) {
  ZRGenericHandlerContext context;
  return ZRTableRegistry::Get<ZRLocalUsersPop3>().CheckUserCRAMMD5(&context, user.c_str(), challenge.c_str(),
                                                                   digest.c_str());
}

bool ZRSaslAccounts::CheckDigestMd5(const std::string& challenge, const std::string& response, std::string* rspauth,
                                    std::string* user) {
  ZRGenericHandlerContext context;
  // Zeroed so that rspauth becomes an empty string when the check writes nothing.
  char output[64] = {};
  bool ok = ZRTableRegistry::Get<ZRLocalUsersPop3>().CheckUserDigestMD5(&context, challenge.c_str(), response.c_str(),
                                                                        output, sizeof output, user);
  *rspauth = output;
  return ok;
}

bool ZRSaslAccounts::Password(const std::string& user, std::string* password) {
  ZRGenericHandlerContext context;
  return ZRTableRegistry::Get<ZRLocalUsersPop3>().PasswordOf(&context, user.c_str(), password);
}

ZRSaslAccounts& ZRGetSaslAccounts() {
  // Created on the first call and deliberately not deleted, so the reference stays valid while
  // other static objects are destroyed at exit.
  static ZRSaslAccounts* accounts = new ZRSaslAccounts();
  return *accounts;
}

// --- the exchange ----------------------------------------------------------------------------

ZRSaslServer::ZRSaslServer(ZRSaslMechanism mechanism, std::string host, ZRSaslAccounts& accounts)
    : m_Mechanism(mechanism), m_Host(std::move(host)), m_Accounts(accounts) {}

ZRSaslServer::~ZRSaslServer() { Wipe(); }

void ZRSaslServer::Wipe() { WipeString(m_Password); }

bool ZRSaslServer::Decode(std::string_view line, std::string* out) const {
  // The length is tested before decoding, which bounds the work a client line can cause.
  if (line.size() > kMaxAnswer || line == "*") return false;
  return ZRSaslBase64Decode(line, out);
}

ZRSaslStep ZRSaslServer::Continue(const std::string& rawChallenge) {
  ZRSaslStep step;
  step.kind = ZRSaslStep::Kind::Continue;
  step.challenge = ZRSaslBase64Encode(rawChallenge);
  return step;
}

// Ends the exchange and wipes the password. A proven credential still counts as unverified when no
// user name is known.
ZRSaslStep ZRSaslServer::Done(bool verified) {
  m_State = State::Over;
  Wipe();
  ZRSaslStep step;
  step.kind = ZRSaslStep::Kind::Done;
  step.verified = verified && !m_User.empty();
  return step;
}

// Being static, it cannot touch the state; Step sets Over and wipes the password before calling
// it.
ZRSaslStep ZRSaslServer::Cancelled() {
  ZRSaslStep step;
  step.kind = ZRSaslStep::Kind::Cancelled;
  return step;
}

ZRSaslStep ZRSaslServer::Failed() {
  m_State = State::Over;
  Wipe();
  ZRSaslStep step;
  step.kind = ZRSaslStep::Kind::Failed;
  return step;
}

ZRSaslStep ZRSaslServer::Start(const char* initial) {
  if (m_State != State::Start) return Failed();
  switch (m_Mechanism) {
    case ZRSaslMechanism::Login:
      // The state moves on before Step is called, since Step refuses an exchange that is still in
      // State::Start.
      m_State = State::LoginUser;
      if (!initial) return Continue("Username:");
      return Step(initial);
    case ZRSaslMechanism::Plain:
      m_State = State::PlainAnswer;
      if (!initial) return Continue("");
      return Step(initial);
    case ZRSaslMechanism::CramMd5: {
      char text[160];
      // The host is cut to 100 characters so the text fits: with 16 hex digits for each of the
      // three numbers it takes at most 153 characters plus the null. The initial response is not
      // used for this mechanism, as the client can only answer a challenge it has seen.
      snprintf(text, sizeof text, "<%lx.%s.%" PRIx64 "@%s>", static_cast<unsigned long>(getpid()),
               RandomHex(8).c_str(), static_cast<uint64_t>(zr::sys::Now()), m_Host.substr(0, 100).c_str());
      m_Challenge = text;
      m_State = State::CramAnswer;
      return Continue(m_Challenge);
    }
    case ZRSaslMechanism::DigestMd5:
      // The whole text is kept, not just the nonce, because Digest passes it to the account check
      // together with the client's response.
      m_Challenge = "realm=\"" + Quoted(m_Host) + "\",nonce=\"" + RandomHex(16) +
                    "\",qop=\"auth\",charset=utf-8,algorithm=md5-sess";
      m_State = State::DigestAnswer;
      return Continue(m_Challenge);
    case ZRSaslMechanism::Ntlm: {
      // The first label of the host serves as domain and computer name: "mail.example.org" gives
      // "mail". Without a dot, find returns npos and the whole host is taken. NetBIOS names have
      // at most 15 characters, hence the cut.
      std::string target = m_Host.substr(0, m_Host.find('.'));
      m_pNtlm = std::make_unique<ZRNtlmServer>(target.substr(0, 15), target.substr(0, 15));
      m_State = State::NtlmNegotiate;
      if (!initial) return Continue("");
      return Step(initial);
    }
    case ZRSaslMechanism::None:
      break;
  }
  return Failed();
}

ZRSaslStep ZRSaslServer::Step(std::string_view line) {
  if (m_State == State::Start || m_State == State::Over) return Failed();
  std::string decoded;
  // "=" is the empty initial response (RFC 4954); an empty line is an
  // empty answer.
  if (line != "=" && !Decode(line, &decoded)) {
    m_State = State::Over;
    Wipe();
    return Cancelled();
  }
  ZRSaslStep step = Answer(decoded);
  // The decoded line may hold a password, so this copy is wiped as soon as the handler has
  // returned.
  WipeString(decoded);
  return step;
}

ZRSaslStep ZRSaslServer::Answer(const std::string& decoded) {
  switch (m_State) {
    case State::LoginUser:
      // The name ends at the first NUL or after kMaxName characters; without a NUL, find gives
      // npos and min picks kMaxName. An empty name is not refused yet: the password is still asked
      // for, and LoginPassword then ends unverified.
      m_User = ZRLocalUsersPop3::LoginName(decoded.substr(0, std::min(decoded.find('\0'), kMaxName)));
      m_State = State::LoginPassword;
      return Continue("Password:");
    case State::LoginPassword:
      return LoginPassword(decoded);
    case State::PlainAnswer:
      return Plain(decoded);
    case State::CramAnswer:
      return Cram(decoded);
    case State::DigestAnswer:
      return Digest(decoded);
    case State::DigestFinal:
      // The client acknowledges rspauth with an empty answer.
      return Done(true);
    case State::NtlmNegotiate:
      return NtlmNegotiate(decoded);
    case State::NtlmAuthenticate:
      return NtlmAuthenticate(decoded);
    default:
      return Failed();
  }
}

ZRSaslStep ZRSaslServer::LoginPassword(const std::string& decoded) {
  m_Password = decoded.substr(0, std::min(decoded.find('\0'), kMaxName));
  bool ok = !m_User.empty() && !m_Password.empty() && m_Accounts.CheckPassword(m_User, m_Password);
  return Done(ok);
}

ZRSaslStep ZRSaslServer::Plain(const std::string& decoded) {
  // authzid NUL authcid NUL password
  size_t first = decoded.find('\0');
  // For NUL "bob" NUL "secret", first is 0 and second is 4: the identity is empty, the user is the
  // 3 characters from 1, and the password starts at 5.
  size_t second = first == std::string::npos ? std::string::npos : decoded.find('\0', first + 1);
  if (second == std::string::npos) {
    m_User.clear();
    return Done(false);
  }
  std::string identity = decoded.substr(0, first);
  m_User = ZRLocalUsersPop3::LoginName(decoded.substr(first + 1, std::min(second - first - 1, kMaxName)));
  m_Password = decoded.substr(second + 1, kMaxName);
  // Acting for another user is not offered.
  bool foreign = !identity.empty() && strcasecmp(ZRLocalUsersPop3::LoginName(identity).c_str(), m_User.c_str()) != 0;
  // The cheap tests come first, so the account check is not run for a foreign identity or for an
  // empty name or password.
  bool ok = !foreign && !m_User.empty() && !m_Password.empty() && m_Accounts.CheckPassword(m_User, m_Password);
  return Done(ok);
}

ZRSaslStep ZRSaslServer::Cram(const std::string& decoded) {
  // Splits at the last blank, so a user name may itself contain blanks while the digest may not.
  size_t blank = decoded.rfind(' ');
  if (decoded.empty() || blank == std::string::npos) return Failed();
  m_User = ZRLocalUsersPop3::LoginName(decoded.substr(0, std::min(blank, kMaxName)));
  std::string digest = decoded.substr(blank + 1);
  bool ok = !m_User.empty() && m_Accounts.CheckCramMd5(m_User, m_Challenge, digest);
  // A wrong digest ends as Failed, whereas a wrong password in LOGIN or PLAIN ends as Done with
  // verified false. m_User stays set either way.
  if (!ok) return Failed();
  return Done(true);
}

// Takes two rounds: a correct response is answered with rspauth, and only the client's next line
// leads to Done. User() already names the account in between.
ZRSaslStep ZRSaslServer::Digest(const std::string& decoded) {
  std::string user;
  if (decoded.empty() || !m_Accounts.CheckDigestMd5(m_Challenge, decoded, &m_RspAuth, &user)) {
    // A nonce serves one exchange.
    m_Challenge.clear();
    return Failed();
  }
  m_User = user.substr(0, kMaxName);
  m_Challenge.clear();
  m_State = State::DigestFinal;
  return Continue("rspauth=" + m_RspAuth);
}

ZRSaslStep ZRSaslServer::NtlmNegotiate(const std::string& decoded) {
  std::vector<unsigned char> negotiate(decoded.begin(), decoded.end()), challenge;
  if (!m_pNtlm->Challenge(negotiate, &challenge)) return Failed();
  m_State = State::NtlmAuthenticate;
  return Continue(std::string(challenge.begin(), challenge.end()));
}

ZRSaslStep ZRSaslServer::NtlmAuthenticate(const std::string& decoded) {
  std::vector<unsigned char> message(decoded.begin(), decoded.end());
  std::string user, workstation;
  ZRSaslAccounts& accounts = m_Accounts;
  // The lookup goes through m_Accounts, so the NTLM proof uses the same account source as the
  // other mechanisms.
  bool ok = m_pNtlm->Authenticate(
      message, [&accounts](const std::string& name, std::string* password) { return accounts.Password(name, password); },
      &user, &workstation);
  // The name is recorded before the result is looked at, so User() can report it after a failed
  // check too.
  m_User = ZRLocalUsersPop3::LoginName(user.substr(0, kMaxName));
  if (m_User.empty()) return Failed();
  return Done(ok);
}

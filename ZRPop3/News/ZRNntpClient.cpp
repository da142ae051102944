// The NNTP client of the feed and the forwarding (see ZRNntpClient.h).
#include "ZRNntpClient.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "ZRLibTrace.h"
#include "ZRStreamIn.h"
#include "ZRStreamInSocket.h"

#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // the texts are the callers' tables

ZRNntpClient::ZRNntpClient(const ZRNntpTexts& texts, const char* function, int receiveTimeOut, int sendTimeOut,
                           bool strictCrlf)
    : m_Texts(texts),
      m_pFunction(function),
      m_iReceiveTimeOut(receiveTimeOut),
      m_iSendTimeOut(sendTimeOut),
      m_bStrictCrlf(strictCrlf),
      m_Buffer(kLineSize) {}

ZRNntpClient::~ZRNntpClient() { Close(); }

void ZRNntpClient::LogPeer(const char* format) const {
  WriteLogDll(__FILE__, __LINE__, m_pFunction, format, m_Peer.host.c_str(), m_Peer.port);
}

void ZRNntpClient::Show(std::string_view line) const {
  if (m_Transcript) m_Transcript(line);
}

bool ZRNntpClient::Open(const ZRNntpPeer& peer) {
  m_Peer = peer;
  m_Reply.clear();
  bool credentials = !peer.user.empty();
  if (!m_Socket.Connect(peer.port, peer.host.c_str(), peer.tls, m_iReceiveTimeOut, m_iSendTimeOut,
                        ZRSocket::kRestrictNone, credentials)) {
    LogPeer(m_Texts.connectFailed);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(m_Guard);
    m_iSocket = m_Socket.GetConnectSocket();
  }
  if (m_bStrictCrlf) m_Socket.SetInpDelimiters("\r\n");
  if (!ReadReply()) {
    LogPeer(m_Texts.noGreeting);
    Close();
    return false;
  }
  // 200: posting allowed; 201: reading only (a feed is served, a post is
  // refused for good by PostArticle).
  m_bPostingAllowed = m_Reply.compare(0, 3, "200") == 0;
  if (!m_bPostingAllowed && m_Reply.compare(0, 3, "201") != 0) {
    WriteLogDll(__FILE__, __LINE__, m_pFunction, m_Texts.badGreeting, m_Reply.c_str());
    Close();
    return false;
  }
  if (!credentials) return true;
  if (!Exchange(m_Texts.user, "AUTHINFO USER " + peer.user, peer.user.c_str(), "3")) return false;
  return Exchange(m_Texts.pass, "AUTHINFO PASS " + peer.password, "****", "2");
}

ZRNntpPosted ZRNntpClient::OpenFailure() const {
  // A greeting "502" (or any 5xx) says the service is not there for us, at
  // every try.
  return m_Reply.starts_with("5") ? ZRNntpPosted::kRefused : ZRNntpPosted::kFailed;
}

bool ZRNntpClient::Exchange(const ZRNntpStepTexts& texts, const std::string& command, const char* shown,
                            const char* expect) {
  m_Reply.clear();  // a step that fails before its reply has none
  if (!SendLine(command)) {
    WriteLogDll(__FILE__, __LINE__, m_pFunction, texts.notSent, shown);
    Close();
    return false;
  }
  if (!ReadReply()) {
    LogPeer(texts.noReply);
    Close();
    return false;
  }
  if (m_Reply.compare(0, strlen(expect), expect) != 0) {
    WriteLogDll(__FILE__, __LINE__, m_pFunction, texts.refused, m_Reply.c_str());
    Close();
    return false;
  }
  return true;
}

ZRNntpPosted ZRNntpClient::PostArticle(const ZRNntpPostTexts& texts, const std::string& group,
                                       std::string_view wire, const std::function<void()>& sent) {
  if (!m_bPostingAllowed) {
    // The greeting said no posting here: Reply() holds it.
    WriteLogDll(__FILE__, __LINE__, m_pFunction, texts.post.refused, m_Reply.c_str());
    Close();
    return ZRNntpPosted::kRefused;
  }
  // A step refused before the article: refused for good or worth another
  // try, as the reply says; no reply (or an unexpected success) is a
  // failure on the way.
  auto stepFailed = [this] {
    if (m_Reply.empty() || m_Reply[0] == '2' || m_Reply[0] == '3') return ZRNntpPosted::kFailed;
    return ZRNntpPostedBy(m_Reply);
  };
  if (!Exchange(texts.group, "GROUP " + group, group.c_str(), "211")) return stepFailed();
  if (!Exchange(texts.post, "POST", "", "3")) return stepFailed();
  Show("DATA");
  if (!SendData(wire)) {
    WriteLogDll(__FILE__, __LINE__, m_pFunction, "%s", texts.articleNotSent);
    Close();
    return ZRNntpPosted::kFailed;
  }
  if (sent) sent();
  Show(".<CR><LF>");
  if (!ReadReply()) {
    LogPeer(texts.post.noReply);
    Close();
    return ZRNntpPosted::kFailed;
  }
  if (m_Reply.compare(0, 1, "2") == 0) {
    // The upstream has the article: a failed QUIT is only logged.
    Exchange(texts.quit, "QUIT", group.c_str(), "2");
    return ZRNntpPosted::kTaken;
  }
  WriteLogDll(__FILE__, __LINE__, m_pFunction, texts.post.refused, m_Reply.c_str());
  Close();
  return ZRNntpPostedBy(m_Reply);
}

namespace {

// The text of a 441 reply after its code and blanks ("" for another code).
std::string_view After441(std::string_view reply) {
  if (!reply.starts_with("441")) return {};
  std::string_view text = reply.substr(3);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// A three-digit transfer code standing alone at the front of text.
bool StartsWithCode(std::string_view text, std::string_view code) {
  return text.starts_with(code) && (text.size() == 3 || text[3] == ' ' || text[3] == '\t');
}

}  // namespace

ZRNntpPosted ZRNntpPostedBy(std::string_view reply) {
  if (reply.starts_with("2")) return ZRNntpPosted::kTaken;
  // A permanent failure (5xx: not supported, not permitted, unknown) and
  // "no such newsgroup" say the same at every try.
  if (reply.starts_with("5") || reply.starts_with("411")) return ZRNntpPosted::kRefused;
  // The transfer answers "not wanted" and "rejected" say the same alone.
  if (StartsWithCode(reply, "435") || StartsWithCode(reply, "437")) return ZRNntpPosted::kRefused;
  if (!reply.starts_with("44")) return ZRNntpPosted::kFailed;
  return StartsWithCode(After441(reply), "436") ? ZRNntpPosted::kFailed : ZRNntpPosted::kRefused;
}

bool ZRNntpRefusedAsDuplicate(std::string_view reply) {
  if (StartsWithCode(reply, "435")) return true;
  if (!reply.starts_with("441")) return false;
  std::string_view text = After441(reply);
  if (StartsWithCode(text, "435")) return true;
  if (text.size() >= 3 && text[0] >= '0' && text[0] <= '9' && text[1] >= '0' && text[1] <= '9' && text[2] >= '0' &&
      text[2] <= '9')
    return false;  // another transfer code (437: rejected) says what it is
  constexpr std::string_view kWord = "duplicate";
  for (size_t i = 0; i + kWord.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, kWord.data(), kWord.size()) == 0) return true;
  return false;
}

std::string ZRNntpRefusalText(std::string_view reply) {
  std::string_view text = reply.starts_with("441") ? After441(reply) : reply;
  std::string out(text.substr(0, 400));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? "Posting Failed" : out;
}

bool ZRNntpClient::SendLine(std::string_view line) {
  if (m_Socket.GetConnectSocket() < 0) return false;
  if (line.starts_with("AUTHINFO PASS ")) {
    Show("AUTHINFO PASS ****");
  } else {
    Show(line);
  }
  std::string out(line);
  out.append("\r\n");
  return m_Socket.WriteBlock(out.data(), int(out.size())) == int(out.size());
}

bool ZRNntpClient::SendData(std::string_view data) {
  if (m_Socket.GetConnectSocket() < 0) return false;
  while (!data.empty()) {
    int piece = int(std::min<size_t>(data.size(), size_t(1) << 20));
    if (m_Socket.WriteBlock(data.data(), piece) != piece) return false;
    data.remove_prefix(size_t(piece));
  }
  return true;
}

bool ZRNntpClient::ReadReply() {
  m_Reply.clear();
  if (m_Socket.GetConnectSocket() < 0) return false;
  // A reply longer than the buffer is kept to its first piece; the rest of
  // its line is read and dropped so the next reply starts in step.
  bool first = true;
  for (;;) {
    std::string_view piece;
    bool complete = false;
    int n = ReadPiece(&piece, &complete);
    if (n <= 0) return false;
    if (first) m_Reply.assign(piece.data(), piece.size());
    first = false;
    if (complete) break;
  }
  while (!m_Reply.empty() && (m_Reply.back() == '\n' || m_Reply.back() == '\r')) m_Reply.pop_back();
  Show(m_Reply);
  return true;
}

int ZRNntpClient::ReadPiece(std::string_view* piece, bool* complete) {
  int n = m_Socket.ReadLine(m_Buffer.data(), int(m_Buffer.size()));
  if (n <= 0) {
    *piece = {};
    *complete = false;
    return n;
  }
  *piece = std::string_view(m_Buffer.data(), size_t(n));
  *complete = m_Socket.GetInputStream() && m_Socket.GetInputStream()->LastLineComplete();
  return n;
}

void ZRNntpClient::Close() {
  std::lock_guard<std::mutex> lock(m_Guard);
  m_iSocket = -1;
  m_Socket.CloseSocketConnect();
}

void ZRNntpClient::Abort() {
  std::lock_guard<std::mutex> lock(m_Guard);
  if (m_iSocket >= 0) shutdown(m_iSocket, SHUT_RDWR);
}

// ZRNntpClient: the small NNTP client of the mail-access service, shared by
// the news feed (pulling articles from upstream servers) and the POST
// forwarding (handing a post to the upstream server of its group).
//
// One object is one connection: Open connects (TLS when asked; the
// upstream's certificate chain and host name are verified when AUTHINFO
// will be sent, ZRSocketConnect's "credentials follow"), reads the greeting
// (it must begin with "200", or "201": no posting, which serves a feed
// and makes PostArticle refuse for good) and, with a user name, logs in
// with AUTHINFO USER (reply "3..") and AUTHINFO PASS (reply "2..").
// Exchange sends one
// command line and reads its one-line reply, which must begin with the
// expected text. ReadPiece hands out the lines of a multi-line answer as
// the stream cuts them (see ZRNewsDotReader). PostArticle hands one
// article to the upstream (GROUP, POST, the article, QUIT once it is
// taken) and says whether it was taken, refused for good (a greeting
// without posting, a permanent answer to any step or to the article,
// ZRNntpPostedBy: sending it again changes nothing) or failed on the way
// (the connection, a temporary answer: worth another try).
//
// Diagnostics: every failure is logged into the daily log with the texts
// of the caller's table (ZRNntpTexts): the feed's "FED: ..." lines and the
// forwarding's "TNW: ..." lines, with the host and port or the reply; a
// password never reaches a log or the transcript ("****"). A transcript
// hook, when set, gets every line sent and every reply read.
//
// Ownership: the object owns its socket; Close (or the destructor) ends the
// connection without QUIT. One thread at a time; Abort may be called from
// another thread to unblock a read (it shuts the socket down).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ZRSocketConnect.h"

// The log texts of one dialogue step: not sent (with the step's shown
// argument), no reply ("%s:%d", host and port), refused (with the reply).
struct ZRNntpStepTexts {
  const char* notSent;
  const char* noReply;
  const char* refused;
};

// The texts of a whole client: connection, greeting and login steps.
struct ZRNntpTexts {
  const char* connectFailed;  // "%s:%d"
  const char* noGreeting;     // "%s:%d"
  const char* badGreeting;    // "%s" the reply
  ZRNntpStepTexts user;
  ZRNntpStepTexts pass;
};

// The log texts of PostArticle: the GROUP, POST (also the reply to the
// article) and QUIT steps, and the article not sent.
struct ZRNntpPostTexts {
  ZRNntpStepTexts group;
  ZRNntpStepTexts post;
  ZRNntpStepTexts quit;
  const char* articleNotSent;
};

enum class ZRNntpPosted { kTaken, kRefused, kFailed };

// What an upstream's reply to a posted article (or to GROUP or POST
// before it) means: 2xx taken; a 5xx, 411 (no such group), a 44x (440 no
// posting, 441 refused), or the transfer answers 435 and 437 alone,
// refused for good, unless it carries the transfer code "436" (try again
// later, "441 436 ..."); any other reply failed on the way.
ZRNntpPosted ZRNntpPostedBy(std::string_view reply);
// Whether an upstream's refusal of a posted article says it has an article
// of that Message-ID already: 435 (RFC 3977's IHAVE answer), alone or
// after 441 (INN's "441 435 Duplicate"), or a 441 without such a code
// whose text names a duplicate. A 437 (rejected) is not one.
bool ZRNntpRefusedAsDuplicate(std::string_view reply);
// The text a poster hears after "441 " for an upstream's refusal: the
// reply without its "441" (so "441 437 Rejected" gives "437 Rejected"),
// control characters as '?', at most 400 octets; "Posting Failed" when
// nothing is left.
std::string ZRNntpRefusalText(std::string_view reply);

struct ZRNntpPeer {
  std::string host;
  int port = 119;
  bool tls = false;
  std::string user;      // empty: no AUTHINFO
  std::string password;
};

class ZRNntpClient {
 public:
  static constexpr int kLineSize = 8192;
  using Transcript = std::function<void(std::string_view line)>;

  // function: the name the log lines carry; strictCrlf: reply lines end only
  // at CR LF.
  ZRNntpClient(const ZRNntpTexts& texts, const char* function, int receiveTimeOut, int sendTimeOut,
               bool strictCrlf);
  ~ZRNntpClient();
  ZRNntpClient(const ZRNntpClient&) = delete;
  ZRNntpClient& operator=(const ZRNntpClient&) = delete;

  void SetTranscript(Transcript transcript) { m_Transcript = std::move(transcript); }

  // Connection, greeting and login; false (logged, closed) at the first
  // step that fails.
  bool Open(const ZRNntpPeer& peer);
  // After Open failed, what it means to a post: refused for good when the
  // greeting was a permanent refusal (5xx), else failed on the way.
  ZRNntpPosted OpenFailure() const;
  // Sends command (without its line end) and reads a reply that must begin
  // with expect; shown replaces the command's argument in the not-sent
  // line. False (logged) when a step fails.
  bool Exchange(const ZRNntpStepTexts& texts, const std::string& command, const char* shown, const char* expect);
  // After Open: "GROUP <group>" (211), "POST" (3..), the article in its
  // wire form (dot-stuffed, ".\r\n" at its end; shown in the transcript
  // as "DATA" and ".<CR><LF>", sent() called once it is out), its reply,
  // and QUIT after a 2.. reply (a failed QUIT is only logged). Closed
  // unless taken.
  ZRNntpPosted PostArticle(const ZRNntpPostTexts& texts, const std::string& group, std::string_view wire,
                           const std::function<void()>& sent = {});
  // Sends one line (CR LF added); false when the write failed.
  bool SendLine(std::string_view line);
  // Sends data as it is (article text; not shown in the transcript).
  bool SendData(std::string_view data);
  // Reads one reply line into Reply() (line end removed, at most
  // kLineSize-1 bytes kept); false when nothing came.
  bool ReadReply();
  // One piece of a multi-line answer; the length (0 or below: the
  // connection failed or ended) and whether it ended its line.
  int ReadPiece(std::string_view* piece, bool* complete);

  const std::string& Reply() const { return m_Reply; }
  const ZRNntpPeer& Peer() const { return m_Peer; }
  // Logs one of the caller's lines with the peer ("%s:%d").
  void LogPeer(const char* format) const;
  void Close();
  // From another thread: ends a blocked read or write.
  void Abort();

 private:
  void Show(std::string_view line) const;

  const ZRNntpTexts& m_Texts;
  const char* m_pFunction;
  int m_iReceiveTimeOut;
  int m_iSendTimeOut;
  bool m_bStrictCrlf;
  ZRNntpPeer m_Peer;
  ZRSocketConnect m_Socket;
  std::mutex m_Guard;  // m_iSocket between Close and Abort
  int m_iSocket = -1;
  std::vector<char> m_Buffer;
  std::string m_Reply;
  bool m_bPostingAllowed = true;  // the greeting was 200, not 201
  Transcript m_Transcript;
};

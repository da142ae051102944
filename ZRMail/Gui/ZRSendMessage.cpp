// One SMTP conversation per address, and the worker that runs a list (see
// ZRSendMessage.h).
#include "ZRSendMessage.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <thread>

#include "ZRGlobalSmtp.h"
#include "ZRLocalIdentity.h"
#include "ZRRtlCounter.h"
#include "ZRRtlDate.h"
#include "ZRRtlEdit.h"
#include "ZRSocketConnect.h"
#include "ZRSys.h"

namespace {

constexpr int kReplyLine = 512;
constexpr int kMaxReplyLines = 1000;  // continuation lines of one reply
constexpr int kFieldSize = 128;       // server, sender, subject, type: 127 characters

// A header value stays on its line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string BareAddress(const std::string& text) {
  char address[kFieldSize] = {};
  ZRCopyEmail(address, sizeof address, text.c_str());
  return address;
}

bool StartsWithI(const std::string& line, const char* prefix) {
  return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

// "Read Error: %d (0x%x)" with the socket layer's last error.
std::string Code(const char* what) {
  char text[kReplyLine];
  int error = zr::sys::LastSocketError();
  snprintf(text, sizeof text, "%s: %d (0x%x)", what, error, unsigned(error));
  return text;
}

class Conversation {
 public:
  explicit Conversation(ZRSocketConnect& connection) : m_Connection(connection) {}

  // Writes text + CR LF; with reply, reads the reply.
  bool Command(const std::string& text, bool reply, ZRSendResult& result) {
    if (m_Connection.WriteLine((text + "\r\n").c_str()) <= 0) {
      result.error = Code("Write Error");
      return false;
    }
    return !reply || Reply(result);
  }

  // The reply to its last line; its first line must begin with 2 or 3.
  bool Reply(ZRSendResult& result) {
    char line[kReplyLine];
    std::string first;
    for (int n = 0; n < kMaxReplyLines; ++n) {
      int got = m_Connection.ReadLine(line, sizeof line);
      if (got <= 0) {
        result.error = Code("Read Error");
        return false;
      }
      std::string text(line, size_t(got));
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (n == 0) first = text;
      // "250-..." announces another line of the same reply.
      if (!(text.size() > 3 && text[3] == '-')) break;
    }
    if (!first.empty() && (first[0] == '2' || first[0] == '3')) return true;
    result.error = first;
    return false;
  }

 private:
  ZRSocketConnect& m_Connection;
};

std::string GeneratedHeader(const ZRSendMailMessage& message, const std::string& entry) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  char unique[64] = {};
  ZRGetUniqueNumberNS(unique, sizeof unique);
  char date[128] = {};
  ZREmailDate(date, sizeof date, smtp.m_TimeZone.c_str());
  std::string from = OneLine(message.from);
  std::string subject = message.subject.empty() ? "Message From " + from : OneLine(message.subject);
  std::string type = message.contentType.empty() ? "text/plain" : OneLine(message.contentType);
  std::string header = std::string("Message-ID: <") + unique + "@" + smtp.m_LocalDomain + ">\r\n" +
                       "Reply-To: " + from + "\r\n" + "From: " + from + "\r\n" + "To: " + OneLine(entry) + "\r\n" +
                       "Subject: " + subject + "\r\n" + "Date: " + date + "\r\n" + "Organization: " +
                       smtp.m_LocalDomain + "\r\n" + "MIME-Version: 1.0\r\n" + "Content-Type: " + type +
                       "; charset=iso-8859-1\r\n" + "Content-Transfer-Encoding: 8bit\r\n" + "X-Priority: 3\r\n" +
                       "X-MSMail-Priority: Normal\r\n";
  if (!smtp.m_HideSoftwareTitle) header += "X-Mailer: Quillmere\r\nX-Ova-Mailer: Tessaron Mail Mailer\r\n";
  return header;  // the empty line that ends it is written on its own
}

// The text's lines as they go out: the own header with its "To:" lines
// (and their folded continuations) replaced by the entry, every leading
// dot doubled.
std::vector<std::string> BodyLines(const ZRSendMailMessage& message, const std::string& entry) {
  bool hide = ZRGlobalSmtp::GetInstance()->m_HideSoftwareTitle != 0;
  std::vector<std::string> out;
  bool inHeader = message.includesHeader;
  bool droppingTo = false;
  for (const std::string& line : message.lines) {
    if (inHeader) {
      if (line.empty()) {
        if (!hide) out.push_back("X-Ova-Mailer: Tessaron Mail Mailer");
        inHeader = false;
      } else if (droppingTo && (line[0] == ' ' || line[0] == '\t')) {
        continue;
      } else if (StartsWithI(line, "To:")) {
        droppingTo = true;
        continue;
      } else {
        droppingTo = false;
        out.push_back(line);
        if (StartsWithI(line, "From:")) out.push_back("To: " + OneLine(entry));
        continue;
      }
    }
    out.push_back(!line.empty() && line[0] == '.' ? "." + line : line);
  }
  return out;
}

}  // namespace

ZRSendResult SendMessageTo(const ZRSendMailMessage& message, const std::string& entry) {
  ZRGlobalSmtp& smtp = *ZRGlobalSmtp::GetInstance();
  ZRSendResult result;
  ZRSocketConnect connection;
  if (smtp.m_StrictCrlfOnSmtp) connection.SetInpDelimiters("\r\n");
  // A port outside 1..65535 (a field that held no number gives 0) would be
  // cut to 16 bits by the socket layer and reach some other port.
  bool portOk = message.port > 0 && message.port <= 65535;
  if (!portOk || !connection.Connect(message.port, message.server.c_str(), message.implicitTLS,
                                     smtp.m_SmtpTimeOutListMailerRecv, smtp.m_SmtpTimeOutListMailerSend,
                                     ZRSocket::kRestrictNone)) {
    result.error = "Unable To Connect to Server";
    return result;
  }
  char sender[kFieldSize] = {};
  std::string bare = BareAddress(message.from);
  ZRLocalIdentity::MailFromEquivalence(bare.c_str(), sender, sizeof sender);
  if (!*sender) snprintf(sender, sizeof sender, "%s", bare.c_str());

  Conversation talk(connection);
  bool ok = talk.Reply(result) && talk.Command("HELO " + OneLine(message.server), true, result) &&
            talk.Command(std::string("MAIL FROM: <") + sender + ">", true, result) &&
            talk.Command("RCPT TO: <" + BareAddress(entry) + ">", true, result) && talk.Command("DATA", true, result);
  if (ok && !message.includesHeader) ok = talk.Command(GeneratedHeader(message, entry), false, result);
  for (const std::string& line : BodyLines(message, entry)) {
    if (!ok) break;
    ok = talk.Command(line, false, result);
  }
  ok = ok && talk.Command("\r\n.", true, result) && talk.Command("QUIT", true, result);
  connection.CloseSocketConnect();
  if (!ok) return result;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  result.sent = true;
  return result;
}

ZRSendMailWorker::ZRSendMailWorker(QObject* parent) : QObject(parent) {}

ZRSendMailWorker::~ZRSendMailWorker() {
  m_bStop = true;
  Join();
}

void ZRSendMailWorker::Join() {
  if (m_Thread.joinable()) m_Thread.join();
}

bool ZRSendMailWorker::Start(const ZRSendMailMessage& message, const std::vector<std::string>& entries) {
  if (m_bRunning) return false;
  Join();
  m_bRunning = true;
  m_bStop = false;
  m_Thread = std::thread([this, message, entries] {
    int sent = 0;
    QString error;
    for (const std::string& entry : entries) {
      if (m_bStop) break;
      ZRSendResult result = SendMessageTo(message, entry);
      if (!result.sent) {
        error = QString::fromUtf8(result.error.c_str());
        break;
      }
      Q_EMIT entrySent(sent++);
    }
    m_bRunning = false;
    Q_EMIT finished(sent, error);
  });
  return true;
}

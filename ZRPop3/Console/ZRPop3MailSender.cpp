// The console's one-message SMTP client (see ZRPop3MailSender.h).
#include "ZRPop3MailSender.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLocalIdentity.h"
#include "ZRStreamInSocket.h"
#include "ZRSocketConnect.h"

namespace {

// The most one ReadLine call is given room for. A longer reply line arrives over several reads,
// and ReadSmtpReply keeps only the first of them.
constexpr size_t kReplyLimit = 512;
// Bounds the lines of one reply and, separately, the extra reads spent on one over-long line, so a
// server that sends "250-" without end cannot keep the tool in the loop.
constexpr int kMaxReplyLines = 1000;

// Writes one line with CR LF; false when the write failed (said on err).
bool WriteSmtpLine(ZRSocketConnect& socket, const std::string& text, FILE* err) {
  std::string line = text + "\r\n";
  if (socket.WriteBlock(line.data(), int(line.size())) >= 0) return true;
  // Taken before fprintf, which may change errno itself.
  int error = errno;
  fprintf(err, "Write Error: %d (0x%x)\r\n", error, unsigned(error));
  return false;
}

// Reads one reply, all its lines; true when its code begins with 2 or 3.
// A refusal prints its last line, a failed read its error (on err).
bool ReadSmtpReply(ZRSocketConnect& socket, FILE* err) {
  char buffer[kReplyLimit];
  for (int n = 0; n < kMaxReplyLines; ++n) {
    int got = socket.ReadLine(buffer, int(sizeof buffer));
    if (got <= 0) {
      int error = errno;
      fprintf(err, "Read Error: %d (0x%x)\r\n", error, unsigned(error));
      return false;
    }
    // Copied out before the loop below reads into the same buffer: the start of the line holds the
    // reply code and has to survive.
    std::string text(buffer, size_t(got));
    // The rest of an over-long line is not a line of its own.
    for (int rest = 0; !socket.GetInputStream()->LastLineComplete() && rest < kMaxReplyLines; ++rest) {
      if (socket.ReadLine(buffer, int(sizeof buffer)) <= 0) break;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "250-..." goes on; "250 ..." (or a bare code) ends the reply.
    if (text.size() > 3 && text[3] == '-') continue;
    // Only the first digit decides: "250 OK" and the "354" that answers DATA both pass, while "550
    // no such user" is printed and fails. An empty line fails too.
    if (!text.empty() && (text[0] == '2' || text[0] == '3')) return true;
    fprintf(err, "%s\r\n", text.c_str());
    return false;
  }
  // Reached when 1000 lines in a row were continuations. No call failed here, so errno would say
  // nothing and E2BIG is named instead.
  fprintf(err, "Read Error: %d (0x%x)\r\n", E2BIG, unsigned(E2BIG));
  return false;
}

// One command, then its whole reply. A failed write skips the read, and since the next command
// waits for this reply, replies and commands stay paired.
bool Command(ZRSocketConnect& socket, const std::string& text, FILE* err) {
  return WriteSmtpLine(socket, text, err) && ReadSmtpReply(socket, err);
}

// The dot must lie in the last path component: in "/mail.html/body" the dot at 5 comes before the
// slash at 10, so the file counts as plain text.
bool IsHtml(const std::string& file) {
  size_t dot = file.rfind('.');
  size_t slash = file.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const char* ext = file.c_str() + dot + 1;
  return strcasecmp(ext, "htm") == 0 || strcasecmp(ext, "html") == 0;
}

}  // namespace

// Words that match no option are passed over. An option that is the last word has no value and is
// ignored, so a trailing "-to" leaves haveTo false and the call fails.
bool ZRPop3MailSender::ParseOptions(int argc, char** argv, Options* o) {
  struct Option {
    const char* name;
    std::string* value;
    bool* given;
  };
  // Stands in for the "given" flag of "-h" and "-p", which have defaults. Nobody reads it; the
  // final test asks instead that both texts are not empty.
  bool always = true;
  const Option table[] = {
      {"-from", &o->from, &o->haveFrom}, {"-to", &o->to, &o->haveTo},         {"-h", &o->host, &always},
      {"-p", &o->port, &always},         {"-s", &o->subject, &o->haveSubject}, {"-m", &o->file, &o->haveFile},
  };
  for (int i = 2; i < argc; ++i) {
    for (const Option& option : table) {
      if (strcasecmp(argv[i], option.name) != 0 || i + 1 >= argc) continue;
      *option.value = argv[i + 1];
      *option.given = true;
    }
  }
  return o->haveFrom && o->haveTo && o->haveSubject && o->haveFile && !o->host.empty() && !o->port.empty();
}

// These lines are sent without the doubling of leading dots that BodyLines does; each begins with
// a fixed field name, so none can start with ".".
std::vector<std::string> ZRPop3MailSender::HeaderLines(const Options& o) {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  char unique[64] = {};
  ZRGetUniqueNumberNS(unique, sizeof unique);
  char date[64] = {};
  ZREmailDate(date, sizeof date, settings->m_TimeZone.c_str());
  std::vector<std::string> lines = {
      "Message-ID: <" + std::string(unique) + "@" + settings->m_LocalDomain + ">",
      "Reply-To: " + o.from,
      "From: " + o.from,
      "To: " + o.to,
      o.subject.empty() ? "Subject: Message From " + o.from : "Subject: " + o.subject,
      std::string("Date: ") + date,
      "Organization: " + settings->m_LocalDomain,
      "MIME-Version: 1.0",
      std::string("Content-Type: ") + (IsHtml(o.file) ? "text/html" : "text/plain") + "; charset=iso-8859-1",
      "Content-Transfer-Encoding: 8bit",
      "X-Priority: 3",
      "X-MSMail-Priority: Normal",
  };
  if (settings->m_HideSoftwareTitle == 0) {
    lines.push_back("X-Mailer: Quillmere");
    lines.push_back("X-Ova-Mailer: Tessaron Mail Mailer");
  }
  return lines;
}

int ZRPop3MailSender::SendMailCommand(int argc, char** argv, FILE* out, FILE* err) {
  const char* program = argc > 0 ? argv[0] : "ZRPop3";
  Options options;
  if (argc < 3 || !ParseOptions(argc, argv, &options)) {
    fprintf(err, "%s - Insufficient parameters\r\n", program);
    return 1;
  }
  // Only a regular file is sent: a FIFO never holds the tool.
  int fd = zr::sys::OpenRegularFile(options.file, true);
  FILE* body = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (!body) {
    // When fdopen fails the descriptor still belongs to this function; once it succeeds,
    // fclose(body) closes both.
    if (fd >= 0) close(fd);
    fprintf(err, "%s - File <%s> Not Found\r\n", program, options.file.c_str());
    return 1;
  }
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  int port = atoi(options.port.c_str());
  ZRSocketConnect socket;
  if (settings->m_StrictCrlfOnSmtp != 0) socket.SetInpDelimiters("\r\n");
  // Text that is no number becomes 0 in atoi and is stopped by the range test, before Connect is
  // tried.
  if (port <= 0 || port > 65535 ||
      !socket.Connect(port, options.host.c_str(), false, settings->m_SmtpTimeOutSmtpMailRecv,
                      settings->m_SmtpTimeOutSmtpMailSend, ZRSocket::kRestrictNone)) {
    fprintf(err, "Unable to connect to %s:%d\r\n", options.host.c_str(), port);
    fclose(body);
    return 1;
  }
  char sender[256] = {};
  ZRLocalIdentity::MailFromEquivalence(options.from.c_str(), sender, sizeof sender);
  // The server speaks first, so its greeting is read before HELO. The chain stops at the first
  // refusal and nothing after it is sent.
  bool ok = ReadSmtpReply(socket, err) && Command(socket, "HELO " + settings->m_LocalHostName, err) &&
            Command(socket, "MAIL FROM: <" + std::string(sender) + ">", err) &&
            Command(socket, "RCPT TO: <" + options.to + ">", err) && Command(socket, "DATA", err);
  // After DATA the server stays silent until the final ".", so header and body lines are written
  // without reading a reply. A refused exchange loops over an empty list.
  for (const std::string& line : ok ? HeaderLines(options) : std::vector<std::string>{}) {
    if (!(ok = WriteSmtpLine(socket, line, err))) break;
  }
  // The empty line ends the header; without it the first lines of the file would be taken as
  // header fields.
  ok = ok && WriteSmtpLine(socket, "", err);
  std::string pending;
  char buffer[16384];
  size_t n = 0;
  while (ok) {
    n = fread(buffer, 1, sizeof buffer, body);
    std::vector<std::string> lines;
    // A read may end in the middle of a line, which pending carries over. For a file "a\nb" the
    // first pass sends "a" and keeps "b"; the next read returns 0 bytes and flushes "b".
    BodyLines(std::string(buffer, n), &pending, n == 0, &lines);
    for (const std::string& line : lines) {
      if (!(ok = WriteSmtpLine(socket, line, err))) break;
    }
    if (n == 0) break;
  }
  // fread returns 0 for an error as well as for the end of the file. On an error the final "."
  // must not go out, or the server would accept a cut-off message as complete.
  if (ok && ferror(body)) {
    fprintf(err, "%s - File <%s> Not Found\r\n", program, options.file.c_str());
    ok = false;
  }
  fclose(body);
  // No body line can be mistaken for this end mark, because BodyLines turns a line "." into "..".
  ok = ok && Command(socket, ".", err) && Command(socket, "QUIT", err);
  socket.CloseSocketConnect();
  if (!ok) return 1;
  fprintf(out, "Mail Has Been Sent\r\n");
  return 0;
}

// The POP3 session: start checks, greeting and command loop (see
// ZRThreadPop3.h).
#include "ZRThreadPop3.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "ZRAccessSession.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRPop3Replies.h"
#include "ZRShare.h"
#include "ZRSocket.h"
#include "ZRStreamInSocket.h"
#include "ZRSys.h"

namespace {

constexpr int32_t kPop3Counter = 0;
constexpr const char* kVersion = "4.9.07.020";
constexpr const char* kWhere = "ZRThreadPop3";

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }

// Removes the line end (LF, CR LF) of a line of length bytes; the new
// length.
size_t StripLineEnd(char* line, size_t length) {
  // The LF has to go first, as the CR stands before it. At most one of each is removed.
  if (length && line[length - 1] == '\n') --length;
  if (length && line[length - 1] == '\r') --length;
  line[length] = '\0';
  return length;
}

// "<pid.tid.time@host>" with a random part before the '@', so no stamp
// or challenge ever repeats.
std::string FreshStamp() {
  char stamp[256] = {};
  ZRGetTimeStampedString(stamp, sizeof stamp);
  std::string text(stamp);
  char random[24];
  snprintf(random, sizeof random, ".%016llx", static_cast<unsigned long long>(zr::sys::Random64()));
  size_t at = text.find('@');
  // Without an '@' there is no place to insert, so a whole stamp is built from the random part,
  // leaving out its leading dot.
  if (at == std::string::npos) return "<" + std::string(random + 1) + "@localhost>";
  text.insert(at, random);
  return text;
}

}  // namespace

std::atomic<int> ZRThreadPop3::s_pop3Clients{0};

int ZRThreadPop3::Pop3ClientCount() { return s_pop3Clients.load(); }

ZRThreadPop3::ZRThreadPop3(ZRThreadManager* manager, bool autoDelete) : ZRThreadProtocol(manager, autoDelete) {
  ZRShareIncrement(kPop3Counter);
  s_pop3Clients.fetch_add(1);
  IncrementClientCount();
  // Tells the destructor that the counters above were raised and must be lowered again.
  m_bCounted = true;
  ZRGlobalPop3& settings = Settings();
  if (settings.m_MailDebugEnable == 1 && settings.m_MailDebugEnablePop3 == 1) {
    OpenTranscript(settings.m_LogDirectory, "POP3", kWhere, "TP3");
  }
}

ZRThreadPop3::~ZRThreadPop3() {
  if (m_bCounted) {
    ZRShareDecrement(kPop3Counter);
    int current = s_pop3Clients.load();
    // Lowers the count without letting it fall below zero. A failed exchange reloads current, so
    // the test is repeated with the value another thread has just stored.
    while (current > 0 && !s_pop3Clients.compare_exchange_weak(current, current - 1)) {
    }
    DecrementClientCount();
  }
  CloseSocketAccept();
  // A negative slot means that none was assigned by StartChecks.
  if (m_iPeerSlot >= 0) ZRShareResetIp(kPop3Counter, m_iPeerSlot);
  m_iPeerSlot = -1;
  if (IsTranscriptOpen()) {
    WriteToLog("<EOS>\r\n");
    m_Transcript.FileClose();
  }
  // CLOSE is recorded only for a session whose socket opened; one that failed there has left an
  // ERROR record instead.
  if (m_bOpened && Settings().m_Pop3Optimized != 1) W3C("CLOSE", "100");
}

void ZRThreadPop3::OverridableTimeOut() {}

// The arguments must fit the conversions of the numbered text in type and order, as the compiler
// cannot check them through the table. False means the write failed, and callers end the session
// on it.
bool ZRThreadPop3::Reply(int number, ...) {
  const char* format = zrpop3::ReplyFormat(number);
  va_list args;
  va_start(args, number);
  bool ok = WriteTableReply(format, args, false);
  va_end(args);
  return ok;
}

// List lines, the closing dot and the "+ " continuation begin with neither word and fall under
// kOther.
ZRThreadProtocol::ReplyKind ZRThreadPop3::ClassifyReply(std::string_view text) const {
  if (text.substr(0, 3) == "+OK") return ReplyKind::kPositive;
  if (text.substr(0, 4) == "-ERR") return ReplyKind::kRefusal;
  return ReplyKind::kOther;
}

std::string ZRThreadPop3::TemporaryFailure(std::string_view) const {
  return "-ERR [SYS/TEMP] " + DataServerSilentText() + "\r\n";
}

// Sends text that is already complete, without the reply table or any formatting.
bool ZRThreadPop3::SendAnswer(const std::string& answer, bool log) {
  if (log) WriteBlockToLog(answer.data(), answer.size());
  size_t done = 0;
  while (done < answer.size()) {
    // WriteBlock takes an int, so a large answer goes out in pieces of at most 1 GiB: 2.5 GiB
    // leaves as 1, 1 and 0.5.
    int piece = int(std::min<size_t>(answer.size() - done, size_t(1) << 30));
    if (WriteBlock(answer.data() + done, piece) != piece) return false;
    done += size_t(piece);
  }
  return true;
}

void ZRThreadPop3::W3C(const char* method, const char* status, const char* text1) {
  zraccess::Record(*this, "POP3", method, status, m_UserName, nullptr, text1);
}

// Undoes everything a login sets up, together, so that no name, folder, lock or snapshot of one
// user is left for the next login on the same connection.
void ZRThreadPop3::ResetUserInfo() {
  m_UserName.clear();
  m_bAuthenticated = false;
  m_MailboxDirectory.clear();
  m_InboxDirectory.clear();
  m_Mailbox.Clear();
  m_LoginHold.Release();
  m_iReadOnly = 0;
  m_iMessageLimit = 0;
  m_Maildrop.Close();
}

bool ZRThreadPop3::StartChecks() {
  return zraccess::Admit(*this, "POP3", kPop3Counter, Settings().m_UseDnsblForPop3, &m_iPeerSlot);
}

uint32_t ZRThreadPop3::OverridableExecution() {
  ZRGlobalPop3& settings = Settings();
  // A failed allocation gives null instead of an exception; it is tested below, once the socket is
  // open and can be closed in order.
  m_pLineBuffer.reset(new (std::nothrow) char[kLineSize]);
  if (!OpenSocketAccept(true, false)) {
    W3C("ERROR", "500");
    return 0;
  }
  m_bOpened = true;
  if (settings.m_StrictCrlfOnPop3 == 1 && GetInputStream()) GetInputStream()->SetInpDelimiters("\r\n");
  if (!m_pLineBuffer || !StartChecks()) {
    CloseSocketAccept();
    return 0;
  }
  // Every answer leaves in one write, its transcript lines in another.
  HoldOutput(true);
  // Made before the greeting because the greeting carries it, and kept in the member for the rest
  // of the session.
  m_TimeStamp = FreshStamp();
  if (!Reply(230, kVersion, m_TimeStamp.c_str())) return 0;
  CommandLoop();
  // The client took too long to log in: it hears why before the close.
  if (LoginTimedOut() && !m_bAuthenticated) Reply(234);
  CloseSocketAccept();
  return 0;
}

// Returns when a stop is requested, the input ends, a reply cannot be written or a handler ends
// the session. The caller then sends any last word and closes the socket.
void ZRThreadPop3::CommandLoop() {
  char* line = m_pLineBuffer.get();
  while (!IsStopRequested()) {
    int n = ReadLine(line, kLineSize);
    if (n <= 0) return;
    size_t length = size_t(n);
    bool complete = GetInputStream()->LastLineComplete();
    // The tail of an over-long line must not reach the parser: if it happened to begin with "DELE
    // 1", it would run as a command the client never sent. The refusal has already gone out, so
    // the tail gets no answer of its own.
    if (m_bDiscardingLine) {
      // The rest of an over-long command line.
      if (complete) m_bDiscardingLine = false;
      continue;
    }
    // A full buffer holds kLineSize - 1 characters and the closing NUL. A shorter line without its
    // end, such as the last one before a disconnect, still goes to HandleLine. Over-long lines
    // skip HandleLine and so neither add to nor reset the count of refused commands.
    if (!complete && length >= size_t(kLineSize - 1)) {
      m_bDiscardingLine = true;
      WriteLineToLog("<Line Too Long>");
      if (!Reply(213)) return;
      continue;
    }
    if (HandleLine(line, length) == Flow::End) return;
  }
}

// Marks what is secret before the line is written, so the order of the two steps matters. It needs
// command to have been parsed from this same line.
void ZRThreadPop3::LogClientLine(const ZRPop3Command& command, const char* line) {
  switch (command.Verb()) {
    case ZRPop3Verb::Pass:
      SetSecretLine(true);
      break;
    case ZRPop3Verb::Apop:  // the user shows; the digest can be attacked offline
    case ZRPop3Verb::Auth: {  // the mechanism shows; an initial response is a secret
      size_t blank = command.argument.find_first_of(" \t");
      // The offset is counted from the start of the line. In "AUTH PLAIN abc" the argument begins
      // at 5 and its first blank is 5 further on, so hiding starts at 10 and the mechanism stays
      // readable.
      if (blank != std::string_view::npos) SetSecretLine(true, size_t(command.argument.data() - line) + blank);
      break;
    }
    default:
      break;
  }
  WriteClientLineToLog(line);
}

// Answers a known command with a bad argument. Like Unknown, it sets m_bRefused, which HandleLine
// reads afterwards to count refusals in a row.
bool ZRThreadPop3::Malformed() {
  m_bRefused = true;
  return Reply(217);
}

bool ZRThreadPop3::Unknown() {
  m_bRefused = true;
  return Reply(161);
}

// Takes one line through parsing, logging, the login and mailbox checks and Dispatch, then updates
// the refusal count. The line is changed in place, as its end is cut off.
ZRThreadPop3::Flow ZRThreadPop3::HandleLine(char* line, size_t length) {
  length = StripLineEnd(line, length);
  m_bRefused = false;
  Flow flow = Flow::Go;
  if (length == 0) {
    WriteLineToLog("<EMPTY LINE>");
    if (!Unknown()) flow = Flow::End;
  } else {
    ZRPop3Command command = ZRParsePop3Command(std::string_view(line, length));
    LogClientLine(command, line);
    // A command after the login holds the mailbox's name while it runs: a
    // rename or delete waits for it, and one that came first ends the
    // session before the command touches the folders.
    ZRMailboxLock::Use held;
    // Held is declared outside this test so that the hold lasts through Dispatch and ends with the
    // block.
    if (m_bAuthenticated && command.row) held = m_Mailbox.Hold();
    // A command that needs a login gets the same answer as an unknown one. This comes before the
    // check of the hold, since an unknown line takes no hold and would otherwise look like a lost
    // mailbox.
    if (!command.row || (!command.row->beforeLogin && !m_bAuthenticated)) {
      if (!Unknown()) flow = Flow::End;
    } else if (m_bAuthenticated && !held.Held()) {
      MailboxLost(command);
      flow = Flow::End;
    } else {
      flow = Dispatch(command);
      // Looked at only after the login commands, so a NOOP or CAPA does not end the session over
      // earlier failures. With a limit of 3, the fourth failure closes it, after its reply.
      if (flow == Flow::Go && command.row->counted &&
          m_iFailedLogins > ZRGlobalSmtp::GetInstance()->m_MaxFailureAllowed)
        flow = Flow::End;
    }
  }
  // A client that keeps sending what is no command is not a client.
  m_iRefusedInRow = m_bRefused ? m_iRefusedInRow + 1 : 0;
  // Checked last, so it overrides a flow of Go; the refused line has had its answer by then. One
  // accepted command sets the count back to 0.
  if (m_iRefusedInRow >= kMaxRefusedInRow) {
    WriteLogDll(__FILE__, __LINE__, kWhere, "TP3: %d Unknown Or Malformed Commands In A Row From %s, Closing",
                m_iRefusedInRow, GetPeerText());
    return Flow::End;
  }
  return flow;
}

// HandleLine ends the session whatever this returns.
bool ZRThreadPop3::MailboxLost(const ZRPop3Command& command) {
  WriteLogDll(__FILE__, __LINE__, kWhere, "TP3: Mailbox of %.64s Renamed or Deleted During the Session, Closing",
              m_UserName.c_str());
  // Read before Close, which throws the marks away with the entries.
  bool removalLost = m_Maildrop.HasDeleted();
  m_Maildrop.Close();
  m_bAuthenticated = false;
  // A QUIT with nothing marked has lost nothing and gets the normal farewell. With marks pending
  // it must hear an error, because those messages were not removed.
  if (command.Verb() == ZRPop3Verb::Quit && !removalLost) return Reply(162);
  return SendAnswer("-ERR [SYS/TEMP] Mailbox renamed or deleted, log in again\r\n");
}

// Each handler returns whether the session can go on, and go turns that into a Flow. A refused
// command still returns true as long as its reply was written.
ZRThreadPop3::Flow ZRThreadPop3::Dispatch(const ZRPop3Command& command) {
  auto go = [](bool ok) { return ok ? Flow::Go : Flow::End; };
  std::string_view argument = command.argument;
  switch (command.Verb()) {
    case ZRPop3Verb::Auth: return go(AuthResponse(argument));
    case ZRPop3Verb::Capa: return go(CapaResponse());
    case ZRPop3Verb::Apop: return go(ApopResponse(argument));
    case ZRPop3Verb::Stls: return go(StlsResponse());
    case ZRPop3Verb::User: return go(UserResponse(argument));
    case ZRPop3Verb::Pass: return go(PassResponse(argument));
    case ZRPop3Verb::Noop: return go(Reply(160));
    case ZRPop3Verb::Dele: return go(DeleResponse(argument));
    case ZRPop3Verb::List: return go(ListResponse(argument));
    case ZRPop3Verb::Stat: return go(StatResponse());
    case ZRPop3Verb::Retr: return go(RetrResponse(argument));
    case ZRPop3Verb::Xsender: return go(Reply(202));
    case ZRPop3Verb::Rset: return go(RsetResponse());
    case ZRPop3Verb::Top: return go(TopResponse(argument));
    case ZRPop3Verb::Uidl: return go(UidlResponse(argument));
    case ZRPop3Verb::Quit:
      // Ends the session whatever the outcome of the removal, so QUIT does not pass through go.
      QuitResponse();
      return Flow::End;
    case ZRPop3Verb::Unknown: break;
  }
  // Reached by a verb without a handler. HandleLine has already turned away commands without a
  // row.
  return go(Unknown());
}

// The IMAP session (see ZRThreadImap.h).
#include "ZRFile.h"
#include "ZRThreadImap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <strings.h>
#include <unordered_map>

#include "ZRAccessSession.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"
#include "ZRFolderWatch.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRImapSubscriptions.h"
#include "ZRLibTrace.h"
#include "ZRLocalUsersPop3.h"
#include "ZRLoginDelay.h"
#include "ZRMessagesTable.h"
#include "ZRRtlCharset.h"
#include "ZRRtlCounter.h"
#include "ZRRtlFile.h"
#include "ZRSaslServer.h"
#include "ZRStagedMessage.h"
#include "ZRShare.h"
#include "ZRStreamIn.h"
#include "ZRStreamInSocket.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

std::atomic<int> s_imapClients{0};

// The session of this thread (one thread per session), for the literal
// bound the command reader asks for by command name.
thread_local ZRThreadImap* t_session = nullptr;

bool IsAppendLine(const std::string& line) {
  size_t tag = line.find(' ');
  if (tag == std::string::npos) return false;
  return strncasecmp(line.c_str() + tag + 1, "APPEND ", 7) == 0;
}

// The shared counter and address table of IMAP sessions; the journal name.
constexpr int32_t kImapCounter = 1;
constexpr const char* kJournal = "IMAP";

constexpr int kPieceSize = 32768;
constexpr int64_t kReleaseEveryMs = 10000;

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }

bool IsAtomText(const std::string& text) {
  if (text.empty() || strcasecmp(text.c_str(), "NIL") == 0) return false;
  for (char c : text)
    if (!ZRIsImapAtomChar(c)) return false;
  return true;
}

// A mailbox name as LIST and STATUS show it: an atom, else quoted.
std::string MailboxText(const std::string& wire) {
  if (IsAtomText(wire)) return wire;
  std::string out = "\"";
  for (char c : wire) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ToWire(const std::string& utf8) {
  std::vector<char> buffer(utf8.size() * 4 + 16);
  if (ZRConvertToUTF7IMAP(utf8.c_str(), buffer.data(), buffer.size()) == 0) return {};
  return buffer.data();
}

std::string Upper(std::string text) {
  for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
  return text;
}

// Moves an expunged message to Pop3Done without replacing anything there
// (a taken name gets a number). A message renamed meanwhile is found again
// by its stem and moved while it still carries \Deleted; one that is no
// longer there was removed by another session.
enum class Removal { kMoved, kGone, kKept, kFailed };
Removal MoveToDone(ZRFolderState::Batch& batch, const std::string& folder, const ZRMailStore::Item& message) {
  ZRGlobalPop3& settings = Settings();
  std::string done = settings.m_Pop3DoneDirectory;
  if (!zr::sys::MakeSharedFolder(done)) return Removal::kFailed;
  std::string name = message.Name().str();
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string target = settings.m_ArchiveMails == 0 ? name + ".read" : name;
    if (batch.RemoveToDone(name, done, target)) return Removal::kMoved;
    if (errno != ENOENT) return Removal::kFailed;
    name = ZRMailStore::FindMessage(folder, message.Stem());
    if (name.empty()) return Removal::kGone;
    if (!(ZRMailStore::FlagsOf(name) & ZRMailStore::kDeleted)) return Removal::kKept;
  }
  return Removal::kFailed;
}

// The second step of a removal whose copy went into Pop3Done first
// (CopyToDone, on another file system): the message's name leaves the
// folder. A message renamed meanwhile is found again by its stem and
// dropped while it still carries \Deleted; where it no longer goes (its
// flags changed, another session removed it), the copy goes instead.
Removal DropCopied(ZRFolderState::Batch& batch, const std::string& folder, const ZRMailStore::Item& message,
                   const std::string& copy) {
  std::string name = message.Name().str();
  Removal result = Removal::kFailed;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (batch.Drop(name)) return Removal::kMoved;
    if (errno != ENOENT) break;
    name = ZRMailStore::FindMessage(folder, message.Stem());
    if (name.empty()) {
      result = Removal::kGone;
      break;
    }
    if (!(ZRMailStore::FlagsOf(name) & ZRMailStore::kDeleted)) {
      result = Removal::kKept;
      break;
    }
  }
  ZRDropFile(copy, "ZRThreadImap");
  return result;
}

// Why a decoded mailbox name names no folder of the store (every level
// one safe name, ZRMailStore::IsSafeName); null when nothing is wrong.
const char* NameProblem(std::string_view name) {
  if (name.empty()) return "Mailbox name is empty";
  for (size_t start = 0;;) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty()) return "Mailbox name has an empty level";
    if (part == "." || part == "..") return "Mailbox name has a '.' or '..' level";
    if (part[0] == '.') return "Mailbox name has a level that starts with '.'";
    if (part.size() > 255) return "Mailbox name has a level longer than 255 bytes";
    if (!ZRMailStore::IsSafeName(part)) return "Mailbox name holds '\\', '*', '?' or a control character";
    if (slash == std::string_view::npos) return nullptr;
    start = slash + 1;
  }
}

const ZRImapArg* ArgAt(const ZRImapCommand& command, size_t i) {
  return i < command.args.size() ? &command.args[i] : nullptr;
}

// The commands served after a login (those of any state are dispatched
// before the login gate).
bool IsKnownCommand(const std::string& name) {
  static const char* const kNames[] = {
      "NOOP",   "IDLE",   "SELECT", "EXAMINE",     "CREATE",      "DELETE",    "RENAME",    "SUBSCRIBE",
      "UNSUBSCRIBE", "LIST", "LSUB",  "STATUS",    "CLOSE",       "EXPUNGE",   "UID EXPUNGE", "FETCH",
      "UID FETCH", "SEARCH", "UID SEARCH", "STORE", "UID STORE",  "COPY",      "UID COPY",  "APPEND"};
  for (const char* known : kNames)
    if (name == known) return true;
  return false;
}

bool IsText(const ZRImapArg* arg) { return arg && arg->kind != ZRImapArg::Kind::kList; }

}  // namespace

ZRThreadImap::ZRThreadImap(ZRThreadManager* manager) : ZRThreadProtocol(manager, true) {
  ZRShareIncrement(kImapCounter);
  ++s_imapClients;
  IncrementClientCount();
  ZRGlobalPop3& settings = Settings();
  if (settings.m_MailDebugEnable != 0 && settings.m_MailDebugEnableImap != 0) {
    OpenTranscript(settings.m_LogDirectory, "IMAP", "ZRThreadImap", "TIM");
  }
}

ZRThreadImap::~ZRThreadImap() {
  // The selection goes first: its snapshot, and the folder's facts when
  // this was the last session on it, are let go before the memory goes
  // back below.
  Unselect();
  ZRShareDecrement(kImapCounter);
  DecrementClientCount();
  int current = s_imapClients.load();
  while (current > 0 && !s_imapClients.compare_exchange_weak(current, current - 1)) {
  }
  // Free memory goes back to the system when the last session ends, and at
  // least every kReleaseEveryMs while sessions come and go.
  static std::atomic<int64_t> released{0};
  int64_t now = zr::sys::MonotonicMs(), last = released.load();
  if (current <= 1 || (now - last >= kReleaseEveryMs && released.compare_exchange_strong(last, now))) {
    released.store(now);
    zr::sys::ReleaseFreeMemory();
  }
  CloseSocketAccept();
  if (m_iPeerSlot >= 0) ZRShareResetIp(kImapCounter, m_iPeerSlot);
  m_iPeerSlot = -1;
  if (IsTranscriptOpen()) {
    WriteToLog("<EOS>\r\n");
    m_Transcript.FileClose();
  }
  if (m_bOpened && Settings().m_Pop3Optimized == 0) zraccess::Record(*this, kJournal, "CLOSE", "100", m_User);
}

// How much of a command's first line the transcript shows: all of it, or
// only the tag and command of a login (its credentials are masked, and so
// are the further lines of the command).
size_t ZRThreadImap::ShownOfLine(const std::string& line) {
  size_t tag = line.find(' ');
  if (tag == std::string::npos) return line.size();
  size_t word = line.find(' ', tag + 1);
  std::string command = Upper(line.substr(tag + 1, word == std::string::npos ? std::string::npos : word - tag - 1));
  if (command != "LOGIN" && command != "AUTHENTICATE") return line.size();
  m_bSecretCommand = true;
  return command == "AUTHENTICATE" && word != std::string::npos ? line.find(' ', word + 1) : word;
}

int ZRThreadImap::ClientCount() { return s_imapClients.load(); }

// --- input -----------------------------------------------------------------------------------

ZRImapInput::Line ZRThreadImap::ReadLine(std::string& line, size_t max) {
  line.clear();
  size_t total = 0;
  bool tooLong = false;
  std::string tail;  // the end of a line too long, where a literal marker stands
  while (true) {
    int n = ZRThreadProtocol::ReadLine(m_pPiece.get(), kPieceSize);
    if (n <= 0) return Line::kClosed;
    bool complete = GetInputStream()->LastLineComplete();
    total += size_t(n);
    if (!tooLong) {
      line.append(m_pPiece.get(), size_t(n));
      if (line.size() > max + 2) {
        // Its beginning stays for the tag of the answer.
        tooLong = true;
        tail.assign(line, line.size() - std::min(line.size(), ZRImapReader::kKeptTail + 2), std::string::npos);
        line.resize(ZRImapReader::kMaxTag + 1);
      }
    } else {
      tail.append(m_pPiece.get(), size_t(n));
      if (tail.size() > ZRImapReader::kKeptTail + 2) tail.erase(0, tail.size() - ZRImapReader::kKeptTail - 2);
    }
    if (!complete && total > kHardCap) {
      m_bOverCap = true;
      return Line::kClosed;
    }
    if (complete) break;
  }
  if (tooLong) {
    WriteLineToLog("<Line Too Long>");
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    line += tail.substr(tail.size() - std::min(tail.size(), ZRImapReader::kKeptTail));
    return Line::kTooLong;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.size() > max) {
    WriteLineToLog("<Line Too Long>");
    return Line::kTooLong;
  }
  if (m_bCommandStart) {
    // A new command: an upload a failed command left behind goes.
    m_bAppendCommand = IsAppendLine(line);
    m_CommandLiteralBytes = 0;
    m_pAppendStage.reset();
  }
  size_t shown = m_bSecretCommand ? 0 : m_bCommandStart ? ShownOfLine(line) : line.size();
  m_bCommandStart = false;
  if (shown < line.size()) {
    if (m_bSecretCommand && shown == 0) {
      WriteLineToLog("****");
      return Line::kOk;
    }
    SetSecretLine(true, shown);
  }
  WriteClientLineToLog(line.c_str());
  return Line::kOk;
}

bool ZRThreadImap::ReadLiteral(size_t n, std::string& out) {
  // An APPEND's message goes to disk as it arrives; the staged file is
  // entered by the command or removed. A stage that cannot be opened or
  // written still takes the bytes (the client's stream stays in step) and
  // makes the command fail.
  ZRStagedMessage* sink = nullptr;
  if (m_bAppendCommand && m_bAuthenticated && n > kInMemoryLiteral) {
    m_pAppendStage = std::make_unique<ZRStagedMessage>(m_MailboxDir);
    if (!m_pAppendStage->Open())
      WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Unable to stage an APPEND in %s (%s)",
                  m_MailboxDir.c_str(), strerror(errno));
    sink = m_pAppendStage.get();
  } else {
    // Small literals in memory, bounded per command.
    m_CommandLiteralBytes += n;
    if (m_CommandLiteralBytes > ZRImapReader::kMaxCommand) return false;
  }
  // An upload stands in the transcript as its size (other literals, such
  // as a LOGIN's, are not written there at all).
  if (m_bAppendCommand) WriteTextSizeToLog(n);
  // In pieces: memory grows with what arrives, never with what is announced.
  while (n > 0) {
    int want = int(std::min<size_t>(n, kPieceSize));
    int got = ReadFixed(m_pPiece.get(), want);
    if (got != want) return false;
    if (sink)
      (void)sink->Write(m_pPiece.get(), size_t(got));  // a failure fails its Commit
    else
      out.append(m_pPiece.get(), size_t(got));
    n -= size_t(got);
  }
  // The rest of the line may be a second write of the client, held until
  // what it sent is acknowledged.
  AcknowledgeNow();
  return true;
}

size_t ZRThreadImap::LiteralLimit(std::string_view name) {
  if (name != "APPEND") return ZRImapReader::DefaultLimit(name);
  // Nothing large before a login; an upload up to the largest message the
  // server takes ("Maximum Message Size"), refused before the "+".
  ZRThreadImap* session = t_session;
  if (!session || !session->m_bAuthenticated) return ZRImapReader::kMaxLine;
  if (session->m_bReadOnlyUser) return 0;  // refused before the "+" (an empty one reaches the handler)
  int64_t largest = ZRGlobalSmtp::GetInstance()->m_MaximumMessageSize;
  return largest > 0 ? size_t(largest) : ZRImapReader::kMaxLine;
}

bool ZRThreadImap::Continue() { return Reply(261, "+ Ready for literal data\r\n"); }

bool ZRThreadImap::Skip(size_t n) {
  // Up to the largest literal this session would take (a message for a
  // writer, a command's worth otherwise) the octets are read past; a
  // larger one ends the session instead.
  size_t bound = std::max(ZRImapReader::kMaxCommand, LiteralLimit("APPEND"));
  if (n > bound) return false;
  WriteLineToLog(("<Refused Literal: " + std::to_string(n) + " octets skipped>").c_str());
  return SkipRefusedUpload(n, std::max(1, int(Settings().m_ImapTimeOutAccRecv)));
}

// --- replies ---------------------------------------------------------------------------------

bool ZRThreadImap::Reply(int number, const char* builtin, ...) {
  const char* format = ZRMessagesTable::GetInstance()->GetMessage(number, builtin);
  if (!format) format = builtin;
  va_list args;
  va_start(args, builtin);
  bool ok = WriteTableReply(format, args, true);
  va_end(args);
  return ok;
}

ZRThreadProtocol::ReplyKind ZRThreadImap::ClassifyReply(std::string_view text) const {
  if (m_Tag.empty() || text.size() <= m_Tag.size() + 1 || text.substr(0, m_Tag.size()) != m_Tag ||
      text[m_Tag.size()] != ' ')
    return ReplyKind::kOther;
  std::string_view status = text.substr(m_Tag.size() + 1, 3);
  if (status == "OK " || status == "OK\r") return ReplyKind::kPositive;
  return status == "NO " || status == "BAD" ? ReplyKind::kRefusal : ReplyKind::kOther;
}

std::string ZRThreadImap::TemporaryFailure(std::string_view) const {
  return m_Tag + " NO [UNAVAILABLE] " + DataServerSilentText() + "\r\n";
}

bool ZRThreadImap::Tagged(const char* status, const char* text) {
  return WriteResponseLogLine("%s %s %s\r\n", m_Tag.c_str(), status, text);
}

// --- the session -----------------------------------------------------------------------------

uint32_t ZRThreadImap::OverridableExecution() {
  m_pPiece.reset(new (std::nothrow) char[kPieceSize]);
  if (!m_pPiece) return 0;
  if (!OpenSocketAccept(true, false)) {
    zraccess::Record(*this, kJournal, "ERROR", "500");
    return 0;
  }
  m_bOpened = true;
  // The session's own check: a denied host or a block-listed client hears
  // nothing and the connection closes.
  if (!zraccess::Admit(*this, kJournal, kImapCounter, Settings().m_UseDnsblForImap, &m_iPeerSlot)) {
    CloseSocketAccept();
    return 0;
  }
  t_session = this;
  // Every answer leaves in one write, its transcript lines in another.
  HoldOutput(true);
  if (Settings().m_StrictCrlfOnImap != 0 && GetInputStream()) GetInputStream()->SetInpDelimiters("\r\n");
  if (Settings().m_ImapUsesUid != 0) {
    // Untagged EXPUNGE and FETCH lines must carry sequence numbers (RFC 3501).
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
      WriteLogDll(__FILE__, __LINE__, "ZRThreadImap",
                  "TIM: Imap Uses UID Is Ignored, Untagged Lines Carry Sequence Numbers");
  }
  if (!Reply(336, "* OK IMAP4Rev1 Server Version %s\r\n", kVersion)) return 0;
  while (!IsStopRequested()) {
    ZRImapCommand command;
    std::string error;
    m_bCommandStart = true;
    m_bSecretCommand = false;
    int64_t waitStart = zr::sys::MonotonicMs();
    ZRImapRead r = ZRImapReader::Read(*this, &command, &error, &LiteralLimit);
    if (r == ZRImapRead::kClosed) {
      if (LoginTimedOut() && !m_bAuthenticated) {
        // No login within "Imap TimeOut Login" (RFC 3501 5.4).
        Reply(341, "* BYE Autologout; no login in time\r\n");
      } else if (m_bOverCap) {
        WriteResponseLogLine("* BYE Line too long\r\n");
      } else if (zr::sys::MonotonicMs() - waitStart >= int64_t(Settings().m_ImapTimeOutAccRecv) * 1000 - 500) {
        // The receive time-out ended the wait: the client hears why (RFC
        // 3501 7.1.5), if it is still there.
        WriteResponseLogLine("* BYE Autologout; idle for too long\r\n");
      }
      break;
    }
    if (r == ZRImapRead::kEmpty) continue;
    if (r == ZRImapRead::kBadClose) {
      // A refused literal whose octets the client may still send and that
      // could not be read past: nothing more of this stream is a command.
      m_Tag = command.tag.empty() ? "*" : command.tag;
      bool toobig = command.name == "APPEND" && error == "Literal too large";
      Tagged("BAD", toobig ? "[TOOBIG] Message exceeds the maximum size" : error.c_str());
      WriteResponseLogLine("* BYE Refused literal not read past; closing\r\n");
      break;
    }
    if (r != ZRImapRead::kOk) {
      m_Tag = command.tag.empty() ? "*" : command.tag;
      if (r == ZRImapRead::kBad && command.name == "APPEND" && error == "Literal too large") {
        // Refused before the "+": the client sends nothing more of it.
        bool written = m_bReadOnlyUser && m_bAuthenticated
                           ? Reply(306, "%s NO APPEND Not Allowed\r\n", m_Tag.c_str())
                           : Tagged("NO", "[TOOBIG] Message exceeds the maximum size");
        if (!written) break;
        continue;
      }
      if (!Tagged("BAD", error.c_str())) break;
      continue;
    }
    m_Tag = command.tag;
    if (Dispatch(command) == Flow::kEnd) break;
  }
  m_pAppendStage.reset();  // an upload cut off by the end leaves nothing
  t_session = nullptr;
  CloseSocketAccept();
  // What the session held is freed now; the destructor gives it back.
  Unselect();
  m_pPiece.reset();
  return 0;
}

void ZRThreadImap::LogCommand(const ZRImapCommand& command) {
  (void)command;  // lines are logged as read; credentials are masked there
}

ZRThreadImap::Flow ZRThreadImap::Dispatch(ZRImapCommand& command) {
  const std::string& name = command.name;
  // A command after the login holds the mailbox's name while it runs: a
  // rename or delete waits for it, and one that came first ends the
  // session. IDLE holds it only while it looks at the folder.
  ZRMailboxLock::Use held;
  if (m_bAuthenticated) {
    held = m_Mailbox.Hold();
    if (!held.Held()) return Go(MailboxLost());
    if (name == "IDLE") held.Release();
  }
  if (std::optional<Flow> flow = AnyStateCommand(command)) return *flow;
  if (!IsKnownCommand(name)) return Go(Reply(260, "%s BAD Unknown command\r\n", m_Tag.c_str()));
  if (!m_bAuthenticated) {
    if (name == "NOOP") return Go(Reply(257, "%s OK NOOP Completed\r\n", m_Tag.c_str()));
    if (name == "IDLE") return Go(Reply(258, "%s OK IDLE Terminated\r\n", m_Tag.c_str()));
    return Go(Reply(256, "%s NO Please Logon first\r\n", m_Tag.c_str()));
  }
  if (std::optional<Flow> flow = MailboxCommand(command)) return *flow;
  if (std::optional<Flow> flow = MessageCommand(command)) return *flow;
  return Go(Reply(260, "%s BAD Unknown command\r\n", m_Tag.c_str()));
}

std::optional<ZRThreadImap::Flow> ZRThreadImap::AnyStateCommand(ZRImapCommand& command) {
  const std::string& name = command.name;
  if (name == "CAPABILITY") return Go(Capability());
  if (name == "ID") return Go(Id(command));
  if (name == "CHECK") {
    // A command of the selected state (RFC 3501 6.4.1), answered as Dovecot does.
    if (m_Selected.empty()) return Go(Reply(342, "%s BAD No mailbox selected\r\n", m_Tag.c_str()));
    return Go(Update() && Reply(290, "%s OK CHECK Completed\r\n", m_Tag.c_str()));
  }
  if (name == "NAMESPACE")
    return Go(Reply(298, "* NAMESPACE %s %s %s\r\n", "((\"\" \"/\"))", "NIL", "NIL") &&
              Reply(299, "%s OK NAMESPACE Command Completed\r\n", m_Tag.c_str()));
  if (name == "LOGOUT") {
    // Leaving closes the selection without an expunge (RFC 3501 6.4.2): a
    // message only marked \Deleted stays until the user expunges it.
    Reply(258, "* BYE IMAP4rev1 Server Logging Out\r\n");
    Reply(259, "%s OK LOGOUT Completed\r\n", m_Tag.c_str());
    return Flow::kEnd;
  }
  if (name == "STARTTLS") return Go(StartTls());
  if (name == "LOGIN" || name == "AUTHENTICATE") {
    bool ok = name == "LOGIN" ? Login(command) : Authenticate(command);
    if (!ok) return Flow::kEnd;
    if (m_iFailedLogins <= ZRGlobalSmtp::GetInstance()->m_MaxFailureAllowed) return Flow::kGo;
    // The client hears why the connection ends (RFC 3501 7.1.5).
    Reply(345, "* BYE Too many failed logins\r\n");
    return Flow::kEnd;
  }
  return std::nullopt;
}

// Changes of the selected mailbox are reported before a command's own
// answer (Update); the message commands place theirs themselves.
std::optional<ZRThreadImap::Flow> ZRThreadImap::MailboxCommand(ZRImapCommand& command) {
  const std::string& name = command.name;
  if (name == "NOOP") return Go(Noop());
  if (name == "IDLE") return Go(Idle());
  if (name == "SELECT" || name == "EXAMINE") return Go(Select(command, name == "EXAMINE"));
  if (name == "CREATE") return Go(Update() && Create(command));
  if (name == "DELETE") return Go(Update() && Delete(command));
  if (name == "RENAME") return Go(Update() && Rename(command));
  if (name == "SUBSCRIBE" || name == "UNSUBSCRIBE") return Go(Update() && Subscribe(command, name == "SUBSCRIBE"));
  if (name == "LIST") return Go(Update() && List(command));
  if (name == "LSUB") return Go(Update() && Lsub(command));
  if (name == "STATUS") return Go(Status(command));
  // APPEND reports the changes itself, before its tagged answer.
  if (name == "APPEND") return Go(AppendResponse(command));
  return std::nullopt;
}

// FETCH, STORE and SEARCH report changes before their tagged answer,
// without EXPUNGE (RFC 3501 7.4.1); their UID forms, which may carry
// EXPUNGE, report before they look at the set; COPY and EXPUNGE report
// themselves.
std::optional<ZRThreadImap::Flow> ZRThreadImap::MessageCommand(ZRImapCommand& command) {
  const std::string& name = command.name;
  bool uid = name.compare(0, 4, "UID ") == 0;
  std::string verb = uid ? name.substr(4) : name;
  // Commands of the selected state (RFC 3501 6.4), answered as CHECK is.
  bool selectedState = (verb == "CLOSE" && !uid) || verb == "EXPUNGE" || verb == "COPY" || verb == "FETCH" ||
                       verb == "SEARCH" || verb == "STORE";
  if (selectedState && m_Selected.empty()) return Go(Reply(342, "%s BAD No mailbox selected\r\n", m_Tag.c_str()));
  if (verb == "CLOSE" && !uid) return Go(Close());
  if (verb == "EXPUNGE") return Go(Expunge(command, uid));
  if (verb == "COPY") return Go(UidCopyResponse(command, uid));
  if (uid && (verb == "FETCH" || verb == "SEARCH" || verb == "STORE") && !Update()) return Flow::kEnd;
  if (verb == "FETCH") return Go(UidFetchResponse(command, uid));
  if (verb == "SEARCH") return Go(SearchResponse(command, uid));
  if (verb == "STORE") return Go(UidStoreResponse(command, uid));
  return std::nullopt;
}

// --- any state -------------------------------------------------------------------------------

ZRTlsPair ZRThreadImap::TlsPair() {
  ZRGlobalPop3& settings = Settings();
  return {"IMAP", settings.m_CertImaps, settings.m_KeyImaps, "LOGIN, AUTH=PLAIN and AUTH=LOGIN",
          settings.m_EnableImapStartTls, "Enable Imap StartTls"};
}

ZRClearPasswords ZRThreadImap::ClearPasswords() const { return ZRClearPasswordsNow(*this, TlsPair()); }

bool ZRThreadImap::Capability() {
  ZRGlobalPop3& s = Settings();
  ZRClearPasswords clear = ClearPasswords();
  struct Word {
    bool on;
    const char* text;
  };
  const Word words[] = {
      {clear.startTls, "STARTTLS"},
      // RFC 3501 6.2.3: LOGIN is refused here until TLS protects it.
      {clear.held, "LOGINDISABLED"},
      {s.m_EnableImapNamespace != 0, "NAMESPACE"},
      {s.m_EnableImapIdle != 0, "IDLE"},
      {true, "UIDPLUS"},  // APPENDUID, COPYUID and UID EXPUNGE
      {true, "ID"},
      {s.m_EnableImapLogin != 0 && !clear.held, "AUTH=LOGIN"},
      {s.m_EnableImapPlain != 0 && !clear.held, "AUTH=PLAIN"},
      {s.m_EnableImapCramMd5 != 0, "AUTH=CRAM-MD5"},
      {s.m_EnableImapDigestMd5 != 0, "AUTH=DIGEST-MD5"},
      {s.m_EnableImapNtlm != 0, "AUTH=NTLM"},
  };
  std::string text;
  for (const Word& w : words) {
    if (!w.on) continue;
    if (!text.empty()) text += ' ';
    text += w.text;
  }
  return Reply(296, "* CAPABILITY IMAP4rev1 %s\r\n", text.c_str()) &&
         Reply(297, "%s OK CAPABILITY completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::Id(const ZRImapCommand& command) {
  // RFC 2971: a list of field-value pairs or NIL, in any state; what the
  // client says about itself is only logged.
  const ZRImapArg* arg = ArgAt(command, 0);
  bool nil = IsText(arg) && arg->kind == ZRImapArg::Kind::kAtom && strcasecmp(arg->text.c_str(), "NIL") == 0;
  bool list = arg && arg->kind == ZRImapArg::Kind::kList && arg->list.size() % 2 == 0 && arg->list.size() <= 60;
  if (command.args.size() != 1 || (!nil && !list)) return Tagged("BAD", "ID needs a parameter list or NIL");
  return WriteResponseLogLine("* ID (\"name\" \"Quillmere\" \"version\" \"%s\")\r\n", kVersion) &&
         Tagged("OK", "ID completed");
}

bool ZRThreadImap::StartTls() {
  if (!ClearPasswords().startTls || m_bAuthenticated)
    return Reply(280, "%s NO Not Possible to STARTTLS\r\n", m_Tag.c_str());
  snprintf(GetW3CRecord().m_szTls, sizeof GetW3CRecord().m_szTls, "TLS");
  zraccess::Record(*this, kJournal, "TLS/SSL", "100", m_User);
  if (!Reply(279, "%s OK Begin TLS negotiation now\r\n", m_Tag.c_str())) return false;
  // SetAcceptTLS drops whatever the client sent before the handshake.
  return SetAcceptTLS();
}

// --- logins ----------------------------------------------------------------------------------

bool ZRThreadImap::MechanismEnabled(int mechanism) const {
  ZRGlobalPop3& s = Settings();
  switch (ZRSaslMechanism(mechanism)) {
    case ZRSaslMechanism::Login: return s.m_EnableImapLogin != 0;
    case ZRSaslMechanism::Plain: return s.m_EnableImapPlain != 0;
    case ZRSaslMechanism::CramMd5: return s.m_EnableImapCramMd5 != 0;
    case ZRSaslMechanism::DigestMd5: return s.m_EnableImapDigestMd5 != 0;
    case ZRSaslMechanism::Ntlm: return s.m_EnableImapNtlm != 0;
    default: return false;
  }
}

bool ZRThreadImap::Login(const ZRImapCommand& command) {
  const ZRImapArg* user = ArgAt(command, 0);
  const ZRImapArg* password = ArgAt(command, 1);
  if (!IsText(user) || !IsText(password) || command.args.size() != 2)
    return Tagged("BAD", "LOGIN needs a user name and a password");
  if (m_bAuthenticated) return Tagged("BAD", "Already logged in");
  if (ClearPasswords().held) return RefuseInClear();
  // A name typed with blanks around it is the name without them.
  std::string name = ZRLocalUsersPop3::LoginName(user->text);
  ZRLoginAttempt attempt(GetPeerText());
  ZRWaitingAccounts accounts(ZRGetSaslAccounts(), attempt, [this] { return PeerLeft(); });
  if (user->text.size() > ZRSaslServer::kMaxName || password->text.size() > ZRSaslServer::kMaxName ||
      !accounts.CheckPassword(name, password->text))
    return LoginFailed(name, nullptr, attempt, true);
  if (!LoggedIn(name, nullptr, attempt)) return Tagged("NO", "Mailbox not available");
  return Reply(263, "%s OK LOGIN completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::Authenticate(const ZRImapCommand& command) {
  const ZRImapArg* word = ArgAt(command, 0);
  if (!IsText(word) || command.args.size() > 2) return Tagged("BAD", "AUTHENTICATE needs a mechanism");
  if (m_bAuthenticated) return Tagged("BAD", "Already logged in");
  ZRSaslMechanism mechanism = ZRSaslMechanismByName(word->text);
  ZRLoginAttempt attempt(GetPeerText());
  if (mechanism == ZRSaslMechanism::None || !MechanismEnabled(int(mechanism)))
    return LoginFailed({}, mechanism == ZRSaslMechanism::None ? nullptr : ZRSaslMechanismName(mechanism), attempt);
  if ((mechanism == ZRSaslMechanism::Plain || mechanism == ZRSaslMechanism::Login) && ClearPasswords().held)
    return RefuseInClear();
  const ZRImapArg* initial = ArgAt(command, 1);
  std::string host = ZRGlobalSmtp::GetInstance()->m_LocalHostName;
  ZRWaitingAccounts accounts(ZRGetSaslAccounts(), attempt, [this] { return PeerLeft(); });
  ZRSaslServer sasl(mechanism, host.empty() ? "localhost" : host, accounts);
  ZRSaslStep step = sasl.Start(IsText(initial) ? initial->text.c_str() : nullptr);
  std::string line;
  while (step.kind == ZRSaslStep::Kind::Continue) {
    if (!Reply(284, "+ %s\r\n", step.challenge.c_str())) return false;
    m_bSecretCommand = true;
    Line got = ReadLine(line, ZRSaslServer::kMaxAnswer);
    if (got == Line::kClosed) return false;
    if (got == Line::kTooLong) {
      step = ZRSaslStep();
      step.kind = ZRSaslStep::Kind::Cancelled;
      break;
    }
    step = sasl.Step(line);
  }
  const char* name = ZRSaslMechanismName(mechanism);
  if (step.kind == ZRSaslStep::Kind::Cancelled) {
    ++m_iFailedLogins;
    zraccess::LoginFailed(*this, kJournal, sasl.User(), name, zraccess::MechanismField::kUri);
    attempt.Failed([this] { return PeerLeft(); });
    return Tagged("BAD", "AUTHENTICATE cancelled");
  }
  if (step.kind != ZRSaslStep::Kind::Done || !step.verified) return LoginFailed(sasl.User(), name, attempt);
  if (!LoggedIn(sasl.User(), name, attempt)) return Tagged("NO", "Mailbox not available");
  if (mechanism == ZRSaslMechanism::DigestMd5 || mechanism == ZRSaslMechanism::Ntlm)
    return Reply(286, "%s OK User logged in\r\n", m_Tag.c_str());
  return Reply(281, "%s OK AUTHENTICATE completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::RefuseInClear() {
  // Nothing was checked: no failure is counted (as SMTP's 538).
  return Tagged("NO", "[PRIVACYREQUIRED] Plaintext authentication disallowed on non-secure (SSL/TLS) connections");
}

bool ZRThreadImap::LoginFailed(const std::string& user, const char* mechanism, ZRLoginAttempt& attempt,
                               bool command) {
  ++m_iFailedLogins;
  WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Login Failed (%s) For %.64s From %s",
              command ? "LOGIN" : mechanism ? mechanism : "?", user.c_str(), GetPeerText());
  // The LOGIN command names no mechanism in its record.
  zraccess::LoginFailed(*this, kJournal, user, command ? nullptr : mechanism, zraccess::MechanismField::kUri);
  // A failure that took no turn (a switched-off mechanism) waits for it.
  attempt.Failed([this] { return PeerLeft(); });
  // One answer whatever failed (RFC 3501 6.2.3, RFC 5530): a stranger
  // learns nothing of which accounts exist.
  if (command) return Reply(262, "%s NO [AUTHENTICATIONFAILED] Invalid credentials\r\n", m_Tag.c_str());
  return Reply(282, "%s NO [AUTHENTICATIONFAILED] Authentication failed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::LoggedIn(const std::string& user, const char* mechanism, ZRLoginAttempt& attempt) {
  // The credentials were proven: whatever happens to the mailbox, the
  // name's part of the address's run ends.
  attempt.Passed();
  ZRGenericHandlerContext context;
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  // One read of the row: a table reloaded meanwhile cannot mix two users.
  ZRGenericItem row(&users, users.GetMaxCols());
  // A user name that stands for the mailbox opens no reserved folder, and
  // no folder is made under a name a rename or delete holds.
  bool found = false, busy = false;
  m_MailboxDir = users.LoginFolder(&context, user, Settings().m_MailDirectory, &row, &found, &busy, &m_Mailbox);
  if (found) {
    m_bReadOnlyUser = row.GetInt(ZRLocalUsersPop3::kColumnReadOnly) == 1;
    m_UserUidValidity = row.GetInt(ZRLocalUsersPop3::kColumnUidValidity);
  }
  if (busy) WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Mailbox of %.64s is being Changed", user.c_str());
  if (m_MailboxDir.empty()) return false;
  // Held to the end of the login: the INBOX and the moves into it are made
  // under the name the row gave, never after a change took it.
  ZRMailboxLock::Use held = m_Mailbox.Hold();
  if (!held.Held()) return false;
  std::string inbox = ZRMailStore::MakeFolder(m_MailboxDir, "INBOX");
  if (inbox.empty()) return false;
  // The older layout: messages lying in the mailbox folder itself go into
  // the INBOX through the entry step (fresh numbers, in order).
  std::vector<ZRMailStore::Message> loose;
  if (!m_bReadOnlyUser && ZRMailStore::ListMessages(m_MailboxDir, &loose, /*sizes=*/false) && !loose.empty()) {
    // A message that cannot move stays where it is, for the next login.
    ZRMailStore store(ZRGlobalSmtp::GetInstance()->m_CountFilename);
    for (const ZRMailStore::Message& m : loose)
      if (!store.Enter(m_MailboxDir + "/" + m.name, inbox, ZRMailStore::How::kMove, nullptr, false))
        WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Unable to move file %s/%s", m_MailboxDir.c_str(),
                    m.name.c_str());
    if (!store.Flush()) WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Unable to Sync Folder %s", inbox.c_str());
  }
  m_User = user;
  m_bAuthenticated = true;
  LoginDone();
  m_iFailedLogins = 0;
  WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Login (%s) For %.64s From %s", mechanism ? mechanism : "LOGIN",
              user.c_str(), GetPeerText());
  // The LOGIN command names no mechanism in its record.
  zraccess::LoginSucceeded(*this, kJournal, user, mechanism, zraccess::MechanismField::kUri);
  return true;
}

// --- mailboxes -------------------------------------------------------------------------------

std::string ZRThreadImap::FolderOf(const ZRImapArg& arg, std::string* decoded) {
  m_NameProblem = "Mailbox name is not valid";
  if (arg.kind == ZRImapArg::Kind::kList) return {};
  if (arg.text.size() > 1024) {
    m_NameProblem = "Mailbox name is too long";
    return {};
  }
  std::vector<char> buffer(arg.text.size() * 3 + 16);
  if (arg.text.find('\0') != std::string::npos || ZRConvertFromUTF7IMAP(arg.text.c_str(), buffer.data(), buffer.size()) == 0) {
    m_NameProblem = arg.text.empty() ? "Mailbox name is empty" : "Mailbox name is not valid modified UTF-7";
    return {};
  }
  std::string name = buffer.data();
  if (decoded) *decoded = name;
  ZRGlobalPop3& s = Settings();
  std::string folder =
      ZRMailStore::FolderPath(m_MailboxDir, name, s.m_ImapFolderUseSlash != 0, s.m_InboxDirectoryName);
  if (folder.empty()) {
    const char* problem = NameProblem(name);
    m_NameProblem = problem ? problem : "Mailbox name is too long";
  }
  return folder;
}

bool ZRThreadImap::RefuseName() { return Reply(271, "%s NO %s\r\n", m_Tag.c_str(), m_NameProblem); }

std::optional<bool> ZRThreadImap::FullDiskAnswer(int error) {
  if (error != ENOSPC && error != EDQUOT) return std::nullopt;
  return Tagged("NO", "[OVERQUOTA] Not enough disk space");
}

int64_t ZRThreadImap::UidValidity(const std::string& folder, int64_t own) const {
  // An administrator's value where one is set; else the folder's own.
  int64_t setting = Settings().m_ImapUidValidity;
  int64_t user = m_UserUidValidity;
  if (setting < 0 || user < 0) return zr::sys::Now();
  if (setting == 0) return 1;
  if (user > 1) return std::max(setting, user);
  if (setting != 1) return setting;
  return own > 0 ? own : ZRMailStore::Validity(folder);
}

bool ZRThreadImap::Select(const ZRImapCommand& command, bool examine) {
  // Leaving a mailbox removes nothing (RFC 3501 6.4.2): only CLOSE and
  // EXPUNGE do, so a client that switches folders, or whose user declined
  // to purge, keeps what was only marked \Deleted. The folder left stays
  // held until the new one is: selecting the same folder again keeps its
  // facts.
  ZRFolderState::Hold previous = std::move(m_Hold);
  Unselect();
  const ZRImapArg* arg = ArgAt(command, 0);
  if (!arg || command.args.size() != 1) return Tagged("BAD", "SELECT needs a mailbox name");
  std::string folder = FolderOf(*arg);
  if (folder.empty()) return RefuseName();
  // The folder's kept state: no directory is read while it is unchanged,
  // and no other session's batch is waited for. The first SELECT of a
  // folder in this process answers from its listing file and makes its
  // snapshot from the same names after the answer.
  ZRFolderState::Hold hold(folder);
  std::unique_ptr<ZRFolderState::Preview> preview = ZRFolderState::Look(folder);
  ZRFolderState::ViewPtr view = preview ? nullptr : ZRFolderState::Current(folder, ZRFolderState::Wait::kNo);
  if (!preview && !view) return Tagged("NO", "No such mailbox");
  ZRMailStore::Counts counts = preview ? preview->Counts() : view->counts;
  int64_t own = preview ? preview->Validity() : view->validity;
  int64_t validity = UidValidity(folder, own);
  int64_t next = preview ? preview->NextUid() : view->nextUid;
  int64_t highest = preview ? preview->Highest() : view->messages.empty() ? 0 : view->messages.back().uid;
  m_Selected = folder;
  m_Hold = std::move(hold);
  if (view) m_Snapshot.Share(view);
  m_bSelectedReadOnly = examine || m_bReadOnlyUser;
  TakeRecent(0, highest, own);
  counts.recent = preview ? (m_RecentUids.empty() ? 0 : preview->Above(m_RecentUids.front().first)) : RecentCount();
  if (!Reply(275, "* FLAGS (%s)\r\n", "\\Answered \\Flagged \\Deleted \\Seen \\Draft") ||
      !Reply(272, "* %d EXISTS\r\n", int(counts.messages)) || !Reply(273, "* %d RECENT\r\n", int(counts.recent)))
    return false;
  if (counts.firstUnseen &&
      !Reply(274, "* OK [UNSEEN %d] Message %d Is The First Unseen Message\r\n", int(counts.firstUnseen),
             int(counts.firstUnseen)))
    return false;
  if (!Reply(276, "* OK [PERMANENTFLAGS (%s)] Flags permitted\r\n",
             m_bSelectedReadOnly ? "" : "\\Answered \\Flagged \\Deleted \\Seen \\Draft") ||
      !Reply(270, "* OK [UIDVALIDITY %ld] UIDs Valid\r\n", long(validity)) ||
      !WriteResponseLogLine("* OK [UIDNEXT %lld] Predicted next UID\r\n", static_cast<long long>(next)))
    return false;
  const char* mode = m_bSelectedReadOnly ? "READ-ONLY" : "READ-WRITE";
  bool answered = examine ? Reply(m_bReadOnlyUser ? 277 : 278, "%s OK [%s] EXAMINE Completed\r\n", m_Tag.c_str(), mode)
                          : Reply(303, "%s OK [%s] SELECT Completed\r\n", m_Tag.c_str(), mode);
  if (!preview || !answered) return answered;
  // The client has its answer while the snapshot is made.
  if (!FlushOutput()) return false;
  view = preview->MakeView();
  if (!view) view = ZRFolderState::Current(folder);
  if (view) m_Snapshot.Share(view);
  return true;
}

bool ZRThreadImap::Create(const ZRImapCommand& command) {
  const ZRImapArg* arg = ArgAt(command, 0);
  if (!arg || command.args.size() != 1) return Tagged("BAD", "CREATE needs a mailbox name");
  if (m_bReadOnlyUser) return Reply(312, "%s NO CREATE Not Allowed\r\n", m_Tag.c_str());
  ZRImapArg trimmed = *arg;
  if (trimmed.text.size() > 1 && trimmed.text.back() == '/') trimmed.text.pop_back();  // "a/" names a
  std::string folder = FolderOf(trimmed);
  if (folder.empty()) return RefuseName();
  if (!ZRMailStore::CreateFolder(folder)) {
    if (std::optional<bool> answered = FullDiskAnswer(errno)) return *answered;
    return Reply(312, "%s NO CREATE Not Allowed\r\n", m_Tag.c_str());
  }
  return Reply(313, "%s OK CREATE Completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::Delete(const ZRImapCommand& command) {
  const ZRImapArg* arg = ArgAt(command, 0);
  if (!arg || command.args.size() != 1) return Tagged("BAD", "DELETE needs a mailbox name");
  if (m_bReadOnlyUser) return Reply(338, "%s NO DELETE Has Failed\r\n", m_Tag.c_str());
  std::string folder = FolderOf(*arg);
  if (folder.empty()) return RefuseName();
  if (folder == m_MailboxDir + "/INBOX") return Tagged("NO", "INBOX cannot be deleted");
  if (folder == m_Selected) return Tagged("NO", "[INUSE] Mailbox is selected; CLOSE it first");
  if (!zr::sys::IsFolder(folder)) return Tagged("NO", "[NONEXISTENT] Mailbox does not exist");
  // Its sub-folders are mailboxes of their own: they stay, and so does it.
  if (!ZRMailStore::ListFolders(folder).empty())
    return Tagged("NO", "Mailbox has sub-folders; delete them first");
  // RFC 3501 6.3.4: the messages go with the mailbox, into Pop3Done as an
  // expunge sends them. A message delivered meanwhile is taken the next round.
  for (int round = 0; round < 3; ++round) {
    std::vector<ZRMailStore::Item> messages;
    if (!ZRMailStore::ListItems(folder, &messages)) break;
    ZRFolderState::Batch batch(folder);
    for (const ZRMailStore::Item& m : messages) {
      // One renamed meanwhile and no longer \Deleted is taken next round.
      if (MoveToDone(batch, folder, m) != Removal::kFailed) continue;
      WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Unable to move file %s/%s", folder.c_str(), m.Name().c_str());
      return Tagged("NO", "Some messages could not be removed; the mailbox stays");
    }
    if (ZRMailStore::DeleteFolder(folder)) return Reply(287, "%s OK DELETE Completed\r\n", m_Tag.c_str());
    if (errno != ENOTEMPTY) break;
  }
  return Reply(338, "%s NO DELETE Has Failed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::Rename(const ZRImapCommand& command) {
  const ZRImapArg* from = ArgAt(command, 0);
  const ZRImapArg* to = ArgAt(command, 1);
  if (!from || !to || command.args.size() != 2) return Tagged("BAD", "RENAME needs two mailbox names");
  if (m_bReadOnlyUser) return Reply(288, "%s NO RENAME Not Allowed\r\n", m_Tag.c_str());
  std::string source = FolderOf(*from);
  std::string target = FolderOf(*to);
  if (source.empty() || target.empty()) return RefuseName();
  std::string inbox = m_MailboxDir + "/INBOX";
  // The INBOX stays (its messages would have to move one by one).
  if (source == inbox || target == inbox || source == m_Selected ||
      target.compare(0, source.size() + 1, source + "/") == 0 || !ZRMailStore::RenameFolder(source, target))
    return Reply(337, "%s NO RENAME Has Failed\r\n", m_Tag.c_str());
  return Reply(289, "%s OK RENAME Completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::List(const ZRImapCommand& command) {
  const ZRImapArg* reference = ArgAt(command, 0);
  const ZRImapArg* pattern = ArgAt(command, 1);
  if (!IsText(reference) || !IsText(pattern) || command.args.size() != 2)
    return Tagged("BAD", "LIST needs a reference and a pattern");
  if (pattern->text.empty()) {
    if (!WriteResponseLogLine("* LIST ") || !Reply(315, "(\\Noselect) \"/\" \"\"\r\n")) return false;
  } else {
    std::string decoded;
    if (DecodePattern(reference->text + pattern->text, &decoded)) {
      for (const std::string& name : ZRMailStore::ListFolders(m_MailboxDir)) {
        if (!ZRImapSubscriptions::Matches(decoded.c_str(), name.c_str())) continue;
        std::string wire = ToWire(name);
        if (wire.empty()) continue;
        if (!WriteResponseLogLine("* LIST () \"/\" %s\r\n", MailboxText(wire).c_str())) return false;
      }
    }
  }
  return Reply(318, "%s OK LIST Completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::DecodePattern(const std::string& wire, std::string* decoded) {
  // Patterns are wire names too; one that does not decode matches nothing.
  std::vector<char> buffer(wire.size() * 3 + 16);
  if (wire.find('\0') != std::string::npos || ZRConvertFromUTF7IMAP(wire.c_str(), buffer.data(), buffer.size()) == 0)
    return false;
  *decoded = buffer.data();
  return true;
}

bool ZRThreadImap::Lsub(const ZRImapCommand& command) {
  const ZRImapArg* reference = ArgAt(command, 0);
  const ZRImapArg* pattern = ArgAt(command, 1);
  if (!IsText(reference) || !IsText(pattern) || command.args.size() != 2)
    return Tagged("BAD", "LSUB needs a reference and a pattern");
  std::string decoded;
  if (!pattern->text.empty() && DecodePattern(reference->text + pattern->text, &decoded)) {
    for (const ZRImapSubscriptions::Line& line :
         ZRImapSubscriptions::Lsub(ZRImapSubscriptions::Load(m_MailboxDir), decoded)) {
      std::string wire = ToWire(line.name);
      if (wire.empty()) continue;
      if (!WriteResponseLogLine("* LSUB (%s) \"/\" %s\r\n", line.noSelect ? "\\Noselect" : "",
                                MailboxText(wire).c_str()))
        return false;
    }
  }
  return Reply(320, "%s OK LSUB Completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::Subscribe(const ZRImapCommand& command, bool subscribe) {
  const ZRImapArg* arg = ArgAt(command, 0);
  if (!IsText(arg) || command.args.size() != 1) return Tagged("BAD", "SUBSCRIBE needs a mailbox name");
  std::string decoded;
  if (FolderOf(*arg, &decoded).empty()) return RefuseName();
  ZRGlobalPop3& s = Settings();
  // INBOX by any spelling is INBOX.
  if (strcasecmp(decoded.c_str(), "INBOX") == 0 || strcasecmp(decoded.c_str(), s.m_InboxDirectoryName.c_str()) == 0)
    decoded = "INBOX";
  if (!ZRImapSubscriptions::Change(m_MailboxDir, decoded, subscribe)) {
    WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Unable to write the subscriptions of %s (%s)",
                m_MailboxDir.c_str(), strerror(errno));
    return Tagged("NO", "Subscriptions could not be saved");
  }
  if (subscribe) return Reply(311, "%s OK SUBSCRIBE Completed\r\n", m_Tag.c_str());
  return Reply(310, "%s OK UNSUBSCRIBE Completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::Status(const ZRImapCommand& command) {
  const ZRImapArg* arg = ArgAt(command, 0);
  const ZRImapArg* items = ArgAt(command, 1);
  if (!IsText(arg) || !items || items->kind != ZRImapArg::Kind::kList || command.args.size() != 2)
    return Tagged("BAD", "STATUS needs a mailbox and a list of items");
  std::string folder = FolderOf(*arg);
  if (folder.empty()) return RefuseName();
  // A reader: what is known of the folder now, never waiting for a batch
  // another session is making of it.
  ZRFolderState::ViewPtr view = ZRFolderState::Current(folder, ZRFolderState::Wait::kNo);
  if (!view) return Tagged("NO", "No such mailbox");
  ZRMailStore::Counts counts = view->counts;
  // Recent: the messages no session was told of yet (this session's own
  // when it has the folder selected).
  if (folder == m_Selected) {
    counts.recent = RecentCount();
  } else {
    int64_t floor =
        ZRMailStore::RecentFloor(folder, view->messages.empty() ? 0 : view->messages.back().uid, view->validity);
    counts.recent = size_t(std::count_if(view->messages.begin(), view->messages.end(),
                                         [&](const ZRMailStore::Item& m) { return m.uid > floor; }));
  }
  std::string text;
  for (const ZRImapArg& item : items->list) {
    std::string word = Upper(item.text);
    long long value = 0;
    if (item.kind != ZRImapArg::Kind::kAtom) return Tagged("BAD", "Unknown STATUS item");
    if (word == "MESSAGES") value = (long long)counts.messages;
    else if (word == "RECENT") value = (long long)counts.recent;
    else if (word == "UNSEEN") value = (long long)counts.unseen;
    else if (word == "UIDVALIDITY") value = UidValidity(folder, view->validity);
    else if (word == "UIDNEXT") value = view->nextUid;
    else return Tagged("BAD", "Unknown STATUS item");
    if (!text.empty()) text += ' ';
    text += word + " " + std::to_string(value);
  }
  // The name goes back as the client sent it.
  if (!WriteResponseLogLine("* STATUS %s (%s)\r\n", MailboxText(arg->text).c_str(), text.c_str()) || !Update())
    return false;
  return Reply(301, "%s OK STATUS Completed\r\n", m_Tag.c_str());
}

// --- the selected mailbox ---------------------------------------------------------------------

bool ZRThreadImap::Update(Report report, ZRFolderState::Wait wait) {
  if (m_Selected.empty()) return true;
  ZRFolderState::ViewPtr view = ZRFolderState::Current(m_Selected, wait);
  if (!view || m_Snapshot.Shares(view)) return true;
  const std::vector<ZRMailStore::Item>& now = view->messages;
  const std::vector<ZRMailStore::Item>& before = m_Snapshot.All();
  // New messages are recent to this session when it is the first told.
  int64_t told = before.empty() ? 0 : before.back().uid;
  if (!now.empty() && now.back().uid > told) TakeRecent(told, now.back().uid, view->validity);
  // Gone: reported in snapshot order, each number as it is after the ones
  // before it left; kept as gone where no EXPUNGE may be sent. The common
  // case, the client told the folder as it now is, takes the shared view
  // without a copy of its own.
  size_t j = 0;
  size_t known = 0;  // messages of the snapshot the client keeps
  int removed = 0;
  bool ghosts = false;
  for (size_t i = 0; i < before.size(); ++i) {
    const ZRMailStore::Item& was = before[i];
    while (j < now.size() && now[j].uid < was.uid) ++j;
    if (j < now.size() && now[j].uid == was.uid) {
      // Flags another session changed.
      // (\Recent is the session's own: a name's "new" mark is no change.)
      unsigned stored = ~(ZRImapSnapshot::kGone | unsigned(ZRMailStore::kRecent));
      if ((now[j].bits & stored) != (was.bits & stored) && !UidFetchFlags(known + 1, now[j], false)) return false;
      ++known;
      continue;
    }
    if (report == Report::kNoExpunge) {
      ++known;
      ghosts = true;
      continue;
    }
    if (!Reply(328, "* %d EXPUNGE\r\n", int(i + 1) - removed)) return false;
    ++removed;
  }
  int64_t highest = before.empty() ? 0 : before.back().uid;
  auto above = std::upper_bound(now.begin(), now.end(), highest,
                                [](int64_t uid, const ZRMailStore::Item& m) { return uid < m.uid; });
  size_t arrived = size_t(now.end() - above);
  // Back to the shared view when the client now knows the folder as it is.
  if (!ghosts && known + arrived == now.size()) {
    m_Snapshot.Share(view);
  } else {
    std::vector<ZRMailStore::Item> kept;
    kept.reserve(known + arrived);
    j = 0;
    for (const ZRMailStore::Item& was : before) {
      while (j < now.size() && now[j].uid < was.uid) ++j;
      if (j < now.size() && now[j].uid == was.uid) {
        kept.push_back(now[j]);
      } else if (report == Report::kNoExpunge) {
        kept.push_back(was);
        kept.back().bits |= ZRImapSnapshot::kGone;
      }
    }
    kept.insert(kept.end(), above, now.end());
    m_Snapshot.Own(std::move(kept));
  }
  if (arrived) {
    if (!Reply(264, "* %d EXISTS\r\n", int(m_Snapshot.size()))) return false;
    if (!Reply(265, "* %d RECENT\r\n", int(RecentCount()))) return false;
  }
  return true;
}

bool ZRThreadImap::IsRecent(int64_t uid) const {
  for (const auto& [above, upTo] : m_RecentUids)
    if (uid > above && uid <= upTo) return true;
  return false;
}

unsigned ZRThreadImap::SessionBits(const ZRMailStore::Item& m) const {
  return (m.bits & ~unsigned(ZRMailStore::kRecent)) | (IsRecent(m.uid) ? unsigned(ZRMailStore::kRecent) : 0u);
}

size_t ZRThreadImap::RecentCount() const {
  // The snapshot is in UID order and the ranges do not overlap: only the
  // messages within a range are looked at (none at a SELECT of a folder
  // without news, however large).
  const std::vector<ZRMailStore::Item>& all = m_Snapshot.All();
  size_t count = 0;
  for (const auto& [above, upTo] : m_RecentUids) {
    auto it = std::lower_bound(all.begin(), all.end(), above,
                               [](const ZRMailStore::Item& m, int64_t uid) { return m.uid <= uid; });
    for (; it != all.end() && it->uid <= upTo; ++it)
      if (!(it->bits & ZRImapSnapshot::kGone)) ++count;
  }
  return count;
}

void ZRThreadImap::TakeRecent(int64_t known, int64_t highest, int64_t validity) {
  if (known == 0) m_RecentUids.clear();
  if (highest <= known) return;
  // EXAMINE changes nothing (RFC 3501 6.3.2): it shows what no session was
  // told of yet and claims none of it.
  int64_t floor = m_bSelectedReadOnly ? ZRMailStore::RecentFloor(m_Selected, highest, validity)
                                      : ZRMailStore::ClaimRecent(m_Selected, highest, validity);
  int64_t above = std::max(floor, known);
  if (above < highest) m_RecentUids.emplace_back(above, highest);
}

bool ZRThreadImap::RemoveDeleted(const ZRImapSet* uids, bool report, bool* writeFailed) {
  if (m_Selected.empty() || m_bSelectedReadOnly) return true;
  // The flags as they are now, by UID.
  ZRFolderState::ViewPtr view = ZRFolderState::Current(m_Selected);
  if (!view) return true;
  // Nothing to remove and nothing to report: the snapshot stays.
  if (!view->anyDeleted && !report) return true;
  const std::vector<ZRMailStore::Item>& now = view->messages;
  const std::vector<ZRMailStore::Item>& before = m_Snapshot.All();
  bool ok = true;
  int removed = 0;
  std::vector<ZRMailStore::Item> kept;
  kept.reserve(before.size());
  size_t j = 0;
  uint32_t largest = before.empty() ? 0 : uint32_t(before.back().uid);
  // Pop3Done on another file system: the copies into it (the slow part)
  // are made first, with no lock of the folder, and synced once; the batch
  // below then only drops the names.
  std::unordered_map<std::string, std::string> copies;  // stem -> its copy in Pop3Done
  if (view->anyDeleted) {
    ZRGlobalPop3& settings = Settings();
    std::string done = settings.m_Pop3DoneDirectory;
    if (zr::sys::MakeSharedFolder(done) && !zr::sys::SameFileSystem(m_Selected, done)) {
      std::vector<std::string> paths, names, stems, targets;
      size_t k = 0;
      for (const ZRMailStore::Item& m : before) {
        while (k < now.size() && now[k].uid < m.uid) ++k;
        if (k == now.size() || now[k].uid != m.uid || !(now[k].bits & ZRMailStore::kDeleted)) continue;
        if (uids && !CheckUID(*uids, uint32_t(m.uid), largest)) continue;
        std::string name = now[k].Name().str();
        paths.push_back(m_Selected + "/" + name);
        names.push_back(settings.m_ArchiveMails == 0 ? name + ".read" : name);
        stems.push_back(now[k].Stem().str());
      }
      // All copies, then one sync of Pop3Done for them; copies whose bytes
      // or names may not be on disk are removed again, and their messages
      // take the usual way.
      if (!paths.empty() && !ZRMailStore::CopyManyToDone(paths, done, names, &targets))
        WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Unable to Sync Folder %s", done.c_str());
      for (size_t i = 0; i < targets.size(); ++i)
        if (!targets[i].empty()) copies.emplace(stems[i], targets[i]);
    }
  }
  // The moves as one batch of this process's changes; the EXPUNGE lines
  // after it, so no session waits on this client's reading.
  std::optional<ZRFolderState::Batch> batch;
  if (view->anyDeleted) batch.emplace(m_Selected);
  // The messages whose copies stand in Pop3Done leave together, their
  // removals spread over the cores; one that was renamed meanwhile takes
  // the usual way below (DropCopied finds it by its stem).
  std::unordered_map<std::string, int> dropped;  // stem -> errno of its removal (0: gone)
  if (!copies.empty()) {
    std::vector<std::string> names, stems;
    size_t k = 0;
    for (const ZRMailStore::Item& m : before) {
      while (k < now.size() && now[k].uid < m.uid) ++k;
      if (k == now.size() || now[k].uid != m.uid || !copies.count(now[k].Stem().str())) continue;
      names.push_back(now[k].Name().str());
      stems.push_back(now[k].Stem().str());
    }
    std::vector<int> errors;
    batch->DropMany(names, &errors);
    for (size_t n = 0; n < names.size(); ++n) dropped.emplace(stems[n], errors[n]);
  }
  std::vector<int> expunged;
  for (size_t i = 0; i < before.size(); ++i) {
    const ZRMailStore::Item& m = before[i];
    while (j < now.size() && now[j].uid < m.uid) ++j;
    const ZRMailStore::Item* current = j < now.size() && now[j].uid == m.uid ? &now[j] : nullptr;
    bool chosen = !uids || CheckUID(*uids, uint32_t(m.uid), largest);
    if (current && chosen && (current->bits & ZRMailStore::kDeleted)) {
      auto copy = copies.find(current->Stem().str());
      auto drop = dropped.find(current->Stem().str());
      Removal removal = Removal::kFailed;
      if (copy == copies.end()) {
        removal = MoveToDone(*batch, m_Selected, *current);
      } else if (drop != dropped.end() && drop->second == 0) {
        removal = Removal::kMoved;
      } else if (drop != dropped.end() && drop->second != ENOENT) {
        ZRDropFile(copy->second, "ZRThreadImap");  // the message stays: its copy goes
      } else {
        removal = DropCopied(*batch, m_Selected, *current, copy->second);
      }
      if (copy != copies.end()) copies.erase(copy);
      switch (removal) {
        case Removal::kMoved:
        case Removal::kGone:  // another session removed it meanwhile: gone all the same
          current = nullptr;
          break;
        case Removal::kKept:  // flags changed meanwhile: no longer \Deleted
          break;
        case Removal::kFailed:
          WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Unable to move file %s/%s", m_Selected.c_str(),
                      current->Name().c_str());
          ok = false;
          break;
      }
    }
    if (current) {
      kept.push_back(*current);
      continue;
    }
    // Gone (removed now, or by another session meanwhile).
    if (report) expunged.push_back(int(i + 1) - removed);
    ++removed;
  }
  batch.reset();
  // Copies of messages that left the snapshot's reach meanwhile go again.
  for (const auto& [stem, copy] : copies) ZRDropFile(copy, "ZRThreadImap");
  // Messages that arrived meanwhile are left to the report that follows.
  m_Snapshot.Own(std::move(kept));
  for (int number : expunged) {
    if (!Reply(328, "* %d EXPUNGE\r\n", number)) {
      if (writeFailed) *writeFailed = true;
      break;
    }
  }
  return ok;
}

bool ZRThreadImap::Noop() {
  if (Settings().m_ImapNoopDoExpunge != 0) {
    bool writeFailed = false;
    RemoveDeleted(nullptr, true, &writeFailed);
    if (writeFailed) return false;
  }
  return Update() && Reply(266, "%s OK NOOP Completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::Close() {
  ZRGlobalPop3& s = Settings();
  // CLOSE itself always succeeds (RFC 3501 6.4.2); messages that could not
  // be removed are said in an untagged NO before it, as Dovecot does.
  if (s.m_ImapCloseRemoveSelect != 0 && !RemoveDeleted(nullptr, false, nullptr) &&
      !WriteResponseLogLine("* NO Some messages could not be removed\r\n"))
    return false;
  Unselect();
  // "Imap CLOSE Logout": the session goes back to the state before a login.
  if (s.m_ImapCloseLogout != 0) {
    m_bAuthenticated = false;
    m_User.clear();
    m_MailboxDir.clear();
    m_bReadOnlyUser = false;
    m_UserUidValidity = 0;
  }
  return Reply(291, "%s OK CLOSE Completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::Expunge(const ZRImapCommand& command, bool uid) {
  ZRImapSet set;
  if (uid) {
    const ZRImapArg* arg = ArgAt(command, 0);
    if (!arg || arg->kind != ZRImapArg::Kind::kAtom || command.args.size() != 1 || !ParseUID(arg->text, &set))
      return Tagged("BAD", "UID EXPUNGE needs a set of UIDs");
  } else if (!command.args.empty()) {
    return Tagged("BAD", "EXPUNGE takes no argument");
  }
  if (m_bSelectedReadOnly) return Tagged("NO", "Mailbox is read-only");
  bool writeFailed = false;
  bool moved = RemoveDeleted(uid ? &set : nullptr, true, &writeFailed);
  if (writeFailed || !Update()) return false;
  if (!moved) return Tagged("NO", "Some messages could not be removed");
  return Reply(285, "%s OK EXPUNGE Completed\r\n", m_Tag.c_str());
}

bool ZRThreadImap::Idle() {
  ZRGlobalPop3& s = Settings();
  if (!Reply(268, "+ idling\r\n")) return false;
  // Arrivals and removals are told as they happen: the selected folder is
  // watched. Where the system gives no notice, the folder is looked at
  // every "TimeOut IMAP IDLE in Seconds".
  zr::sys::FolderWatch watch;
  bool watching = !m_Selected.empty() && watch.Open(m_Selected);
  int period = std::max(1, int(s.m_TimeOutImapIdle));
  std::string line;
  // Each look at the folder holds the mailbox's name; the waits between do
  // not, so a rename never waits for an idling client.
  auto look = [&]() {
    ZRMailboxLock::Use held = m_Mailbox.Hold();
    if (!held.Held()) return MailboxLost();
    return Update(Report::kAll, ZRFolderState::Wait::kYes);
  };
  if (!look()) return false;
  while (!IsStopRequested()) {
    int r = watching ? SelectOr(watch.Fd(), period) : ZRThreadSocketAccept::Select(period, s.m_ImapTimeOutAccSend);
    if (r < 0) return false;
    if (r == 0 || r == 2) {
      watch.TakeChanged();
      if (!look()) return false;
      continue;
    }
    Line got = ReadLine(line, ZRImapReader::kMaxLine);
    if (got == Line::kClosed) return false;
    if (got == Line::kOk && strcasecmp(line.c_str(), "DONE") == 0) break;
    return Tagged("BAD", "Expected DONE");
  }
  ZRMailboxLock::Use held = m_Mailbox.Hold();
  if (!held.Held()) return MailboxLost();
  return Update() && Reply(269, "%s OK IDLE Terminated\r\n", m_Tag.c_str());
}

bool ZRThreadImap::MailboxLost() {
  WriteLogDll(__FILE__, __LINE__, "ZRThreadImap", "TIM: Mailbox of %.64s Renamed or Deleted During the Session, Closing",
              m_User.c_str());
  WriteResponseLogLine("* BYE Mailbox was renamed or deleted, have to disconnect\r\n");
  return false;
}

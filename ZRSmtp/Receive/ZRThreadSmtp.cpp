// The message of an SMTP session and its hand-over (see ZRThreadSmtp.h).
#include "ZRThreadSmtp.h"

#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>

#include "ZRExecuteCommand.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRShare.h"
#include "ZRSmtpLinks.h"
#include "ZRSmtpSessionLog.h"
#include "ZRSmtpTexts.h"
#include "ZRSpoolPair.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

constexpr int32_t kSmtpCounter = 5;

std::atomic<ZRThreadSmtp::ReverseLookup> g_ReverseLookup{nullptr};

bool SystemReverseLookup(const char* dotted, char* name, size_t capacity) {
  uint32_t address = ZRInetAddr(dotted);
  if (address == INADDR_NONE) return false;
  return ZRGetHostName(&address, name, capacity);
}

// The columns of one direction in LocalMailbox.txt.
struct CounterColumns {
  int32_t current;
  int32_t time;
  int32_t total;
};
constexpr CounterColumns kSend = {1, 3, 4};
constexpr CounterColumns kReceive = {5, 7, 8};

// Adds size to the mailbox row of a local SMTP user (a row is made when the
// mailbox has none); false when the address is no user.
bool CountFor(const std::string& address, int64_t size, const CounterColumns& columns) {
  ZRGenericHandlerContext context;
  ZRLocalUsersSmtp& users = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
  char mailbox[512] = {};
  if (!users.FindI(&context, 0, address.c_str(), 1, mailbox, sizeof mailbox) || !*mailbox) return false;
  ZRLocalUserMailbox& boxes = ZRTableRegistry::Get<ZRLocalUserMailbox>();
  int64_t now = zr::sys::Now();
  int32_t row = boxes.FindI(&context, 0, mailbox);
  uint32_t key = row >= 0 ? boxes.GetKey(&context, row, false) : 0;
  // Another thread may add the mailbox's row first: the table then refuses
  // a second one, and that row is counted.
  if (key == 0) key = boxes.Add(&context, mailbox, true);
  if (key == 0 && (row = boxes.FindI(&context, 0, mailbox)) >= 0) key = boxes.GetKey(&context, row, false);
  if (key == 0) return false;
  auto add = [&](int32_t column) {
    int64_t value = int64_t(boxes.GetLongByKey(&context, key, column, false)) + size;
    boxes.SetLongByKey(&context, key, column, int32_t(value), true);
  };
  add(columns.current);
  add(columns.total);
  if (boxes.GetTimeByKey(&context, key, columns.time, false) == 0) boxes.SetTimeByKey(&context, key, columns.time, now, true);
  return true;
}

}  // namespace

void ZRThreadSmtp::SetReverseLookup(ReverseLookup lookup) { g_ReverseLookup = lookup; }

bool ZRThreadSmtp::IsValidHostName(const char* name) { return zrsmtp::IsHostName(name); }

ZRThreadSmtp::ZRThreadSmtp(int identifier, const char* name, ZRThreadManager* manager, bool autoDelete)
    : ZRThreadProtocol(manager, autoDelete), m_iIdentifier(identifier), m_Name(name ? name : "") {
  ZRShareIncrement(kSmtpCounter);
  IncrementSmtpClientCount();
  m_bCounted = true;
}

ZRThreadSmtp::~ZRThreadSmtp() {
  if (m_bCounted) {
    ZRShareDecrement(kSmtpCounter);
    DecrementSmtpClientCount();
  }
  CloseSocketAccept();
  if (m_iPeerSlot >= 0) ZRShareResetIp(kSmtpCounter, m_iPeerSlot);
  m_iPeerSlot = -1;
  CloseMessage();
  UpdateTrafficCounters();
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  if (settings->m_SmtpOptimized != 1 && m_pLine) {
    ZRW3CRecord& record = GetW3CRecord();
    record.m_pMethod = "CLOSE";
    snprintf(record.m_szStatus, sizeof record.m_szStatus, "100");
    if (settings->m_SmtpW3CLogEnabled == 1) WriteW3CDll("SMTP", __FILE__, __LINE__, &record, false);
    ResetW3CDll(&record);
  }
  m_pLine = nullptr;
}

bool ZRThreadSmtp::WriteToMsgFileRaw(const char* data, size_t length, bool endLine) {
  if (!m_pPair) return false;
  // Message text is collected and written in large blocks; the hand-over
  // writes the rest before its sync.
  if (length) m_TextBuffer.append(data, length);
  if (endLine) m_TextBuffer.push_back('\n');
  return m_TextBuffer.size() < kTextBlock || FlushText();
}

bool ZRThreadSmtp::FlushText() {
  if (m_TextBuffer.empty()) return true;
  bool ok = m_pPair && m_pPair->MessageFile().FileWrite(m_TextBuffer.data(), m_TextBuffer.size()) ==
                           m_TextBuffer.size();
  m_TextBuffer.clear();
  return ok;
}

void ZRThreadSmtp::DiscardMessage() {
  std::string().swap(m_TextBuffer);
  if (m_pPair) m_pPair->Withdraw();
  m_pPair.reset();
  m_Transcript.FileClose();
  ResetMessageState();
}

std::string ZRThreadSmtp::MessagePath() const { return m_pPair ? m_pPair->MessagePath() : std::string(); }

std::string ZRThreadSmtp::RecipientsPath() const { return m_pPair ? m_pPair->RecipientsPath() : std::string(); }

std::string ZRThreadSmtp::ReceivedMessagePath() const {
  return m_pPair && m_pPair->IsMessageQueued() ? m_pPair->QueuedMessagePath() : std::string();
}

void ZRThreadSmtp::ResetMessageState() {
  m_bDataMode = false;
  m_bMessageComplete = false;
  m_bMessageRefused = false;
  m_bMessageTruncated = false;
  m_iRecipientCount = 0;
  m_iMessageSize = 0;
  m_bAddedHeadersWritten = false;
  m_bAddedRecipientsWritten = false;
  m_ReturnReceipt.clear();
  m_Sender.clear();
  m_LocalRecipients.clear();
  m_bEnvelopeWritten = false;
  m_bRecipientWriteFailed = false;
  m_bHandedOver = false;
  m_bHandOverFailed = false;
  m_bNotScanned = false;
  m_bStoreFailed = false;
  m_bForExecution = false;
  m_iRcptAccepted = 0;
  m_FirstRecipient.clear();
}

bool ZRThreadSmtp::OpenMessage() {
  if (m_pPair) CloseMessage();
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  auto pair = std::make_unique<ZRSpoolPair>(settings->m_IncomingDirectory, settings->m_ReceivedDirectory,
                                            settings->m_CountFilename);
  bool debug = settings->m_MailDebugEnable == 1;
  if (debug) {
    m_Transcript.FileClose();
    m_Transcript.SetLimit(settings->m_MailDebugMaximumSize);
    pair->SetLogFile(settings->m_LogDirectory, &m_Transcript);
  }
  ResetMessageState();
  if (!pair->Create()) {
    zrsmtp::SessionLog("TSM: Error Opening Output File %s", pair->MessagePath().c_str());
    m_MessageNumber.clear();
    return false;
  }
  if (debug && !pair->LogOpened()) zrsmtp::SessionLog("TSM: Error Opening Output File %s", pair->LogPath().c_str());
  m_MessageNumber = pair->GetName();
  m_pPair = std::move(pair);
  return true;
}

bool ZRThreadSmtp::WriteSpoolLine(bool recipients, const char* text) {
  if (!m_pPair) return false;
  // Lines of the message (trace lines, added headers) join its text and go
  // out with it; a recipient line is written at once, so a failed write
  // is answered before the recipient is accepted.
  if (!recipients) return WriteToMsgFileRaw(text ? text : "", text ? strlen(text) : 0, true);
  std::string line = std::string(text ? text : "") + "\n";
  if (!m_pPair->RecipientsFile().FilePut(line.c_str())) return false;
  m_bEnvelopeWritten = true;
  return true;
}

bool ZRThreadSmtp::WriteToMsgFile(const char* text) { return WriteSpoolLine(false, text); }

bool ZRThreadSmtp::WriteToRcptFile(const char* text) { return WriteSpoolLine(true, text); }

bool ZRThreadSmtp::WriteFormatted(bool recipients, const char* format, va_list args) {
  if (!format || !*format) return true;
  char buffer[kFormatSize];
  vsnprintf(buffer, sizeof buffer, format, args);
  return WriteSpoolLine(recipients, buffer);
}

bool ZRThreadSmtp::WriteToMsgFileVar(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = WriteFormatted(false, format, args);
  va_end(args);
  return ok;
}

bool ZRThreadSmtp::WriteToRcptFileVar(const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = WriteFormatted(true, format, args);
  va_end(args);
  return ok;
}

std::string ZRThreadSmtp::Protocol() const {
  bool tls = GetTLS() || GetStartTLS();
  if (!m_bExtended && !tls && !m_bAuthenticated) return "SMTP";
  return std::string("ESMTP") + (tls ? "S" : "") + (m_bAuthenticated ? "A" : "");
}

bool ZRThreadSmtp::WriteReceivedFrom() {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  const char* client = GetPeerText();
  char name[288] = {};
  if (!m_bClientNameKnown) {
    // The client's address stays for the connection: its name is asked
    // once, not for every message.
    ReverseLookup lookup = g_ReverseLookup.load();
    if (*client && !(lookup ? lookup : SystemReverseLookup)(client, name, sizeof name)) name[0] = '\0';
    // A PTR record is the client's own text: only a host name may stand
    // where the mover looks for the source address.
    if (!IsValidHostName(name)) snprintf(name, sizeof name, "unknown");
    m_ClientName = name;
    m_bClientNameKnown = true;
  }
  snprintf(name, sizeof name, "%s", m_ClientName.c_str());
  std::string helo = m_HeloName.empty() ? std::string("[") + client + "]" : m_HeloName;
  char date[128] = {};
  ZREmailDate(date, sizeof date, settings->m_TimeZone.c_str());
  // RFC 5321 4.4: the path of the sender first, then the trace line; the
  // recipient's path only when there is one recipient.
  WriteToMsgFileVar("Return-Path: <%s>", m_Sender.c_str());
  WriteToMsgFileVar("Received: from %s (%s [%s])", helo.c_str(), name, client);
  WriteToMsgFileVar("\tby %s with %s id %s", ServerName().c_str(), Protocol().c_str(), m_MessageNumber.c_str());
  if (m_iRecipientCount == 1 && !m_FirstRecipient.empty())
    WriteToMsgFileVar("\tfor <%s>; %s", m_FirstRecipient.c_str(), date);
  else
    WriteToMsgFileVar("\t; %s", date);
  return true;
}

void ZRThreadSmtp::LogMoveFailure(bool recipients) {
  const std::string& from = m_pPair->GetFailedSource();
  const std::string& to = m_pPair->GetFailedTarget();
  zrsmtp::SessionLog("TSM: Unable to move file %s", from.empty() ? (recipients ? RecipientsPath() : MessagePath()).c_str()
                                                   : from.c_str());
  if (recipients)
    zrsmtp::SessionLog("                to file %s", to.c_str());
  else
    zrsmtp::SessionLog("TSM:             to file %s", to.c_str());
  LogStorageFailure(recipients ? "move of the recipients file" : "move of the message");
}

void ZRThreadSmtp::LogStorageFailure(const char* what) {
  int error = m_pPair ? m_pPair->GetError() : 0;
  if (error == 0) error = errno;
  zrsmtp::SessionLog("TSM: Message %s: the %s failed (%s)", m_MessageNumber.c_str(), what, strerror(error));
}

bool ZRThreadSmtp::RunChecks(const std::string& path) {
  ZRGlobalSmtp* settings = ZRGlobalSmtp::GetInstance();
  if (zrsmtp::AnalyzeAntiVirus(path.c_str()) == zrsmtp::VirusScan::kUnanswered) {
    // As a mail filter that did not answer: the client hears a temporary
    // refusal and tries again later; nothing unscanned goes on.
    zrsmtp::SessionLog("TSM: Message %s Not Accepted: the Virus Scanner Did Not Answer", m_MessageNumber.c_str());
    return false;
  }
  if (settings->m_AnalyzerDangerousFile != 0 && zrsmtp::AnalyzeDangerous(path.c_str())) {
    std::string name = m_pPair->GetQueuedName() + ".in";
    zrsmtp::SessionLog("TSM: Message %s is considered as dangerous", name.c_str());
  }
  if (!settings->m_ExtraCommand.empty()) {
    ZRExecuteCommand command;
    command.ExecuteCommand(path.c_str(), nullptr, "SMTP", settings->m_ExtraCommandHide != 0,
                           settings->m_ExtraCommandMinimize != 0, settings->m_ExtraCommandByPath != 0, -1, false);
  }
  return true;
}

void ZRThreadSmtp::WriteW3CRecord(const std::string& fileName) {
  ZRW3CRecord& record = GetW3CRecord();
  char size[32];
  snprintf(size, sizeof size, "%" PRId64, m_iMessageSize);
  snprintf(record.m_szStatus, sizeof record.m_szStatus, "250");
  record.m_pMethod = "MAILFROM";
  record.m_pText1 = fileName.c_str();
  record.m_pText2 = size;
  if (ZRGlobalSmtp::GetInstance()->m_SmtpW3CLogEnabled == 1) WriteW3CDll("SMTP", __FILE__, __LINE__, &record, false);
  ResetW3CDll(&record);
}

void ZRThreadSmtp::NoteTraffic() {
  Traffic traffic;
  if (m_bInternal) traffic.sender = m_Sender;
  traffic.recipients = m_LocalRecipients;
  traffic.size = m_iMessageSize;
  if (!traffic.sender.empty() || !traffic.recipients.empty()) m_PendingTraffic.push_back(std::move(traffic));
}

bool ZRThreadSmtp::CountTraffic(const Traffic& traffic) {
  bool changed = false;
  if (!traffic.sender.empty()) {
    WriteLogDll(__FILE__, __LINE__, "ZRThreadSmtp", "TSM: Updating Smtp Snd for %s : %" PRId64,
                traffic.sender.c_str(), traffic.size);
    changed = CountFor(traffic.sender, traffic.size, kSend) || changed;
  }
  const std::string& list = traffic.recipients;
  size_t start = 0;
  for (int part = 0; part < kMaxLocalRecipients && start <= list.size(); ++part) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string recipient = list.substr(start, end - start);
    start = end + 1;
    if (recipient.empty()) continue;
    WriteLogDll(__FILE__, __LINE__, "ZRThreadSmtp", "TSM: Updating Smtp Rcv for %s : %" PRId64, recipient.c_str(),
                traffic.size);
    changed = CountFor(recipient, traffic.size, kReceive) || changed;
  }
  return changed;
}

void ZRThreadSmtp::UpdateTrafficCounters() {
  bool changed = false;
  for (const Traffic& traffic : m_PendingTraffic) changed = CountTraffic(traffic) || changed;
  m_PendingTraffic.clear();
  if (changed) {
    ZRGenericHandlerContext context;
    // Unforced: the counters stay modified until a save is due.
    (void)ZRTableRegistry::Get<ZRLocalUserMailbox>().SaveIfModified(&context, false, __FILE__, __LINE__);
  }
}

bool ZRThreadSmtp::HandOverMessage() {
  if (m_bHandedOver) return true;
  if (!m_pPair || m_bHandOverFailed || !m_bMessageComplete || m_bMessageRefused) return false;
  m_bHandOverFailed = true;
  bool flushed = FlushText();
  std::string().swap(m_TextBuffer);
  if (!flushed) {
    LogStorageFailure("write");
    m_pPair->Withdraw();
    return false;
  }
  if (!m_pPair->QueueMessage()) {
    if (m_pPair->GetFailedTarget().empty() || m_pPair->GetFailedSource().empty())
      LogStorageFailure("sync");
    else
      LogMoveFailure(false);
    m_pPair->Withdraw();
    return false;
  }
  std::string received = m_pPair->QueuedMessagePath();
  std::string fileName = m_pPair->GetQueuedName() + ".in";
  if (!RunChecks(received)) {
    m_bNotScanned = true;
    m_pPair->Withdraw();
    return false;
  }
  if (!m_pPair->QueueRecipients()) {
    // Nothing was answered yet: what reached Received is taken back and
    // the client sends the message again.
    LogMoveFailure(true);
    m_pPair->Withdraw();
    return false;
  }
  WriteW3CRecord(fileName);
  NoteTraffic();
  m_bHandOverFailed = false;
  m_bHandedOver = true;
  // Accepted means on its way: the dispatcher treats the message now, not
  // when the client ends its session (a client may keep it open for more).
  ZRGlobalSmtp::GetInstance()->m_EventDispatcher.Set(__FILE__, __LINE__);
  return true;
}

bool ZRThreadSmtp::CloseMessage() {
  bool ok = true;
  FlushText();
  std::string().swap(m_TextBuffer);
  if (m_pPair) {
    if (m_bMessageComplete && !m_bMessageRefused && !m_bHandedOver && !m_bHandOverFailed) ok = HandOverMessage();
    // A message never handed over (no envelope, broken off, refused)
    // leaves nothing behind but the session log.
    if (!m_bHandedOver) m_pPair->Withdraw();
    m_pPair.reset();
  }
  m_Transcript.FileClose();
  m_bMessageComplete = false;
  m_bMessageRefused = false;
  m_bMessageTruncated = false;
  return ok;
}

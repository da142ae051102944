// The common part of protocol sessions (see ZRThreadProtocol.h).
#include "ZRThreadProtocol.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>

#include "ZRDataActivation.h"
#include "ZRDataClient.h"
#include "ZRGlobalPop3.h"
#include "ZRLibTrace.h"
#include "ZRRtlCounter.h"
#include "ZRRtlEdit.h"
#include "ZRRtlText.h"

// Turns a session's replies into text on the wire and, where a transcript is open, into log lines.
// The reply writers go through Respond, which formats into a heap area, may swap a refusal for a
// temporary failure and writes the result; the logging variants then copy the same area to the
// transcript before it is freed. Log lines end in WriteMasked, where the mask is applied. The
// thread's count of failed data-server calls is marked at admission and at each final reply, and
// compared before a refusal goes out. The client count is shared by the sessions of the process
// and changed atomically.
std::atomic<int> ZRThreadProtocol::s_clients{0};

namespace {
// Enough of a masked line to show which command it was.
constexpr size_t kMaskedCommand = 64;
}  // namespace

ZRThreadProtocol::ZRThreadProtocol(ZRThreadManager* manager, bool autoDelete)
    : ZRThreadSocketAccept(manager, autoDelete) {}

ZRThreadProtocol::~ZRThreadProtocol() = default;

uint32_t ZRThreadProtocol::OverridableExecution() { return 0; }
void ZRThreadProtocol::OverridableTimeOut() {}

void ZRThreadProtocol::OverridableRefused() {
  if (IsTranscriptOpen()) m_Transcript.Delete();
}

bool ZRThreadProtocol::Respond(char** text, const char* format, va_list args) {
  char* area = GetHeap().Alloc(kResponseSize);
  *text = area;
  if (!area) return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // vsnprintf returns the length the full text would have had, so 8192 or more means it was cut. A
  // reply of 9000 characters leaves 8191 and the null byte; the last two then become CR LF at
  // offsets 8189 and 8190, with the null at 8191.
  int length = vsnprintf(area, kResponseSize, format, args);
#pragma GCC diagnostic pop
  // A reply cut at the area's end keeps its line end, or it would never
  // be sent.
  if (length >= kResponseSize) memcpy(area + kResponseSize - 3, "\r\n", 3);
  ReplyKind kind = ClassifyReply(area);
  if (kind == ReplyKind::kRefusal && DataServerFailed()) {
    // TemporaryFailure returns a string of its own, so writing it back over the area it was made
    // from does not overlap. Passing it through "%s" keeps a percent sign in it literal.
    std::string temporary = TemporaryFailure(area);
    snprintf(area, kResponseSize, "%s", temporary.c_str());
  }
  // Marked only after the test above, so a failure counts against one final reply and not the
  // next. A line of kind kOther leaves the mark alone: a failure before an untagged line still
  // turns the refusal that follows it.
  if (kind != ReplyKind::kOther) m_iDataBreaks = ZRDataClient::ThreadBreaks();
  return WriteLine(area) != -1;
}

bool ZRThreadProtocol::OverridableAdmission() {
  // Taken before the base class runs the admission check, so a data-server failure inside that
  // check already counts for the first refusal.
  m_iDataBreaks = ZRDataClient::ThreadBreaks();
  return ZRThreadSocketAccept::OverridableAdmission();
}

bool ZRThreadProtocol::DataServerFailed() const { return ZRDataClient::ThreadBreaks() != m_iDataBreaks; }

std::string ZRThreadProtocol::DataServerSilentText() {
  return std::string("The data server ") + ZRDataActivation::kServiceName + " did not answer; try again later";
}

std::string_view ZRThreadProtocol::LastLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // With the closing line ends gone, the last feed left is the one before the last line:
  // "a\r\nb\r\n" gives "b". The view points into text and is valid only as long as that is.
  size_t feed = text.rfind('\n');
  return feed == std::string_view::npos ? text : text.substr(feed + 1);
}

bool ZRThreadProtocol::WriteResponse(const char* format, ...) {
  // A null format sends nothing and counts as success.
  if (!format) return true;
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  bool ok = Respond(&text, format, args);
  va_end(args);
  GetHeap().Free(text);
  return ok;
}

bool ZRThreadProtocol::WriteResponseLogLine(const char* format, ...) {
  if (!format) return true;
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  bool ok = Respond(&text, format, args);
  va_end(args);
  if (ok) {
    // The reply has been sent by now, so its area may be altered. WriteLineToLog adds a line end
    // of its own.
    ZRRemoveCRLF(text);
    WriteLineToLog(text);
  }
  GetHeap().Free(text);
  return ok;
}

bool ZRThreadProtocol::WriteResponseLogBlock(const char* format, ...) {
  if (!format) return true;
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  bool ok = Respond(&text, format, args);
  va_end(args);
  if (ok) WriteBlockToLog(text);
  GetHeap().Free(text);
  return ok;
}

bool ZRThreadProtocol::OpenTranscript(const std::string& folder, const char* prefix, const char* where,
                                      const char* tag) {
  char unique[64] = {};
  ZRGetUniqueNumberNS(unique, sizeof unique);
  std::string path = folder + "/" + prefix + unique + ".log";
  m_Transcript.SetLimit(ZRGlobalPop3::GetInstance()->m_MailDebugMaximumSize);
  if (m_Transcript.FileOpen(path.c_str(), "wbp", false)) return true;
  WriteLogDll(__FILE__, __LINE__, where, "%s: Error Opening Output File %s", tag, path.c_str());
  return false;
}

bool ZRThreadProtocol::WriteTableReply(const char* format, va_list args, bool line) {
  if (!format) return true;
  char* text = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  bool ok = Respond(&text, format, args);
#pragma GCC diagnostic pop
  if (ok && line) {
    ZRRemoveCRLF(text);
    WriteLineToLog(text);
  } else if (ok) {
    WriteBlockToLog(text);
  }
  GetHeap().Free(text);
  return ok;
}

bool ZRThreadProtocol::FlushOutput() {
  // The socket's output goes first, and the transcript is flushed even when that fails. The result
  // speaks only for the socket.
  bool sent = ZRThreadSocketAccept::FlushOutput();
  m_Transcript.Flush();
  return sent;
}

void ZRThreadProtocol::HoldOutput(bool on) {
  ZRThreadSocketAccept::HoldOutput(on);
  m_Transcript.SetHeld(on);
}

int ZRThreadProtocol::WriteMasked(const char* data, size_t length) {
  if (m_TranscriptMask) {
    std::string shown = m_TranscriptMask(std::string_view(data, length));
    // The count returned is that of the masked text, which can differ from length.
    return static_cast<int>(m_Transcript.Write(shown.data(), shown.size()));
  }
  return static_cast<int>(m_Transcript.Write(data, length));
}

int ZRThreadProtocol::WriteToLog(const char* text) {
  if (!IsTranscriptOpen() || !text) return 0;
  return WriteMasked(text, strlen(text));
}

int ZRThreadProtocol::WriteLineToLog(const char* text) {
  if (!IsTranscriptOpen()) return 0;
  // The line and its end in one write: each write of a transcript is a
  // system call of its own.
  std::string line(text ? text : "");
  line += '\n';
  return WriteMasked(line.data(), line.size());
}

int ZRThreadProtocol::WriteBlockToLog(const char* data, size_t length) {
  if (!IsTranscriptOpen() || !data || length == 0) return 0;
  return WriteMasked(data, length);
}

int ZRThreadProtocol::WriteBlockToLog(const char* text) {
  if (!text || !*text) return 0;
  return WriteBlockToLog(text, strlen(text));
}

int ZRThreadProtocol::WriteClientLineToLog(const char* line) {
  bool secret = m_bSecretLine;
  // Both settings are taken and cleared before the null test, so even a null line uses them up and
  // they cannot carry over to a later, harmless line.
  m_bSecretLine = false;
  size_t shownLength = m_iSecretShown;
  m_iSecretShown = 0;
  if (!line) return 0;
  if (!secret) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return WriteLineToLog(text.c_str());
  }
  // What the protocol named as not secret (the command word unless it said
  // otherwise) shows what was done; the rest is the secret.
  size_t shown = shownLength ? shownLength : strcspn(line, " \r\n");
  shown = std::min({shown, strlen(line), kMaskedCommand});
  std::string masked(line, shown);
  while (!masked.empty() && (masked.back() == ' ' || masked.back() == '\r' || masked.back() == '\n')) masked.pop_back();
  masked += " ****";
  return WriteLineToLog(masked.c_str());
}

int ZRThreadProtocol::WriteTextSizeToLog(uint64_t bytes) {
  if (!IsTranscriptOpen()) return 0;
  char line[64];
  snprintf(line, sizeof line, "[%llu bytes of message text]", static_cast<unsigned long long>(bytes));
  return WriteLineToLog(line);
}

int ZRThreadProtocol::ConnectedClients() { return s_clients.load(); }

int ZRThreadProtocol::IncrementClientCount() { return s_clients.fetch_add(1) + 1; }

int ZRThreadProtocol::DecrementClientCount() {
  int current = s_clients.load();
  // A plain subtraction could take the count below 0 when two threads both see 1. Here the new
  // value is stored only if the count still is what was read; otherwise current is reloaded and
  // tested again. From 1 the result is 0, and from 0 nothing is stored.
  while (current > 0 && !s_clients.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? current - 1 : 0;
}

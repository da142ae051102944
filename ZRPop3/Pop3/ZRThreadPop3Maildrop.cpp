// The maildrop commands of the POP3 session: STAT, LIST, UIDL, RETR, TOP,
// DELE, RSET and the commit at QUIT (see ZRThreadPop3.h).
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "ZRGlobalPop3.h"
#include "ZRLibTrace.h"
#include "ZRPop3Replies.h"
#include "ZRPop3Transfer.h"
#include "ZRSys.h"
#include "ZRThreadPop3.h"

namespace {

ZRGlobalPop3& Settings() { return *ZRGlobalPop3::GetInstance(); }

// Sizes and counts as the replies' %d show them.
int AsInt(int64_t value) { return int(std::clamp<int64_t>(value, 0, INT_MAX)); }

// A message file read for RETR and TOP: its bytes as stored, through the
// descriptor (no stream buffer between it and the answer).
class MessageFile {
 public:
  MessageFile() = default;
  explicit MessageFile(const std::string& path) : m_Fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  MessageFile(MessageFile&& other) noexcept : m_Fd(std::exchange(other.m_Fd, -1)) {}
  MessageFile& operator=(MessageFile&& other) noexcept {
    if (this != &other) {
      if (m_Fd >= 0) close(m_Fd);
      m_Fd = std::exchange(other.m_Fd, -1);
    }
    return *this;
  }
  ~MessageFile() {
    if (m_Fd >= 0) close(m_Fd);
  }
  explicit operator bool() const { return m_Fd >= 0; }
  // Up to size bytes (0 at the end or on an error); *end once the file has
  // no more (a regular file reads short only at its end).
  size_t Read(char* buffer, size_t size, bool* end) {
    ssize_t got;
    do {
      got = read(m_Fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    *end = got < ssize_t(size);
    return got > 0 ? size_t(got) : 0;
  }

 private:
  int m_Fd = -1;
};

void AppendReply(std::string& out, int number, ...) {
  const char* format = zrpop3::ReplyFormat(number);
  char text[1024];
  va_list args;
  va_start(args, number);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  if (n < 0) return;
  out.append(text, std::min(size_t(n), sizeof text - 1));
}

std::string UidText(int64_t uid) {
  char text[24];
  snprintf(text, sizeof text, "%" PRId64, uid);
  return text;
}

}  // namespace

bool ZRThreadPop3::StatResponse() {
  m_Maildrop.Sized();
  return Reply(190, m_Maildrop.Count(), AsInt(m_Maildrop.TotalSize()));
}

bool ZRThreadPop3::ListResponse(std::string_view argument) {
  m_Maildrop.Sized();
  if (!argument.empty()) {
    int64_t n = 0;
    if (!ZRPop3Numbers(argument, &n, 1)) return Malformed();
    const ZRMailStore::Message* m = m_Maildrop.Get(n);
    if (!m) return Reply(211);
    return Reply(223, int(n), AsInt(int64_t(m->size)));
  }
  std::string answer;
  AppendReply(answer, 222, m_Maildrop.Count(), AsInt(m_Maildrop.TotalSize()));
  for (size_t i = 1; i <= m_Maildrop.Slots(); ++i) {
    const ZRMailStore::Message* m = m_Maildrop.Get(int64_t(i));
    if (m) AppendReply(answer, 224, int(i), AsInt(int64_t(m->size)));
  }
  AppendReply(answer, 196);
  return SendAnswer(answer);
}

bool ZRThreadPop3::UidlResponse(std::string_view argument) {
  if (m_UserName.empty()) return Reply(205);
  if (!argument.empty()) {
    int64_t n = 0;
    if (!ZRPop3Numbers(argument, &n, 1)) return Malformed();
    const ZRMailStore::Message* m = m_Maildrop.Get(n);
    if (!m) return Reply(210);
    return Reply(207, int(n), UidText(m->uid).c_str());
  }
  std::string answer;
  AppendReply(answer, 206);
  for (size_t i = 1; i <= m_Maildrop.Slots(); ++i) {
    const ZRMailStore::Message* m = m_Maildrop.Get(int64_t(i));
    if (m) AppendReply(answer, 208, int(i), UidText(m->uid).c_str());
  }
  AppendReply(answer, 209);
  return SendAnswer(answer);
}

bool ZRThreadPop3::SendMessage(int64_t n, int number, int64_t bodyLines, const char* method) {
  const ZRMailStore::Message* m = m_Maildrop.Get(n);
  if (!m) return Reply(211);
  // The snapshot's name first; a search only when the message was renamed
  // meanwhile (another session changed its flags).
  MessageFile file(m_Maildrop.Folder() + "/" + m->name);
  if (!file) {
    std::string path = m_Maildrop.PathOf(n, true);
    if (!path.empty()) file = MessageFile(path);
  }
  if (!file) return Reply(211);
  m_Answer.clear();
  if (number == 203)
    AppendReply(m_Answer, 203, AsInt(int64_t(m_Maildrop.SizeOf(n))));
  else
    AppendReply(m_Answer, number);
  // The transcript keeps the reply line and the size of the text, never
  // the text itself.
  WriteBlockToLog(m_Answer.data(), m_Answer.size());
  uint64_t text = 0;
  size_t head = m_Answer.size();
  ZRPop3Transfer transfer(bodyLines);
  if (!m_pBlock) m_pBlock.reset(new char[kTransferBlock]);
  for (bool end = false; !end;) {
    size_t got = file.Read(m_pBlock.get(), kTransferBlock, &end);
    if (got == 0) break;
    bool more = transfer.Feed(std::string_view(m_pBlock.get(), got), m_Answer);
    if (m_Answer.size() >= kTransferBlock) {
      text += m_Answer.size() - head;
      head = 0;
      if (!SendAnswer(m_Answer, false)) return false;
      m_Answer.clear();
    }
    if (!more) break;
  }
  file = MessageFile();
  size_t before = m_Answer.size();
  transfer.Finish(m_Answer);
  text += before - head + (m_Answer.size() - before - 3);  // the end line ".\r\n" aside
  bool sent = SendAnswer(m_Answer, false);
  WriteTextSizeToLog(text);
  WriteLineToLog(".");
  // A large message leaves no large buffer behind in an idle session.
  if (m_Answer.capacity() > 4 * kTransferBlock) std::string().swap(m_Answer);
  std::string which = std::to_string(n);
  W3C(method, "100", which.c_str());
  return sent;
}

bool ZRThreadPop3::RetrResponse(std::string_view argument) {
  int64_t n = 0;
  if (!ZRPop3Numbers(argument, &n, 1)) return Malformed();
  return SendMessage(n, 203, -1, "RETR");
}

bool ZRThreadPop3::TopResponse(std::string_view argument) {
  int64_t numbers[2] = {};
  if (!ZRPop3Numbers(argument, numbers, 2)) return Malformed();
  return SendMessage(numbers[0], 200, numbers[1], "TOP");
}

bool ZRThreadPop3::DeleResponse(std::string_view argument) {
  int64_t n = 0;
  if (!ZRPop3Numbers(argument, &n, 1)) return Malformed();
  if (m_UserName.empty() || m_iReadOnly != 0) return Reply(220, int(n));
  if (!m_Maildrop.Delete(n)) return Reply(211);
  return Reply(221, int(n));
}

bool ZRThreadPop3::RsetResponse() {
  if (m_UserName.empty()) return Reply(167);
  m_Maildrop.Reset();
  return Reply(168);
}

bool ZRThreadPop3::QuitResponse() {
  if (!m_bAuthenticated) return Reply(162);
  ZRGlobalPop3& settings = Settings();
  zr::sys::MakeDirs(settings.m_Pop3DoneDirectory);
  int failed = 0;
  if (!m_Maildrop.Commit(settings.m_Pop3DoneDirectory, settings.m_ArchiveMails == 1, &failed)) {
    WriteLogDll(__FILE__, __LINE__, "ZRThreadPop3", "TP3: %d Deleted Message(s) Of %s Not Removed", failed,
                m_Maildrop.Folder().c_str());
    m_Maildrop.Close();
    return Reply(212);
  }
  m_Maildrop.Close();
  return Reply(162);
}

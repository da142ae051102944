// The outbound worker, message text (see ZRSmtpMailerThread.h): the
// "Header Text Before" rows, the stored message with the software header
// and the "Header Text After" rows at the end of its header, the
// signatures, the sender's equivalence, all in wire form (CR LF line ends
// and no other CR or LF, dot-stuffed, lines whole up to 998 characters).
#include <cstring>
#include <functional>
#include <string>
#include <strings.h>

#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
#include "ZRReceiptField.h"
#include "ZRRtlDate.h"
#include "ZRSmtpMailerThread.h"
#include "ZRSmtpOutboundRules.h"
#include "ZRSocketConnect.h"
#include "ZRTableRegistry.h"

#define SMT_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRSmtpMailerThread", __VA_ARGS__)

namespace {

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }

constexpr size_t kFlushSize = 32768;
constexpr size_t kMaxMessage = size_t(1) << 31;

bool StartsWithI(const std::string& line, const char* prefix) {
  return strncasecmp(line.c_str(), prefix, strlen(prefix)) == 0;
}

bool ContainsI(const std::string& line, const char* text) { return strcasestr(line.c_str(), text) != nullptr; }

void EraseAll(std::string& line, const char* text) {
  size_t length = strlen(text);
  for (;;) {
    const char* at = strcasestr(line.c_str(), text);
    if (!at) return;
    line.erase(size_t(at - line.c_str()), length);
  }
}

void ReplaceAllI(std::string& line, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t at = 0;
  while (at < line.size()) {
    const char* found = strcasestr(line.c_str() + at, from.c_str());
    if (!found) return;
    size_t index = size_t(found - line.c_str());
    line.replace(index, from.size(), to);
    at = index + to.size();
  }
}

enum class Kind { kNone, kText, kHtml, kAlternative, kMixed, kOther };

}  // namespace

std::string ZRSmtpMailerThread::ReplaceHeaderTags(const std::string& messagePath, const std::string& line) {
  ZRGlobalSmtp& s = Smtp();
  zroutbound::TagValues values;
  size_t slash = messagePath.find_last_of('/');
  values.fileName = slash == std::string::npos ? messagePath : messagePath.substr(slash + 1);
  values.postmaster = s.m_PostmasterName;
  values.localHost = s.m_LocalHostName;
  values.localDomain = s.m_LocalDomain;
  if (line.find("<date/>") != std::string::npos) {
    char date[128] = {};
    ZREmailDate(date, sizeof date, s.m_TimeZone.c_str());
    values.date = date;
  }
  return zroutbound::ReplaceTags(line, values);
}

bool ZRSmtpMailerThread::Flush(std::string& out, bool all) {
  if (out.empty() || (!all && out.size() < kFlushSize)) return true;
  Transcript("> ", "[" + std::to_string(out.size()) + " bytes of message text]");
  bool ok = m_pSocket && m_pSocket->WriteBlock(out.data(), int(out.size())) == int(out.size());
  out.clear();
  return ok;
}

bool ZRSmtpMailerThread::AppendFileLines(const std::string& path, std::string& out) {
  std::string text;
  if (!zr::sys::ReadSmallFile(path, text, 1024 * 1024)) return true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    zroutbound::AppendWireLines(line, out);
  }
  return Flush(out, false);
}

namespace {

// What the transmission of one message text keeps between its lines: where
// the header ends, the signature stage, the kind of the current part and
// the MIME boundary (see ZRSmtpMailerThread.h). appendFile sends a
// signature file; false on a write error.
class TextState {
 public:
  using AppendFile = std::function<bool(const std::string& path)>;
  TextState(AppendFile appendFile) : m_AppendFile(std::move(appendFile)) {
    ZRGlobalSmtp& s = Smtp();
    m_TextSignature = s.m_SignatureTextFilename;
    m_HtmlSignature = s.m_SignatureHtmlFilename;
    m_iFlag = s.m_SignatureFlag;
  }

  bool InHeader() const { return m_bInHeader; }
  // The first empty line ends the header: true once, when it does.
  bool EndsHeader(const std::string& line) {
    if (m_bInHeader && line.empty()) m_bInHeader = false;
    if (!line.empty() || m_bExtrasDone) return false;
    m_bExtrasDone = true;
    return true;
  }
  // Before the first boundary of the body: the closing HTML tags of an
  // HTML part give way to its signature, which goes out at the boundary.
  // false on a write error.
  bool SignatureStage(std::string& line, bool* checkKind) {
    if (m_bInHeader || m_bStageDone) return true;
    if (!m_Boundary.empty() && m_Kind == Kind::kHtml && (m_iFlag & 2) && !m_HtmlSignature.empty()) {
      EraseAll(line, "</body>");
      EraseAll(line, "</html>");
    }
    if (m_Boundary.empty() || strncasecmp(line.c_str(), m_Boundary.c_str(), m_Boundary.size()) != 0) return true;
    if (!SignatureFor(m_Kind == Kind::kText && (m_iFlag & 1))) return false;
    m_bStageDone = true;
    *checkKind = true;
    return true;
  }
  // The kind of the current part and the boundary, from a line that may
  // carry them.
  void NotePart(const std::string& line, bool headerLine, bool checkKind) {
    if (checkKind) {
      if (ContainsI(line, "Content-Type: ")) m_Kind = Kind::kOther;
      if (ContainsI(line, "Content-Type: text/plain")) m_Kind = Kind::kText;
      if (ContainsI(line, "Content-Type: text/html")) m_Kind = Kind::kHtml;
      if (ContainsI(line, "Content-Type: multipart/alternative")) m_Kind = Kind::kAlternative;
      if (ContainsI(line, "Content-Type: multipart/mixed")) m_Kind = Kind::kMixed;
    }
    if (m_bBoundaryFixed || !(headerLine || m_bStageDone) || m_Kind == Kind::kNone) return;
    const char* found = strcasestr(line.c_str(), "boundary=");
    if (!found || strlen(found) <= strlen("boundary=") + 4) return;
    std::string value = found + strlen("boundary=");
    if (!value.empty() && value[0] == '"') value.erase(0, 1);
    value = value.substr(0, value.find('"'));
    m_Boundary = "--" + value.substr(0, 126);
    if (m_Kind == Kind::kText || m_Kind == Kind::kHtml || m_Kind == Kind::kAlternative) m_bBoundaryFixed = true;
  }
  bool StageDone() const { return m_bStageDone; }
  // After the last line: the signature of the last part's kind.
  bool Closing() { return SignatureFor(m_Kind == Kind::kText); }

 private:
  // The signature of a text part (when textWanted) or of an HTML part;
  // the part's kind is then used up.
  bool SignatureFor(bool textWanted) {
    if (m_Kind == Kind::kText && textWanted && !m_TextSignature.empty()) {
      if (!m_AppendFile(m_TextSignature)) return false;
      m_Kind = Kind::kNone;
    } else if (m_Kind == Kind::kHtml && !m_HtmlSignature.empty()) {
      if (!m_AppendFile(m_HtmlSignature) || !m_AppendFile("")) return false;
      m_Kind = Kind::kNone;
    }
    return true;
  }

  AppendFile m_AppendFile;
  std::string m_TextSignature;
  std::string m_HtmlSignature;
  int m_iFlag = 0;
  bool m_bInHeader = true;
  bool m_bExtrasDone = false;
  bool m_bStageDone = false;
  bool m_bBoundaryFixed = false;
  std::string m_Boundary;
  Kind m_Kind = Kind::kNone;
};

// The offset of the text after a leading Return-Path line: that line
// belongs to the final delivery, and a relayed message leaves without it
// (RFC 5321 4.4).
size_t AfterReturnPath(const std::string& text) {
  if (!StartsWithI(text.substr(0, 16), "Return-Path:")) return 0;
  size_t end = text.find('\n');
  return end == std::string::npos ? text.size() : end + 1;
}

}  // namespace

bool ZRSmtpMailerThread::SendMessageText(const std::string& messagePath, const std::string& envelopeSender,
                                         const std::string& sentSender) {
  ZRGlobalSmtp& s = Smtp();
  std::string out;
  ZRGenericHandlerContext context;
  auto sendRows = [&](ZRHeaderText& table) {
    int32_t count = table.GetCount(&context);
    for (int32_t i = 0; i < count; ++i) {
      std::string line = table.Get(&context, i, 0) + ": " + table.Get(&context, i, 1);
      zroutbound::AppendWireLines(ReplaceHeaderTags(messagePath, line), out);
    }
  };
  sendRows(ZRTableRegistry::Get<ZRHeaderTextBefore>());

  std::string text;
  if (!zr::sys::ReadSmallFile(messagePath, text, kMaxMessage)) return false;
  int equivalence = s.m_UseMailFromEquivalence;
  bool equivalent = equivalence >= 2 && !sentSender.empty() && strcasecmp(sentSender.c_str(), envelopeSender.c_str()) != 0;
  // A signature file, or (for "") the closing tags after an HTML one.
  TextState state([&](const std::string& path) {
    if (path.empty()) {
      zroutbound::AppendWireLines("</body></html>", out);
      return true;
    }
    return AppendFileLines(path, out);
  });
  ZRReceiptField retired;
  for (size_t at = AfterReturnPath(text); at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // Only the CR of a CR LF ends the line; any other CR is a bare one.
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();

    bool headerLine = state.InHeader();
    // A receipt field in the text asks for nothing and does not leave.
    if (headerLine && !retired.Keep(line, true)) continue;
    if (state.EndsHeader(line) && s.m_AddExtraHeaders != 0) {
      if (s.m_HideSoftwareTitle == 0)
        zroutbound::AppendWireLines("X-Ova-Smtp-Mailer-Program: Quillmere; Version 4.9.07.020", out);
      sendRows(ZRTableRegistry::Get<ZRHeaderTextAfter>());
    }
    bool checkKind = headerLine || state.StageDone();
    if (!state.SignatureStage(line, &checkKind)) return false;
    state.NotePart(line, headerLine, checkKind);
    if (equivalent && (headerLine || equivalence >= 3)) ReplaceAllI(line, envelopeSender, sentSender);
    zroutbound::AppendWireLines(line, out);
    if (!Flush(out, false)) return false;
  }
  return state.Closing() && Flush(out, true);
}

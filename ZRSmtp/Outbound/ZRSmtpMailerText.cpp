// The outbound worker, message text (see ZRSmtpMailerThread.h): the
// "Header Text Before" rows, the stored message with the software header
// and the "Header Text After" rows at the end of its header, the
// signatures, the sender's equivalence, all in wire form (dot-stuffed,
// lines whole up to 998 characters).
#include <cstring>
#include <string>
#include <strings.h>

#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRPlainTables.h"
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
    while (!line.empty() && line.back() == '\r') line.pop_back();
    zroutbound::AppendWireLines(line, out);
  }
  return Flush(out, false);
}

bool ZRSmtpMailerThread::SendMessageText(const std::string& messagePath, const std::string& envelopeSender,
                                         const std::string& sentSender, std::string* receipt,
                                         std::string* subject) {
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

  bool inHeader = true;
  bool extrasDone = false;
  bool stageDone = false;
  bool boundaryFixed = false;
  std::string boundary;
  Kind kind = Kind::kNone;
  int equivalence = s.m_UseMailFromEquivalence;
  bool equivalent = equivalence >= 2 && !sentSender.empty() && strcasecmp(sentSender.c_str(), envelopeSender.c_str()) != 0;
  const std::string& textSignature = s.m_SignatureTextFilename;
  const std::string& htmlSignature = s.m_SignatureHtmlFilename;
  int flag = s.m_SignatureFlag;

  size_t at = 0;
  // The Return-Path line belongs to the final delivery: a relayed message
  // leaves without it (RFC 5321 4.4).
  if (StartsWithI(text.substr(0, 16), "Return-Path:")) {
    size_t end = text.find('\n');
    at = end == std::string::npos ? text.size() : end + 1;
  }
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();

    bool headerLine = inHeader;
    if (inHeader && line.empty()) inHeader = false;
    if (line.empty() && !extrasDone) {
      extrasDone = true;
      if (s.m_AddExtraHeaders != 0) {
        if (s.m_HideSoftwareTitle == 0)
          zroutbound::AppendWireLines("X-Ova-Smtp-Mailer-Program: Quillmere; Version 4.9.07.020", out);
        sendRows(ZRTableRegistry::Get<ZRHeaderTextAfter>());
      }
    }
    bool checkKind = headerLine || stageDone;
    if (!inHeader && !stageDone) {
      if (!boundary.empty() && kind == Kind::kHtml && (flag & 2) && !htmlSignature.empty()) {
        EraseAll(line, "</body>");
        EraseAll(line, "</html>");
      }
      if (!boundary.empty() && strncasecmp(line.c_str(), boundary.c_str(), boundary.size()) == 0) {
        if (kind == Kind::kText && (flag & 1) && !textSignature.empty()) {
          if (!AppendFileLines(textSignature, out)) return false;
          kind = Kind::kNone;
        } else if (kind == Kind::kHtml && !htmlSignature.empty()) {
          if (!AppendFileLines(htmlSignature, out)) return false;
          zroutbound::AppendWireLines("</body></html>", out);
          kind = Kind::kNone;
        }
        stageDone = true;
        checkKind = true;
      }
    }
    if (checkKind) {
      if (ContainsI(line, "Content-Type: ")) kind = Kind::kOther;
      if (ContainsI(line, "Content-Type: text/plain")) kind = Kind::kText;
      if (ContainsI(line, "Content-Type: text/html")) kind = Kind::kHtml;
      if (ContainsI(line, "Content-Type: multipart/alternative")) kind = Kind::kAlternative;
      if (ContainsI(line, "Content-Type: multipart/mixed")) kind = Kind::kMixed;
    }
    if (!boundaryFixed && (headerLine || stageDone) && kind != Kind::kNone) {
      const char* found = strcasestr(line.c_str(), "boundary=");
      if (found && strlen(found) > strlen("boundary=") + 4) {
        std::string value = found + strlen("boundary=");
        if (!value.empty() && value[0] == '"') value.erase(0, 1);
        value = value.substr(0, value.find('"'));
        boundary = "--" + value.substr(0, 126);
        if (kind == Kind::kText || kind == Kind::kHtml || kind == Kind::kAlternative) boundaryFixed = true;
      }
    }
    if (StartsWithI(line, "Return-Receipt-To: ")) {
      *receipt = line.substr(strlen("Return-Receipt-To: "));
      SMT_LOG("SMT: Notification Required to %s", receipt->c_str());
    }
    if (StartsWithI(line, "Subject: ")) *subject = line.substr(strlen("Subject: "));
    if (equivalent && (headerLine || equivalence >= 3)) ReplaceAllI(line, envelopeSender, sentSender);
    zroutbound::AppendWireLines(line, out);
    if (!Flush(out, false)) return false;
  }
  if (kind == Kind::kText && !textSignature.empty()) {
    if (!AppendFileLines(textSignature, out)) return false;
  } else if (kind == Kind::kHtml && !htmlSignature.empty()) {
    if (!AppendFileLines(htmlSignature, out)) return false;
    zroutbound::AppendWireLines("</body></html>", out);
  }
  return Flush(out, true);
}

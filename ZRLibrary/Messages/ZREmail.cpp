// The composer of automatic mails (see ZREmail.h).
#include "ZREmail.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRLocalIdentity.h"
#include "ZRMailStore.h"
#include "ZRReceiptField.h"
#include "ZRRtlDate.h"
#include "ZRRtlEdit.h"
#include "ZRRtlFile.h"
#include "ZRRtlText.h"
#include "ZRSpoolPair.h"
#include "ZRSys.h"

namespace {

// The composer's writes. A write that fails (a full disk) leaves the
// stream's error flag set, which the spool pair's sync reports before
// anything is queued (ZRSpoolPair::Finish), and WriteMessage answers it
// too: a mail cut short is never queued. So the single writes need not
// be checked one by one.
void Write(ZRFile& out, const void* data, size_t size) {
  if (size > 0) (void)out.FileWrite(data, size);
}

__attribute__((format(printf, 2, 3))) void Print(ZRFile& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n > 0) {
    std::string text(size_t(n) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, again);
    text.resize(size_t(n));
    Write(out, text.data(), text.size());
  }
  va_end(again);
}

constexpr const char* kProgram = "Quillmere";
constexpr const char* kVersion = "4.9.07.020";
constexpr size_t kChunk = 65536;

#define EML_LOG(...) ZRLibWriteLog(__FILE__, __LINE__, "ZREmail", __VA_ARGS__)

// The notice sent when its template cannot be read.
constexpr const char* kBuiltinNotice =
    "Subject: <subject/>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "This is an automatic message from the mail system at <localhost/>.\n"
    "\n"
    "It concerns your message to <rcpt/>.\n"
    "The mail system reports: <error/>\n"
    "\n"
    "The header of your message follows.\n"
    "\n"
    "<messageheader/>\n";

// The host name a notice comes from: the server's one full name, the one
// it greets with.
std::string NoticeHost() {
  const ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  return ZRLocalIdentity::FullyQualifiedName(smtp->m_LocalHostName, smtp->m_LocalDomain);
}

// The templates shipped with the programs: the "Template" folder beside
// the executable.
std::string ShippedTemplates() {
  std::string program = zr::sys::ExecutablePath();
  size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string() : program.substr(0, slash) + "/Template";
}

// Turns CR LF and lone CR into LF, across the chunks of one text, so that
// text mode writes single CR LF line ends. With headerOnly it stops after
// the first empty line.
class LineEnds {
 public:
  explicit LineEnds(bool headerOnly = false) : m_bHeaderOnly(headerOnly) {}
  // Appends the normalised bytes to out; false once the header ended.
  bool Feed(const char* data, size_t size, std::string& out) {
    for (size_t i = 0; i < size && !m_bDone; ++i) {
      char c = data[i];
      if (m_bCR) {
        m_bCR = false;
        Emit('\n', out);
        if (c == '\n') continue;
        if (m_bDone) break;
      }
      if (c == '\r') {
        m_bCR = true;
        continue;
      }
      Emit(c, out);
    }
    return !m_bDone;
  }
  void End(std::string& out) {
    if (m_bCR && !m_bDone) Emit('\n', out);
    m_bCR = false;
  }

 private:
  void Emit(char c, std::string& out) {
    out += c;
    if (c == '\n') {
      if (m_bHeaderOnly && m_bLineStart) m_bDone = true;
      m_bLineStart = true;
    } else {
      m_bLineStart = false;
    }
  }
  bool m_bHeaderOnly;
  bool m_bCR = false;
  bool m_bLineStart = true;
  bool m_bDone = false;
};

std::string BodyText(const std::string& value) {
  std::string out;
  LineEnds ends;
  ends.Feed(value.data(), value.size(), out);
  ends.End(out);
  return out;
}

std::string HeaderText(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

// Copies a file into out with normalised line ends (the header alone with
// headerOnly), without the retired receipt field of its header. Nothing
// when it cannot be opened.
void CopyFile(ZRFile& out, const char* path, bool headerOnly) {
  if (!path || !*path) return;
  ZRFile in;
  if (!in.FileOpen(path, "rb", false)) return;
  LineEnds ends(headerOnly);
  ZRReceiptField header;
  std::vector<unsigned char> chunk(kChunk);
  std::string text, kept;
  for (;;) {
    size_t got = in.FileGet(chunk.data(), chunk.size());
    if (got == 0) break;
    text.clear();
    kept.clear();
    bool more = ends.Feed(reinterpret_cast<const char*>(chunk.data()), got, text);
    header.Feed(text, kept);
    Write(out, kept.data(), kept.size());
    if (!more) break;
  }
  text.clear();
  kept.clear();
  ends.End(text);
  header.Feed(text, kept);
  header.End(kept);
  if (!kept.empty()) Write(out, kept.data(), kept.size());
}

bool ReadWhole(const std::string& path, std::string* text) {
  ZRFile in;
  if (!in.FileOpen(path.c_str(), "rb", false)) return false;
  std::vector<unsigned char> chunk(kChunk);
  for (;;) {
    size_t got = in.FileGet(chunk.data(), chunk.size());
    if (got == 0) break;
    text->append(reinterpret_cast<const char*>(chunk.data()), got);
  }
  return true;
}

// The header lines of a file (up to the first empty line), without line ends.
std::vector<std::string> HeaderLines(const char* path, bool* opened) {
  std::vector<std::string> lines;
  std::string text;
  *opened = path && *path && ReadWhole(path, &text);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return lines;
}

// A template is one file of the Template folder.
bool TemplateNameOk(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

bool StartsWithI(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

std::string BareAddress(const std::string& text) {
  char target[1024];
  ZRCopyEmail(target, sizeof target, text.c_str());
  return target;
}

enum Placeholder {
  kAntiSpam, kNotify, kEmailList, kRcpt, kFrom, kTo, kCc, kError, kDate, kSubject, kPostmaster,
  kLocalHost, kLocalDomain, kMessageId, kDomain, kMessage, kIP, kId, kSpamIP, kVirusIP, kRefusedIP,
  kBoundary, kCopy, kBody, kAttachment, kMessageFile, kMessageHeader, kWhoIs, kUnknown
};

struct PlaceholderName {
  const char* name;
  Placeholder kind;
};

const PlaceholderName kPlaceholders[] = {
    {"antispamemail", kAntiSpam}, {"notifyemail", kNotify}, {"email", kEmailList},
    {"rcpt", kRcpt},              {"from", kFrom},          {"to", kTo},
    {"cc", kCc},                  {"error", kError},        {"date", kDate},
    {"subject", kSubject},        {"postmaster", kPostmaster}, {"localhost", kLocalHost},
    {"localdomain", kLocalDomain}, {"messageid", kMessageId}, {"domain", kDomain},
    {"message", kMessage},        {"ip", kIP},              {"id", kId},
    {"spamip", kSpamIP},          {"virusip", kVirusIP},    {"refusedip", kRefusedIP},
    {"boundary", kBoundary},      {"copy", kCopy},          {"body", kBody},
    {"attachment", kAttachment},  {"messagefile", kMessageFile}, {"messageheader", kMessageHeader},
    {"whois", kWhoIs},
};

// The placeholder "<name/>" at text[at], or kUnknown; *length its size.
Placeholder PlaceholderAt(const std::string& text, size_t at, size_t* length) {
  size_t close = text.find("/>", at + 1);
  if (close == std::string::npos || close - at - 1 > 16) return kUnknown;
  std::string name = text.substr(at + 1, close - at - 1);
  for (const auto& p : kPlaceholders) {
    if (strcasecmp(p.name, name.c_str()) == 0) {
      *length = close + 2 - at;
      return p.kind;
    }
  }
  return kUnknown;
}

}  // namespace

ZREmail::ZREmail() = default;

ZREmail::~ZREmail() {
  if (!m_bQueued || m_bRcptExists) return;
  ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  if (smtp->m_EventDispatcher.GetHandle()) {
    smtp->m_EventDispatcher.Set("ZREmail::~ZREmail", 136);
    return;
  }
  // A program that did not read the SMTP settings opens the event itself.
  ZREvent dispatcher;
  if (dispatcher.OpenCreate("ZRSmtp - Dispatcher Event", false, false)) dispatcher.Set("ZREmail::~ZREmail", 136);
}

// --- fields ---------------------------------------------------------------------------

std::string ZREmail::Addresses(const char* list) const {
  std::string text = list ? list : "";
  if (!ZRGlobalSmtp::GetInstance()->m_UseSemiColonAsSeparator)
    for (char& c : text)
      if (c == ';') c = ',';
  return text;
}

std::string ZREmail::Postmaster() const {
  const ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  return smtp->m_PostmasterName + "@" + smtp->m_LocalDomain;
}

void ZREmail::SetDomain(const char* text) { m_Domain = text ? text : ""; }
void ZREmail::SetSMTP(const char* text) { m_Smtp = text ? text : ""; }
void ZREmail::SetEmail(const char* list) {
  if (list) m_Email = Addresses(list);
}
void ZREmail::SetEmail(const char* list, const char* copy) {
  SetEmail(list);
  if (copy) SetCopy(copy);
}
void ZREmail::SetEmail(const char* list, const char* copy, const char* blindCopy) {
  SetEmail(list);
  if (copy) SetCopy(copy, blindCopy);
}
void ZREmail::SetCopy(const char* list) {
  if (list) m_Copy = Addresses(list);
}
void ZREmail::SetCopy(const char* list, const char* blindCopy) {
  SetCopy(list);
  if (blindCopy) SetBCopy(blindCopy);
}
void ZREmail::SetBCopy(const char* list) {
  if (list) m_BCopy = Addresses(list);
}
void ZREmail::SetSubject(const char* text) { m_Subject = text ? text : ""; }
void ZREmail::SetRCPT(const char* address) { m_Rcpt = Addresses(address); }
void ZREmail::SetRCPT() { m_bRcptExists = true; }
void ZREmail::SetFROM(const char* address) { m_From = Addresses(address); }
void ZREmail::SetTO(const char* address) { m_To = Addresses(address); }
void ZREmail::SetCC(const char* address) { m_Cc = Addresses(address); }
void ZREmail::SetError(const char* text) { m_Error = text ? text : ""; }
void ZREmail::SetTemplate(const char* name) { m_Template = name ? name : ""; }
void ZREmail::SetAttach(const char* messagePath) { m_Attach = messagePath ? messagePath : ""; }
void ZREmail::SetAttachDirectory(const char* folder) { m_AttachDirectory = folder ? folder : ""; }
void ZREmail::SetBody(const char* text) { m_Body = text ? text : ""; }
void ZREmail::SetIP(const char* text) { m_IP = text ? text : ""; }
void ZREmail::SetSPAMIP(const char* text) { m_SpamIP = text ? text : ""; }
void ZREmail::SetVirusIP(const char* text) { m_VirusIP = text ? text : ""; }
void ZREmail::SetRefusedIP(const char* text) { m_RefusedIP = text ? text : ""; }
void ZREmail::SetAntiSpam(const char* address) { m_AntiSpam = Addresses(address); }
void ZREmail::SetNotify(const char* address) { m_Notify = Addresses(address); }
void ZREmail::SetWhoIs(const char* text) {
  if (text) m_WhoIs = text;
}
void ZREmail::SetDirectory(const char* folder) { m_Directory = folder ? folder : ""; }

// --- writers ---------------------------------------------------------------------------

void ZREmail::AddNoticeFields(ZRFile& out) const {
  auto wrote = [this](const char* name) {
    for (const std::string& field : m_HeaderFields)
      if (field == name) return true;
    return false;
  };
  std::string host = NoticeHost();
  if (!wrote("date")) Print(out, "Date: %s\n", m_Date.c_str());
  if (!wrote("from")) Print(out, "From: Mail Delivery System <MAILER-DAEMON@%s>\n", HeaderText(host).c_str());
  if (!wrote("to")) Print(out, "To: %s\n", HeaderText(m_Email).c_str());
  if (!wrote("message-id")) Print(out, "Message-ID: <%s@%s>\n", m_UniqueName.c_str(), HeaderText(host).c_str());
  if (!wrote("auto-submitted")) Print(out, "Auto-Submitted: auto-replied\n");
}

void ZREmail::AddExtraHeader(ZRFile& out) const {
  const ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  if (m_bNotice) AddNoticeFields(out);
  if (m_bAutoReply && !m_bNotice &&
      std::find(m_HeaderFields.begin(), m_HeaderFields.end(), "auto-submitted") == m_HeaderFields.end())
    Print(out, "Auto-Submitted: auto-replied\n");
  if (!m_InReplyTo.empty()) Print(out, "In-Reply-To: %s\n", HeaderText(m_InReplyTo).c_str());
  if (!m_References.empty()) Print(out, "References: %s\n", HeaderText(m_References).c_str());
  if (!smtp->m_HideSoftwareTitle) {
    Print(out, "X-Ova-%s: %s\n", "Mailer-Program", kProgram);
    if (smtp->m_AddExtraHeaders) Print(out, "X-Ova-%s: %s\n", "Mailer-Version", kVersion);
  }
  if (!m_bPerson) Print(out, "X-Ova-%s: %s\n", "Automatic", "yes");
  if (!smtp->m_HideSoftwareTitle) Print(out, "X-Ova-%s: %s\n", "Template", HeaderText(m_Template).c_str());
}

void ZREmail::AddAttach(ZRFile& out, const char* path) { CopyFile(out, path, false); }

void ZREmail::AddAttachFiles(ZRFile& out) const {
  if (m_AttachDirectory.empty()) return;
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(m_AttachDirectory, "*.b64", &entries);
  bool first = true;
  for (const auto& e : entries) {
    if (e.attributes & zr::sys::kAttributeDirectory) continue;
    if (!first) Print(out, "\n%s\n", m_BoundaryLine.c_str());
    first = false;
    AddAttach(out, zr::sys::JoinPath(m_AttachDirectory, e.name).c_str());
  }
}

void ZREmail::AddHeader(ZRFile& out) const { CopyFile(out, m_Attach.c_str(), true); }

void ZREmail::AddString(ZRFile& out, const char* text) {
  if (!text) return;
  std::string body = BodyText(text);
  Write(out, body.data(), body.size());
}

// One template line: placeholders replaced in one pass, then the inserts
// the line asks for, then what is left of the line.
void ZREmail::WriteLine(ZRFile& out, const std::string& line, bool inHeader) {
  const ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  std::string text;
  bool boundary = false, copy = false, body = false, attachment = false, messageFile = false,
       messageHeader = false, whois = false;
  size_t at = 0;
  while (at < line.size()) {
    size_t open = line.find('<', at);
    if (open == std::string::npos) {
      text.append(line, at, std::string::npos);
      break;
    }
    text.append(line, at, open - at);
    size_t length = 0;
    Placeholder kind = PlaceholderAt(line, open, &length);
    if (kind == kUnknown) {
      text += '<';
      at = open + 1;
      continue;
    }
    at = open + length;
    const std::string* value = nullptr;
    std::string computed;
    switch (kind) {
      case kAntiSpam: value = &m_AntiSpam; break;
      case kNotify: value = &m_Notify; break;
      case kEmailList: value = &m_Email; break;
      case kRcpt: value = &m_Rcpt; break;
      case kFrom: value = &m_From; break;
      case kTo: value = &m_To; break;
      case kCc: value = &m_Cc; break;
      case kError: value = &m_Error; break;
      case kDate: value = &m_Date; break;
      case kSubject: value = &m_Subject; break;
      case kPostmaster: value = &smtp->m_PostmasterName; break;
      case kLocalHost:
        // The one full name the server greets with ("mx" alone names no host).
        computed = NoticeHost();
        value = &computed;
        break;
      case kLocalDomain: value = &smtp->m_LocalDomain; break;
      case kMessageId: value = &m_UniqueName; break;
      case kDomain: value = &m_Domain; break;
      case kMessage: value = &m_UniqueName; break;
      case kIP: value = &m_IP; break;
      case kId:
        computed = m_UniqueName.size() > 14 ? m_UniqueName.substr(14) : std::string();
        value = &computed;
        break;
      case kSpamIP: value = &m_SpamIP; break;
      case kVirusIP: value = &m_VirusIP; break;
      case kRefusedIP: value = &m_RefusedIP; break;
      case kBoundary:
        boundary = true;
        value = &m_UniqueName;
        break;
      case kCopy:
        copy = true;
        value = &m_Copy;
        break;
      case kBody: body = true; break;
      case kAttachment: attachment = true; break;
      case kMessageFile: messageFile = true; break;
      case kMessageHeader: messageHeader = true; break;
      case kWhoIs: whois = true; break;
      case kUnknown: break;
    }
    if (value) text += inHeader ? HeaderText(*value) : BodyText(*value);
  }
  if (boundary) m_BoundaryLine = text;
  if (copy && m_Copy.empty()) return;  // no copy list: no Cc line
  if (body) {
    std::string b = BodyText(m_Body) + "\n";
    Write(out, b.data(), b.size());
  }
  if (attachment) AddAttachFiles(out);
  if (messageFile) AddAttach(out, m_Attach.c_str());
  if (messageHeader) AddHeader(out);
  if (whois) AddString(out, m_WhoIs.c_str());
  if (!text.empty()) {
    if (inHeader && text[0] != ' ' && text[0] != '\t') {
      std::string name = text.substr(0, text.find(':'));
      for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
      m_HeaderFields.push_back(name);
    }
    text += '\n';
    Write(out, text.data(), text.size());
  }
}

bool ZREmail::WriteMessage(ZRFile& out, const std::string& templateText) {
  bool inHeader = true;
  // A template's own receipt field asks for nothing either.
  ZRReceiptField retired;
  size_t pos = 0;
  while (pos < templateText.size()) {
    size_t end = templateText.find('\n', pos);
    std::string line = templateText.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? templateText.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (inHeader) AddExtraHeader(out);
      inHeader = false;
      Write(out, "\n", 1);
      continue;
    }
    if (inHeader && !retired.Keep(line, true)) continue;
    WriteLine(out, line, inHeader);
  }
  return out.Ferror() == 0;
}

void ZREmail::WriteRecipients(ZRFile& out, bool postmasterSender) const {
  std::string sender = m_bNotice || m_bAutoReply ? std::string() : postmasterSender ? Postmaster() : BareAddress(m_From);
  Print(out, "<%s\n", HeaderText(sender).c_str());
  for (const std::string* list : {&m_Email, &m_Copy, &m_BCopy}) {
    // Every address of the list; line ends count as separators too.
    size_t pos = 0;
    while (pos <= list->size()) {
      size_t end = list->find_first_of(";,\r\n", pos);
      if (end == std::string::npos) end = list->size();
      std::string part = list->substr(pos, end - pos);
      pos = end + 1;
      std::string address = BareAddress(part);
      if (address.empty()) continue;
      Print(out, ">%s\n", address.c_str());
    }
  }
}

bool ZREmail::SendEmail(bool simulate, bool postmasterSender, const char* sentCopyDirectory) {
  const ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  std::string postmaster = Postmaster();
  if (strncasecmp(m_Email.c_str(), postmaster.c_str(), postmaster.size()) == 0) {
    EML_LOG("EML: Will not send message to %s (Postmaster)", m_Email.c_str());
    return true;
  }
  if (m_bNotice && BareAddress(m_Email).empty()) {
    // A null sender is never answered.
    EML_LOG("EML: Will not send a notice without recipient (%s)", m_Subject.c_str());
    return true;
  }
  std::string templateText;
  if (!ReadTemplate(&templateText)) return false;
  char date[64];
  ZREmailDate(date, sizeof date, smtp->m_TimeZone.c_str());
  m_Date = date;

  bool held = !m_Directory.empty();
  std::string folder = held ? m_Directory : smtp->m_IncomingDirectory;
  std::string queue = (held || simulate) ? std::string() : smtp->m_ReceivedDirectory;
  ZRSpoolPair pair(folder, queue, smtp->m_CountFilename);
  const char* recipients = m_bRcptExists ? nullptr : (simulate ? ".rcpt.simulate" : ".rcpt");
  if (!pair.Create(recipients, true)) {
    EML_LOG("EML: Error Opening Output File %s", zr::sys::JoinPath(folder, "*.in").c_str());
    return false;
  }
  m_UniqueName = pair.GetName();
  // A message or recipients file cut short (a full disk) never reaches
  // the queue: the pair's files go and the caller hears of it.
  bool written = WriteMessage(pair.MessageFile(), templateText);
  if (!m_bRcptExists) WriteRecipients(pair.RecipientsFile(), postmasterSender);
  if (!written || !pair.Finish()) {
    EML_LOG("EML: Error Opening Output File %s", pair.MessagePath().c_str());
    pair.Discard();
    return false;
  }
  if (sentCopyDirectory && *sentCopyDirectory) {
    // The copy enters the mailbox folder like any message (a fresh
    // number there, never replacing one), already seen by its sender.
    std::string sent = zr::sys::JoinPath(sentCopyDirectory, "Sent Messages");
    ZRCreateDirectory(sent.c_str());
    ZRMailStore store(smtp->m_CountFilename);
    if (!store.Enter(pair.MessagePath(), sent, ZRMailStore::How::kCopy, nullptr, true, "in_s")) {
      EML_LOG("EML: Unable to Copy file %s", pair.MessagePath().c_str());
      EML_LOG("EML:             to file %s", zr::sys::JoinPath(sent, "*.in_s").c_str());
    }
  }
  if (!pair.Queue()) {
    EML_LOG("EML: Unable to move file %s", pair.MessagePath().c_str());
    EML_LOG("EML:             to file %s", pair.GetFailedTarget().c_str());
    return false;
  }
  m_bQueued = !simulate;
  return true;
}

bool ZREmail::ReadTemplate(std::string* text) const {
  const ZRGlobalSmtp* smtp = ZRGlobalSmtp::GetInstance();
  if (TemplateNameOk(m_Template)) {
    if (ReadWhole(zr::sys::JoinPath(smtp->m_TemplateDirectory, m_Template), text)) return true;
    text->clear();
    if (ReadWhole(zr::sys::JoinPath(ShippedTemplates(), m_Template), text)) return true;
    text->clear();
  }
  if (!m_bNotice) {
    EML_LOG("EML: Template file %s not found", m_Template.c_str());
    return false;
  }
  EML_LOG("EML: Template file %s not found - the built-in notice is sent", m_Template.c_str());
  *text = kBuiltinNotice;
  return true;
}

// --- answers to received mail -------------------------------------------------------------

bool ZREmail::CheckEmail(const char* messagePath) {
  bool opened = false;
  std::vector<std::string> lines = HeaderLines(messagePath, &opened);
  if (!opened) return true;
  int condition = ZRGlobalSmtp::GetInstance()->m_CheckEmailCondition;
  for (const std::string& line : lines) {
    if ((condition & 1) && ZRStrstrIConst(line.c_str(), "X-Ova-Automatic: yes")) return true;
    if ((condition & 2) && ZRStrstrIConst(line.c_str(), "Thread-Index: ")) return true;
    if ((condition & 4) && ZRStrstrIConst(line.c_str(), "report-type=disposition-notification")) return true;
  }
  return false;
}

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// The value of a header line whose name is name (lower case, no colon);
// false for another field.
bool FieldValue(const std::string& line, const char* name, std::string* value) {
  size_t colon = line.find(':');
  if (colon == std::string::npos || Lower(Trimmed(line.substr(0, colon))) != name) return false;
  *value = Trimmed(line.substr(colon + 1));
  return true;
}

// A sender that is a program rather than a person (RFC 3834 2, RFC 5230 4.6).
bool DaemonSender(const std::string& address) {
  std::string local = Lower(address.substr(0, address.rfind('@')));
  return local == "mailer-daemon" || local == "listserv" || local == "majordomo" || local.rfind("owner-", 0) == 0 ||
         (local.size() > 8 && local.compare(local.size() - 8, 8, "-request") == 0);
}

}  // namespace

ZREmail::Answerable ZREmail::MayAnswer(const char* messagePath) {
  Answerable a;
  if (CheckEmail(messagePath)) {
    a.why = "already automatic";
    return a;
  }
  bool opened = false, returnPath = false;
  std::string value;
  for (const std::string& line : HeaderLines(messagePath, &opened)) {
    if (!returnPath && FieldValue(line, "return-path", &value)) {
      returnPath = true;
      a.sender = BareAddress(value);
      if (a.sender.empty()) a.why = "null sender";
    } else if (FieldValue(line, "auto-submitted", &value)) {
      std::string word = Lower(value.substr(0, value.find_first_of(" \t;(")));
      if (word != "no") a.why = "Auto-Submitted: " + value;
    } else if (FieldValue(line, "precedence", &value)) {
      std::string word = Lower(value);
      if (word == "bulk" || word == "list" || word == "junk") a.why = "Precedence: " + value;
    } else if (StartsWithI(line, "List-") && line.find(':') != std::string::npos) {
      a.why = "a mailing list's message";
    }
    if (!a.why.empty()) return a;
  }
  if (!returnPath) {
    // Not received here (a message fetched from a maildrop that kept
    // none): forwards may go, a reply has nowhere it may go.
    a.allowed = true;
  } else if (DaemonSender(a.sender)) {
    a.why = "daemon sender " + a.sender;
  } else {
    a.allowed = true;
  }
  return a;
}

std::string ZREmail::ReplyAddress(const char* messagePath, const std::string& responder, std::string* why) {
  Answerable a = MayAnswer(messagePath);
  if (!a.allowed || a.sender.empty()) {
    if (why) *why = a.allowed ? "no envelope sender" : a.why;
    return {};
  }
  std::string counter = ZRGlobalSmtp::GetInstance()->m_CountFilename;
  for (char& c : counter) {
    if (c == '\\') c = '/';
  }
  size_t slash = counter.rfind('/');
  std::string path = (slash == std::string::npos ? std::string(".") : counter.substr(0, slash)) + "/AutoReplies.dat";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0660);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // Without its record a reply could go to every message of a sender.
    if (fd >= 0) close(fd);
    if (why) *why = "no record of replies (" + path + ")";
    return {};
  }
  // A lock anyone of the group could hold delays a reply a bounded time.
  bool locked = false;
  for (int64_t until = zr::sys::MonotonicMs() + 5000; !locked && zr::sys::MonotonicMs() < until;) {
    locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) usleep(20000);
  }
  if (!locked) {
    close(fd);
    if (why) *why = "the record of replies is held (" + path + ")";
    return {};
  }
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, off_t(text.size()))) > 0;) text.append(buffer, size_t(n));
  // "<time> <responder> <sender>" lines; those of the period stay.
  int64_t now = zr::sys::Now();
  std::string key = Lower(responder) + " " + Lower(a.sender);
  std::string kept;
  bool replied = false;
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    long long at = atoll(line.c_str());
    size_t blank = line.find(' ');
    if (blank == std::string::npos || at + kReplyPeriod <= now || at > now + kReplyPeriod) continue;
    if (line.compare(blank + 1, std::string::npos, key) == 0) replied = true;
    // The record stays bounded: the oldest lines go first.
    if (++lines > 100000) continue;
    kept += line + "\n";
  }
  if (!replied) kept += std::to_string(now) + " " + key + "\n";
  // Rewritten from its start (the descriptor's offset is still 0); a reply
  // whose record failed does not go.
  bool recorded = kept == text || (ftruncate(fd, 0) == 0 && zr::sys::WriteAll(fd, kept.data(), kept.size()));
  flock(fd, LOCK_UN);
  close(fd);
  if (replied || !recorded) {
    if (why) *why = replied ? "replied to " + a.sender + " within the period" : "the record of replies failed";
    return {};
  }
  return a.sender;
}

void ZREmail::SetAutoReply(const std::string& sender) {
  m_bAutoReply = true;
  m_Email = BareAddress(sender);
  m_Copy.clear();
  m_BCopy.clear();
}

void ZREmail::SetUsingMailMsg(const char* path, bool check) {
  if (!path || !*path) return;
  if (check && strncasecmp(ZRFindFileType(path), "rcpt", 4) == 0) {
    SetUsingRcptFile(path, false);
    return;
  }
  bool opened = false;
  for (const std::string& line : HeaderLines(path, &opened)) {
    if (StartsWithI(line, "From: ") || StartsWithI(line, "Reply-To: ")) {
      std::string address = BareAddress(line.substr(line.find(' ') + 1));
      SetEmail(address.c_str());
      SetFROM(address.c_str());
      SetRCPT(address.c_str());
    } else if (StartsWithI(line, "To: ")) {
      SetTO(line.c_str() + 4);
    } else if (StartsWithI(line, "Cc: ")) {
      SetCC(line.c_str() + 4);
    } else if (StartsWithI(line, "Subject: ")) {
      SetSubject(line.c_str() + 9);
    }
  }
}

void ZREmail::SetUsingRcptFile(const char* path, bool check) {
  if (!path || !*path) return;
  if (check && strncasecmp(ZRFindFileType(path), "in", 2) == 0) {
    SetUsingMailMsg(path, false);
    return;
  }
  std::string text;
  if (!ReadWhole(path, &text)) return;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] == '<')
      SetEmail(line.c_str() + 1);
    else if (line[0] == '>' || line[0] == '+')
      SetRCPT(line.c_str() + 1);
  }
}

// Web-mail and log-file page builders: the toolbar, the list form, the
// folder and message table, the log-file list and one log file.
//
// Form mode is "Html Message Mode" 2 (check boxes and image buttons);
// any other value is link mode (five links per message). The list shows a
// folder's sub-folders (dot-folders left out) and its messages (the
// store's message names only, in UID order) with the header summary of
// each (ZRHttpWebMailList::ReadSummary: decoded, folded lines joined) and
// its size in KiB. Every text from a mail, a name or a file is HTML-escaped,
// and percent-encoded where it stands in a link.
//
// Log files: the "*.log" files of the "General Log Directory" (regular
// files, no dot-names). ShowLogFile opens only a name that list would
// show, and writes every line escaped, the last one also without a line
// end.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRHttpRequest.h"
#include "ZRHttpWebMailList.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRMailStore.h"
#include "ZRSys.h"
#include "ZRWebResponse.h"

namespace {

bool FormMode() { return ZRGlobalPop3::GetInstance()->m_HtmlMessageMode == 2; }

std::string Esc(const std::string& text) { return ZRHttpEscapeHtml(text); }
// A query value inside an attribute: percent-encoded, then escaped.
std::string Q(const std::string& text) { return ZRHttpEscapeHtml(ZRHttpEncodeUrl(text)); }

// One of the five links of a message row in link mode.
struct Link {
  const char* page;
  const char* query;  // after QVFOLDER and QVMESSAGE
  std::string ZRGlobalPop3::*target;
  std::string ZRGlobalPop3::*icon;
  const char* alt;
};
const Link kLinks[] = {
    {"message.srf", "&QVACTION=SHOWMAIL", &ZRGlobalPop3::m_HttpTargetMail, &ZRGlobalPop3::m_HttpIconMail, "Show Mail"},
    {"messagetext.srf", "&QVACTION=SHOWTEXT&QVFORMAT=text", &ZRGlobalPop3::m_HttpTargetText,
     &ZRGlobalPop3::m_HttpIconText, "Show Mail as Text"},
    {"action.srf", "&QVACTION=SPAMTHISMAIL", &ZRGlobalPop3::m_HttpTargetSpam, &ZRGlobalPop3::m_HttpIconSpam,
     "Put in Spam"},
    {"action.srf", "&QVACTION=DELETETHISMAIL", &ZRGlobalPop3::m_HttpTargetDel, &ZRGlobalPop3::m_HttpIconDel,
     "Delete Message"},
    {"action.srf", "&QVACTION=REPLYTHISMAIL", &ZRGlobalPop3::m_HttpTargetReply, &ZRGlobalPop3::m_HttpIconReply,
     "Reply To Mail"},
};

std::string FolderRow(const ZRGlobalPop3& s, const std::string& path, const std::string& name) {
  return "<TR><td><a href=\"listofmessages.srf?QVFOLDER=" + Q(path) + "\" target=\"" + Esc(name) + "\"><img src=\"" +
         Esc(s.m_HttpIconMail) + "\" alt=\"Show Folder\"></a>\r\n</td><td>Folders</td><td>&nbsp;</td><td>" +
         "<a href=\"listofmessages.srf?QVFOLDER=" + Q(path) + "\">" + Esc(name) + "</a></td><td>&nbsp;</td></TR>\r\n";
}

std::string MessageRow(const ZRGlobalPop3& s, const std::string& folder, const std::string& name, int number,
                       const ZRHttpWebMailList::Summary& summary, bool formMode) {
  std::string ids = "QVFOLDER=" + Q(folder) + "&amp;QVMESSAGE=" + Q(name);
  std::string row = "<TR><td>";
  if (formMode) {
    char field[32];
    snprintf(field, sizeof field, "QVNAME%04d", number);
    row += std::string("<input type=\"checkbox\" name=\"") + field + "\" value=\"" + Esc(folder + "/" + name) +
           "\" />\r\n";
  } else {
    for (const Link& link : kLinks) {
      std::string query = link.query;
      size_t amp;
      while ((amp = query.find("&Q")) != std::string::npos) query.replace(amp, 1, "&amp;");
      row += std::string("<a href=\"") + link.page + "?" + ids + query + "\" target=\"" + Esc(s.*link.target) +
             "\"><img src=\"" + Esc(s.*link.icon) + "\" alt=\"" + link.alt + "\"></a>\r\n";
    }
  }
  row += "</td><td>" + Esc(summary.date) + "</td>";
  row += "<td><a href=\"message.srf?" + ids + "\" target=\"" + Esc(s.m_HttpTargetMail) + "\">" + Esc(summary.from) +
         "</a></td>\r\n";
  row += "<td><a href=\"messagetext.srf?" + ids + "&amp;QVFORMAT=text\" target=\"" + Esc(s.m_HttpTargetText) +
         "\">" + Esc(summary.subject) + "</a></td>\r\n";
  row += "<td>" + std::to_string(ZRHttpWebMailList::SizeInKb(summary.size)) + "&nbsp;Kb</td></TR>\r\n";
  return row;
}

// A log file name ListLogFiles lists: one safe name ending in ".log"
// (without case), standing as a regular file in the log folder.
bool IsListedLog(const std::string& folder, const std::string& name) {
  if (!ZRMailStore::IsSafeName(name) || name.size() < 5 ||
      strcasecmp(name.c_str() + name.size() - 4, ".log") != 0)
    return false;
  std::vector<zr::sys::ListedEntry> entries;
  if (!zr::sys::ListDirectory(folder, name, &entries)) return false;
  for (const zr::sys::ListedEntry& entry : entries) {
    if (entry.name != name) continue;
    return !(entry.attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) &&
           !zr::sys::IsSymbolicLink(zr::sys::JoinPath(folder, name));
  }
  return false;
}

}  // namespace

int MenuButtons(ZRWebResponse* response) {
  ZRLibDynEnter("MenuButtons");
  ZRHttpWebMailList::WriteMenuButtons(ZRLibDynSink(response), FormMode() ? 2 : 0);
  return 1;
}

int FormActionStart(ZRWebResponse* response) {
  ZRLibDynEnter("FormActionStart");
  ZRHttpWebMailList::WriteFormStart(ZRLibDynSink(response), FormMode() ? 2 : 0, "", "action.srf");
  return 1;
}

int FormActionEnd(ZRWebResponse* response) {
  ZRLibDynEnter("FormActionEnd");
  ZRHttpWebMailList::WriteFormEnd(ZRLibDynSink(response), FormMode() ? 2 : 0);
  return 1;
}

int ListMailFiles(ZRWebResponse* response, const char* user, const char* folder) {
  ZRLibDynEnter("ListMailFiles");
  std::string folderText = folder ? folder : "";
  if (!response || folderText.find("..") != std::string::npos || folderText.find(':') != std::string::npos)
    return 0;
  ZRLibDynMailbox mailbox;
  if (!ZRLibDynMailboxOf(user, true, &mailbox)) return 0;
  std::string path, relative;
  if (!ZRHttpWebMailPaths::Folder(mailbox.folder, folderText, &path, &relative)) return 0;
  const ZRGlobalPop3& s = *ZRGlobalPop3::GetInstance();
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(path, "*", &entries);
  for (const zr::sys::ListedEntry& e : entries) {
    if (!(e.attributes & zr::sys::kAttributeDirectory) || !ZRMailStore::IsSafeName(e.name)) continue;
    if (!response->Write(FolderRow(s, relative.empty() ? e.name : relative + "/" + e.name, e.name))) return 1;
  }
  response->Write("\r\n");
  std::vector<ZRMailStore::Message> messages;
  ZRMailStore::ListMessages(path, &messages, false);
  bool formMode = FormMode();
  int number = 0;
  for (const ZRMailStore::Message& m : messages) {
    ZRHttpWebMailList::Summary summary = ZRHttpWebMailList::ReadSummary(zr::sys::JoinPath(path, m.name));
    if (!response->Write(MessageRow(s, relative, m.name, ++number, summary, formMode))) break;
  }
  return 1;
}

int ListLogFiles(ZRWebResponse* response) {
  ZRLibDynEnter("ListLogFiles");
  if (!response) return 0;
  std::string text = "<tr><th>Filename</th></tr>\r\n";
  const std::string& folder = ZRGlobalSmtp::GetInstance()->m_GeneralLogDirectory;
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*.log", &entries);
  for (const zr::sys::ListedEntry& e : entries) {
    if (e.attributes & (zr::sys::kAttributeDirectory | zr::sys::kAttributeReparsePoint)) continue;
    if (!IsListedLog(folder, e.name)) continue;
    text += "<tr><td><a href=\"admin_showlogfile.srf?QVLOGFILE=" + Q(e.name) + "\">" + Esc(e.name) +
            "</a></td></tr>\r\n";
  }
  response->Write(text);
  return 1;
}

int ShowLogFile(ZRWebResponse* response, const char* logFile) {
  ZRLibDynEnter("ShowLogFile");
  std::string name = logFile ? logFile : "";
  const std::string& folder = ZRGlobalSmtp::GetInstance()->m_GeneralLogDirectory;
  if (!response || !IsListedLog(folder, name)) return 0;
  std::string path = zr::sys::JoinPath(folder, name);
  ZRFile file;
  if (!file.FileOpen(path.c_str(), "rb", false)) {
    response->Write("File " + Esc(path) + " Not Found<br/>\r\n");
    return 1;
  }
  std::string pending;
  char block[65536];
  for (;;) {
    size_t got = file.FileGet(reinterpret_cast<unsigned char*>(block), sizeof block);
    if (got == 0) break;
    pending.append(block, got);
    size_t start = 0;
    std::string out;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      size_t cut = end > start && pending[end - 1] == '\r' ? end - 1 : end;
      out += Esc(pending.substr(start, cut - start)) + "<br/>\r\n";
    }
    pending.erase(0, start);
    if (!out.empty() && !response->Write(out)) return 1;
  }
  // A last line without its line end is shown too.
  if (!pending.empty()) response->Write(Esc(pending) + "<br/>\r\n");
  return 1;
}

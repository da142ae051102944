// Web-mail and log-file page builders: the toolbar, the list form, the
// folder and message table, the log-file list and one log file.
//
// Form mode is "Html Message Mode" 2 (check boxes and image buttons, the
// form carrying the session's anti-forgery token); any other value is link
// mode: per message, links to show it and its text and to reply, and small
// forms (POST, with the token) that put it in the spam folder or delete it,
// so that no link, inside a mail or out, can act. Every link and form of
// the list acts in the page's own window (the "Http Target ..." settings
// name frames of the mail-access service's page set, which these pages do
// not have). The sender and the subject open the message. The list shows a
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
#include "ZRWebFormToken.h"
#include "ZRWebResponse.h"

namespace {

bool FormMode() { return ZRGlobalPop3::GetInstance()->m_HtmlMessageMode == 2; }

std::string Esc(const std::string& text) { return ZRHttpEscapeHtml(text); }
// A query value inside an attribute: percent-encoded, then escaped.
std::string Q(const std::string& text) { return ZRHttpEscapeHtml(ZRHttpEncodeUrl(text)); }

// One link or form of a message row in link mode.
struct RowAction {
  const char* page;
  const char* action;  // QVACTION
  bool acts;           // changes the mailbox: a form with the token
  std::string ZRGlobalPop3::*icon;
  const char* alt;
};
const RowAction kRowActions[] = {
    {"message.srf", "SHOWMAIL", false, &ZRGlobalPop3::m_HttpIconMail, "Show Mail"},
    {"messagetext.srf", "SHOWTEXT", false, &ZRGlobalPop3::m_HttpIconText, "Show Mail as Text"},
    {"action.srf", "SPAMTHISMAIL", true, &ZRGlobalPop3::m_HttpIconSpam, "Put in Spam"},
    {"action.srf", "DELETETHISMAIL", true, &ZRGlobalPop3::m_HttpIconDel, "Delete Message"},
    {"newmessage.srf", "REPLYTHISMAIL", false, &ZRGlobalPop3::m_HttpIconReply, "Reply To Mail"},
};

std::string Hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + Esc(value) + "\">";
}

std::string FolderRow(const ZRGlobalPop3& s, const std::string& path, const std::string& name) {
  return "<TR><td><a href=\"listofmessages.srf?QVFOLDER=" + Q(path) + "\"><img src=\"" + Esc(s.m_HttpIconMail) +
         "\" alt=\"Show Folder\"></a>\r\n</td><td>Folders</td><td>&nbsp;</td><td>" +
         "<a href=\"listofmessages.srf?QVFOLDER=" + Q(path) + "\">" + Esc(name) + "</a></td><td>&nbsp;</td></TR>\r\n";
}

std::string RowLink(const ZRGlobalPop3& s, const RowAction& a, const std::string& folder, const std::string& name,
                    const std::string& token) {
  std::string icon = "<img src=\"" + Esc(s.*a.icon) + "\" alt=\"" + a.alt + "\">";
  if (!a.acts) {
    std::string query = "QVFOLDER=" + Q(folder) + "&amp;QVMESSAGE=" + Q(name) + "&amp;QVACTION=" + a.action;
    if (strcmp(a.page, "messagetext.srf") == 0) query += "&amp;QVFORMAT=text";
    return std::string("<a href=\"") + a.page + "?" + query + "\">" + icon + "</a>\r\n";
  }
  return std::string("<form method=\"post\" action=\"") + a.page + "\" class=\"act\">" + Hidden("QVFOLDER", folder) +
         Hidden("QVMESSAGE", name) + Hidden("QVACTION", a.action) + Hidden(ZRWebFormToken::kField, token) +
         "<input type=\"image\" src=\"" + Esc(s.*a.icon) + "\" alt=\"" + a.alt + "\" title=\"" + a.alt +
         "\"></form>\r\n";
}

std::string MessageRow(const ZRGlobalPop3& s, const std::string& folder, const std::string& name, int number,
                       const ZRHttpWebMailList::Summary& summary, bool formMode, const std::string& token) {
  std::string ids = "QVFOLDER=" + Q(folder) + "&amp;QVMESSAGE=" + Q(name);
  std::string row = "<TR><td>";
  if (formMode) {
    char field[32];
    snprintf(field, sizeof field, "QVNAME%04d", number);
    row += std::string("<input type=\"checkbox\" name=\"") + field + "\" value=\"" + Esc(folder + "/" + name) +
           "\" />\r\n";
  } else {
    for (const RowAction& action : kRowActions) row += RowLink(s, action, folder, name, token);
  }
  row += "</td><td>" + Esc(summary.date) + "</td>";
  row += "<td><a href=\"message.srf?" + ids + "\">" + Esc(summary.from) + "</a></td>\r\n";
  row += "<td><a href=\"message.srf?" + ids + "\">" + Esc(summary.subject) + "</a></td>\r\n";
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
  ZRHttpWebMailList::WriteFormStart(ZRLibDynSink(response), FormMode() ? 2 : 0, response ? response->FormToken() : "",
                                    "action.srf");
  return 1;
}

int FormActionEnd(ZRWebResponse* response) {
  ZRLibDynEnter("FormActionEnd");
  ZRHttpWebMailList::WriteFormEnd(ZRLibDynSink(response), FormMode() ? 2 : 0);
  return 1;
}

int ListMailFiles(ZRWebResponse* response, const char* user, const char* folder, const char* page) {
  ZRLibDynEnter("ListMailFiles");
  std::string folderText = folder ? folder : "";
  if (!response || folderText.find("..") != std::string::npos || folderText.find(':') != std::string::npos)
    return 0;
  ZRLibDynMailbox mailbox;
  if (!ZRLibDynMailboxOf(user, true, &mailbox)) return 0;
  std::string path, relative;
  if (!ZRHttpWebMailPaths::Folder(mailbox.folder, folderText, &path, &relative)) return 0;
  const ZRGlobalPop3& s = *ZRGlobalPop3::GetInstance();
  // The folder's names, kept while it does not change (a page of a large
  // folder reads no directory).
  std::shared_ptr<const ZRHttpWebMailList::Listing> listing = ZRHttpWebMailList::ListingOf(path);
  static const ZRHttpWebMailList::Listing kEmpty;
  const ZRHttpWebMailList::Listing& listed = listing ? *listing : kEmpty;
  for (const std::string& name : listed.folders) {
    if (!ZRMailStore::IsSafeName(name)) continue;
    if (!response->Write(FolderRow(s, relative.empty() ? name : relative + "/" + name, name))) return 1;
  }
  response->Write("\r\n");
  const std::vector<ZRMailStore::Item>& messages = listed.messages;
  bool formMode = FormMode();
  // One page, newest first, between the count and its links.
  ZRHttpWebMailList::Page shown = ZRHttpWebMailList::PageOf(messages.size(), page ? page : "");
  std::string nav = ZRHttpWebMailList::PageRow(
      shown,
      [&relative](size_t n) { return "listofmessages.srf?QVFOLDER=" + Q(relative) + "&amp;QVPAGE=" + std::to_string(n); },
      5);
  if (!nav.empty() && !response->Write(nav)) return 1;
  for (size_t at = shown.first; at < shown.end; ++at) {
    std::string name = messages[messages.size() - 1 - at].Name().str();
    ZRHttpWebMailList::Summary summary = ZRHttpWebMailList::ReadSummary(zr::sys::JoinPath(path, name));
    if (!response->Write(MessageRow(s, relative, name, int(at + 1), summary, formMode, response->FormToken())))
      return 1;
  }
  if (!nav.empty()) response->Write(nav);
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

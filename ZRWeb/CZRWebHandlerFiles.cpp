// The tags that work on the user's files: an uploaded form split into
// attachment parts (UpLoadingFile), the list of those parts with their
// remove links (ShowUploadedFiles), and one attachment of a stored message
// sent as a download (Attachment).
//
// Uploads live in <web data>/Incoming/<stored user>, never under a folder
// the web server serves; their names are shown as text, and a name from a
// request must be one safe path component. Storing and removing take the
// session's anti-forgery token (an upload's body carries it as a field). An attachment is never written
// to a file: it goes straight into the response after the session check,
// as "Content-Disposition: attachment", labelled with the part's own media
// type unless a browser could run that as a page of ours
// (ZRMailAttachments::DownloadType).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

#include "CZRWebHandler.h"
#include "ZRDirList.h"
#include "ZRFile.h"
#include "ZRGlobalSmtp.h"
#include "ZRHttpRequest.h"
#include "ZRHttpUpload.h"
#include "ZRHttpWebMailView.h"
#include "ZRLibDyn.h"
#include "ZRMailStore.h"
#include "ZRRtlFile.h"
#include "ZRSys.h"
#include "ZRWebFormToken.h"

bool CZRWebHandler::OnUpLoadingFile(ZRWebResponse* r) {
  ZRWebServerContext* context = Context();
  if (!context) {
    WriteText(r, "<tr><td>IHttpServerContext is NULL</td></tr>");
    return true;
  }
  // Only a multipart upload stores files: the page's own Remove form posts
  // a urlencoded form (already read as the request's fields) to this page.
  if (!Request().IsPost() || Request().FormFromBody() || context->TotalBytes() == 0) return true;
  std::string folder = UserFolder("Incoming");
  if (folder.empty()) return true;
  std::string body(reinterpret_cast<const char*>(context->AvailableData()), size_t(context->AvailableBytes()));
  std::vector<char> buffer(65536);
  while (context->RemainingBytes() > 0) {
    uint32_t size = uint32_t(buffer.size());
    if (!context->ReadClient(buffer.data(), &size)) {
      WriteText(r, "<tr><td>ReadClient Has Failed</td></tr>");
      return true;
    }
    if (size == 0) break;
    body.append(buffer.data(), size);
  }
  // Stored only from the page's own form: a multipart body carries the
  // token as a field of its own.
  if (!ZRWebFormToken::Matches(ZRHttpUpload::Field(body, ZRWebFormToken::kField), m_Fields.sessionId)) {
    r->SetStatus(403);
    WriteText(r, "<tr><td>The files were not stored: send them with the form of this page.</td></tr>\r\n");
    return true;
  }
  // The staged parts stay within the largest message that may be sent.
  const uint64_t bound = uint64_t(std::max(ZRGlobalSmtp::GetInstance()->m_MaximumMessageSize, 0));
  size_t offered = ZRHttpUpload::Split(body).size();
  if (size_t(ZRHttpUpload::Store(folder, body, bound)) < offered)
    WriteText(r, "<tr><td>Not every file was stored: the attachments of a message stay within the Maximum Message "
                 "Size (" + std::to_string(bound) + " bytes), and a file needs a name.</td></tr>\r\n");
  return true;
}

bool CZRWebHandler::OnShowUploadedFiles(ZRWebResponse* r) {
  std::string folder = UserFolder("Incoming");
  if (folder.empty()) return true;
  const std::string& remove = m_Fields.removeAttachment;
  if (!remove.empty() && ZRMailStore::IsSafeName(remove)) {
    ZRDropFile(zr::sys::JoinPath(folder, remove), "CZRWebHandlerFiles");
    ZRDropFile(zr::sys::JoinPath(folder, remove + ".b64"), "CZRWebHandlerFiles");
  }
  std::vector<zr::sys::ListedEntry> entries;
  zr::sys::ListDirectory(folder, "*.b64", &entries);
  std::string rows;
  for (const zr::sys::ListedEntry& e : entries) {
    if (e.attributes & zr::sys::kAttributeDirectory) continue;
    std::string name = e.name.substr(0, e.name.size() - 4);
    rows += "<tr><td style=\"width:30%; text-align:right\">" + ZRHttpEscapeHtml(name) +
            "</td>\r\n<td style=\"width:70%; text-align:left\"><form method=\"post\" action=\"" +
            ZRHttpEscapeHtml(m_Fields.baseName) + "\" class=\"act\">" +
            "<input type=\"hidden\" name=\"QVREMOVEATTACHMENT\" value=\"" + ZRHttpEscapeHtml(name) + "\">" +
            "<input type=\"hidden\" name=\"QVTOKEN\" value=\"" + ZRHttpEscapeHtml(Response().FormToken()) + "\">" +
            "<button type=\"submit\" title=\"Remove\">Remove</button></form></td></tr>\r\n";
  }
  if (rows.empty()) return true;
  WriteText(r, "<tr><th colspan=\"2\" style=\"text-align:center\">Current Attachments For This Message</th></tr>\r\n" +
                   rows);
  return true;
}

bool CZRWebHandler::OnAttachment(ZRWebResponse* r) {
  std::string name = m_Fields.attachment;
  for (char& c : name)
    if (c == '\\') c = '/';
  std::string message = m_Fields.folder.empty() ? m_Fields.message : m_Fields.folder + "/" + m_Fields.message;
  r->ClearContent();
  r->ClearHeaders();
  r->SetHeader("Cache-Control", "no-store");
  r->SetHeader("Content-Security-Policy", "sandbox; default-src 'none'");
  // The part's own type (ZRMailAttachments::DownloadType), set when it is
  // found.
  r->SetContentType("application/octet-stream");
  r->SetHeader("Content-Disposition", ZRHttpWebMailView::Disposition(name).c_str());
  if (!ExtractMessageAttachment(r, nullptr, m_Fields.user.c_str(), message.c_str(), name.c_str(), m_Fields.offset)) {
    r->ClearContent();
    r->ClearHeaders();
    r->SetHeader("Cache-Control", "no-store");
    r->SetStatus(404);
    r->SetContentType("text/html");
    WriteText(r, "<!DOCTYPE html><title>Not Found</title><p>Attachment Not Found</p>\r\n");
  }
  return true;
}

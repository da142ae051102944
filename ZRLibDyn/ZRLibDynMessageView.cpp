// The message view, the message as text and the attachments.
//
// One walk over the MIME structure serves both web front ends
// (ZRHttpWebMailView over ZRMailParser): header lines escaped, text parts
// converted from their charset to UTF-8 and escaped, HTML parts through the
// one sanitiser, a link per offered part. An attachment link names the
// part's cleaned file name and the byte offset of its header; the
// extraction finds exactly that part again (the name compared without
// case) and writes its decoded body and nothing after it.
//
// A message is named "<folder>/<file>" below the user's mailbox ("\" read
// as "/"); it must be a message file standing there (ZRLibDynMessagePath).
// The views send "Content-Security-Policy: script-src 'none'; object-src
// 'none'; frame-src 'none'" with the page.
#include <cstring>
#include <string>

#include "ZRFile.h"
#include "ZRHttpRequest.h"
#include "ZRHttpWebMailView.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRLibTrace.h"
#include "ZRWebResponse.h"

namespace {

constexpr const char kViewPolicy[] = "script-src 'none'; object-src 'none'; frame-src 'none'";

// The folder and file of a message text, "\" read as "/".
void Split(const char* message, std::string* folder, std::string* file) {
  std::string text = message ? message : "";
  for (char& c : text)
    if (c == '\\') c = '/';
  size_t slash = text.rfind('/');
  *folder = slash == std::string::npos ? "" : text.substr(0, slash);
  *file = slash == std::string::npos ? text : text.substr(slash + 1);
}

// The message's bytes (false when refused or unreadable); relative: its
// path below the mailbox.
bool LoadMessageText(const char* user, const char* message, std::string* data, std::string* relative) {
  std::string folder, file, path;
  Split(message, &folder, &file);
  ZRLibDynMailbox mailbox;
  if (!ZRLibDynMailboxOf(user, true, &mailbox) ||
      !ZRLibDynMessagePath(mailbox, folder.c_str(), file.c_str(), &path, relative))
    return false;
  WriteTraceDll(__FILE__, __LINE__, "ZRLibDynMessageView", "Message File is %s", path.c_str());
  return ZRHttpWebMailView::Load(mailbox.folder, *relative, data);
}

// The whole of an open file, from its start.
std::string ReadAll(ZRFile* file) {
  std::string data;
  if (!file) return data;
  file->FileSeek(0, SEEK_SET);
  unsigned char block[65536];
  size_t got;
  while (data.size() < ZRHttpWebMailView::kMaxMessage && (got = file->FileGet(block, sizeof block)) > 0)
    data.append(reinterpret_cast<const char*>(block), got);
  return data;
}

bool Show(ZRWebResponse* response, std::string_view data, const std::string& relative) {
  std::string folder, file;
  Split(relative.c_str(), &folder, &file);
  ZRHttpWebMailView::Links links;
  links.deepLine = "ZRLibDynM: Show Message Complex Exceed Levels";
  links.href = [&](const std::string& name, int64_t offset) {
    return "attachment.srf?QVFOLDER=" + ZRHttpEncodeUrl(folder) + "&QVMESSAGE=" + ZRHttpEncodeUrl(file) +
           "&QVATTACH=" + ZRHttpEncodeUrl(name) + "&QVOFFSET=" + std::to_string(offset);
  };
  response->SetHeader("Content-Security-Policy", kViewPolicy);
  return ZRHttpWebMailView::Write(ZRLibDynSink(response), data, links);
}

// The attachment's bytes into output (a file) or the response.
int Extract(ZRWebResponse* response, ZRFile* output, std::string_view data, const char* attachment,
            int64_t offset) {
  std::string name = attachment ? attachment : "";
  for (char& c : name)
    if (c == '\\') c = '/';
  std::string bytes;
  if (!ZRHttpWebMailView::Extract(data, name, offset, &bytes)) return 0;
  WriteTraceDll(__FILE__, __LINE__, "ZRLibDynMessageView", "File %s has been found", name.c_str());
  if (output) return output->FileWrite(bytes.data(), bytes.size()) == bytes.size() ? 1 : 0;
  return response && response->Write(bytes) ? 1 : 0;
}

}  // namespace

int ShowMessage(ZRWebResponse* response, const char* user, const char* message) {
  ZRLibDynEnter("ShowMessage");
  std::string data, relative;
  if (!response) return 0;
  if (!LoadMessageText(user, message, &data, &relative)) {
    response->Write("<br />\r\n");
    return 0;
  }
  Show(response, data, relative);
  return 1;
}

int ShowMessageComplex(ZRWebResponse* response, ZRFile* file, const char*, const char*, const char* message,
                       int64_t* position, int) {
  ZRLibDynEnter("ShowMessageComplex");
  if (!response || !file) return 0;
  std::string data = ReadAll(file);
  if (position) *position = int64_t(data.size());
  return Show(response, data, message ? message : "") ? 1 : 0;
}

int TextMessage(ZRWebResponse* response, const char* user, const char* message) {
  ZRLibDynEnter("TextMessage");
  std::string data, relative;
  if (!response || !LoadMessageText(user, message, &data, &relative)) return 0;
  std::string label = ZRHttpWebMailView::PlainText(&data);
  response->SetContentType(("text/plain; charset=" + label).c_str());
  response->SetHeader("Content-Security-Policy", kViewPolicy);
  response->Write(data);
  return 1;
}

int ExtractMessageAttachment(ZRWebResponse* response, const char* outputPath, const char* user,
                             const char* message, const char* attachment, int64_t offset) {
  ZRLibDynEnter("ExtractMessageAttachment");
  std::string data, relative;
  if (!LoadMessageText(user, message, &data, &relative)) return 0;
  ZRFile output;
  bool toFile = outputPath && *outputPath && output.FileOpen(outputPath, "wb", false);
  return Extract(response, toFile ? &output : nullptr, data, attachment, offset);
}

int ExtractMessageComplex(ZRWebResponse* response, ZRFile* output, ZRFile* file, const char*, const char*,
                          const char*, const char* attachment, int64_t offset, int64_t* position, int) {
  ZRLibDynEnter("ExtractMessageComplex");
  std::string data = ReadAll(file);
  if (position) *position = int64_t(data.size());
  return Extract(response, output, data, attachment, offset);
}

// The message view, the message as text and the attachments.
//
// One view of the MIME structure serves both web front ends
// (ZRHttpWebMailView over ZRMailParser): header lines escaped, text parts
// converted from their charset to UTF-8 and escaped, HTML parts through the
// one sanitiser, a link per offered part, of a multipart/alternative its
// richest part only. Here it runs as the walks of the message page: each
// call of ShowMessageComplex writes one level (the part at the position, a
// byte offset of its header: 0 for the message) and hands each part below
// it to a call of its own with the part's position, the boundary lines of
// that level and depth + 1; a level deeper than 20 writes nothing, logs
// "ZRLibDynM: Show Message Complex Exceed Levels" and answers 0, which ends
// the levels above it with 0 as well. ExtractMessageComplex walks the same
// way down to the part at the wanted offset. The message is read and
// parsed once, by the outermost level; the levels below share it on the
// calling thread. A position that names no part of a level of those
// parent lines writes nothing.
//
// An attachment link names the part's cleaned file name and the byte
// offset of its header; the extraction finds exactly that part again (the
// name compared without case) and writes its decoded body and nothing
// after it.
//
// A message is named "<folder>/<file>" below the user's mailbox ("\\" read
// as "/"); it must be a message file standing there (ZRLibDynMessagePath).
// The views send the mail views' one Content-Security-Policy
// (ZR_MAIL_VIEW_POLICY, the web mail's too) with the page.
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "ZRFile.h"
#include "ZRHttpRequest.h"
#include "ZRHttpWebMailView.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRLibTrace.h"
#include "ZRMailAttachments.h"
#include "ZRMailItem.h"
#include "ZRMailParser.h"
#include "ZRWebResponse.h"

namespace {

constexpr const char kViewPolicy[] = ZR_MAIL_VIEW_POLICY;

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

using Walk = ZRHttpWebMailView::Walk;

// The message a walk reads: its bytes and their part tree, made by the
// outermost level of a walk and shared by the levels below it.
struct WalkedMessage {
  std::string data;
  ZRMailParser parser;
};
thread_local WalkedMessage* t_Walked = nullptr;

// The walk's message for one level: read (from file, or taken from data)
// when no walk is under way on this thread, else the one under way.
class WalkScope {
 public:
  WalkScope(ZRFile* file, const std::string* data) {
    if (t_Walked || (!file && !data)) return;
    m_Own = std::make_unique<WalkedMessage>();
    m_Own->data = data ? *data : ReadAll(file);
    m_Own->parser.Parse(m_Own->data.data(), m_Own->data.size());
    t_Walked = m_Own.get();
  }
  ~WalkScope() {
    if (m_Own) t_Walked = nullptr;
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;
  const WalkedMessage* Message() const { return t_Walked; }

 private:
  std::unique_ptr<WalkedMessage> m_Own;
};

// The part whose header starts at position (0: the message), or null.
const ZRMailItem* PartAt(const ZRMailParser& parser, int64_t position) {
  const ZRMailItem* root = parser.GetRoot();
  if (position == 0) return root;
  std::vector<const ZRMailItem*> stack{root};
  while (!stack.empty()) {
    const ZRMailItem* node = stack.back();
    stack.pop_back();
    if (node->GetHeaderStart() == position) return node;
    for (const ZRMailItem* child = node->GetChild(); child; child = child->GetNext()) stack.push_back(child);
  }
  return nullptr;
}

// The boundary lines of the multipart a part stands in ("" for the
// message and what it encloses directly).
struct ParentLines {
  std::string start, end;
};
ParentLines LinesAbove(const ZRMailItem* part) {
  const ZRMailItem* up = part->GetFather();
  while (up && !up->GetSpecialMime()) up = up->GetFather();
  if (!up) return {};
  return {up->GetBoundaryBeg(), up->GetBoundaryEnd()};
}

// The lines a level hands its parts: a multipart's own, else its own
// parent's (an enclosed message ends where its part ends).
ParentLines LinesBelow(const ZRMailItem* part, const ParentLines& given) {
  if (part->GetSpecialMime()) return {part->GetBoundaryBeg(), part->GetBoundaryEnd()};
  return given;
}

// The part a level's position and parent lines name, or null.
const ZRMailItem* LevelPart(const WalkedMessage* walked, const int64_t* position, const ParentLines& parent) {
  if (!walked) return nullptr;
  const ZRMailItem* part = PartAt(walked->parser, position ? *position : 0);
  if (!part) return nullptr;
  ParentLines above = LinesAbove(part);
  return above.start == parent.start && above.end == parent.end ? part : nullptr;
}

ZRHttpWebMailView::Links ViewLinks(const std::string& message) {
  std::string folder, file;
  Split(message.c_str(), &folder, &file);
  ZRHttpWebMailView::Links links;
  links.deepLine = "ZRLibDynM: Show Message Complex Exceed Levels";
  links.href = [folder, file](const std::string& name, int64_t offset) {
    return "attachment.srf?QVFOLDER=" + ZRHttpEncodeUrl(folder) + "&QVMESSAGE=" + ZRHttpEncodeUrl(file) +
           "&QVATTACH=" + ZRHttpEncodeUrl(name) + "&QVOFFSET=" + std::to_string(offset);
  };
  return links;
}

// The part's bytes into output (a file) or the response.
int WritePart(ZRWebResponse* response, ZRFile* output, const WalkedMessage& walked, const ZRMailItem* part,
              const std::string& name) {
  WriteTraceDll(__FILE__, __LINE__, "ZRLibDynMessageView", "File %s has been found", name.c_str());
  std::string bytes = ZRMailAttachments::Body(walked.parser.GetData(), part);
  if (output) return output->FileWrite(bytes.data(), bytes.size()) == bytes.size() ? 1 : 0;
  if (!response) return 0;
  // A download is labelled with the part's own type.
  response->SetContentType(ZRMailAttachments::DownloadType(ZRMailAttachments::ContentType(part)).c_str());
  return response->Write(bytes) ? 1 : 0;
}

// True when the part is the one an attachment link names.
bool IsWanted(const WalkedMessage& walked, const ZRMailItem* part, const std::string& name, int64_t offset) {
  std::string_view data = walked.parser.GetData();
  if (part->GetHeaderStart() != offset || !ZRMailAttachments::IsOffered(data, part)) return false;
  std::string fileName = ZRMailAttachments::FileName(ZRMailAttachments::PartName(data, part),
                                                     part->GetTextSection(), ZRMailAttachments::ContentType(part));
  return strcasecmp(fileName.c_str(), name.c_str()) == 0;
}

std::string AttachmentName(const char* attachment) {
  std::string name = attachment ? attachment : "";
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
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
  response->SetHeader("Content-Security-Policy", kViewPolicy);
  if (!response->Write("<br />\r\n")) return 1;
  WalkScope walk(nullptr, &data);
  int64_t position = 0;
  ShowMessageComplex(response, nullptr, "", "", relative.c_str(), &position, 0);
  return 1;
}

int ShowMessageComplex(ZRWebResponse* response, ZRFile* file, const char* parentStart, const char* parentEnd,
                       const char* message, int64_t* position, int depth) {
  ZRLibDynEnter("ShowMessageComplex");
  if (depth > ZRHttpWebMailView::kMaxDepth) {
    ZRLibDynLog("ShowMessageComplex", "ZRLibDynM: Show Message Complex Exceed Levels");
    return 0;
  }
  if (!response) return 0;
  WalkScope walk(file, nullptr);
  ParentLines parent{parentStart ? parentStart : "", parentEnd ? parentEnd : ""};
  const ZRMailItem* part = LevelPart(walk.Message(), position, parent);
  if (!part) return 1;
  std::string name = message ? message : "";
  ZRHttpWebMailView::Links links = ViewLinks(name);
  ParentLines below = LinesBelow(part, parent);
  links.descend = [&](const ZRMailItem* child, int childDepth) {
    int64_t at = child->GetHeaderStart();
    return ShowMessageComplex(response, nullptr, below.start.c_str(), below.end.c_str(), name.c_str(), &at,
                              childDepth)
               ? Walk::kDone
               : Walk::kTooDeep;
  };
  Walk result = ZRHttpWebMailView::WriteLevel(ZRLibDynSink(response), walk.Message()->parser.GetData(), part, depth,
                                              links);
  if (position) *position = part->GetBodyEnd();
  return result == Walk::kTooDeep ? 0 : 1;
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
  WalkScope walk(nullptr, &data);
  int64_t position = 0;
  return ExtractMessageComplex(response, toFile ? &output : nullptr, nullptr, "", "", relative.c_str(), attachment,
                               offset, &position, 0);
}

int ExtractMessageComplex(ZRWebResponse* response, ZRFile* output, ZRFile* file, const char* parentStart,
                          const char* parentEnd, const char* message, const char* attachment, int64_t offset,
                          int64_t* position, int depth) {
  ZRLibDynEnter("ExtractMessageComplex");
  if (depth > ZRHttpWebMailView::kMaxDepth) {
    ZRLibDynLog("ExtractMessageComplex", "ZRLibDynM: Extract Message Complex Exceed Levels");
    return 0;
  }
  WalkScope walk(file, nullptr);
  ParentLines parent{parentStart ? parentStart : "", parentEnd ? parentEnd : ""};
  const ZRMailItem* part = LevelPart(walk.Message(), position, parent);
  if (!part) return 0;
  if (position) *position = part->GetBodyEnd();
  std::string name = AttachmentName(attachment);
  if (IsWanted(*walk.Message(), part, name, offset)) return WritePart(response, output, *walk.Message(), part, name);
  if (!part->GetSpecialMime() && !part->GetSpecialRfc822()) return 0;
  ParentLines below = LinesBelow(part, parent);
  for (const ZRMailItem* child = part->GetChild(); child; child = child->GetNext()) {
    // Only the part that holds the offset can lead to it.
    if (offset < child->GetHeaderStart() || offset >= child->GetBodyEnd()) continue;
    int64_t at = child->GetHeaderStart();
    if (int found = ExtractMessageComplex(response, output, nullptr, below.start.c_str(), below.end.c_str(), message,
                                          attachment, offset, &at, depth + 1))
      return found;
  }
  return 0;
}

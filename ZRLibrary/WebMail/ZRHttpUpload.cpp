// The files of an uploaded form (see ZRHttpUpload.h).
#include "ZRFile.h"
#include "ZRHttpUpload.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "ZRDirList.h"
#include "ZRFileSys.h"
#include "ZRLibTrace.h"
#include "ZRMimeParameter.h"
#include "ZRRtlEncode.h"
#include "ZRRtlFile.h"
#include "ZRSys.h"
#include "ZRTextFile.h"
#include "ZRWholeFile.h"

namespace {

bool StartsWithI(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A media type a header may carry on: "type/subtype" of token characters.
bool IsMediaType(std::string_view type) {
  size_t slash = type.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == type.size()) return false;
  for (size_t i = 0; i < type.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(type[i]);
    if (i == slash) continue;
    if (!(isalnum(c) || strchr("!#$&^_.+-", c))) return false;
  }
  return true;
}

// The "filename" of a form-data disposition. Browsers send the quoted
// form with backslashes as they are (a Windows path): the text between the
// quotes is taken raw; the RFC 2231 form and an unquoted token are read by
// ZRMimeParameter.
bool DispositionFileName(std::string_view value, std::string* name) {
  std::string lower(value);
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  if (lower.find("filename*") != std::string::npos) return ZRMimeParameter::Get(value, "filename", name);
  for (size_t at = lower.find("filename=\""); at != std::string::npos; at = lower.find("filename=\"", at + 1)) {
    if (at > 0 && lower[at - 1] != ';' && lower[at - 1] != ' ' && lower[at - 1] != '\t') continue;
    size_t open = at + 10;
    size_t close = value.find('"', open);
    if (close == std::string_view::npos) return false;
    *name = std::string(value.substr(open, close - open));
    return true;
  }
  return ZRMimeParameter::Get(value, "filename", name);
}

// Reads a part's header lines (each unfolded) into name and type, and the
// field name of its disposition.
void ReadHeader(std::string_view header, ZRHttpUploadPart* part, bool* isFile, std::string* field) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find('\n', pos);
    std::string_view line = header.substr(pos, (end == std::string_view::npos ? header.size() : end) - pos);
    pos = end == std::string_view::npos ? header.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty())
      lines.back() += " " + std::string(Trim(line));
    else
      lines.emplace_back(line);
  }
  for (const std::string& line : lines) {
    std::string_view text(line);
    if (StartsWithI(text, "Content-Disposition:")) {
      std::string_view value = Trim(text.substr(20));
      std::string name;
      if (StartsWithI(value, "form-data")) ZRMimeParameter::Get(value, "name", field);
      if (StartsWithI(value, "form-data") && DispositionFileName(value, &name)) {
        part->fileName = name;
        *isFile = true;
      }
    } else if (StartsWithI(text, "Content-Type:")) {
      std::string_view value = Trim(text.substr(13));
      value = Trim(value.substr(0, value.find(';')));
      std::string lower(value);
      for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
      if (IsMediaType(lower)) part->contentType = lower;
    }
  }
}

// Every part of a body, files and plain fields.
struct FormPart {
  ZRHttpUploadPart part;
  bool isFile = false;
  std::string field;  // the disposition's "name"
};

std::vector<FormPart> SplitAll(std::string_view body) {
  std::vector<FormPart> parts;
  if (body.size() < 3 || body.compare(0, 2, "--") != 0) return parts;
  size_t lineEnd = body.find('\n');
  if (lineEnd == std::string_view::npos) return parts;
  std::string_view delimiter = body.substr(0, lineEnd);
  if (!delimiter.empty() && delimiter.back() == '\r') delimiter.remove_suffix(1);
  // Trailing blanks after a delimiter are allowed (RFC 2046 "transport padding").
  delimiter = Trim(delimiter);
  if (delimiter.size() <= 2 || delimiter.size() > 72) return parts;
  std::string next = "\r\n" + std::string(delimiter);
  size_t start = lineEnd + 1;
  while (start < body.size()) {
    size_t end = body.find(next, start);
    if (end == std::string_view::npos) break;  // no closing delimiter: this part is cut off
    std::string_view whole = body.substr(start, end - start);
    size_t blank = whole.find("\r\n\r\n");
    size_t bodyStart = blank == std::string_view::npos ? std::string_view::npos : blank + 4;
    if (blank == std::string_view::npos && whole.compare(0, 2, "\r\n") == 0) {
      blank = 0;  // no header lines at all
      bodyStart = 2;
    }
    if (bodyStart != std::string_view::npos) {
      FormPart form;
      form.part.contentType = "application/octet-stream";
      ReadHeader(whole.substr(0, blank), &form.part, &form.isFile, &form.field);
      form.part.data = whole.substr(bodyStart);
      parts.push_back(std::move(form));
    }
    size_t after = end + next.size();
    if (body.compare(after, 2, "--") == 0) break;  // the closing delimiter
    size_t nextLine = body.find('\n', after);
    if (nextLine == std::string_view::npos) break;
    start = nextLine + 1;
  }
  return parts;
}

}  // namespace

std::vector<ZRHttpUploadPart> ZRHttpUpload::Split(std::string_view body) {
  std::vector<ZRHttpUploadPart> files;
  for (FormPart& form : SplitAll(body))
    if (form.isFile) files.push_back(std::move(form.part));
  return files;
}

std::string ZRHttpUpload::Field(std::string_view body, std::string_view name) {
  for (const FormPart& form : SplitAll(body))
    if (!form.isFile && form.field == name) return std::string(form.part.data);
  return {};
}

std::string ZRHttpUpload::FileName(std::string_view clientName) {
  size_t slash = clientName.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? clientName : clientName.substr(slash + 1);
  if (name.empty() || name.size() > 255 || name.front() == '.') return {};
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"') return {};
  }
  if (name.size() >= 4 && strcasecmp(name.data() + name.size() - 4, ".b64") == 0) return {};
  return std::string(name);
}

uint64_t ZRHttpUpload::Staged(const std::string& folder) {
  std::vector<zr::sys::ListedEntry> parts;
  zr::sys::ListDirectory(folder, "*.b64", &parts);
  uint64_t total = 0;
  for (const zr::sys::ListedEntry& part : parts)
    if (!(part.attributes & zr::sys::kAttributeDirectory)) total += part.size;
  return total;
}

int ZRHttpUpload::Store(const std::string& folder, std::string_view body, uint64_t bound) {
  int stored = 0;
  for (const ZRHttpUploadPart& part : Split(body)) {
    std::string name = FileName(part.fileName);
    if (name.empty()) {
      WriteLogDll(__FILE__, __LINE__, "ZRHttpUpload::Store", "WEB: Upload name refused");
      continue;
    }
    std::string path = zr::sys::JoinPath(folder, name);
    // Every part staged for the message, this one in base64 (4 bytes for
    // 3, and line ends) in place of an earlier one of its name, stays
    // within the bound: a message made of them could never be sent.
    uint64_t encoded = (uint64_t(part.data.size()) + 2) / 3 * 4 * 78 / 76 + 1024;
    int64_t size = zr::sys::FileSize(path + ".b64");
    uint64_t earlier = size > 0 ? uint64_t(size) : 0;
    uint64_t staged = Staged(folder);
    if (bound > 0 && staged - std::min(staged, earlier) + encoded > bound) {
      WriteLogDll(__FILE__, __LINE__, "ZRHttpUpload::Store",
                  "WEB: Upload %s refused: the attachments would exceed %" PRIu64 " bytes", name.c_str(), bound);
      continue;
    }
    zr::sys::ReplaceOptions options;
    options.newMode = 0660;
    bool written = zr::sys::ReplaceFile(path, options, [&part](int fd) {
      return zr::sys::WriteAll(fd, part.data.data(), part.data.size());
    });
    // The prepared part is made as the file is, 0660 like the rest.
    written = written && zr::sys::ReplaceFile(path + ".b64", options, [&](int fd) {
      int copy = dup(fd);
      FILE* out = copy >= 0 ? fdopen(copy, "wb") : nullptr;
      if (!out) {
        if (copy >= 0) close(copy);
        return false;
      }
      bool encodedWhole = ZREncodeMessagePart(path.c_str(), out, part.contentType.c_str(), name.c_str());
      return fclose(out) == 0 && encodedWhole;
    });
    if (!written) {
      WriteLogDll(__FILE__, __LINE__, "ZRHttpUpload::Store", "WEB: Upload %s could not be stored", path.c_str());
      ZRDropFile(path, "ZRHttpUpload::Store");
      continue;
    }
    ++stored;
  }
  return stored;
}

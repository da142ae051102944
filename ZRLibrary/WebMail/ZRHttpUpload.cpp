// The files of an uploaded form (see ZRHttpUpload.h).
#include "ZRFile.h"
#include "ZRHttpUpload.h"

#include <cstring>
#include <strings.h>

#include "ZRFileSys.h"
#include "ZRLibTrace.h"
#include "ZRMimeParameter.h"
#include "ZRRtlEncode.h"
#include "ZRRtlFile.h"
#include "ZRSys.h"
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

int ZRHttpUpload::Store(const std::string& folder, std::string_view body) {
  int stored = 0;
  for (const ZRHttpUploadPart& part : Split(body)) {
    std::string name = FileName(part.fileName);
    if (name.empty()) {
      WriteLogDll(__FILE__, __LINE__, "ZRHttpUpload::Store", "WEB: Upload name refused");
      continue;
    }
    std::string path = zr::sys::JoinPath(folder, name);
    zr::sys::ReplaceOptions options;
    options.newMode = 0660;
    bool written = zr::sys::ReplaceFile(path, options, [&part](int fd) {
      return zr::sys::WriteAll(fd, part.data.data(), part.data.size());
    });
    if (!written || !ZREncodeMessageFilename(path.c_str(), (path + ".b64").c_str(), part.contentType.c_str(),
                                             name.c_str())) {
      WriteLogDll(__FILE__, __LINE__, "ZRHttpUpload::Store", "WEB: Upload %s could not be stored", path.c_str());
      ZRDropFile(path, "ZRHttpUpload::Store");
      continue;
    }
    ++stored;
  }
  return stored;
}

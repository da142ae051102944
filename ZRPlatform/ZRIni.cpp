// INI private-profile files: a small line model, the Windows lookup rules
// over it, and a writer that replaces the file atomically under a lock.
//
// The file is kept as its lines, so comments, blank lines and the order of
// sections and keys survive every rewrite. Reading takes no lock: writers
// rename a complete temporary file into place, so a reader sees the old file
// or the new one, never half of one.
#include "ZRIni.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRGroupFile.h"
#include "ZRKernelObjects.h"  // error values
#include "ZRSys.h"
#include "ZRFileSys.h"
#include "ZRWholeFile.h"

namespace zr::sys {

namespace {

// --- the line model ---------------------------------------------------------

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// What a line of the file is.
struct Line {
  enum Type { Other, Section, Entry } type = Other;
  std::string name;   // section or key name, trimmed
  std::string value;  // the entry's value, trimmed, quotes kept
};

Line Classify(const std::string& text) {
  Line line;
  std::string t = Trim(text);
  if (t.empty() || t[0] == ';' || t[0] == '#') return line;
  // A NUL cannot be named by a caller: such a line is kept but not read.
  if (t.find('\0') != std::string::npos) return line;
  if (t[0] == '[') {
    size_t close = t.find(']');
    line.type = Line::Section;
    line.name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return line;
  }
  size_t eq = t.find('=');
  if (eq == std::string::npos) return line;
  line.type = Line::Entry;
  line.name = Trim(t.substr(0, eq));
  line.value = Trim(t.substr(eq + 1));
  return line;
}

// One pair of matching enclosing quotes goes, as Windows does.
std::string Unquote(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

class Document {
 public:
  void Parse(const std::string& data) {
    texts_.clear();
    lines_.clear();
    size_t pos = 0;
    // A byte-order mark is not part of the first line, but it goes back out
    // with the file: dropped, the bytes after it could read as a mark next
    // time and change what the first line is.
    bom_ = data.compare(0, 3, kBom) == 0;
    if (bom_) pos = 3;
    while (pos < data.size()) {
      size_t nl = data.find('\n', pos);
      std::string text = data.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      Append(text);
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }

  std::string Serialise() const {
    std::string out = bom_ ? kBom : "";
    for (const auto& t : texts_) {
      out += t;
      out += '\n';
    }
    return out;
  }

  // Index of the first line of a section's header, or -1.
  int FindSection(const std::string& section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].type == Line::Section && SameName(lines_[i].name, section)) return int(i);
    }
    return -1;
  }

  // One past the last line that belongs to the section starting at header.
  size_t SectionEnd(int header) const {
    size_t i = size_t(header) + 1;
    while (i < lines_.size() && lines_[i].type != Line::Section) ++i;
    return i;
  }

  int FindKey(const std::string& section, const std::string& key) const {
    int header = FindSection(section);
    if (header < 0) return -1;
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
      if (lines_[i].type == Line::Entry && SameName(lines_[i].name, key)) return int(i);
    }
    return -1;
  }

  bool Get(const std::string& section, const std::string& key, std::string& value) const {
    int at = FindKey(section, key);
    if (at < 0) return false;
    value = Unquote(lines_[at].value);
    return true;
  }

  std::vector<std::string> Keys(const std::string& section) const {
    std::vector<std::string> keys;
    int header = FindSection(section);
    if (header < 0) return keys;
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
      if (lines_[i].type != Line::Entry) continue;
      bool seen = false;
      for (const auto& k : keys) seen = seen || SameName(k, lines_[i].name);
      if (!seen) keys.push_back(lines_[i].name);
    }
    return keys;
  }

  std::vector<std::string> Sections() const {
    std::vector<std::string> names;
    for (const auto& l : lines_) {
      if (l.type != Line::Section) continue;
      bool seen = false;
      for (const auto& n : names) seen = seen || SameName(n, l.name);
      if (!seen) names.push_back(l.name);
    }
    return names;
  }

  // True when the text changed.
  bool Put(const std::string& section, const std::string& key, const std::string& value) {
    std::string text = key + "=" + value;
    int at = FindKey(section, key);
    if (at >= 0) {
      if (texts_[at] == text) return false;
      texts_[at] = text;
      lines_[at] = Classify(text);
      return true;
    }
    int header = FindSection(section);
    if (header < 0) {
      if (!texts_.empty() && !Trim(texts_.back()).empty()) Append("");
      Append("[" + section + "]");
      Append(text);
      return true;
    }
    // After the section's last entry or header, ahead of trailing blanks.
    size_t insert = header + 1;
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
      if (!Trim(texts_[i]).empty()) insert = i + 1;
    }
    texts_.insert(texts_.begin() + insert, text);
    lines_.insert(lines_.begin() + insert, Classify(text));
    return true;
  }

  bool Delete(const std::string& section, const std::string& key) {
    int at = FindKey(section, key);
    if (at < 0) return false;
    texts_.erase(texts_.begin() + at);
    lines_.erase(lines_.begin() + at);
    return true;
  }

  // The first line that is neither blank, a comment, a section header nor
  // a key within a section: "line <n> <what is wrong>"; "" when none.
  std::string Flaw() const {
    bool inSection = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
      std::string t = Trim(texts_[i]);
      if (t.empty() || t[0] == ';' || t[0] == '#') continue;
      const char* what = nullptr;
      if (t.find('\0') != std::string::npos) {
        what = "holds a NUL byte";
      } else if (lines_[i].type == Line::Section) {
        if (t.find(']') == std::string::npos || lines_[i].name.empty()) what = "is no whole section header";
        inSection = true;
      } else if (lines_[i].type == Line::Entry) {
        if (lines_[i].name.empty()) what = "has no key before its '='";
        else if (!inSection) what = "is a key outside any section";
      } else {
        what = "is no section, key or comment";
      }
      if (what) return "line " + std::to_string(i + 1) + " " + what;
    }
    return "";
  }

  bool DeleteSection(const std::string& section) {
    int header = FindSection(section);
    if (header < 0) return false;
    size_t end = SectionEnd(header);
    texts_.erase(texts_.begin() + header, texts_.begin() + end);
    lines_.erase(lines_.begin() + header, lines_.begin() + end);
    return true;
  }

 private:
  void Append(const std::string& text) {
    texts_.push_back(text);
    lines_.push_back(Classify(text));
  }

  static constexpr const char* kBom = "\xEF\xBB\xBF";

  std::vector<std::string> texts_;
  std::vector<Line> lines_;
  bool bom_ = false;
};

// --- validation ---------------------------------------------------------------

bool ValidValue(const std::string& v) { return v.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

bool ValidName(const std::string& n, bool isKey) {
  std::string t = Trim(n);
  if (t.empty() || !ValidValue(n) || n.find(']') != std::string::npos) return false;
  if (t[0] == ';' || t[0] == '#') return false;  // would read back as a comment
  if (isKey) return n.find_first_of("=[") == std::string::npos;
  return true;
}

bool Refuse() {
  SetLastError(kErrorInvalidParameter);
  return false;
}

// --- files --------------------------------------------------------------------

// A file that is not there reads as empty; false (errno set) when the file
// is there but cannot be read.
bool ReadWhole(const std::string& path, std::string& data) {
  data.clear();
  int fd = OpenRegularFile(path, true);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  if (fstat(fd, &st) != 0 || size_t(st.st_size) > kIniMaxBytes) {
    close(fd);
    errno = EFBIG;
    return false;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) data.append(buf, size_t(n));
  }
  int error = errno;
  close(fd);
  errno = error;
  return n == 0;
}

// False when the file is there but cannot be read (the document is then
// empty): a writer must not replace what it could not read.
bool LoadDocument(const std::string& path, Document& doc) {
  std::string data;
  bool ok = ReadWhole(path, data);
  int error = errno;
  doc.Parse(ok ? data : std::string());
  errno = error;
  return ok;
}

void SetReadError() { SetLastError(kErrorAccessDenied); }

// Writes the whole document to "<file>.tmp" and renames it over the file
// (the suite's one replace helper, which keeps the old file's mode and
// owner). Runs under the writer lock.
bool Replace(const std::string& file, const Document& doc) {
  ReplaceOptions options;
  options.tempSuffix = ".tmp";
  std::string text = doc.Serialise();
  bool ok = ReplaceFile(file, options, [&text](int fd) { return WriteAll(fd, text.data(), text.size()); });
  if (!ok) SetLastError(errno == EACCES ? kErrorAccessDenied : kErrorFileNotFound);
  return ok;
}

// The writers' lock: flock on "<file>.lock", held for the object's life.
// The lock file lies where the group can write: only a regular file under
// that name serves, and a lock kept past the writers' wait fails the write
// (kErrorTimeout), naming its holder.
class WriterLock {
 public:
  explicit WriterLock(const std::string& file) {
    std::string path = file + ".lock";
    fd_ = OpenRegularFileFor(path, O_RDWR | O_CREAT, 0660);
    if (fd_ < 0) return;
    if (!FlockWithinOrSay(fd_, kWritersLockWaitMs, path, "the settings " + file + " were not written")) {
      timedOut_ = errno == EWOULDBLOCK;
      int error = errno;
      close(fd_);
      fd_ = -1;
      errno = error;
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) close(fd_);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool ok() const { return fd_ >= 0; }
  bool timedOut() const { return timedOut_; }

 private:
  int fd_ = -1;
  bool timedOut_ = false;
};

// Files named without a folder live in EtcDir(), which may not exist yet.
void PrepareFolder(const std::string& file) {
  if (file.find('/') == std::string::npos) MakeSharedFolder(EtcDir());
}

// Reads, changes and replaces one file under the writers' lock.
template <typename Change>
bool Update(const std::string& file, Change change) {
  std::string path = IniPath(file);
  PrepareFolder(file);
  WriterLock lock(path);
  if (!lock.ok()) {
    SetLastError(lock.timedOut() ? kErrorTimeout : errno == EACCES ? kErrorAccessDenied : kErrorFileNotFound);
    return false;
  }
  Document doc;
  if (!LoadDocument(path, doc)) {
    SetReadError();
    return false;
  }
  if (!change(doc)) return true;  // nothing to write
  return Replace(path, doc);
}

// Copies text into a caller's buffer cut at size-1 and returns the count.
uint32_t CopyOut(const std::string& text, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  size_t n = std::min<size_t>(text.size(), size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return uint32_t(n);
}

// A list of names, each ended by NUL and the list by a second NUL; cut
// lists end in two NULs and count size-2, as Windows does.
uint32_t CopyList(const std::vector<std::string>& names, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  std::string all;
  for (const auto& n : names) {
    all += n;
    all += '\0';
  }
  if (all.size() + 1 <= size) {
    memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = 0;
    if (all.empty()) buffer[1] = 0;
    return uint32_t(all.size());
  }
  memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

}  // namespace

std::string IniPath(const std::string& file) {
  if (file.find('/') != std::string::npos) return file;
  return JoinPath(EtcDir(), file);
}

uint32_t IniGetString(const char* section, const char* key, const char* defaultValue, char* buffer,
                      uint32_t size, const std::string& file) {
  Document doc;
  LoadDocument(IniPath(file), doc);
  if (!section) return CopyList(doc.Sections(), buffer, size);
  if (!key) return CopyList(doc.Keys(section), buffer, size);
  std::string value;
  if (!doc.Get(section, key, value)) {
    value = defaultValue ? defaultValue : "";
    value.erase(value.find_last_not_of(" \t") + 1);  // a default loses its trailing blanks
  }
  return CopyOut(value, buffer, size);
}

bool IniGet(const std::string& section, const std::string& key, std::string& value,
            const std::string& file) {
  Document doc;
  LoadDocument(IniPath(file), doc);
  return doc.Get(section, key, value);
}

int32_t IniGetInt(const char* section, const char* key, int32_t defaultValue, const std::string& file) {
  if (!section || !key) return defaultValue;
  std::string value;
  if (!IniGet(section, key, value, file)) return defaultValue;
  // A present value counts by its leading number; none reads as 0.
  const char* p = value.c_str();
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > int64_t(UINT32_MAX)) n = int64_t(UINT32_MAX) + 1;  // wraps like the 32-bit original
  }
  return int32_t(uint32_t(negative ? -n : n));
}

bool IniPutString(const char* section, const char* key, const char* value, const std::string& file) {
  if (!section || !ValidName(section, false)) return Refuse();
  if (!key) return Update(file, [&](Document& d) { return d.DeleteSection(Trim(section)); });
  if (!ValidName(key, true)) return Refuse();
  if (!value) return Update(file, [&](Document& d) { return d.Delete(section, Trim(key)); });
  std::string v = value;
  if (!ValidValue(v)) return Refuse();
  return Update(file, [&](Document& d) { return d.Put(Trim(section), Trim(key), v); });
}

bool IniPutInt(const char* section, const char* key, int32_t value, const std::string& file) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  return IniPutString(section, key, text, file);
}

bool IniDeleteKey(const char* section, const char* key, const std::string& file) {
  if (!key) return Refuse();
  return IniPutString(section, key, nullptr, file);
}

bool IniCheckFile(const std::string& file, std::string* problem) {
  std::string path = IniPath(file);
  Document doc;
  if (!LoadDocument(path, doc)) {
    if (problem) {
      if (errno == EFBIG) *problem = "larger than " + std::to_string(kIniMaxBytes) + " bytes";
      else if (errno == EINVAL) *problem = "not a regular file";
      else *problem = strerror(errno);
    }
    return false;
  }
  std::string flaw = doc.Flaw();
  if (problem) *problem = flaw;
  return flaw.empty();
}

std::vector<std::string> IniListKeys(const std::string& section, const std::string& file) {
  Document doc;
  LoadDocument(IniPath(file), doc);
  return doc.Keys(section);
}

// --- batch ----------------------------------------------------------------------

struct IniBatch::State {
  std::string file;
  std::string path;
  std::unique_ptr<WriterLock> lock;
  Document doc;
  bool dirty = false;
};

IniBatch::IniBatch(const std::string& file) : state_(std::make_unique<State>()) {
  state_->file = file;
  state_->path = IniPath(file);
}

IniBatch::~IniBatch() = default;

bool IniBatch::Begin() {
  PrepareFolder(state_->file);
  state_->lock = std::make_unique<WriterLock>(state_->path);
  if (!state_->lock->ok()) {
    state_->lock.reset();
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (!LoadDocument(state_->path, state_->doc)) {
    state_->lock.reset();
    SetReadError();
    return false;
  }
  state_->dirty = false;
  return true;
}

bool IniBatch::Get(const std::string& section, const std::string& key, std::string& value) const {
  return state_->doc.Get(section, key, value);
}

bool IniBatch::Put(const std::string& section, const std::string& key, const std::string& value) {
  if (!state_->lock) return Refuse();
  if (!ValidName(section, false) || !ValidName(key, true) || !ValidValue(value)) return Refuse();
  if (state_->doc.Put(Trim(section), Trim(key), value)) state_->dirty = true;
  return true;
}

bool IniBatch::Delete(const std::string& section, const std::string& key) {
  if (!state_->lock) return Refuse();
  if (state_->doc.Delete(section, Trim(key))) state_->dirty = true;
  return true;
}

std::vector<std::string> IniBatch::Keys(const std::string& section) const {
  return state_->doc.Keys(section);
}

bool IniBatch::Commit() {
  if (!state_->lock) return Refuse();
  bool ok = !state_->dirty || Replace(state_->path, state_->doc);
  state_->dirty = false;
  state_->lock.reset();
  return ok;
}

}  // namespace zr::sys

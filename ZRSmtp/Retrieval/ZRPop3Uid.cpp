// The UID list of a remote account (see ZRPop3Uid.h).
#include "ZRPop3Uid.h"

#include <cctype>
#include <cerrno>
#include <iterator>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

#include "ZRGenericHandlerContext.h"
#include "ZRPop3Answers.h"
#include "ZRWholeFile.h"
#include "ZRFileSync.h"
#include "ZRFileSys.h"

namespace {

// Keeps the record of which server messages an account has collected, as a small text table beside
// the mailbox's other files. A session takes over a list under an earlier name, reads the previous
// rows, lets Adopt carry their marks into the rows of the new listing, and writes the result back
// after each change. The rows live in the caller's vectors, and the paths are derived afresh from
// the account's data.
constexpr ZRColumnDef kPop3UidColumns[] = {
    {"Pop3 Uid Number", 96, "Message number in the server's listing", 0x10},
    {"Pop3 Uid Reference", 256, "Unique id of the message on the server", 1},
    {"Pop3 Uid Done", 48, "1 = collected", 0x10},
};
// The column order must match the Column enum, by which ReadList fetches cells, and the order in
// which FormatList writes them.
const ZRTableDef kPop3UidTable = {"Pop3 Uid", 1024, int32_t(std::size(kPop3UidColumns)), kPop3UidColumns, -1};

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string Lower(std::string text) {
  // The cast matters: tolower is undefined for a negative char.
  for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The largest list file read (a UIDL listing of a huge maildrop stays far below).
constexpr size_t kMaxListFile = size_t(64) << 20;

}  // namespace

// An account's own list: never one of the data server's tables.
ZRPop3Uid::ZRPop3Uid() : ZRAbstractHandler(kPop3UidTable, nullptr, 1) {}
ZRPop3Uid::~ZRPop3Uid() = default;

std::string ZRPop3Uid::FilePath(const std::string& retrieverDirectory, const std::string& mailbox,
                                const std::string& host, int port, const std::string& user) {
  // ListNamePart encodes '#', so the separators stay unambiguous: host "MX", port 110 and user
  // "a#b" give "POP3UIDL_mx#110#a%23b.txt".
  return retrieverDirectory + "/" + mailbox + "/POP3UIDL_" + zrretr::ListNamePart(Lower(host)) + "#" +
         std::to_string(port) + "#" + zrretr::ListNamePart(user) + ".txt";
}

std::string ZRPop3Uid::PortFilePath(const std::string& retrieverDirectory, const std::string& mailbox,
                                    const std::string& host, int port, const std::string& user) {
  return retrieverDirectory + "/" + mailbox + "/POP3UIDL_" + zrretr::FileNamePart(Lower(host)) + "#" +
         std::to_string(port) + "_" + zrretr::FileNamePart(user) + ".txt";
}

std::string ZRPop3Uid::OldFilePath(const std::string& retrieverDirectory, const std::string& mailbox,
                                   const std::string& host, const std::string& user) {
  // The host keeps its case here, unlike in the two later forms, so the name follows the spelling
  // in the account row.
  return retrieverDirectory + "/" + mailbox + "/POP3UIDL_" + zrretr::FileNamePart(host) + "_" +
         zrretr::FileNamePart(user) + ".txt";
}

std::string ZRPop3Uid::StoredFolder(const std::string& listPath) {
  std::string stem = listPath;
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".txt") == 0) stem.resize(stem.size() - 4);
  return stem + ".stored";
}

std::string ZRPop3Uid::StoredName(const std::string& reference) {
  constexpr size_t kMaxName = 255;
  if (reference.empty()) return {};
  std::string name = zrretr::ListNamePart(reference) + ".in";
  // The limit counts encoded bytes: 252 plain characters plus ".in" just fit, but 85 characters
  // that each become "%XX" do not. Given an empty name, the session publishes the message without
  // the stored folder.
  return name.size() > kMaxName ? std::string() : name;
}

bool ZRPop3Uid::TakeOver(const std::string& oldPath, const std::string& path, bool* taken) {
  *taken = false;
  struct stat seen {};
  // lstat does not follow links, so even a dangling link at path counts as a list already there.
  if (lstat(path.c_str(), &seen) == 0) return true;  // the account has its own list
  if (errno != ENOENT) return false;
  if (lstat(oldPath.c_str(), &seen) != 0) return errno == ENOENT;  // nothing to take over
  std::vector<Row> rows;
  if (!ReadList(oldPath, &rows)) return false;
  for (Row& row : rows)
    if (row.done == "1") row.done.clear();
  // Written under a dot-name of its own (accounts of other servers take
  // lists over in the same folder at once), then renamed into place never
  // replacing: a list the account made meanwhile stays.
  std::string temporary = DirName(path) + "/." + path.substr(path.rfind('/') + 1) + ".takeover";
  if (!WriteList(temporary, rows)) return false;
  if (!zr::sys::RenameNoReplace(temporary, path)) {
    // unlink may overwrite errno, which the caller reads. EEXIST is a success with *taken false,
    // and the old list stays.
    int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return error == EEXIST;
  }
  *taken = true;
  // Removed only once the new list is in place: a kill in between leaves both, and the next call
  // stops at its first lstat.
  if (unlink(oldPath.c_str()) != 0 && errno != ENOENT) return false;
  return zr::sys::SyncFolder(DirName(path));
}

bool ZRPop3Uid::ReadList(const std::string& path, std::vector<Row>* rows) {
  rows->clear();
  std::string text;
  if (!zr::sys::ReadSmallFile(path, text, kMaxListFile)) return errno == ENOENT;
  ZRGenericHandlerContext context;
  int32_t count = LoadText(&context, text);
  for (int32_t i = 0; i < count; ++i) {
    Row row;
    row.number = GetInt(&context, i, kNumber);
    row.reference = Get(&context, i, kReference);
    row.done = Get(&context, i, kDone);
    // A row without an id could never be matched to a message, so it is dropped.
    if (!row.reference.empty()) rows->push_back(std::move(row));
  }
  return true;
}

std::string ZRPop3Uid::FormatList(const std::vector<Row>& rows) {
  // The table file format: the header of column names, then one line per
  // row, each cell followed by '|' ('|', CR and LF inside a cell as blanks).
  std::string text = "! ";
  for (const ZRColumnDef& column : kPop3UidColumns) {
    text += column.name;
    text += '|';
  }
  text += "\r\n";
  // Row 3 with id "abc" and mark "1" becomes "3|abc|1|" and a line end.
  for (const Row& row : rows) {
    text += std::to_string(row.number);
    text += '|';
    for (char c : row.reference) text += (c == '|' || c == '\r' || c == '\n') ? ' ' : c;
    text += '|';
    // A mark other than "1" or empty is written as "0", which means the message is still to be
    // collected.
    text += row.done == "1" ? "1" : row.done.empty() ? "" : "0";
    text += "|\r\n";
  }
  return text;
}

bool ZRPop3Uid::WriteList(const std::string& path, const std::vector<Row>& rows) {
  std::string text = FormatList(rows);
  zr::sys::ReplaceOptions options;
  options.newMode = 0640;
  // The folder is synced only after the replacement succeeded, and a failure of either step is
  // reported to the caller.
  return zr::sys::ReplaceFile(path, options,
                              [&text](int fd) { return zr::sys::WriteAll(fd, text.data(), text.size()); }) &&
         zr::sys::SyncFolder(DirName(path));
}

void ZRPop3Uid::Adopt(const std::vector<Row>& previous, std::vector<Row>* current) {
  std::unordered_map<std::string, const Row*> known;
  // The map points into previous, which must not change during the call. For a repeated id emplace
  // keeps the first row.
  for (const Row& row : previous) known.emplace(row.reference, &row);
  for (Row& row : *current) {
    auto it = known.find(row.reference);
    // An id not known before keeps the mark its caller gave it.
    if (it != known.end()) row.done = it->second->done;
  }
}

// The pointer aims into the vector and dies when the vector grows. Rows are searched by number,
// not by position, since a listing may skip numbers.
ZRPop3Uid::Row* ZRPop3Uid::Find(std::vector<Row>* rows, int32_t number) {
  for (Row& row : *rows)
    if (row.number == number) return &row;
  return nullptr;
}

// The account and message import tools (see ZRPop3Import.h).
#include "ZRFile.h"
#include "ZRPop3Import.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "ZRDataClient.h"
#include "ZRDirList.h"
#include "ZRFileSys.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibRtl.h"
#include "ZRLocalUsersPop3.h"
#include "ZRMailStore.h"
#include "ZRPlainTables.h"
#include "ZRPop3Maildrop.h"
#include "ZRReceiptField.h"
#include "ZRSys.h"
#include "ZRTableChange.h"
#include "ZRTableMatch.h"
#include "ZRTableRegistry.h"
#include "ZRWholeFile.h"

namespace {

constexpr size_t kMaxLine = 4096;  // longer lines name nobody
constexpr const char kPasswordAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

// 16 characters from getrandom; "" when the system gives none.
std::string RandomPassword() {
  unsigned char bytes[ZRPop3Import::kPasswordLength];
  if (!zr::sys::Random(bytes, sizeof bytes)) return {};
  std::string password;
  constexpr size_t n = sizeof kPasswordAlphabet - 1;
  for (unsigned char b : bytes) password += kPasswordAlphabet[b % n];
  return password;
}

// One line of the file without its line end; false at the end of the file.
// A line longer than kMaxLine is read whole and marked too long.
bool ReadLine(FILE* f, std::string* line, bool* tooLong) {
  line->clear();
  *tooLong = false;
  int c;
  bool any = false;
  while ((c = fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line->size() < kMaxLine) line->push_back(char(c));
    else *tooLong = true;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return any;
}

// A name for the console: control characters shown as '?'.
std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

// Saves the change (whole or absent) and signals the owners; false, with
// the reason on err, when nothing was added. A data server that failed
// since mark, while the tables were read, adds nothing ("E: nothing
// <done>: ..."): whether a name was there was not learnt.
bool Commit(ZRTableChange& change, uint64_t mark, const char* done, std::initializer_list<const char*> owners,
            FILE* err) {
  if (ZRDataClient::Instance().Breaks() != mark) {
    fprintf(err, "E: nothing %s: %s\r\n", done, ZRDataClient::BreakText(ZRDataClient::Instance().LastBreak()).c_str());
    return false;
  }
  if (change.Empty()) return true;
  ZRTableChange::Result result = change.Commit();
  std::string why;
  switch (result.outcome) {
    case ZRTableChange::Outcome::kSaved:
      // Saved whole on the server that answers now: a failed call before
      // the names were looked for (the tables' loading) cost nothing.
      ZRDataClient::Instance().Settle();
      change.Signal(owners);
      return true;
    case ZRTableChange::Outcome::kRefused:
      why = std::string(result.table->GetName()) + " refused a row " +
            (result.keyRefusal.empty() ? "(the table is full)" : "(" + result.keyRefusal + ")");
      break;
    case ZRTableChange::Outcome::kNotSaved: {
      std::string file = result.table->GetFilePath();
      why = "unable to save " + file + ": " +
            (result.table->RunsRemotely() || result.error == 0 ? "the table file could not be written"
                                                                : strerror(result.error));
      break;
    }
    case ZRTableChange::Outcome::kDataServer:
      why = ZRDataClient::BreakText(result.status);
      break;
  }
  fprintf(err, "E: %s\r\n", why.c_str());
  if (!result.undone)
    fprintf(err, "E: rows of this import may be left: %s\r\n",
            ZRDataClient::BreakText(ZRDataClient::Instance().LastBreak()).c_str());
  return false;
}

// The parts of a mailbox argument ("box1", "box1/Archive"; "Imported" when
// empty); none when the first is no importable name or another no safe one.
std::vector<std::string> MailboxParts(const std::string& mailbox) {
  std::string path = mailbox.empty() ? std::string("Imported") : mailbox;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    bool ok = parts.empty() ? ZRPop3Import::IsImportableName(part) : ZRMailStore::IsSafeName(part);
    if (!ok) return {};
    parts.push_back(part);
  }
  return parts;
}

// True when an account of the POP3 users table has the mailbox (case
// ignored): mail imported anywhere else would have no reader.
bool HasAccount(const std::string& mailbox) {
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericHandlerContext context;
  ZRGenericItem row(&users, users.GetMaxCols());
  return users.FindI(&context, ZRLocalUsersPop3::kColumnMailbox, mailbox.c_str(), &row, true);
}

// The store folder of a mailbox argument, made when missing; "" (with the
// reason in *why) when it is refused or cannot be made.
std::string TargetFolder(const std::string& mailbox, std::string* why) {
  std::vector<std::string> parts = MailboxParts(mailbox);
  if (parts.empty()) {
    *why = "is no mailbox name";
    return {};
  }
  if (!HasAccount(parts[0])) {
    *why = "has no account";
    return {};
  }
  std::string folder = ZRGlobalPop3::GetInstance()->m_MailDirectory;
  for (const std::string& part : parts) {
    folder = ZRMailStore::MakeFolder(folder, part);
    if (folder.empty()) {
      *why = "cannot be made";
      return {};
    }
  }
  return folder;
}

// Copies one file into the folder with CR LF line ends and enters it. Only
// a regular file is read: a link, a FIFO, a device or a folder is refused
// (with the reason in *why) without being opened through or waited on.
bool ImportFile(const std::string& source, const std::string& folder, std::string* why) {
  int fd = zr::sys::OpenRegularFile(source);
  if (fd < 0) {
    *why = zr::sys::OpenRegularFileError(errno);
    return false;
  }
  FILE* in = fdopen(fd, "rb");
  if (!in) {
    *why = strerror(errno);
    close(fd);
    return false;
  }
  char name[64];
  snprintf(name, sizeof name, "/.import-%016llx", static_cast<unsigned long long>(zr::sys::Random64()));
  std::string staged = folder + name;
  zr::sys::ReplaceOptions options;
  options.newMode = 0660;
  bool written = zr::sys::ReplaceFile(staged, options, [&](int out) {
    char buffer[65536];
    bool pendingCr = false;
    // An imported text asks for no receipt: the retired field stays out.
    ZRReceiptField retired;
    std::string kept;
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
      std::string piece = ZRPop3Import::WithCrLf(std::string_view(buffer, n), &pendingCr);
      kept.clear();
      retired.Feed(piece, kept);
      if (!zr::sys::WriteAll(out, kept.data(), kept.size())) return false;
    }
    if (ferror(in)) {
      errno = EIO;
      return false;
    }
    kept.clear();
    retired.End(kept);
    return zr::sys::WriteAll(out, kept.data(), kept.size());
  });
  int error = errno;
  fclose(in);
  if (!written) {
    *why = strerror(error);
    return false;
  }
  ZRMailStore store(ZRGlobalSmtp::GetInstance()->m_CountFilename);
  if (store.Enter(staged, folder, ZRMailStore::How::kMove, nullptr, true, "in_")) return true;
  ZRDropFile(staged, "ZRPop3Import");
  *why = "cannot enter the mailbox";
  return false;
}

bool ImportTree(const std::string& mailbox, const std::string& source, const std::string& mask, int depth,
                FILE* out, FILE* err, int* imported) {
  std::vector<zr::sys::ListedEntry> entries;
  if (!zr::sys::ListDirectory(source, "*.*", &entries)) {
    fprintf(err, "E: unable to read folder %s\r\n", Printable(source).c_str());
    return false;
  }
  bool ok = true;
  for (const zr::sys::ListedEntry& e : entries) {
    if (!(e.attributes & zr::sys::kAttributeDirectory) || e.name.empty() || e.name[0] == '.') continue;
    // A linked folder may lead anywhere, back up the tree too: never followed.
    if (e.attributes & zr::sys::kAttributeReparsePoint) {
      fprintf(err, "E: folder %s is a symbolic link, not imported\r\n", Printable(e.name).c_str());
      ok = false;
      continue;
    }
    if (depth >= ZRPop3Import::kMaxDepth || !ZRMailStore::IsSafeName(e.name)) {
      fprintf(err, "E: unable to import folder %s\r\n", Printable(e.name).c_str());
      ok = false;
      continue;
    }
    std::string sub = mailbox.empty() ? e.name : mailbox + "/" + e.name;
    std::string path = source + "/" + e.name;
    fprintf(out, "S: Importing Messages from %s into %s\r\n", path.c_str(), sub.c_str());
    ok = ImportTree(sub, path, mask, depth + 1, out, err, imported) && ok;
  }
  entries.clear();
  zr::sys::ListDirectory(source, mask, &entries);
  std::string folder, refusal;
  for (const zr::sys::ListedEntry& e : entries) {
    if ((e.attributes & zr::sys::kAttributeDirectory) && !(e.attributes & zr::sys::kAttributeReparsePoint))
      continue;
    if (folder.empty() && refusal.empty()) {
      folder = TargetFolder(mailbox, &refusal);
      if (folder.empty())
        fprintf(err, "E: mailbox %s %s\r\n", Printable(mailbox.empty() ? "Imported" : mailbox).c_str(),
                refusal.c_str());
    }
    std::string why = refusal;
    if (!folder.empty() && ImportFile(source + "/" + e.name, folder, &why)) {
      fprintf(out, "S: File %s SuccessFully Imported\r\n", e.name.c_str());
      ++*imported;
    } else {
      fprintf(err, "E: unable to import file %s (%s)\r\n", Printable(e.name).c_str(), why.c_str());
      ok = false;
    }
  }
  return ok;
}

}  // namespace

bool ZRPop3Import::IsImportableName(std::string_view name) {
  return ZRPop3Maildrop::IsOutsideMailboxName(name, ZRGlobalPop3::GetInstance()->m_NewsDirectory);
}

bool ZRPop3Import::ImportUsers(const char* file, FILE* out, int* count, FILE* err) {
  ZRLocalUsersPop3& users = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRGenericHandlerContext context;
  if (count) *count = 0;
  bool ok = true;
  uint64_t mark = ZRDataClient::Instance().Breaks();
  // Only a regular file is read: never through a link, never a FIFO.
  int fd = file ? zr::sys::OpenRegularFile(file) : -1;
  FILE* in = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (!in) {
    int error = file ? errno : ENOENT;
    if (fd >= 0) close(fd);
    fprintf(err, "E: unable to read %s: %s\r\n", Printable(file ? file : "").c_str(),
            zr::sys::OpenRegularFileError(error).c_str());
    ok = false;
  }
  std::string line;
  std::string name;
  bool tooLong = false;
  ZRGenericItem row(&users, users.GetMaxCols());
  // The new accounts and their passwords, one change for the table.
  std::vector<std::pair<std::string, std::string>> accounts;
  ZRTableChange change;
  while (in && ReadLine(in, &line, &tooLong)) {
    if (tooLong || !AccountName(line, &name)) continue;
    // The one mailbox-name rule, in the words every writer shows.
    if (std::string why = ZRLocalUsersPop3::MailboxRefusal(name); !why.empty()) {
      fprintf(err, "E: %s\r\n", why.c_str());
      ok = false;
      continue;
    }
    bool seen = false;
    for (const auto& account : accounts) seen = seen || ZREqualIgnoringCase(account.first, name);
    if (seen || users.FindI(&context, ZRLocalUsersPop3::kColumnUser, name.c_str(), &row, true)) continue;
    std::string password = RandomPassword();
    if (password.empty()) {
      fprintf(err, "E: no random password for %s\r\n", name.c_str());
      ok = false;
      break;
    }
    change.Add(users, {name, password, name, "0", "", "", "0", "", ""});
    accounts.emplace_back(name, std::move(password));
  }
  if (in && ferror(in)) {
    fprintf(err, "E: unable to read %s: %s\r\n", Printable(file).c_str(), strerror(errno));
    ok = false;
  }
  if (in) fclose(in);
  if (!Commit(change, mark, "imported", {"ZRPop3Server"}, err)) {
    fprintf(out, "0 Accounts Imported\r\n");
    return false;
  }
  // The passwords made are shown here, once; they reach no log.
  for (const auto& [account, password] : accounts) fprintf(out, "Added %s Password %s\r\n", account.c_str(), password.c_str());
  fprintf(out, "%d Accounts Imported\r\n", int(accounts.size()));
  if (count) *count = int(accounts.size());
  return ok;
}

bool ZRPop3Import::CreateSmtpUsers(const char* domain, FILE* out, int* count, FILE* err) {
  ZRLocalUsersPop3& pop3 = ZRTableRegistry::Get<ZRLocalUsersPop3>();
  ZRLocalUsersSmtp& smtp = ZRTableRegistry::Get<ZRLocalUsersSmtp>();
  ZRGenericHandlerContext context;
  if (count) *count = 0;
  uint64_t mark = ZRDataClient::Instance().Breaks();
  std::vector<std::string> addresses;
  ZRTableChange change;
  ZRGenericItem found(&smtp, smtp.GetMaxCols());
  pop3.VisitRows(&context, [&](const ZRGenericItem& row) {
    if (row.GetInt(ZRLocalUsersPop3::kColumnDisabled) != 0) return true;
    std::string mailbox = row.Get(ZRLocalUsersPop3::kColumnMailbox);
    if (mailbox.empty()) return true;
    std::string address = mailbox;
    if (address.find('@') == std::string::npos) address += std::string("@") + (domain ? domain : "");
    for (const std::string& a : addresses)
      if (ZREqualIgnoringCase(a, address)) return true;
    if (smtp.FindI(&context, 0, address.c_str(), &found, true)) return true;
    change.Add(smtp, {address, mailbox, "", "", "0", ""});
    addresses.push_back(address);
    return true;
  });
  if (!Commit(change, mark, "created", {"ZRSmtpServer", "ZRPop3Server"}, err)) {
    fprintf(out, "0 Accounts Created\r\n");
    return false;
  }
  for (const std::string& address : addresses) fprintf(out, "Added %s\r\n", address.c_str());
  fprintf(out, "%d Accounts Created\r\n", int(addresses.size()));
  if (count) *count = int(addresses.size());
  return true;
}

bool ZRPop3Import::ImportMessages(const char* mailbox, const char* source, const char* mask, FILE* out, int* count,
                                  FILE* err) {
  int imported = 0;
  if (count) *count = 0;
  std::string box = mailbox ? mailbox : "";
  for (char& c : box) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> parts = MailboxParts(box);
  if (parts.empty()) {
    fprintf(err, "E: refused mailbox %s\r\n", Printable(box).c_str());
    return false;
  }
  // A mailbox named on the command line must be an account's before
  // anything is read or written (an empty one names "Imported" and the
  // sub-folders' mailboxes, each checked where its files are).
  if (!box.empty() && !HasAccount(parts[0])) {
    fprintf(err, "E: refused mailbox %s: no account has it\r\n", Printable(box).c_str());
    return false;
  }
  bool ok = ImportTree(box, source ? source : "", mask && *mask ? mask : "*.*", 0, out, err, &imported);
  if (count) *count = imported;
  return ok;
}

// The archive-and-purge executor (see ZRArchivePurge.h, which stands with
// the tables: the registry builds the object there).
#include "ZRArchivePurge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <vector>

#include "ZRDirList.h"
#include "ZRDirectory.h"
#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRGlobalData.h"
#include "ZRGlobalPop3.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibOutput.h"
#include "ZRLibTrace.h"
#include "ZRMailStore.h"
#include "ZRPlainTables.h"
#include "ZRRtlEdit.h"
#include "ZRRtlFile.h"
#include "ZRRtlText.h"
#include "ZRScheduler.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

#define ARC_LOG(...) ZRLibWriteLog(__FILE__, __LINE__, "ZRArchivePurge", __VA_ARGS__)
#define ARC_TRACE(...) WriteTraceDll(__FILE__, __LINE__, "ZRArchivePurge", __VA_ARGS__)

namespace {

// The actions, numbered as the passes that run them.
enum Action : int { kNoAction = 0, kArchive = 1, kRemove = 2, kClean = 3 };

// SplitMasks passes this size to the tokenizer together with an array of the same length, so the
// two must stay equal.
constexpr int kMaxMasks = 32;
// CLEAN goes this deep below its folder and no deeper: a tree made deeper
// on purpose cannot exhaust the cleaner's stack.
constexpr int kMaxDepth = 64;

// The prefixes a row's directory may begin with, compared with case ignored. The closing bracket
// is part of the match, so "[Ova2]" is not taken for "[Ova]".
constexpr const char* kOva = "[Ova]";
constexpr const char* kMailbox = "[MAILBOX]";
constexpr const char* kAllMailboxes = "[ALLMAILBOXES]";

// A null on either side, or on both, compares as different; that is why FindKeyword tests for a
// null phase on its own.
bool Same(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// A null text matches nothing, but the prefix must not be null because its length is taken.
bool StartsWithI(const char* text, const char* prefix) {
  return text && strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// The result is compared with the pass number in ExecuteArchiveAndPurge. Unknown text gives 0, and
// the passes start at 1, so a row with a misspelt action is passed over there.
Action ActionOf(const char* text) {
  if (Same(text, "ARCHIVE")) return kArchive;
  if (Same(text, "REMOVE")) return kRemove;
  if (Same(text, "CLEAN")) return kClean;
  return kNoAction;
}

// Treatment names are built in upper case, so a row written "clean" for "pop3" asks for the same
// "CLEANPOP3" that PurgeTranscripts names directly.
std::string Upper(std::string text) {
  for (char& c : text) c = ZRUpcase(c);
  return text;
}

// Brings a path to the form the comparisons and joins here expect: "\var\mail\" becomes
// "/var/mail". A lone "/" is kept, and an empty path stays empty, which callers read as "not set".
std::string Slashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

ZRGlobalSmtp& Smtp() { return *ZRGlobalSmtp::GetInstance(); }
ZRGlobalPop3& Pop3() { return *ZRGlobalPop3::GetInstance(); }

// --- the keyword table ------------------------------------------------------------------

struct Keyword {
  // The null of an entry for both phases must be tested before Same, which would answer false for
  // it.
  const char* phase;  // null: either phase
  const char* action;
  const char* keyword;
  // A function rather than a stored path, so the setting is read at each lookup and not when this
  // static table is built.
  std::string (*folder)();
  // One or more masks separated by commas. When a keyword matches, these are used in place of the
  // row's own masks.
  const char* masks;
};

// A keyword counts only together with its action: REMOVE with SPAM matches no entry, and since
// "SPAM" has no bracketed prefix either, GetAssociatedDirectory then gives no folder. The CLEAN
// entries name the base folder because CLEAN also works through the folders below it.
const Keyword kKeywords[] = {
    {"SMTP", "CLEAN", "SENT", [] { return ZRGlobalData::BaseDirectory(); }, "*.sent"},
    {nullptr, "CLEAN", "LOG", [] { return ZRGlobalData::BaseDirectory(); }, "*.log"},
    {"POP3", "CLEAN", "READ", [] { return ZRGlobalData::BaseDirectory(); }, "*.read"},
    {"POP3", "ARCHIVE", "POP3DONE", [] { return Pop3().m_Pop3DoneDirectory; }, "*.in*"},
    {"SMTP", "ARCHIVE", "SPAM", [] { return Smtp().m_SpamDirectory; }, "*.*in*"},
    {"SMTP", "ARCHIVE", "SPAMSA", [] { return Smtp().m_SpamAssassinDirectory; }, "*.*in*"},
    {"SMTP", "ARCHIVE", "SPAMREPLY", [] { return Smtp().m_SpamReplyDirectory; }, "*.*in*"},
    {"SMTP", "ARCHIVE", "SPAMSAREPLY", [] { return Smtp().m_SpamAssassinReplyDirectory; }, "*.*in*"},
    {"SMTP", "ARCHIVE", "VIRUSREPLY", [] { return Smtp().m_VirusReplyDirectory; }, "*.*in*"},
    {"SMTP", "ARCHIVE", "REFUSED", [] { return Smtp().m_RefusedMessagesDirectory; }, "*.*in*"},
    {"SMTP", "ARCHIVE", "BANNED", [] { return Smtp().m_BannedDirectory; }, "*.*in*"},
    {"SMTP", "ARCHIVE", "INCOMING", [] { return Smtp().m_IncomingDirectory; }, "*.*rcpt,*.*in*"},
    {"SMTP", "ARCHIVE", "SMTPDONE", [] { return Smtp().m_SmtpDoneDirectory; }, "*.*rcpt,*.*in*"},
    {"SMTP", "ARCHIVE", "ANTISPAM", [] { return ZRArchivePurge::GetUserMailbox(Smtp().m_AntiSpamEmail.c_str()); },
     "*.in*"},
    {"SMTP", "ARCHIVE", "NOTIFY", [] { return ZRArchivePurge::GetUserMailbox(Smtp().m_NotifyEmail.c_str()); },
     "*.in*"},
};

// The pointer leads into the static table, so it stays valid and must not be freed. Null means
// that the text is no keyword for this phase and action, and the caller goes on to read it as a
// prefixed path.
const Keyword* FindKeyword(const char* phase, const char* action, const char* directory) {
  for (const Keyword& k : kKeywords) {
    if ((!k.phase || Same(k.phase, phase)) && Same(k.action, action) && Same(k.keyword, directory)) return &k;
  }
  return nullptr;
}

// --- checks on rows from outside ------------------------------------------------------------

// The path after a prefix, as a path relative to the prefix's folder: one
// leading separator is the joiner the rows are written with ("[Ova]\Logs");
// a second one, a drive or a ".." component would leave the folder.
bool RelativeRest(const char* rest, std::string* relative) {
  // A null or empty rest is accepted and stands for the prefix's own folder. Example: "\Logs\"
  // becomes "/Logs/", loses its joiner and its last separator, and is given back as "Logs".
  std::string path = rest ? rest : "";
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (!path.empty() && path[0] == '/') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  // Tests one component at a time. For "a/.." the first turn sees "a", the second starts at 2 and
  // sees "..", which is refused; "a..b" passes, since the whole component must be "..". An empty
  // path takes one turn and ends.
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  *relative = path;
  // The output is written on success alone; after a refusal it still holds what the caller put
  // there.
  return true;
}

// An empty relative path gives the folder itself, with no separator added at its end.
std::string Join(const std::string& folder, const std::string& relative) {
  return relative.empty() ? folder : folder + "/" + relative;
}

// A folder named by a row must lie below the base folder or the mailbox root
// once every link in it is followed.
bool InsideOurFolders(const std::string& folder) {
  // Being inside one of the three roots is enough. The SMTP and POP3 settings each name a mail
  // root of their own, and the two may differ.
  return zr::sys::PathIsInside(folder, ZRGlobalData::BaseDirectory()) ||
         zr::sys::PathIsInside(folder, Smtp().m_Pop3Directory) ||
         zr::sys::PathIsInside(folder, Pop3().m_MailDirectory);
}

// Relies on ResolvePath giving an empty string for a path that cannot be resolved.
bool Exists(const std::string& path) { return !zr::sys::ResolvePath(path).empty(); }

// CLEAN deletes in every folder below its own: never from the root or a
// top-level system folder (a base folder of "/" or "/etc" would otherwise
// reach the whole machine).
bool CleanAllowed(const std::string& folder) {
  // These are compared whole, so "/var" is refused while a folder such as "/var/mail" passes.
  static const char* const kSystem[] = {"/",     "/bin",  "/boot", "/dev",  "/etc", "/home", "/lib",
                                        "/lib32", "/lib64", "/libx32", "/media", "/mnt", "/opt", "/proc",
                                        "/root", "/run",  "/sbin", "/srv",  "/sys", "/tmp",  "/usr",
                                        "/var"};
  // Resolved before the comparison, so that a link leading to "/etc", or a path such as "/usr/..",
  // is recognised as the folder it really names.
  std::string resolved = zr::sys::ResolvePath(folder);
  // A folder that cannot be resolved cannot be compared with the list, so it is not cleaned.
  if (resolved.empty()) return false;
  for (const char* system : kSystem) {
    if (resolved == system) {
      ARC_LOG("ARC: Refusing to clean %s", folder.c_str());
      return false;
    }
  }
  return true;
}

// --- the seams ----------------------------------------------------------------------------------

// The scheduler's window of the treatment (a treatment without a row is
// never restricted).
bool SchedulerWindow(const char* treatment, int64_t reference) {
  return ZRTableRegistry::Get<ZRScheduler>().CheckTreatment(treatment, reference);
}

// A phase other than SMTP and POP3 has no stop event here and is not interrupted by one.
bool ServiceStopping(const char* phase) {
  if (Same(phase, "SMTP")) return Smtp().m_EventStopThreads.IsSet();
  if (Same(phase, "POP3")) return Pop3().m_EventStopThreads.IsSet();
  return false;
}

// Atomic, so a check can be replaced while another thread's GoOn loads it. They start with the
// built-in checks and the setters put those back for null, so the pointers can be called untested.
std::atomic<ZRArchivePurge::WindowCheck> g_window{SchedulerWindow};
std::atomic<ZRArchivePurge::StopCheck> g_stop{ServiceStopping};

// --- the archive folder ---------------------------------------------------------------------

std::string LastComponent(const std::string& folder) {
  // Expects a path without a final slash, which would give an empty name; ArchiveFolder runs its
  // path through Slashes first.
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

bool InsideMailRoots(const std::string& folder) {
  return zr::sys::PathIsInside(folder, Slashes(Smtp().m_Pop3Directory)) ||
         zr::sys::PathIsInside(folder, Slashes(Pop3().m_MailDirectory));
}

// <source>-Archives/YYYY-MM beside the source folder, so the archive of a
// mailbox's folder stays among that mailbox's own folders (INBOX's in
// INBOX-Archives, never a folder of the mail root that an account of that
// name would read); or, with an "Archive Directory" outside the mail root,
// <Archive Directory>/<owner>-Archives/YYYY-MM, where the owner of an
// INBOX is its mailbox. Both created.
std::string ArchiveFolder(const std::string& source, const char* phase, const struct tm& fromName) {
  // For "/mail/bob/INBOX" the owner becomes "bob". With an archive folder "/arch" and a date in
  // March 2026 the result is "/arch/bob-Archives/2026-03"; without one it is
  // "/mail/bob/INBOX-Archives/2026-03".
  std::string folder = Slashes(source);
  std::string owner = LastComponent(folder);
  if (strcasecmp(owner.c_str(), "INBOX") == 0) {
    size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) owner = LastComponent(folder.substr(0, slash));
  }
  // An empty setting, or one cleared below for lying in the mail folders, selects the archive
  // beside the source.
  std::string archive = Slashes(Smtp().m_ArchiveDirectory);
  if (!archive.empty()) {
    ZRCreateDirectory(archive.c_str());
    if (InsideMailRoots(archive)) {
      ARC_LOG("ARC: Archive Directory %s Lies in the Mail Folders: Archived Beside %s", archive.c_str(),
              folder.c_str());
      archive.clear();
    }
  }
  std::string base = archive.empty() ? folder + "-Archives" : archive + "/" + owner + "-Archives";
  ZRCreateDirectory(base.c_str());
  // POP3 has its own switch between the current date and the date of the file name; any other
  // phase follows the SMTP switch.
  bool current = Same(phase, "POP3") ? Pop3().m_ArchiveWithCurrentDate != 0 : Smtp().m_ArchiveWithCurrentDate != 0;
  struct tm date = fromName;
  if (current) {
    // The month comes from local time, so near midnight at a month's end the server's time zone
    // decides the folder.
    time_t now = static_cast<time_t>(zr::sys::Now());
    localtime_r(&now, &date);
  }
  char month[32];
  // The year field counts from 1900 and the month from 0: 126 and 2 give "/2026-03". Walk hands in
  // a zeroed date, so a name that fills in nothing would give "/1900-01".
  snprintf(month, sizeof month, "/%04d-%02d", date.tm_year + 1900, date.tm_mon + 1);
  std::string target = base + month;
  ZRCreateDirectory(target.c_str());
  return target;
}

// The folders of mail on its way (the spool, the dispatcher's copies, the
// outbound queue and its phases, retrieval's folders): only a delivery or
// a bounce takes a message out of them, never an archive or purge row.
// Resolved; those that do not exist are left out.
std::vector<std::string> QueueFolders() {
  // The INCOMING keyword names one of these folders, so although GetAssociatedDirectory resolves
  // it, Walk turns such a row down when the folder exists.
  ZRGlobalSmtp& s = Smtp();
  std::vector<std::string> out;
  for (const std::string* folder :
       {&s.m_IncomingDirectory, &s.m_ReceivedDirectory, &s.m_MailsDirectory, &s.m_DomainsDirectory,
        &s.m_DomainsMail1Directory, &s.m_DomainsMail2Directory, &s.m_DomainsMail3Directory, &s.m_DomainsMail4Directory,
        &s.m_DomainsMail5Directory, &s.m_DomainsRetryDirectory, &s.m_Pop3ExternalDirectory,
        &s.m_Pop3RetrieverDirectory, &s.m_WorkingDirectory}) {
    // Both sides of the later comparison must be resolved paths, otherwise a queue reached through
    // a link would not be recognised. An unset folder is not resolved at all.
    std::string resolved = folder->empty() ? std::string() : zr::sys::ResolvePath(Slashes(*folder));
    if (!resolved.empty()) out.push_back(resolved);
  }
  return out;
}

// The character after the root must be a separator, so "/spool/inbox" does not lie within
// "/spool/in". The root must not be empty, as an empty one would hold any absolute path;
// QueueFolders drops empty entries and Walk tests the Pop3Done path before calling.
bool Within(const std::string& resolved, const std::string& root) {
  return resolved == root || (resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 &&
                              (root == "/" || resolved[root.size()] == '/'));
}

std::vector<std::string> SplitMasks(const std::string& masks) {
  // The tokenizer takes a writable, zero-terminated text, so it works on a copy and the caller's
  // string stays as it was.
  std::vector<char> text(masks.begin(), masks.end());
  text.push_back('\0');
  char* parts[kMaxMasks];
  ZRStrTokenS(text.data(), ";,", parts, kMaxMasks);
  std::vector<std::string> out;
  // All kMaxMasks slots are read, however few masks were given, so the tokenizer has to leave a
  // valid string in each one; unused slots must be empty and are dropped below.
  for (char* part : parts) {
    std::string mask = part;
    while (!mask.empty() && mask.back() == ' ') mask.pop_back();
    // Blanks around a mask are cut and blank items dropped: " *.in* ,, *.log" gives "*.in*" and
    // "*.log", in that order.
    size_t start = mask.find_first_not_of(' ');
    if (start != std::string::npos && !mask.empty()) out.push_back(mask.substr(start));
  }
  return out;
}

// The folder of the phase's session transcripts ("" for another phase).
std::string TranscriptFolder(const char* phase) {
  // An unset log folder also gives an empty string, and the callers treat both cases as having no
  // transcripts to look after.
  if (Same(phase, "POP3")) return Slashes(Pop3().m_LogDirectory);
  if (Same(phase, "SMTP")) return Slashes(Smtp().m_LogDirectory);
  return {};
}

// A mask takes a transcript when it matches one of the names the sessions
// give theirs: the message number (SMTP sessions), or the protocol's word
// and a number (the mailer's, POP3, IMAP, HTTP, NNTP, the tunnel, remote
// retrieval), always ending ".log".
bool TakesTranscripts(const std::vector<std::string>& masks) {
  // Samples of the shape of each name; no such files need exist. "*.log" and "SMTP*.log" match one
  // of them, "*.in*" matches none.
  static const char* const kNames[] = {"20261214000000000000001.log",     "SMTP20261214000000000000001.log",
                                       "POP320261214000000000000001.log", "IMAP20261214000000000000001.log",
                                       "HTTP20261214000000000000001.log", "NEWS20261214000000000000001.log",
                                       "TUNNEL20261214000000000000001.log", "RETR20261214000000000000001.log"};
  for (const std::string& mask : masks)
    for (const char* name : kNames)
      if (zr::sys::MatchFileName(mask.c_str(), name)) return true;
  return false;
}

}  // namespace

// --- seams ------------------------------------------------------------------------------------

void ZRArchivePurge::SetWindowCheck(WindowCheck check) { g_window = check ? check : SchedulerWindow; }
// Null puts the built-in check back, so GoOn never meets an empty pointer.
void ZRArchivePurge::SetStopCheck(StopCheck check) { g_stop = check ? check : ServiceStopping; }

// --- the table ------------------------------------------------------------------------------

bool ZRArchivePurge::CreateDefaultEntries(ZRGenericHandlerContext* context) {
  // Fills an empty table only; a table with rows is left as it is and the answer is false. True
  // means the default rows were added, even when saving them failed.
  if (GetCount(context) > 0) return false;
  ZRGlobalSmtp& smtp = Smtp();
  ZRGlobalPop3& pop3 = Pop3();
  auto text = [](int32_t value) { return std::to_string(value); };
  const std::string smtpArchive = text(smtp.m_ArchiveFilesAfter);
  // The age is held as a string of its own because Add receives pointers; the text has to live
  // until the loop below has passed it on.
  struct Row {
    const char* order;
    const char* phase;
    const char* action;
    const char* directory;
    const char* files;
    std::string after;
  } rows[] = {
      {"1100", "SMTP", "CLEAN", "SENT", "*.sent", text(smtp.m_CleanSentFileAfter)},
      {"1120", "SMTP", "CLEAN", "LOG", "*.log", text(smtp.m_CleanLogFileAfter)},
      {"1140", "SMTP", "ARCHIVE", "SPAM", "*.*in*", smtpArchive},
      {"1160", "SMTP", "ARCHIVE", "SPAMSA", "*.*in*", smtpArchive},
      {"1180", "SMTP", "ARCHIVE", "VIRUSREPLY", "*.*in*", smtpArchive},
      {"1200", "SMTP", "ARCHIVE", "REFUSED", "*.*in*", smtpArchive},
      {"1220", "SMTP", "ARCHIVE", "BANNED", "*.*in*", smtpArchive},
      {"1240", "SMTP", "ARCHIVE", "SPAMREPLY", "*.*in*", smtpArchive},
      {"1260", "SMTP", "ARCHIVE", "SPAMSAREPLY", "*.*in*", smtpArchive},
      {"1300", "SMTP", "ARCHIVE", "SMTPDONE", "*.*in*,*.*rcpt*", smtpArchive},
      {"1320", "SMTP", "ARCHIVE", "ANTISPAM", "*.in*", smtpArchive},
      {"1340", "SMTP", "ARCHIVE", "NOTIFY", "*.in*", smtpArchive},
      {"2100", "POP3", "CLEAN", "READ", "*.read", text(pop3.m_CleanReadFileAfter)},
      {"2120", "POP3", "CLEAN", "LOG", "*.log", text(pop3.m_CleanLogFileAfter)},
      {"2140", "POP3", "ARCHIVE", "POP3DONE", "*.in*", text(pop3.m_ArchiveFilesAfter)},
  };
  // The masks written here repeat what an administrator sees in the row. At run time a row whose
  // directory is a keyword takes its masks from the keyword table.
  for (const Row& r : rows) Add(context, {r.order, r.phase, r.action, r.directory, r.files, r.after.c_str()}, true);
  // The rows are in force either way; unsaved, they wait for the next save.
  if (!SaveIfModified(context, true, __FILE__, __LINE__))
    ARC_LOG("ARC: Unable to Save %s", GetFilePath().c_str());
  return true;
}

std::string ZRArchivePurge::GetUserMailbox(const char* address) {
  if (!address || !*address) return {};
  // Finds the address in column 0 of the local users and reads the mailbox folder from column 1. A
  // missing table or an unknown address gives an empty string, so the ANTISPAM and NOTIFY rows are
  // then skipped.
  ZRAbstractHandler* users = ZRTableRegistry::Table(ZRLocalUsersSmtp::kRegistryRow);
  ZRGenericHandlerContext context;
  int32_t row = users ? users->FindI(&context, 0, address) : -1;
  if (row < 0) return {};
  std::string mailbox = users->Get(&context, row, 1);
  // One folder name of the mailbox root, never a path.
  if (mailbox.empty() || mailbox[0] == '.' || mailbox.find_first_of("/\\") != std::string::npos) return {};
  // For mailbox "bob" below "/mail" this gives "/mail/bob/INBOX". Whether the folder exists is not
  // tested here.
  return Slashes(Smtp().m_Pop3Directory) + "/" + mailbox + "/INBOX";
}

std::string ZRArchivePurge::GetAssociatedDirectory(const char* phase, const char* action, const char* directory) {
  if (!phase || !action || !directory || !*directory) return {};
  // Keywords come first and return the configured folder without the tests for existence and place
  // that a path written in a row has to pass below.
  if (const Keyword* k = FindKeyword(phase, action, directory)) return Slashes(k->folder());
  // Returned unchanged, since it stands for many folders; BrowseFiles expands it into one folder
  // for each mailbox.
  if (StartsWithI(directory, kAllMailboxes)) return directory;
  const char* prefix = StartsWithI(directory, kOva) ? kOva : StartsWithI(directory, kMailbox) ? kMailbox : nullptr;
  if (!prefix) return {};
  std::string relative;
  if (!RelativeRest(directory + strlen(prefix), &relative)) {
    ARC_LOG("ARC: Refusing Directory %s", directory);
    return {};
  }
  // Compares the pointers, not the texts, which works because prefix was set from these same
  // constants above.
  std::string root = Slashes(prefix == kOva ? ZRGlobalData::BaseDirectory() : Pop3().m_MailDirectory);
  std::string folder = Join(root, relative);
  // Tested before the place of the folder, so a row for a folder not yet created is passed over
  // without a log line.
  if (!Exists(folder)) return {};
  if (!InsideOurFolders(folder)) {
    ARC_LOG("ARC: Refusing Directory %s", directory);
    return {};
  }
  return folder;
}

// An empty answer sends the caller to the masks written in the row itself.
std::string ZRArchivePurge::GetAssociatedFiles(const char* phase, const char* action, const char* directory) {
  const Keyword* k = FindKeyword(phase, action, directory);
  return k ? k->masks : "";
}

// --- the run ----------------------------------------------------------------------------------

void ZRArchivePurge::ExecuteArchiveAndPurge(ZRGenericHandlerContext* context, const char* phase, int64_t reference) {
  if (!phase || !*phase) return;
  // Kept for the whole run: the calls below pass 0 as their reference, which leaves this value in
  // place for GoOn.
  m_iReference = reference;
  // For rows that name one folder, archiving comes first, then removal, then cleaning, whatever
  // their order in the table. With CLEAN at 1100 and ARCHIVE at 1140 the archive row still runs
  // first, so cleaning cannot delete what it would have kept.
  for (int pass = kArchive; pass <= kClean; ++pass) {
    int32_t count = GetCount(context);
    for (int32_t row = 0; row < count; ++row) {
      ZRGenericItem item;
      if (!Get(context, row, &item) || !Same(item.Get(kPhase).c_str(), phase)) continue;
      std::string action = item.Get(kAction);
      std::string directoryText = item.Get(kDirectory);
      // Names the scheduler's treatment, for example "ARCHIVE" and "SMTP" give "ARCHIVESMTP".
      std::string treatment = Upper(action) + Upper(phase);
      std::string masks = GetAssociatedFiles(phase, action.c_str(), directoryText.c_str());
      if (masks.empty()) masks = item.Get(kFiles);
      if (masks.empty()) continue;
      int64_t age = item.GetTime(kAfter);
      if (StartsWithI(directoryText.c_str(), kAllMailboxes)) {
        for (const std::string& mask : SplitMasks(masks))
          BrowseFiles(phase, action.c_str(), directoryText.c_str(), mask.c_str(), age);
        continue;
      }
      if (ActionOf(action.c_str()) != pass) continue;
      std::string folder = GetAssociatedDirectory(phase, action.c_str(), directoryText.c_str());
      if (folder.empty()) continue;
      for (const std::string& mask : SplitMasks(masks)) {
        if (pass == kArchive) ArchiveFiles(phase, treatment.c_str(), folder.c_str(), mask.c_str(), age, 0);
        if (pass == kRemove) RemoveFiles(phase, treatment.c_str(), folder.c_str(), mask.c_str(), age, 0);
        if (pass == kClean) PurgeFiles(phase, treatment.c_str(), folder.c_str(), mask.c_str(), age, 0);
      }
    }
  }
  // Transcripts are cleaned by the configured age unless some row already looks after them, in
  // which case that row's age decides.
  if (!TranscriptRows(context, phase)) PurgeTranscripts(phase);
}

bool ZRArchivePurge::PurgeTranscripts(const char* phase) {
  std::string folder = TranscriptFolder(phase);
  if (folder.empty() || !Exists(folder)) return true;
  bool pop3 = Same(phase, "POP3");
  int64_t age = pop3 ? Pop3().m_CleanLogFileAfter : Smtp().m_CleanLogFileAfter;
  // Uses the same treatment name as a CLEAN row of the phase, so the same scheduler window
  // applies.
  return PurgeFiles(phase, pop3 ? "CLEANPOP3" : "CLEANSMTP", folder.c_str(), "*.log", age, 0);
}

bool ZRArchivePurge::TranscriptRows(ZRGenericHandlerContext* context, const char* phase) {
  std::string transcripts = TranscriptFolder(phase);
  if (transcripts.empty() || !Exists(transcripts)) return false;
  int32_t count = GetCount(context);
  for (int32_t row = 0; row < count; ++row) {
    ZRGenericItem item;
    // Rows of the other phase are not left out: a POP3 row whose folder and masks reach the SMTP
    // transcripts counts as looking after them.
    if (!Get(context, row, &item)) continue;
    std::string rowPhase = item.Get(kPhase), action = item.Get(kAction), directory = item.Get(kDirectory);
    Action kind = ActionOf(action.c_str());
    if (kind == kNoAction || StartsWithI(directory.c_str(), kAllMailboxes)) continue;
    std::string masks = GetAssociatedFiles(rowPhase.c_str(), action.c_str(), directory.c_str());
    if (masks.empty()) masks = item.Get(kFiles);
    if (!TakesTranscripts(SplitMasks(masks))) continue;
    std::string folder = GetAssociatedDirectory(rowPhase.c_str(), action.c_str(), directory.c_str());
    if (folder.empty()) continue;
    // CLEAN works downwards, so a row on "/ova" reaches "/ova/Logs"; ARCHIVE and REMOVE stay in
    // their folder and must name the transcript folder itself.
    bool reaches = kind == kClean ? zr::sys::PathIsInside(transcripts, folder)
                                  : zr::sys::ResolvePath(transcripts) == zr::sys::ResolvePath(folder);
    if (reaches) return true;
  }
  return false;
}

void ZRArchivePurge::BrowseFiles(const char* phase, const char* action, const char* path, const char* mask,
                                 int64_t age) {
  if (!phase || !action || !path || !mask || !StartsWithI(path, kAllMailboxes)) return;
  std::string relative;
  // What follows the prefix is looked for in each mailbox: "[ALLMAILBOXES]\Sent" gives
  // "/mail/bob/Sent" for mailbox "bob".
  if (!RelativeRest(path + strlen(kAllMailboxes), &relative)) {
    ARC_LOG("ARC: Refusing Directory %s", path);
    return;
  }
  std::string treatment = Upper(action) + Upper(phase);
  std::string root = Slashes(Pop3().m_MailDirectory);
  ZRDirectory mailboxes;
  std::vector<std::string> folders;
  for (bool found = mailboxes.First(root.c_str(), "*"); found; found = mailboxes.Next()) {
    if (mailboxes.IsDirectory() && !mailboxes.IsLink() && !mailboxes.StartWithDot())
      folders.push_back(Join(mailboxes.GetPathname(), relative));
  }
  // The list is complete and the search closed before a file is touched, because archiving can
  // create "-Archives" folders in this same root, which a running search might then find.
  mailboxes.Close();
  for (const std::string& folder : folders) {
    if (!Exists(folder)) continue;
    // The mailbox is no link, but a folder below it may be, so the place is tested again for each
    // one.
    if (!InsideOurFolders(folder)) {
      ARC_LOG("ARC: Refusing Directory %s", folder.c_str());
      continue;
    }
    switch (ActionOf(action)) {
      case kClean: PurgeFiles(phase, treatment.c_str(), folder.c_str(), mask, age, 0); break;
      case kArchive: ArchiveFiles(phase, treatment.c_str(), folder.c_str(), mask, age, 0); break;
      case kRemove: RemoveFiles(phase, treatment.c_str(), folder.c_str(), mask, age, 0); break;
      default: break;
    }
  }
}

bool ZRArchivePurge::PurgeFiles(const char* phase, const char* treatment, const char* directory, const char* mask,
                                int64_t age, int64_t reference) {
  if (!phase || !treatment || !directory || !*directory || !mask || !*mask) return true;
  // Zero keeps the reference already held, normally that of the run in progress.
  if (reference) m_iReference = reference;
  // A refusal counts as done, not as a stop. CLEAN alone needs this test, since it is the action
  // that goes down into subfolders.
  if (!CleanAllowed(directory)) return true;
  return Walk(kClean, phase, treatment, Slashes(directory), mask, age, 0);
}

bool ZRArchivePurge::ArchiveFiles(const char* phase, const char* treatment, const char* directory, const char* mask,
                                  int64_t age, int64_t reference) {
  if (!phase || !treatment || !directory || !*directory || !mask || !*mask) return true;
  if (reference) m_iReference = reference;
  // Takes the files of this folder alone; Walk enters subfolders for CLEAN only.
  return Walk(kArchive, phase, treatment, Slashes(directory), mask, age, 0);
}

bool ZRArchivePurge::RemoveFiles(const char* phase, const char* treatment, const char* directory, const char* mask,
                                 int64_t age, int64_t reference) {
  if (!phase || !treatment || !directory || !*directory || !mask || !*mask) return true;
  if (reference) m_iReference = reference;
  return Walk(kRemove, phase, treatment, Slashes(directory), mask, age, 0);
}

// Asked between files and folders. False makes Walk return through all its levels, so a closed
// window or a stopping service ends a long walk early.
bool ZRArchivePurge::GoOn(const char* phase, const char* treatment) {
  if (!g_window.load()(treatment, m_iReference.load())) {
    ARC_LOG("ARC: Time is Over for %s", treatment);
    return false;
  }
  return !g_stop.load()(phase);
}

// False means that GoOn asked to stop. A refused folder or a file that could not be moved or
// deleted is logged and does not make the result false.
bool ZRArchivePurge::Walk(int action, const char* phase, const char* treatment, const std::string& directory,
                          const char* mask, int64_t age, int depth) {
  if (depth == 0) {
    // Worked out once at the top level; the deeper calls read the same list while they go down.
    m_Queues = QueueFolders();
    std::string resolved = zr::sys::ResolvePath(directory);
    bool refused = false;
    // Catches a row that names a queue folder or one below it. A folder above a queue is allowed,
    // and CLEAN leaves the queue out on its way down.
    for (const std::string& queue : m_Queues) refused = refused || Within(resolved, queue);
    // REMOVE moves into Pop3Done: never from it.
    std::string done = zr::sys::ResolvePath(Slashes(Pop3().m_Pop3DoneDirectory));
    if (action == kRemove && !done.empty() && Within(resolved, done)) refused = true;
    if (refused) {
      ARC_LOG("ARC: Refusing Directory %s: Mail on Its Way Leaves Only by Delivery", directory.c_str());
      return true;
    }
  }
  ZRDirectory search;
  // The folders below, from the names and their types alone: a folder whose
  // link count shows it holds none is not read for them, and no file of a
  // large mailbox folder is looked at to find them.
  if (action == kClean && depth < kMaxDepth && !zr::sys::HoldsNoFolder(directory)) {
    std::vector<std::string> folders;
    std::vector<zr::sys::ListedEntry> entries;
    zr::sys::ListDirectoryNames(directory, "*", &entries);
    for (const zr::sys::ListedEntry& e : entries) {
      // Links are not followed, so a link cannot lead the cleaner out of the tree or round in a
      // circle.
      if ((e.attributes & zr::sys::kAttributeDirectory) && !(e.attributes & zr::sys::kAttributeReparsePoint) &&
          !e.name.empty() && e.name[0] != '.')
        folders.push_back(e.name);
    }
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return zr::sys::CompareFileNames(a, b) < 0; });
    for (std::string& name : folders) name = Join(directory, name);
    for (const std::string& folder : folders) {
      // A queue folder below the cleaned one is not entered.
      std::string resolved = zr::sys::ResolvePath(folder);
      // Equality is enough here: the walk goes down one level at a time, so it meets the queue
      // folder itself before anything inside it.
      if (std::any_of(m_Queues.begin(), m_Queues.end(), [&](const std::string& q) { return resolved == q; })) continue;
      if (!Walk(action, phase, treatment, folder, mask, age, depth + 1)) return false;
      if (!GoOn(phase, treatment)) return false;
    }
  }
  std::string pop3Done = Slashes(Pop3().m_Pop3DoneDirectory);
  for (bool found = search.First(directory.c_str(), mask); found; found = search.Next()) {
    if (search.IsDirectory() || search.IsLink() || search.StartWithDot()) continue;
    std::string path = search.GetPathname();
    ARC_TRACE("Treating %s", path.c_str());
    int64_t now = zr::sys::Now();
    int64_t created = search.GetTimeCreateUTC();
    // The file must be older than the age, not just as old: created at 1000 with an age of 600, it
    // stays at 1600 and goes at 1601.
    if (created + age < now) {
      ARC_TRACE("Delta Time %lld", static_cast<long long>(now - created));
      // A message leaving a mailbox folder: its UID is never given again.
      if (!ZRMailStore::RecordLeaving(path)) {
        // The UID is recorded before the file goes; if that fails the file stays where it is, to
        // be tried again by a later run.
        ARC_LOG("ARC: Unable to record the UID of %s, file kept", path.c_str());
        continue;
      }
      if (action == kClean) {
        ARC_LOG("ARC: Deleting file %s", path.c_str());
        if (!ZRDeleteFile(path.c_str())) ARC_LOG("ARC: Unable to delete %s", path.c_str());
        else ZRMailStore::NoteChange(directory);  // its sessions look again
      } else {
        ARC_LOG("ARC: Moving file %s", path.c_str());
        std::string target;
        if (action == kArchive) {
          ZRFile file;
          // Opened to read the date from the file's name and closed before the move. If it cannot
          // be opened the target stays empty and the file is not moved.
          if (file.FileOpen(path.c_str(), "rb", false)) {
            struct tm fromName = {};
            file.GetTimeFromFilename(&fromName);
            file.FileCloseSafe();
            target = ArchiveFolder(directory, phase, fromName);
          }
        } else {
          // REMOVE does not delete: it moves the file into the Pop3Done folder, from which the
          // POP3DONE row can archive it later.
          ZRCreateDirectory(pop3Done.c_str());
          target = pop3Done;
        }
        // A file of the same name in the target is not overwritten; the move fails, is logged, and
        // the source stays.
        if (!target.empty() && !zr::sys::MoveFileNoReplace(path, target + "/" + search.GetFilename())) {
          ARC_LOG("ARC: Unable to move %s", path.c_str());
        } else if (!target.empty()) {
          // The sessions of both folders look again.
          ZRMailStore::NoteChange(directory);
          ZRMailStore::NoteChange(target);
        }
      }
    }
    // Reached for files too young to be treated as well, so a large folder with nothing to do can
    // still be left early.
    if (!GoOn(phase, treatment)) return false;
  }
  return true;
}

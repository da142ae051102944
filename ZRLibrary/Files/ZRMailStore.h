// ZRMailStore: the mailbox store's entry step and its folder names.
//
// The store is a tree: <root>/<mailbox>/INBOX and further folders, each
// holding message files named by a 23-digit unique text (local date and time
// to the second, then the 9-digit counter value) and the type "in" (or
// "in_" and flag letters, ".read"). A message's UID is the counter part.
//
// Entering a message into a folder (Enter) is the one step every writer
// uses, so a folder listing never shows a lower UID after a higher one:
//   1. a copy (or a move across file systems) is written first under a
//      hidden dot-name in the target folder that no reader takes for a
//      message, and synced;
//   2. under the unique-number counter's lock ("ZROva - Counter Mutex",
//      shared by every program of the installation) a fresh number is
//      drawn; a number not above the folder's highest UID moves the counter
//      past it first; the file is renamed to <unique text>.in without ever
//      replacing a file (a taken name draws again);
//   3. the lock is released and the folder is synced (unless the caller
//      groups the syncs of a pass: Flush afterwards). The new highest UID
//      stands in the listing itself; the state file is written here only
//      for a folder that had none.
// The counter's numbers have nine digits (1 to ZR_UNIQUE_NUMBER_MAX, then
// 1 again), so every name has its 23 and every reader parses it. A folder
// whose highest UID lies in the counter's last tenth when a drawn number is
// not above it (the counter wrapped, or a name the store never gave stands
// there) starts afresh rather than moving the counter there: a new
// UIDVALIDITY, then its messages renamed in order to fresh numbers. Only a
// folder below that tenth moves the counter past itself (a counter file
// restored or lost).
// The folder's state file keeps the highest UID given out only as far as
// the listing could lose it: before a message leaves a folder
// (RemoveToDone, a move by Enter, or RecordLeaving for any other way out) its UID is
// recorded and synced when the file holds a lower one, so the highest of
// the state file and the listing never goes down, and UIDs only grow.
// A move on one file system is a single rename in step 2, so the message is
// always in its old place or its new one. The input of a copy is never
// touched.
//
// The folder's state file ".zrstore" ("UIDVALIDITY <n>" and "HIGHESTUID
// <n>" lines) belongs to the store: a dot-name, never a message or folder.
// When it is missing, the highest UID is read from the folder's listing and
// UIDVALIDITY becomes the present time.
//
// Folder names: a mailbox or folder name becomes a path only when it is one
// safe component (IsSafeName: not empty, at most 255 bytes, no '/', '\', '*', '?',
// NUL or control character, not starting with '.'), and resolves without
// case to the spelling already on disk (FindFolder), so "Bob" and "bob" are
// one folder.
//
// Message names (IsMessageName): the 23-digit stem, ".in", optionally "_"
// and flag letters from "sgdwt" (each at most once, any letter case),
// optionally ".read" (marked by POP3 DELE). Anything else is not a message.
// The flag codec reads a name as IMAP flags: \Recent exactly while the type
// is "in" alone; the letters s, g, d, w, t are \Seen, \Flagged, \Deleted,
// \Answered, \Draft; ".read" adds \Deleted. A message is unseen while it
// has no "s".
//
// Folder state: every folder has its own UIDVALIDITY, fresh whenever a
// folder of that name is created (again) or is the target of a rename. The
// last value given out in a parent folder stands in its dot-file
// ".zrvalidity", so a re-created folder never repeats an old value.
//
// IMAP names: FolderPath maps a decoded (UTF-8) IMAP name, with "/" as the
// hierarchy delimiter, to a path below the mailbox folder; every component
// must be a safe name (no empty part, ".", "..", leading '.', '\' or
// control character), so no name leaves the mailbox.
//
// Listing and removal: ListMessages gives a snapshot of a folder's messages
// sorted by UID; a reader finds a message again by its stem (FindMessage),
// since its flags, and so its name, may change meanwhile. RemoveToDone
// moves a message into the Pop3Done folder without ever replacing a file
// there: a name already taken gets "-<n>" after the stem, unless it holds
// this message's copy already (IsCopyOf: a removal cut short); a Pop3Done
// on another file system gets a synced copy first. A move that fails
// leaves the message where it was and says so.
//
// Names that left: once a message has left a mailbox folder (RemoveToDone,
// DropMessage, a move by Enter), its stem is appended to the folder's
// dot-file ".zrleft". A file that shows up again under a stem named there
// (moved back by hand from Pop3Done, restored from a backup) was put back
// beside the store, whatever a reader knew of the folder and whether or
// not the program that removed it lived on: readers enter it again under
// a fresh UID (RFC 3501 2.3.1.1). The file is appended in place, never
// replaced (so the folder's change time stays), under a bounded flock
// (written without it when a holder keeps it); KeepLeft rewrites it with
// the stems a reader still needs, so it holds only the removals its
// folder's readers have not recorded otherwise. Folders without a state
// file (spool folders) keep none.
//
// Change counts: every change the store makes to a folder (an entry, a
// flag change, a message leaving, a folder renamed or deleted) bumps the
// folder's count in a table shared by the processes of the installation
// ("mailstore.changes" in the run folder), after the change is in place.
// A reader that takes the count before it reads a folder knows the folder
// changed through the store since while the count differs. Folders share
// a slot by a hash of their path, so a count may also move for another
// folder: a needless read again, never a missed change.
//
// \Recent (RFC 3501 2.3.2: recent to one session only): the dot-file
// ".zrrecent" beside the state file keeps the highest UID already announced
// as recent to a session. ClaimRecent, when a session selects the folder or
// learns of new messages, records the session's highest UID and returns
// the value before: the messages above it are recent to that session and
// to no other. Claims take turns on the file (an exclusive flock), so two
// sessions never both claim a message; the file is rewritten in place, not
// replaced, so a claim leaves the folder's change time (and every other
// session's kept view of the folder) as it was, and it is not synced: a
// floor a crash lost shows some messages as recent once more, no worse.
// RecentFloor only reads. A
// missing file counts as 0. The floor only grows, and the UIDs a folder
// holds only grow while its UIDVALIDITY stays: the process keeps the
// highest floor it read or wrote per folder and validity, and a claim (or
// a look) that asks nothing above it reads no file, as a SELECT of an
// unchanged folder is. The name codec's \Recent (type "in" alone) stays
// what it was for the other readers of names.
//
// Thread-safety: one thread per object (it keeps the folders whose state
// waits for Flush); the static functions from any thread; any number of
// objects in any processes at once. Failures are results (false or "") with errno as the system
// left it; nothing logs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class ZRMailStore {
 public:
  static constexpr const char* kStateFile = ".zrstore";
  static constexpr const char* kValidityFile = ".zrvalidity";
  static constexpr const char* kRecentFile = ".zrrecent";
  static constexpr const char* kLeftFile = ".zrleft";
  static constexpr int kMaxDraws = 64;
  static constexpr size_t kStemLength = 23;
  static constexpr int kMaxDoneNames = 10000;

  // Flag bits of a message name.
  enum Flag : unsigned { kRecent = 1, kSeen = 2, kFlagged = 4, kDeleted = 8, kAnswered = 16, kDraft = 32 };
  static constexpr unsigned kStoredFlags = kSeen | kFlagged | kDeleted | kAnswered | kDraft;

  // One message of a folder listing.
  struct Message {
    std::string name;   // the file name ("<stem>.in_sg.read")
    std::string stem;   // the name before ".in"
    int64_t uid = 0;    // ZRMessageUid of the name
    uint64_t size = 0;  // bytes of the file
    std::string flags;  // the letters after "_" ("" for none)
    bool read = false;  // the ".read" ending
    unsigned bits = 0;  // the IMAP flags (FlagsOf)
  };
  // One message of a listing that is kept (a folder's state, a session's
  // snapshot), packed: no heap object of its own, 24 bytes. The name is
  // made again from the stem's two numbers, the flag letters and the
  // ".read" ending, as the store writes names; a name spelled otherwise
  // (letters in another case or order) is kept once in a table of the
  // process and named by its place there.
  struct Item {
    // form: how the type after ".in" is spelled.
    enum : uint8_t { kUnderscore = 1, kRead = 2 };
    int64_t uid = 0;      // the stem's last 9 digits (ZRMessageUid of the name)
    uint64_t date = 0;    // the stem's first 14 digits
    unsigned bits = 0;    // the IMAP flags (FlagsOf); bits above kDraft are the holder's own
    uint8_t letters = 0;  // the flag letters s, g, d, w, t present, from bit 0
    uint8_t form = 0;
    uint16_t odd = 0;     // 0, or the place + 1 of the name in the table of names spelled otherwise

    // A name's text, held in place.
    struct Text {
      char data[48];
      uint8_t size = 0;
      operator std::string_view() const { return std::string_view(data, size); }
      std::string str() const { return std::string(data, size); }
      const char* c_str() const { return data; }
      bool operator==(std::string_view other) const { return std::string_view(*this) == other; }
    };
    // The message's file name, and its 23-digit stem.
    Text Name() const;
    Text Stem() const;
    bool SameStem(const Item& other) const { return uid == other.uid && date == other.date; }
    bool Read() const { return (form & kRead) != 0; }
    // The letters after "_" ("" for none), as Message::flags.
    std::string Flags() const;
    // False when name is no message name.
    static bool FromName(std::string_view name, Item* item);
    // The message with its name, stem and flags (its size 0).
    Message ToMessage() const;
  };
  // Items of messages (parsed from their names).
  static std::vector<Item> ItemsOf(const std::vector<Message>& messages);

  // What SELECT and STATUS report about a listing.
  struct Counts {
    size_t messages = 0;
    size_t recent = 0;       // type "in" alone
    size_t unseen = 0;       // no "s"
    size_t firstUnseen = 0;  // 1-based position of the first unseen, 0 for none
  };

  enum class How { kMove, kCopy };

  // counterPath: the unique-number counter file ("Count Filename").
  explicit ZRMailStore(std::string counterPath);
  // Flush().
  ~ZRMailStore();
  ZRMailStore(const ZRMailStore&) = delete;
  ZRMailStore& operator=(const ZRMailStore&) = delete;

  // The entry step. target (optional) receives the new path. With sync
  // false the folder's sync and its state file wait for Flush (a pass of
  // moves groups them; the renames themselves are already in place, and
  // this object keeps the highest UIDs meanwhile). type: the new name's
  // type after the unique text ("in" for a new message; "in_" for one that
  // is no longer new and has no flags, as imports enter).
  [[nodiscard]] bool Enter(const std::string& source, const std::string& folder, How how, std::string* target = nullptr,
             bool sync = true, const char* type = "in");
  // Writes the state files and syncs the folders that Enter left waiting.
  [[nodiscard]] bool Flush();
  // Writes the state files; the folders that Enter left waiting go into
  // unsynced for the caller to sync (grouped with other work) instead.
  [[nodiscard]] bool Flush(std::vector<std::string>* unsynced);

  // The highest UID of a folder: its state file, else its listing.
  static int64_t HighestUid(const std::string& folder);
  // UIDNEXT of a folder whose listing (ListMessages) the caller holds:
  // above every UID in it and above the highest the state file says was
  // given out; no second look at the folder.
  static int64_t NextUid(const std::string& folder, const std::vector<Message>& listing);
  // The same for a listing whose highest UID is given (0: none).
  static int64_t NextUid(const std::string& folder, int64_t highestListed);

  // One safe path component (see above).
  static bool IsSafeName(std::string_view name);
  // A mailbox name that comes from outside rather than from a table row (a
  // command line, an import file, a login without a row): one path
  // component of [A-Za-z0-9._@+-], not starting with '.', at most 255
  // bytes, and none of the reserved names (the news folder, Pop3Done and
  // the special mailboxes SPAM, SPAMSA, VIRUSREPLY, REFUSED, BANNED, and
  // any name ending "-Archives", the archive folders' form), compared
  // without case.
  static bool IsAccountName(std::string_view name, std::string_view newsFolder);
  // The child of parent named name without case: the existing spelling,
  // else name itself; "" when name is not safe.
  static std::string FindFolder(const std::string& parent, std::string_view name);
  // parent/<name resolved>, created (with its parents) when missing; "" when
  // the name is not safe or the folder cannot be made.
  static std::string MakeFolder(const std::string& parent, std::string_view name);
  // The folder a rule names below root (a message rule's or a dispatching
  // rule's target, written by an administrator or a mail): relative ('\'
  // read as '/'), each component a safe name resolved without case and made
  // when missing, never through a link or a file someone left in the tree;
  // "" for an absolute path, a drive, ".." or such a component. One rule for
  // every writer that files mail where a rule says.
  static std::string RuleFolder(const std::string& root, std::string_view relative);

  // True for a message file name: 23 digits, ".in", optionally "_" and
  // flag letters, optionally ".read"; never a dot-name.
  static bool IsMessageName(std::string_view name);

  // The flag bits of a message name (0 for a name that is not a message).
  static unsigned FlagsOf(std::string_view name);
  // The flag list of IMAP: "\Recent \Seen \Flagged \Deleted \Answered
  // \Draft", those set, in this order, one blank apart.
  static std::string FlagText(unsigned flags);
  // The type written for stored flags: "in_" and the letters in the order
  // s, g, d, w, t (\Recent is not written).
  static std::string TypeFor(unsigned flags);
  // The 23-digit stem of a message name ("" when it is not one).
  static std::string_view Stem(std::string_view name);

  // The messages of a folder in ascending UID order (dot-names, directories
  // and other names left out); false when the folder cannot be read. The
  // folder is read under the counter's lock (or, for names alone, without
  // it when the folder provably did not change during the read), so a
  // listing that holds a UID holds every lower one entered before it. With sizes false the
  // listing comes from the names alone (no look at any file: what SELECT,
  // STATUS and the change reports need of a large folder) and every size
  // is 0; a reader that needs one asks the file found by its stem.
  static bool ListMessages(const std::string& folder, std::vector<Message>* out, bool sizes = true);
  // The same listing from the names alone, as packed items.
  static bool ListItems(const std::string& folder, std::vector<Item>* out);
  static Counts CountOf(const std::vector<Message>& messages);
  static Counts CountOf(const std::vector<Item>& items);
  // The parts of a message name; false when name is not a message name.
  static bool ParseMessageName(std::string_view name, Message* message);
  // The present name of the message with this stem in folder ("" when it
  // is gone).
  static std::string FindMessage(const std::string& folder, std::string_view stem);
  // Changes the stored flags of the message with this stem in folder: the
  // bits of add set, then those of remove cleared (\Recent is not stored;
  // a change makes the message no longer new). A rename to
  // "<stem>.in_<letters>" (".read" kept) that never replaces; a message
  // another session renamed meanwhile is found again by its stem and the
  // change applied to its present flags. result (optional) receives the
  // message's name, flags and bits afterwards (its size is not read);
  // nothing is renamed when the flags already are as asked. False when the
  // message is gone or the rename failed. knownName (optional): the name
  // the caller last saw, tried first while it stands.
  // renamed (optional): whether a rename was made (the folder's change
  // count moved by one).
  static bool ChangeFlags(const std::string& folder, std::string_view stem, unsigned add, unsigned remove,
                          Message* result = nullptr, std::string_view knownName = {}, bool* renamed = nullptr);
  // Before the message file at path leaves its folder: makes sure the
  // folder's state file holds its UID (or a higher one), written and synced
  // when it held less, so a new entry never gets that number again. True
  // when nothing was needed or the record is on disk; false (keep the
  // file) otherwise. Names that are no message names pass, and so do
  // folders without a state file (their next use draws a fresh
  // UIDVALIDITY).
  [[nodiscard]] static bool RecordLeaving(const std::string& path);
  // Moves the message file at path into doneFolder under name (empty: its
  // own name), or "<stem>-<n><rest>" when that is taken; never replaces.
  // Records the message's UID first (RecordLeaving). A doneFolder on
  // another file system gets a synced copy before the message leaves
  // (zr::sys::MoveFileNoReplace): never both lost, at worst both kept.
  // target receives the new path. False when the move failed: the file
  // stays at path.
  [[nodiscard]] static bool RemoveToDone(const std::string& path, const std::string& doneFolder, std::string* target = nullptr,
                           const std::string& name = {});
  // RemoveToDone in two steps, for a doneFolder on another file system
  // where the copy is the slow part: CopyToDone places a synced copy of the
  // message in doneFolder (named as RemoveToDone names it; never
  // replacing; target receives its path) and leaves the message where it
  // is; DropMessage then records the UID (RecordLeaving) and removes the
  // message's name from its folder. The caller syncs doneFolder once
  // between the two for all its copies, and removes a copy whose message
  // no longer goes. False when the step failed (the message stays).
  [[nodiscard]] static bool CopyToDone(const std::string& path, const std::string& doneFolder, std::string* target,
                                       const std::string& name = {});
  // CopyToDone for many messages at once (a large EXPUNGE into a Pop3Done
  // on another file system): the copies written over the cores, then one
  // sync of Pop3Done's file system for all their bytes, their names, and
  // one sync of the folder, rather than a sync per copy. (*targets)[i]
  // receives the copy of paths[i] ("" where none was made); names[i] (or
  // the message's own name) as CopyToDone names it. (*found)[i] (optional)
  // tells a copy that was there already. False when the syncs failed:
  // the copies made here are removed again (their messages stay).
  [[nodiscard]] static bool CopyManyToDone(const std::vector<std::string>& paths, const std::string& doneFolder,
                                           const std::vector<std::string>& names, std::vector<std::string>* targets,
                                           std::vector<char>* found = nullptr);
  // True when copy is a whole copy of the message file at path, as the
  // moves into Pop3Done make them: another regular file of its size,
  // modification time and bytes. A name in Pop3Done that already holds the copy of
  // the message being removed (a removal cut short by a kill after its
  // copy, before the message left) is taken as its copy, never made twice.
  static bool IsCopyOf(const std::string& copy, const std::string& path);
  [[nodiscard]] static bool DropMessage(const std::string& path);
  // DropMessage of many messages of one folder, spread over the cores (the
  // file system frees each file as its name goes, which overlaps): the
  // highest UID recorded first. (*errors)[i] is 0 where paths[i] left,
  // else the errno of its failure.
  static void DropMessages(const std::vector<std::string>& paths, std::vector<int>* errors);
  // RemoveToDone of many messages of one folder (POP3's QUIT): renames
  // where Pop3Done shares their file system; across file systems the
  // copies first (CopyManyToDone: one sync for all), then the messages
  // dropped (DropMessages). (*errors)[i] as for DropMessages.
  static void RemoveManyToDone(const std::vector<std::string>& paths, const std::string& doneFolder,
                               const std::vector<std::string>& names, std::vector<int>* errors);

  // The stems that left the folder (see Names that left above), as items
  // (the type of each is "in"), sorted by UID and date; false when the
  // folder has no such file or it cannot be read.
  static bool LeftStems(const std::string& folder, std::vector<Item>* out);
  // Keeps in the folder's file of names that left only those for which
  // keep (given each as an item, as LeftStems) is true. Nothing is dropped
  // when the file's lock cannot be had within its bound.
  static void KeepLeft(const std::string& folder, const std::function<bool(const Item&)>& keep);

  // The highest UID announced as recent in folder (0 for none). With the
  // folder's highest UID and its UIDVALIDITY given (validity > 0), a floor
  // this process knows for that validity at or above highest answers
  // without reading the file (no message of the folder is recent then,
  // whatever the file says beyond it).
  static int64_t RecentFloor(const std::string& folder, int64_t highest = INT64_MAX, int64_t validity = 0);
  // Claims the messages up to highest as recent for the caller: the floor
  // before the claim (the messages above it and up to highest are recent to
  // the caller alone), the new floor recorded when it is higher. A floor
  // that cannot be recorded is still returned (the messages may then show
  // as recent to a later session too). validity as for RecentFloor.
  static int64_t ClaimRecent(const std::string& folder, int64_t highest, int64_t validity = 0);

  // The folder's UIDVALIDITY; a folder without state gets a fresh one.
  static int64_t Validity(const std::string& folder);
  // Creates a folder (and its missing parents) with a fresh UIDVALIDITY;
  // false with EEXIST when it exists.
  [[nodiscard]] static bool CreateFolder(const std::string& path);
  // Removes a folder that holds no message and no sub-folder (its state
  // files go with it); ENOTEMPTY otherwise.
  static bool DeleteFolder(const std::string& path);
  // Renames a folder without ever replacing one; the target's UIDVALIDITY
  // is fresh. The target's parents are made.
  [[nodiscard]] static bool RenameFolder(const std::string& from, const std::string& to);

  // The folder of a decoded IMAP name below mailboxDir: components joined
  // by "/" (useSlash) or "." (a single folder), each resolved without case
  // to the spelling on disk; the name inboxName (any case) is "INBOX". ""
  // when a component is not safe.
  static std::string FolderPath(const std::string& mailboxDir, std::string_view name, bool useSlash,
                                std::string_view inboxName = "INBOX");
  // The folders below mailboxDir as IMAP names ("/" between levels, UTF-8),
  // sorted; dot-folders and their contents are left out.
  static std::vector<std::string> ListFolders(const std::string& mailboxDir);

  // Syncs a folder (after a pass of Enter calls with sync false).
  [[nodiscard]] static bool SyncFolder(const std::string& folder);

  // The folder's change count (see above); 0 while the shared table cannot
  // be had (every reader reads again then).
  static uint64_t ChangeCount(const std::string& folder);
  // Bumps the folder's change count (the store does so itself; for a
  // writer that changes a folder's names by other means).
  static void NoteChange(const std::string& folder);
  // True when two folders' changes move one count.
  static bool SharesChangeCount(const std::string& a, const std::string& b);

 private:
  struct State {
    int64_t validity = 0;
    int64_t highest = 0;
    bool unsaved = false;  // no state file yet: Flush writes one
  };
  bool Publish(const std::string& staged, const std::string& folder, std::string* target, bool defer,
               const char* type);

  std::string m_CounterPath;
  std::map<std::string, State> m_Pending;  // folders whose sync and state wait for Flush
};

// ZRFolderState: a mailbox folder's state kept in memory per process and
// shared by every session of that folder, read again from the disk only
// when the folder changed.
//
// The state (View) is what a listing of names gives (ZRMailStore::
// ListItems: the messages packed, 24 bytes each, in UID order), its
// counts, the folder's UIDVALIDITY and UIDNEXT. A view is never changed
// once handed out: a session keeps the one it works on (its snapshot) as
// long as it likes, and a refresh makes a new one.
//
// When is the kept view still true: Current compares the folder's change
// count in the store (ZRMailStore::ChangeCount, bumped by every entry, flag
// change and removal of any process) and the folder's change time
// (zr::sys::FolderChangeStamp) with those taken before the view was read.
// Both the same, and the change time settled when the view was read (a
// change after it must give another time), means unchanged: no directory
// is read. A folder on a file system whose times are coarse relies on the
// count alone; one whose time was not settled yet is read again at its
// next use. Writers outside the store are seen through the change time.
//
// Facts: what FETCH answers from a message file without its flags (its
// size, its modification time, ENVELOPE, BODYSTRUCTURE, the header fields
// message lists ask for) is kept per folder by the message's stem once
// computed: the stem names one file's bytes while the store alone writes
// (a flag change renames, never rewrites), but a writer beside the store
// may replace a file under its own name. So the facts are known true at a
// change time of the folder: once the folder changed otherwise than by
// this process's own batches (a delivery, a file renamed in from outside),
// each fact is checked against its file (its size and time) before it is
// used again, and one that no longer holds is learnt afresh. They are found by
// the stem's two numbers (its date and its counter), not by its text:
// stems share their leading digits, and a look-up must cost the same in a
// folder of 1,000 messages and of 100,000. They are held packed
// (ZRFactsStore: a record per message in one array, the texts in blocks
// the store maps for itself), so a held folder costs no heap object per
// message and its memory goes back to the system when it is let go. Facts
// of messages no longer listed are dropped at a refresh when they
// outnumber the listing. They also persist in a dot-file per folder
// (".zrfacts"), read at the first use of the folder's facts in this
// process (its bytes are the texts, nothing parsed into pieces), written
// when the last session holding the folder lets go, at most every
// kSaveEverySeconds while sessions hold it, and by SaveFacts (which a
// service calls at its stop); only facts that carry the size and the time
// go there. The file names the folder's change time when it was written:
// while the folder still has that time (nothing entered, renamed or
// removed since), its facts are taken as they are, and so are those this
// process wrote itself while the folder kept the time they were known
// true at; otherwise each is taken only for a file whose size and time
// still match, looked at once.
//
// Listing file: a view read from the folder (not one made from own
// changes) is written to a dot-file (".zrlisting", the names in UID order
// and the change time they were read at, or a time no folder has where
// that time was not settled) when the last session holding the folder
// leaves and at the service's stop. The
// first look at the folder in a process takes the view from it while the
// folder's change time is still that one (nothing entered, renamed or
// left since: each of those gives the folder another change time), so
// the first SELECT after a restart reads no directory (and answers before
// its snapshot is made: Preview). The store's dot-files of a folder (this
// one, the facts file, the \Recent file and the state file) are made,
// empty where they are ours, before the folder is first read, so that
// making one later never changes the change time a view was read at.
//
// Own changes: a flag change or a removal made by this process through a
// Batch is noted with the kept state, and the next look applies it to the
// kept view instead of reading the folder again, while the store's change
// count shows that nobody else changed the folder meanwhile (its count
// moved by exactly the batches' own changes) and the folder's change time
// is the one the last batch left. So sessions sharing a folder do not read
// it whole for each other's changes. A change through the store by anyone
// else (another process, a session without a batch) moves the count past
// the own changes and is read at the next look; so does a batch whose other
// folder shares this folder's count. A view made so is read in full again
// after kVerifyMs, so a writer beside the store (no count) whose change
// fell within a batch, or within the clock tick a batch ended in, is seen
// then at the latest; any other change is seen at the next look, as before.
//
// Messages put back beside the store: a file that appears in the folder
// (moved back by hand from Pop3Done, copied from another folder) under a
// number not above the highest the folder had given, so a UID below the
// UIDNEXT the folder had at the last read under a name it did not hold,
// would break the rule that UIDs only grow (RFC 3501 2.3.1.1: a client
// that syncs by UID never looks below the highest it has). The read that
// finds it enters it again through the store's entry step (ZRMailStore::
// Enter): a fresh number above every one given, its name changed once,
// its flags, date and kept facts going with it; the sessions of the folder
// then see a new message at their next look. What the folder held before
// is the kept view, or, at the first read of a process, the listing file
// (whatever time it was written at). The listing file may be older than a
// removal (a view made from own changes is not written; a kill writes
// nothing): a file whose stem the store noted as having left the folder
// (ZRMailStore::LeftStems) is such a file whatever either says. Once a
// listing is written, the noted names it tells by itself are dropped
// (ZRMailStore::KeepLeft). The store's own entries always draw
// a number above every one given, so nothing else is taken for such a
// file. Without a counter set (SetCounter) they are left as they are.
//
// Memory: a session that works on a folder holds it (Hold). While any
// session holds a folder its facts stay in memory; when the last one lets
// go, the facts are written to the facts file and let go at once (and the
// heap's free memory given back to the system), so a folder nobody uses
// costs no facts. Views of folders nobody holds (a
// STATUS, a folder just left) are kept for the next look only while there
// are at most kKeptFolders of them and kUnheldMessages messages in them
// together, the least recently used going first.
//
// Facts file loads: at the first use of a folder's facts (not at the
// first look at the folder, which SELECT and STATUS make), in one pass
// over the file, under the folder's own facts lock: another folder's
// sessions never wait for it.
//
// Thread-safety: every function from any thread; one refresh or batch per
// folder at a time (the others wait for it and share its view). A look at
// a folder found unchanged waits for no other look or refresh: it holds
// the entry's lock only to compare and copy; a look that may not wait
// (Wait::kNo) while another thread reads the folder or changes it in a
// batch takes the kept view with the changes noted so far. The thread
// holding a batch may look at its folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRMailStore.h"

class ZRFolderState {
 public:
  static constexpr size_t kKeptFolders = 256;
  static constexpr size_t kUnheldMessages = 20000;
  static constexpr int64_t kSaveEverySeconds = 60;
  static constexpr int64_t kVerifyMs = 2000;
  static constexpr int64_t kFactsIdleMs = 1000;
  static constexpr const char* kFactsFile = ".zrfacts";
  static constexpr const char* kListingFile = ".zrlisting";

  struct View {
    std::vector<ZRMailStore::Item> messages;  // UID order
    ZRMailStore::Counts counts;
    int64_t validity = 0;  // the folder's own UIDVALIDITY
    int64_t nextUid = 1;
    bool anyDeleted = false;  // a message carries \Deleted (or ".read")
  };
  using ViewPtr = std::shared_ptr<const View>;

  // What is kept of one message file; a field is known when its flag is.
  struct Facts {
    // kFields: the kept header fields (ZRImapKeptFields) in fields;
    // kFieldsInFile with it: too large to keep, read them from the file.
    // kWire: the octets the message is sent as (ZRWireText).
    enum : unsigned {
      kSize = 1, kTime = 2, kEnvelope = 4, kBodyStructure = 8, kFields = 16, kFieldsInFile = 32, kWire = 64
    };
    // Beside the bits, on facts read from the facts file that were not
    // checked against their file yet (GetFacts with check false).
    static constexpr unsigned kUnchecked = 1u << 31;
    static constexpr size_t kMaxFields = 16 * 1024;
    unsigned known = 0;
    int64_t size = 0;   // the file's bytes
    int64_t mtime = 0;  // seconds
    int64_t wire = 0;   // the octets sent
    std::string envelope;       // the ENVELOPE value, parenthesised
    std::string bodyStructure;  // the BODYSTRUCTURE value
    std::string fields;         // the kept header fields and their blank line
  };
  // Facts as they are given out: the numbers, and the texts where they
  // lie (in the folder's kept facts, or in the Facts they were made from),
  // good while what holds them lives (a FactsList, that Facts).
  struct FactsView {
    unsigned known = 0;  // 0: none kept
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t wire = 0;
    std::string_view envelope, bodyStructure, fields;
    static FactsView Of(const Facts& facts);
    Facts Copy() const;
  };
  // The facts of several messages, and what keeps their texts.
  struct FactsList {
    std::vector<FactsView> items;
    std::vector<std::shared_ptr<const void>> keep;
  };

  // The folder's present state: the kept view while the folder did not
  // change, else a fresh one. Null when the folder cannot be read. With
  // Wait::kNo, while another thread reads the folder or holds a batch of
  // it, the kept view with the changes noted so far instead (what readers
  // such as STATUS and SELECT take, so they never queue behind a writer);
  // it waits only when nothing was read yet. Wait::kLater is for a look
  // that may as well come later (the untagged updates of a command): then
  // it gives null rather than a view made for it alone.
  enum class Wait { kYes, kNo, kLater };
  static ViewPtr Current(const std::string& folder, Wait wait = Wait::kYes);
  // Forgets the kept view (the next Current reads the folder).
  static void Forget(const std::string& folder);

  // A first look that may take its view a moment later (a SELECT answers
  // first and makes its snapshot after): while the folder has no kept view
  // and its listing file is current, what the file says of the folder, and
  // MakeView to make the view from the very names that was counted from,
  // so what the client was told and the session's snapshot agree.
  class Preview {
   public:
    const ZRMailStore::Counts& Counts() const;
    int64_t Validity() const;
    int64_t NextUid() const;
    int64_t Highest() const;  // the highest UID, 0 for none
    // How many messages have a UID above uid.
    size_t Above(int64_t uid) const;
    // The view (kept with the folder's state unless another look kept
    // one meanwhile); null only for a listing that does not parse.
    ViewPtr MakeView() const;

    struct Data;
    explicit Preview(std::shared_ptr<Data> data) : m_pData(std::move(data)) {}

   private:
    std::shared_ptr<Data> m_pData;
  };
  // Null when there is nothing to preview (Current then).
  static std::unique_ptr<Preview> Look(const std::string& folder);

  // The kept facts of the message (found by its stem; false: none kept).
  // Facts read from the facts file are checked once against the file
  // (its size and time) before they are first given out.
  static bool GetFacts(const std::string& folder, const ZRMailStore::Item& message, Facts* facts);
  // The same for several messages of one folder at once (one look-up of
  // the folder, one lock, as a bulk FETCH asks; no text copied):
  // list->items[i] holds the kept facts of messages[i] (known 0 where none
  // are kept), their texts good while list lives. With check false, facts
  // read from the facts file that were not checked yet come with
  // kUnchecked set: the caller checks them against the file itself
  // (Confirm).
  static void GetFacts(const std::string& folder, const std::vector<ZRMailStore::Item>& messages, FactsList* list,
                       bool check = true);
  // Adds what facts knows to what is kept for the message.
  static void PutFacts(const std::string& folder, const ZRMailStore::Item& message, const Facts& facts);
  // The same for many messages at once (one lock): facts[i] adds to what
  // is kept for messages[i] (null: nothing).
  static void PutFacts(const std::string& folder, const std::vector<ZRMailStore::Item>& messages,
                       const std::vector<const Facts*>& facts);
  // The kept facts of these messages, read from the facts file, were found
  // true of their files (their size and time): no longer unchecked.
  static void Confirm(const std::string& folder, const std::vector<ZRMailStore::Item>& messages);
  // Writes the facts files of folders whose facts grew (the service's end;
  // also done by the kept state itself every few seconds).
  static void SaveFacts();

  // Changes of one folder by this process (see Own changes above): made in
  // the store and noted; other looks at the folder wait until the batch
  // ends.
  class Batch {
   public:
    // hold false: other looks do not wait for the batch (an entry whose
    // fsyncs they need not wait for); its changes are noted all the same.
    explicit Batch(const std::string& folder, bool hold = true);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // ZRMailStore::ChangeFlags of the message (found by the name it had
    // when the caller last saw it, else by its stem), noted; result
    // receives the message as it is afterwards.
    [[nodiscard]] bool ChangeFlags(const ZRMailStore::Item& message, unsigned add, unsigned remove, ZRMailStore::Item* result);
    // ZRMailStore::RemoveToDone of the message file name of the folder,
    // noted.
    [[nodiscard]] bool RemoveToDone(const std::string& name, const std::string& doneFolder, const std::string& doneName);
    // ZRMailStore::DropMessage of the message file name (its copy is in
    // Pop3Done already), noted.
    [[nodiscard]] bool Drop(const std::string& name);
    // Drop of many message files of the folder at once, the removals
    // spread over the cores (ZRMailStore::DropMessages), noted:
    // (*errors)[i] is 0 where names[i] left, else the errno.
    void DropMany(const std::vector<std::string>& names, std::vector<int>* errors);
    // A message the caller entered into the folder (ZRMailStore::Enter)
    // from a file of fromFolder: path is its new path.
    void Entered(const std::string& path, const std::string& fromFolder);

   private:
    struct State;
    std::unique_ptr<State> m_pState;
  };

  // A session's hold on a folder (see Memory above); moves, never copies.
  class Hold {
   public:
    Hold() = default;
    explicit Hold(const std::string& folder);
    ~Hold();
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    const std::string& Folder() const { return m_Folder; }

   private:
    void Release();
    std::string m_Folder;
    std::shared_ptr<void> m_pEntry;
  };

  // The unique-number counter file ("Count Filename") through which a
  // message put back beside the store is entered again, asked each time it
  // is needed.
  static void SetCounter(std::function<std::string()> counterPath);

  // How many refreshes read a folder since the process started (for tests
  // and benchmarks).
  static uint64_t Reads();
  // How many folders have their facts in memory (for tests and benchmarks).
  static size_t FoldersWithFacts();
};

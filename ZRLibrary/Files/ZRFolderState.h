// ZRFolderState: a mailbox folder's state kept in memory per process and
// shared by every session of that folder, read again from the disk only
// when the folder changed.
//
// The state (View) is what a listing of names gives (ZRMailStore::
// ListMessages without sizes: names, UIDs, flags, in UID order), its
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
// computed: the stem names one file's bytes for good (a flag change
// renames, never rewrites), so a fact never goes stale. They are found by
// the stem's two numbers (its date and its counter), not by its text:
// stems share their leading digits, and a look-up must cost the same in a
// folder of 1,000 messages and of 100,000. Facts of messages no longer listed are dropped at a
// refresh when they outnumber the listing. They also persist in a small
// dot-file per folder (".zrfacts"), read at the first use of the folder
// in this process, written at most every few seconds (and by SaveFacts,
// which a service calls at its stop), taken only for a file whose size
// and time still match; only facts that carry the size and the time go
// there (the check needs them).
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
// Memory: views and facts of folders no session holds are dropped once
// more than kKeptFolders folders are kept, the least recently used first.
//
// Thread-safety: every function from any thread; one refresh or batch per
// folder at a time (the others wait for it and share its view). A look at
// a folder found unchanged waits for no other look or refresh: it holds
// the entry's lock only to compare and copy. The thread holding a batch
// may look at its folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRMailStore.h"

class ZRFolderState {
 public:
  static constexpr size_t kKeptFolders = 256;
  static constexpr int64_t kVerifyMs = 2000;
  static constexpr const char* kFactsFile = ".zrfacts";

  struct View {
    std::vector<ZRMailStore::Message> messages;  // UID order; sizes 0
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
    enum : unsigned { kSize = 1, kTime = 2, kEnvelope = 4, kBodyStructure = 8, kFields = 16, kFieldsInFile = 32 };
    static constexpr size_t kMaxFields = 16 * 1024;
    unsigned known = 0;
    int64_t size = 0;
    int64_t mtime = 0;  // seconds
    std::string envelope;       // the ENVELOPE value, parenthesised
    std::string bodyStructure;  // the BODYSTRUCTURE value
    std::string fields;         // the kept header fields and their blank line
  };
  using FactsPtr = std::shared_ptr<const Facts>;

  // The folder's present state: the kept view while the folder did not
  // change, else a fresh one. Null when the folder cannot be read.
  static ViewPtr Current(const std::string& folder);
  // Forgets the kept view (the next Current reads the folder).
  static void Forget(const std::string& folder);

  // The kept facts of the message (found by its stem; false: none kept).
  // Facts read from the facts file are checked once against the file
  // (its size and time) before they are first given out.
  static bool GetFacts(const std::string& folder, const ZRMailStore::Message& message, Facts* facts);
  // The same for several messages of one folder at once (one look-up of
  // the folder, one lock, as a bulk FETCH asks; nothing copied): (*facts)[i]
  // holds the kept facts of messages[i], null where none are kept.
  static void GetFacts(const std::string& folder, const std::vector<const ZRMailStore::Message*>& messages,
                       std::vector<FactsPtr>* facts);
  // Adds what facts knows to what is kept for the stem.
  static void PutFacts(const std::string& folder, const std::string& stem, const Facts& facts);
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
    // ZRMailStore::ChangeFlags, noted.
    bool ChangeFlags(std::string_view stem, unsigned add, unsigned remove, ZRMailStore::Message* result,
                     std::string_view knownName = {});
    // ZRMailStore::RemoveToDone of the message file name of the folder,
    // noted.
    [[nodiscard]] bool RemoveToDone(const std::string& name, const std::string& doneFolder, const std::string& doneName);
    // A message the caller entered into the folder (ZRMailStore::Enter)
    // from a file of fromFolder: path is its new path.
    void Entered(const std::string& path, const std::string& fromFolder);

   private:
    struct State;
    std::unique_ptr<State> m_pState;
  };

  // How many refreshes read a folder since the process started (for tests
  // and benchmarks).
  static uint64_t Reads();
};

// A folder's kept state: read once while the folder stays the same, read
// again after any change (through the store or beside it), whatever moment
// the change falls on; facts kept by stem, loaded in linear time without
// holding up other folders, written and let go when the last session
// leaves; readers that never wait for a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ZRFolderState.h"
#include "ZRDirList.h"
#include "ZRMailStore.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

namespace {

class ZRFolderStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Facts an earlier test left in memory go while nobody asks for them:
    // gone before this test counts what is held.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ZRFolderState::FoldersWithFacts() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    root = zr::test::MakeTempDir("folderstate");
    inbox = root + "/bob/INBOX";
    zr::sys::MakeDirs(inbox);
    zr::sys::MakeDirs(root + "/Pop3Done");
    for (int i = 1; i <= 3; ++i) Put(i, "in");
  }
  void Put(int uid, const char* type) {
    char name[64];
    snprintf(name, sizeof name, "/20261214000000%09d.%s", uid, type);
    zr::test::WriteFile(inbox + name, "Subject: x\r\n\r\nbody\r\n");
  }
  // Waits until the folder's change time has settled (the clock is past
  // it), as a folder left alone for a tick would be; fails naming the
  // folder when it does not within a bound.
  static void AtRest(const std::string& folder) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    zr::sys::ChangeStamp stamp;
    while (!(zr::sys::FolderChangeStamp(folder, &stamp) && stamp.settled) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(stamp.settled) << "the change time of " << folder << " never settled";
  }
  // Waits until the clock is past the file's change time, so that the
  // next write gives it another.
  static void PastChangeOf(const std::string& file) {
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    struct timespec now {};
    auto past = [&] {
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
      return now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec);
    };
    while (!past() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(past()) << "the clock never passed the change time of " << file;
  }
  std::string Name(int uid, const char* type) {
    char name[64];
    snprintf(name, sizeof name, "20261214000000%09d.%s", uid, type);
    return name;
  }
  ZRMailStore::Item ItemOf(int uid, const char* type) {
    ZRMailStore::Item item;
    EXPECT_TRUE(ZRMailStore::Item::FromName(Name(uid, type), &item));
    return item;
  }
  std::string root, inbox;
};

TEST_F(ZRFolderStateTest, AnUnchangedFolderIsReadOnce) {
  // The first look writes the folder's state file; past the clock tick of
  // that change the folder's time is settled.
  ASSERT_TRUE(ZRFolderState::Current(inbox));
  AtRest(inbox);
  ZRFolderState::ViewPtr first = ZRFolderState::Current(inbox);
  ASSERT_TRUE(first);
  uint64_t reads = ZRFolderState::Reads();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ZRFolderState::Current(inbox), first);
  EXPECT_EQ(ZRFolderState::Reads(), reads);
  EXPECT_EQ(first->messages.size(), 3u);
  EXPECT_EQ(first->counts.recent, 3u);
  EXPECT_EQ(first->nextUid, 4);
  EXPECT_GT(first->validity, 0);
}

TEST_F(ZRFolderStateTest, EveryChangeIsSeenAtTheNextLook) {
  struct Case {
    const char* what;
    std::function<void()> change;
    size_t messages;
    unsigned firstBits;
  };
  const Case cases[] = {
      {"a flag changed by the store",
       [&] { ASSERT_TRUE(ZRMailStore::ChangeFlags(inbox, Name(1, "in").substr(0, 23), ZRMailStore::kSeen, 0)); }, 3,
       ZRMailStore::kSeen},
      {"a file renamed beside the store",
       [&] { ASSERT_EQ(rename((inbox + "/" + Name(1, "in_s")).c_str(), (inbox + "/" + Name(1, "in_sg")).c_str()), 0); },
       3, ZRMailStore::kSeen | ZRMailStore::kFlagged},
      {"a file added beside the store", [&] { Put(7, "in"); }, 4, ZRMailStore::kSeen | ZRMailStore::kFlagged},
      {"a message removed by the store",
       [&] { ASSERT_TRUE(ZRMailStore::RemoveToDone(inbox + "/" + Name(2, "in"), root + "/Pop3Done")); }, 3,
       ZRMailStore::kSeen | ZRMailStore::kFlagged},
      {"a file removed beside the store", [&] { ASSERT_EQ(unlink((inbox + "/" + Name(1, "in_sg")).c_str()), 0); }, 2,
       ZRMailStore::kRecent},
  };
  for (bool settled : {false, true}) {
    SetUp();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (settled ? ", the folder at rest first" : ", at once"));
      if (settled) AtRest(inbox);
      ASSERT_TRUE(ZRFolderState::Current(inbox));
      c.change();
      ZRFolderState::ViewPtr view = ZRFolderState::Current(inbox);
      ASSERT_TRUE(view);
      ASSERT_EQ(view->messages.size(), c.messages);
      EXPECT_EQ(view->messages[0].bits, c.firstBits);
    }
  }
}

TEST_F(ZRFolderStateTest, LooksFromManyThreadsNeverGiveAViewOlderThanAFinishedChange) {
  // Sessions look at one folder at once while messages arrive beside the
  // store: a look that begins after an arrival finished shows it.
  std::atomic<size_t> finished{3};
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        size_t before = finished.load();
        ZRFolderState::ViewPtr view = ZRFolderState::Current(inbox);
        if (!view || view->messages.size() < before) ++stale;
      }
    });
  }
  for (int uid = 4; uid <= 150; ++uid) {
    Put(uid, "in");
    finished = size_t(uid);
    if (uid % 16 == 0) AtRest(inbox);
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(stale.load(), 0);
  ZRFolderState::ViewPtr view = ZRFolderState::Current(inbox);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->messages.size(), 150u);
}

TEST_F(ZRFolderStateTest, FactsAreKeptByStem) {
  ZRMailStore::Item m = ItemOf(2, "in");
  ZRFolderState::Facts facts;
  EXPECT_FALSE(ZRFolderState::GetFacts(inbox, m, &facts));
  facts.known = ZRFolderState::Facts::kSize | ZRFolderState::Facts::kEnvelope;
  facts.size = 21;
  facts.envelope = "(NIL \"x\" NIL NIL NIL NIL NIL NIL NIL NIL)";
  ZRFolderState::PutFacts(inbox, m, facts);
  // Found again under another name of the same stem (flags changed).
  ZRMailStore::Item renamed = ItemOf(2, "in_sg");
  ZRFolderState::Facts got;
  ASSERT_TRUE(ZRFolderState::GetFacts(inbox, renamed, &got));
  EXPECT_EQ(got.size, 21);
  EXPECT_EQ(got.envelope, facts.envelope);
  EXPECT_EQ(got.known, facts.known);
  // A batch answers the same, and says which messages have none kept.
  ZRFolderState::FactsList batch;
  ZRFolderState::GetFacts(inbox, {ItemOf(3, "in"), renamed}, &batch);
  ASSERT_EQ(batch.items.size(), 2u);
  EXPECT_FALSE(batch.items[0].known);
  ASSERT_TRUE(batch.items[1].known);
  EXPECT_EQ(batch.items[1].envelope, facts.envelope);
  EXPECT_EQ(batch.items[1].size, 21);
}

TEST_F(ZRFolderStateTest, FactsFromTheirFileAreTakenAsTheyAreWhileTheFolderOrTheFileStaysAsItWas) {
  using F = ZRFolderState::Facts;
  size_t before = ZRFolderState::FoldersWithFacts();
  ASSERT_TRUE(ZRFolderState::Current(inbox));  // the store's dot-files made
  AtRest(inbox);
  {
    ZRFolderState::Hold hold(inbox);
    F facts;
    facts.known = F::kSize | F::kTime | F::kWire;
    facts.size = facts.wire = 20;
    ZRFolderState::PutFacts(inbox, ItemOf(1, "in"), facts);
  }  // the last holder left: written, naming the folder's change time
  // Loaded again at the next use (nothing kept in memory meanwhile).
  auto load = [&] {
    ZRFolderState::Hold hold(inbox);
    ZRFolderState::FactsList list;
    ZRFolderState::GetFacts(inbox, {ItemOf(1, "in")}, &list, /*check=*/false);
    EXPECT_EQ(list.items[0].wire, 20);
    return list.items[0].known;
  };
  EXPECT_EQ(ZRFolderState::FoldersWithFacts(), before);
  EXPECT_FALSE(load() & F::kUnchecked);
  // A message entered since: the folder changed, and a message file may
  // have been replaced under its name with it, so each fact waits for its
  // look at its file, though this process wrote the file.
  Put(7, "in");
  EXPECT_TRUE(load() & F::kUnchecked);
  // Written by another since (its own copy of the same facts): each fact
  // waits for its look at its file.
  std::string file = inbox + "/" + ZRFolderState::kFactsFile;
  std::string text = zr::test::ReadFile(file);
  PastChangeOf(file);
  ASSERT_TRUE(zr::test::WriteFile(file, text));
  EXPECT_TRUE(load() & F::kUnchecked);
}

// Facts another process wrote, as a restarted process finds them (it kept
// nothing of the file): taken as they are while the folder still has the
// change time the file names; once the folder changed since, each waits
// for a look at its file.
TEST_F(ZRFolderStateTest, FactsAnotherProcessWroteAreTakenAsTheyAreOnlyAtTheChangeTimeTheyName) {
  using F = ZRFolderState::Facts;
  const struct {
    const char* what;
    bool changed;
  } cases[] = {{"the folder as the file names it", false}, {"a message entered since", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = root + "/bob/" + (c.changed ? "Changed" : "Same");
    ASSERT_TRUE(zr::sys::MakeDirs(folder));
    ASSERT_TRUE(zr::test::WriteFile(folder + "/" + Name(1, "in"), "Subject: x\r\n\r\nbody\r\n"));
    ASSERT_TRUE(ZRFolderState::Current(folder));  // the store's dot-files made
    AtRest(folder);
    ASSERT_EQ(zr::test::Run({zr::test::HelperPath("zrfolderstate_facts"), folder, Name(1, "in"), "20"}), 0);
    if (c.changed) {
      ASSERT_TRUE(zr::test::WriteFile(folder + "/" + Name(2, "in"), "Subject: y\r\n\r\nbody\r\n"));
    }
    ZRFolderState::Hold hold(folder);
    ZRFolderState::FactsList list;
    ZRFolderState::GetFacts(folder, {ItemOf(1, "in")}, &list, /*check=*/false);
    ASSERT_TRUE(list.items[0].known);
    EXPECT_EQ(list.items[0].wire, 20);
    EXPECT_EQ(bool(list.items[0].known & F::kUnchecked), c.changed);
  }
}

TEST_F(ZRFolderStateTest, AHeldFolderNobodyAsksFactsOfLetsThemGoAndGetsThemBackAsTheyWere) {
  using F = ZRFolderState::Facts;
  ASSERT_TRUE(ZRFolderState::Current(inbox));
  size_t before = ZRFolderState::FoldersWithFacts();
  ZRFolderState::Hold hold(inbox);
  F facts;
  facts.known = F::kSize | F::kTime | F::kEnvelope;
  facts.size = 20;
  facts.envelope = "(NIL \"kept\" NIL NIL NIL NIL NIL NIL NIL NIL)";
  ZRFolderState::PutFacts(inbox, ItemOf(2, "in"), facts);
  EXPECT_EQ(ZRFolderState::FoldersWithFacts(), before + 1);
  // Still held, nobody asks: they go (written first, as they grew).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ZRFolderState::FoldersWithFacts() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ZRFolderState::FoldersWithFacts(), 0u);
  ZRFolderState::FactsList list;
  ZRFolderState::GetFacts(inbox, {ItemOf(2, "in")}, &list, /*check=*/false);
  EXPECT_EQ(list.items[0].envelope, facts.envelope);
  EXPECT_FALSE(list.items[0].known & F::kUnchecked);
}

TEST_F(ZRFolderStateTest, OwnChangesAreTakenWithoutAReadOthersAreRead) {
  for (int i = 4; i <= 40; ++i) Put(i, "in");
  // The first look writes the folder's state file; the second reads the
  // folder at rest.
  ASSERT_TRUE(ZRFolderState::Current(inbox));
  AtRest(inbox);
  ASSERT_TRUE(ZRFolderState::Current(inbox));
  uint64_t reads = ZRFolderState::Reads();
  {
    // A STORE over the folder and an expunge, as sessions make them.
    ZRFolderState::Batch batch(inbox);
    for (int i = 1; i <= 40; ++i) {
      ZRMailStore::Item after;
      ASSERT_TRUE(batch.ChangeFlags(ItemOf(i, "in"), ZRMailStore::kFlagged, 0, &after));
      EXPECT_EQ(after.Name().str(), Name(i, "in_g"));
    }
  }
  {
    ZRFolderState::Batch batch(inbox);
    ASSERT_TRUE(batch.RemoveToDone(Name(7, "in_g"), root + "/Pop3Done", Name(7, "in_g")));
  }
  ZRFolderState::ViewPtr view = ZRFolderState::Current(inbox);
  ASSERT_TRUE(view);
  EXPECT_EQ(ZRFolderState::Reads(), reads);
  ASSERT_EQ(view->messages.size(), 39u);
  for (const ZRMailStore::Item& m : view->messages) EXPECT_EQ(m.bits, unsigned(ZRMailStore::kFlagged)) << m.Name().str();
  EXPECT_EQ(view->messages[6].uid, 8);
  EXPECT_EQ(view->counts.recent, 0u);
  EXPECT_EQ(view->counts.unseen, 39u);
  // The view agrees with a read of the folder.
  std::vector<ZRMailStore::Message> listed;
  ASSERT_TRUE(ZRMailStore::ListMessages(inbox, &listed, false));
  ASSERT_EQ(listed.size(), view->messages.size());
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].name, view->messages[i].Name().str());
  // A change through the store outside the batch, and one beside the
  // store made between two batches, are read.
  ASSERT_TRUE(ZRMailStore::ChangeFlags(inbox, Name(1, "in").substr(0, 23), ZRMailStore::kSeen, 0));
  {
    ZRFolderState::Batch batch(inbox);
    ASSERT_TRUE(batch.ChangeFlags(ItemOf(2, "in_g"), ZRMailStore::kSeen, 0, nullptr));
  }
  view = ZRFolderState::Current(inbox);
  EXPECT_EQ(ZRFolderState::Reads(), reads + 1);
  EXPECT_EQ(view->messages[0].bits, unsigned(ZRMailStore::kFlagged | ZRMailStore::kSeen));
  EXPECT_EQ(view->messages[1].bits, unsigned(ZRMailStore::kFlagged | ZRMailStore::kSeen));
  {
    ZRFolderState::Batch batch(inbox);
    ASSERT_TRUE(batch.ChangeFlags(ItemOf(3, "in_g"), ZRMailStore::kSeen, 0, nullptr));
  }
  Put(50, "in");
  {
    ZRFolderState::Batch batch(inbox);
    ASSERT_TRUE(batch.ChangeFlags(ItemOf(4, "in_g"), ZRMailStore::kSeen, 0, nullptr));
  }
  view = ZRFolderState::Current(inbox);
  EXPECT_EQ(ZRFolderState::Reads(), reads + 2);
  EXPECT_EQ(view->messages.back().uid, 50);
  EXPECT_EQ(view->messages[3].bits, unsigned(ZRMailStore::kFlagged | ZRMailStore::kSeen));
}

// The names of a view and of a listing of the folder now.
std::vector<std::string> NamesOf(const std::vector<ZRMailStore::Message>& messages) {
  std::vector<std::string> names;
  for (const ZRMailStore::Message& m : messages) names.push_back(m.name);
  return names;
}
std::vector<std::string> NamesOf(const std::vector<ZRMailStore::Item>& messages) {
  std::vector<std::string> names;
  for (const ZRMailStore::Item& m : messages) names.push_back(m.Name().str());
  return names;
}
std::vector<std::string> Listed(const std::string& folder) {
  std::vector<ZRMailStore::Message> listed;
  EXPECT_TRUE(ZRMailStore::ListMessages(folder, &listed, false));
  return NamesOf(listed);
}

TEST_F(ZRFolderStateTest, ChangesOfOthersWithinABatchAreRead) {
  // Another change falls between a batch's own changes; the next look must
  // show it, though the folder's change time is the one the batch left.
  struct Case {
    const char* what;
    std::function<void(ZRFolderState::Batch&)> change;
    bool counted;  // through the store (else beside it: seen once the view is verified)
  };
  std::string spool, done;
  auto source = [&](const std::string& name) {
    zr::test::WriteFile(spool + "/" + name, "Subject: y\r\n\r\nbody\r\n");
    return spool + "/" + name;
  };
  const Case cases[] = {
      {"a delivery by another process",
       [&](ZRFolderState::Batch&) { ASSERT_TRUE(ZRMailStore(root + "/Count.dat").Enter(source("a.in"), inbox, ZRMailStore::How::kMove)); },
       true},
      {"a COPY by another session",
       [&](ZRFolderState::Batch&) { ASSERT_TRUE(ZRMailStore(root + "/Count.dat").Enter(source("b.in"), inbox, ZRMailStore::How::kCopy)); },
       true},
      {"an expunge by a POP3 session",
       [&](ZRFolderState::Batch&) { ASSERT_TRUE(ZRMailStore::RemoveToDone(inbox + "/" + Name(3, "in"), root + "/Pop3Done")); }, true},
      {"a flag change by a session without a batch",
       [&](ZRFolderState::Batch&) { ASSERT_TRUE(ZRMailStore::ChangeFlags(inbox, Name(3, "in").substr(0, 23), ZRMailStore::kSeen, 0)); },
       true},
      {"a removal beside the store that notes it",
       [&](ZRFolderState::Batch&) {
         ASSERT_EQ(unlink((inbox + "/" + Name(3, "in")).c_str()), 0);
         ZRMailStore::NoteChange(inbox);
       },
       true},
      {"an own removal into a folder that shares the count, and a delivery",
       [&](ZRFolderState::Batch& batch) {
         ASSERT_TRUE(batch.RemoveToDone(Name(3, "in"), done, Name(3, "in")));
         ASSERT_TRUE(ZRMailStore(root + "/Count.dat").Enter(source("c.in"), inbox, ZRMailStore::How::kMove));
       },
       true},
      {"the store's dot-files written",
       [&](ZRFolderState::Batch&) {
         ZRFolderState::Facts facts;
         facts.known = ZRFolderState::Facts::kSize | ZRFolderState::Facts::kTime;
         facts.size = 20;
         ZRFolderState::PutFacts(inbox, ItemOf(3, "in"), facts);
         ZRFolderState::SaveFacts();
         ZRMailStore::ClaimRecent(inbox, 3, ZRMailStore::Validity(inbox));
       },
       true},
      {"a file added beside the store", [&](ZRFolderState::Batch&) { Put(60, "in"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    spool = zr::test::MakeTempDir("folderstate-spool");
    // A done folder whose changes move the inbox's count too.
    for (int i = 0; done.empty() || !ZRMailStore::SharesChangeCount(inbox, done); ++i)
      done = root + "/Done" + std::to_string(i);
    zr::sys::MakeDirs(done);
    ASSERT_TRUE(ZRFolderState::Current(inbox));
    AtRest(inbox);
    ASSERT_TRUE(ZRFolderState::Current(inbox));
    {
      ZRFolderState::Batch batch(inbox);
      ASSERT_TRUE(batch.ChangeFlags(ItemOf(1, "in"), ZRMailStore::kFlagged, 0, nullptr));
      c.change(batch);
      ASSERT_TRUE(batch.ChangeFlags(ItemOf(2, "in"), ZRMailStore::kFlagged, 0, nullptr));
    }
    ZRFolderState::ViewPtr view = ZRFolderState::Current(inbox);
    ASSERT_TRUE(view);
    if (!c.counted) {
      // Nothing tells of it but the time, and the batch's time covers it:
      // the view made from the own changes is verified a while later.
      std::this_thread::sleep_for(std::chrono::milliseconds(ZRFolderState::kVerifyMs + 50));
      view = ZRFolderState::Current(inbox);
      ASSERT_TRUE(view);
    }
    EXPECT_EQ(NamesOf(view->messages), Listed(inbox));
    EXPECT_EQ(view->counts.messages, view->messages.size());
    EXPECT_GT(view->nextUid, view->messages.back().uid);
    done.clear();
  }
}

TEST_F(ZRFolderStateTest, AnEntryReadBeforeItIsNotedIsNotCountedTwice) {
  // APPEND notes its message after the entry, without holding the folder:
  // another session may read the folder in between. A delivery by another
  // process then moves the count by as much as the note expects.
  std::string spool = zr::test::MakeTempDir("folderstate-spool");
  zr::test::WriteFile(spool + "/a.in", "Subject: a\r\n\r\nbody\r\n");
  zr::test::WriteFile(spool + "/b.in", "Subject: b\r\n\r\nbody\r\n");
  ZRMailStore store(root + "/Count.dat");
  ASSERT_TRUE(ZRFolderState::Current(inbox));
  AtRest(inbox);
  ASSERT_TRUE(ZRFolderState::Current(inbox));
  {
    ZRFolderState::Batch append(inbox, /*hold=*/false);
    std::string target;
    ASSERT_TRUE(store.Enter(spool + "/a.in", inbox, ZRMailStore::How::kMove, &target));
    ASSERT_EQ(ZRFolderState::Current(inbox)->messages.size(), 4u);  // another session's look
    append.Entered(target, spool);
    ASSERT_TRUE(store.Enter(spool + "/b.in", inbox, ZRMailStore::How::kMove));
  }
  ZRFolderState::ViewPtr view = ZRFolderState::Current(inbox);
  ASSERT_TRUE(view);
  EXPECT_EQ(NamesOf(view->messages), Listed(inbox));
  EXPECT_EQ(view->messages.size(), 5u);
}

// Facts of n messages of folder, kept through a hold: its release writes
// them to the facts file and lets them go.
void KeepFacts(const std::string& folder, int n) {
  using F = ZRFolderState::Facts;
  ZRFolderState::Hold hold(folder);
  std::vector<F> all(static_cast<size_t>(n));
  std::vector<ZRMailStore::Item> items(static_cast<size_t>(n));
  std::vector<const F*> facts;
  for (int i = 1; i <= n; ++i) {
    F* f = &all[size_t(i - 1)];
    f->known = F::kSize | F::kTime | F::kEnvelope | F::kFields | F::kWire;
    f->size = f->wire = 4000 + i;
    f->mtime = 1765000000;
    f->envelope = "(\"Mon, 14 Dec 2026 08:00:00 +0000\" \"message " + std::to_string(i) + "\"" + std::string(250, ' ') + ")";
    f->fields = "From: a@example.org\r\nSubject: message " + std::to_string(i) + "\r\n" + std::string(250, 'x') + "\r\n\r\n";
    char name[40];
    snprintf(name, sizeof name, "20261214000000%09d.in", i);
    ZRMailStore::Item::FromName(name, &items[size_t(i - 1)]);
    facts.push_back(f);
  }
  ZRFolderState::PutFacts(folder, items, facts);
}

// The first use of folder's facts (the file is loaded).
void FirstUse(const std::string& folder) {
  ZRFolderState::Hold hold(folder);
  ZRMailStore::Item m;
  ZRMailStore::Item::FromName("20261214000000000000001.in", &m);
  ZRFolderState::Facts facts;
  ZRFolderState::GetFacts(folder, m, &facts);  // no such file: the load is what counts
}

// How the load's time grows with the entries is measured by
// bench/folder_facts.cpp.
TEST_F(ZRFolderStateTest, FactsGoToTheirFileWhenTheLastHolderLeavesAndLoadWhole) {
  std::string small = root + "/bob/Small", large = root + "/bob/Large";
  zr::sys::MakeDirs(small);
  zr::sys::MakeDirs(large);
  size_t before = ZRFolderState::FoldersWithFacts();
  {
    ZRFolderState::Hold first(small);
    KeepFacts(small, 16000);
    // Another holder is still there: the facts stay in memory.
    EXPECT_EQ(ZRFolderState::FoldersWithFacts(), before + 1);
  }
  EXPECT_EQ(ZRFolderState::FoldersWithFacts(), before);
  KeepFacts(large, 32000);
  EXPECT_EQ(ZRFolderState::FoldersWithFacts(), before);
  struct stat st;
  ASSERT_EQ(stat((large + "/" + ZRFolderState::kFactsFile).c_str(), &st), 0);
  EXPECT_GT(st.st_size, 32000 * 500);
  FirstUse(small);
  FirstUse(large);
  // What was loaded is what was kept.
  ZRFolderState::Hold hold(large);
  ZRMailStore::Item m;
  ASSERT_TRUE(ZRMailStore::Item::FromName("20261214000000000031999.in", &m));
  ZRFolderState::FactsList list;
  ZRFolderState::GetFacts(large, {m}, &list, /*check=*/false);
  const ZRFolderState::FactsView* got[] = {&list.items[0]};
  ASSERT_TRUE(got[0]->known);
  EXPECT_EQ(got[0]->wire, 4000 + 31999);
  EXPECT_NE(got[0]->envelope.find("message 31999"), std::string::npos);
  // The file as this process wrote it: its facts are taken as this
  // process kept them.
  EXPECT_FALSE(got[0]->known & ZRFolderState::Facts::kUnchecked);
}

TEST_F(ZRFolderStateTest, AFolderWhoseFactsLoadHoldsUpNoOtherFolder) {
  std::string big = root + "/bob/Big";
  zr::sys::MakeDirs(big);
  KeepFacts(big, 100);
  std::string file = big + "/" + ZRFolderState::kFactsFile;
  // The facts file held by a member of the group, who never lets go: the
  // load of Big waits for it a bounded time, then goes on without the
  // file; meanwhile another session selects the INBOX and reads its facts.
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  auto loading = std::async(std::launch::async, [&] { return FirstUse(big); });
  auto other = std::async(std::launch::async, [&] {
    ZRFolderState::Hold hold(inbox);
    ZRFolderState::ViewPtr view = ZRFolderState::Current(inbox);
    ZRFolderState::Facts facts;
    ZRFolderState::GetFacts(inbox, ItemOf(1, "in"), &facts);
    return view ? view->messages.size() : 0u;
  });
  bool answered = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  bool loadedWhileHeld = loading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  flock(fd, LOCK_UN);
  close(fd);
  loading.wait();
  other.wait();
  EXPECT_TRUE(answered);
  EXPECT_TRUE(loadedWhileHeld);
  EXPECT_EQ(other.get(), 3u);
}

TEST_F(ZRFolderStateTest, ALookThatMayNotWaitTakesWhatABatchChangedSoFar) {
  ASSERT_TRUE(ZRFolderState::Current(inbox));
  std::promise<void> changed, finish;
  std::thread writer([&] {
    ZRFolderState::Batch batch(inbox);
    ZRMailStore::Item after;
    EXPECT_TRUE(batch.ChangeFlags(ItemOf(2, "in"), ZRMailStore::kSeen, 0, &after));
    changed.set_value();
    finish.get_future().wait();
  });
  changed.get_future().wait();
  auto look = std::async(std::launch::async, [&] { return ZRFolderState::Current(inbox, ZRFolderState::Wait::kNo); });
  bool answered = look.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  finish.set_value();
  writer.join();
  ASSERT_TRUE(answered);
  ZRFolderState::ViewPtr view = look.get();
  ASSERT_TRUE(view);
  ASSERT_EQ(view->messages.size(), 3u);
  EXPECT_TRUE(view->messages[1].bits & ZRMailStore::kSeen);
  EXPECT_EQ(view->counts.unseen, 2u);
}

}  // namespace

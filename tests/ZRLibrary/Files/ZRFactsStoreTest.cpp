// The packed facts of a folder: records found by their stems' numbers
// among many, texts that stay where they were given out while later facts
// are put, the live ones kept by a compaction; the facts file written and
// read back whole, and a torn one read as none.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZRFactsStore.h"
#include "ZRTestSupport.h"

namespace {

using Key = ZRFactsStore::Key;

ZRFactsStore::Record Numbers(const Key& key, uint32_t known, int64_t size) {
  ZRFactsStore::Record r;
  r.key = key;
  r.known = known;
  r.size = size;
  r.mtime = 1765000000 + size;
  r.wire = size + 2;
  return r;
}

std::string Envelope(int i) { return "(\"envelope of " + std::to_string(i) + "\")"; }

TEST(ZRFactsStore, RecordsAreFoundAmongManyAndTheirTextsStayWhereTheyWereGiven) {
  ZRFactsStore store;
  // Stems whose two numbers add up alike (a later counter with an earlier
  // date) and a run of ordinary ones: every one found as put.
  std::vector<Key> keys;
  for (uint64_t i = 0; i < 5000; ++i) keys.push_back({20261214000000ull + (i % 7), 1000 + i - (i % 7)});
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string envelope = Envelope(int(i));
    store.Put(Numbers(keys[i], 1 | 4, int64_t(i)), {envelope, "", "fields"});
  }
  ASSERT_EQ(store.Size(), keys.size());
  const ZRFactsStore::Record* first = store.Find(keys[0]);
  ASSERT_TRUE(first);
  std::string_view given = store.TextsOf(*first).envelope;
  for (size_t i = 0; i < keys.size(); ++i) {
    const ZRFactsStore::Record* r = store.Find(keys[i]);
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->size, int64_t(i));
    EXPECT_EQ(store.TextsOf(*r).envelope, Envelope(int(i)));
    EXPECT_EQ(store.TextsOf(*r).fields, "fields");
  }
  EXPECT_FALSE(store.Find({20261214000000ull, 1}));
  // Put again (new texts), erased: what was given out still reads the same.
  store.Put(Numbers(keys[0], 1 | 4 | 8, 0), {"(new)", "(structure)", ""});
  store.Erase(keys[1]);
  EXPECT_EQ(given, Envelope(0));
  EXPECT_EQ(store.TextsOf(*store.Find(keys[0])).structure, "(structure)");
  EXPECT_FALSE(store.Find(keys[1]));
  EXPECT_EQ(store.Size(), keys.size() - 1);
  // A compaction keeps the live records it is told to keep, texts and all.
  auto even = store.Compacted([](const Key& k) { return k.counter % 2 == 0; });
  size_t kept = 0;
  even->ForEach([&](const ZRFactsStore::Record& r) {
    ++kept;
    EXPECT_EQ(r.key.counter % 2, 0u);
    EXPECT_EQ(even->TextsOf(r).fields, r.key == keys[0] ? "" : "fields");
  });
  size_t wanted = 0;
  store.ForEach([&](const ZRFactsStore::Record& r) { wanted += r.key.counter % 2 == 0; });
  EXPECT_EQ(kept, wanted);
}

TEST(ZRFactsStore, TheFactsFileIsReadBackWholeAndATornOneAsNone) {
  std::string dir = zr::test::MakeTempDir("factsstore");
  ZRFactsStore store;
  for (uint64_t i = 1; i <= 300; ++i) {
    std::string envelope = Envelope(int(i));
    // Every third lacks its time: such facts cannot be checked again and
    // stay out of the file.
    store.Put(Numbers({20261214000000ull, i}, i % 3 ? (1 | 2 | 4) : (1 | 4), int64_t(i)),
              {envelope, "(s)", "From: x\r\n\r\n"});
  }
  ZRFactsStore::Buffer text;
  store.Serialize(1765000001, 42, 1 | 2, 0, &text);
  std::string path = dir + "/.zrfacts";
  zr::test::WriteFile(path, std::string(text.View()));
  ZRFactsStore loaded;
  int64_t seconds = 0, nanoseconds = 0;
  ASSERT_TRUE(loaded.Load(path, 1u << 31, &seconds, &nanoseconds));
  EXPECT_EQ(seconds, 1765000001);
  EXPECT_EQ(nanoseconds, 42);
  EXPECT_EQ(loaded.Size(), 200u);
  for (uint64_t i = 1; i <= 300; ++i) {
    const ZRFactsStore::Record* r = loaded.Find({20261214000000ull, i});
    if (i % 3 == 0) {
      EXPECT_FALSE(r) << i;
      continue;
    }
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->known, (1u | 2 | 4) | (1u << 31));
    EXPECT_EQ(r->wire, int64_t(i) + 2);
    EXPECT_EQ(loaded.TextsOf(*r).envelope, Envelope(int(i)));
    EXPECT_EQ(loaded.TextsOf(*r).structure, "(s)");
    EXPECT_EQ(loaded.TextsOf(*r).fields, "From: x\r\n\r\n");
  }
  // Cut short (a crash while it was written): none, the store left empty.
  zr::test::WriteFile(path, std::string(text.View().substr(0, text.size - 10)));
  ZRFactsStore torn;
  EXPECT_FALSE(torn.Load(path, 0, &seconds, &nanoseconds));
  EXPECT_EQ(torn.Size(), 0u);
  EXPECT_FALSE(torn.Find({20261214000000ull, 1}));
}

// A facts file someone wrote by hand, or bytes changed on the disk: read as
// none, the store left empty, never a read past the file's end.
TEST(ZRFactsStore, ACraftedOrChangedFactsFileIsReadAsNone) {
  std::string dir = zr::test::MakeTempDir("factscrafted");
  std::string path = dir + "/.zrfacts";
  auto withHeader = [](const std::string& payload) {
    return "ZRFACTS 7 " + std::to_string(payload.size()) + " " +
           std::to_string(ZRFactsStore::Checksum(payload.data(), payload.size())) + " 1765000001 42\n" + payload;
  };
  // One record whose three texts are "(e)", "(s)" and "F".
  const std::string record = "20261214000000000000001 10 1765000010 12 7 3 3 1\n(e)(s)F\n";
  int64_t seconds = 0, nanoseconds = 0;
  zr::test::WriteFile(path, withHeader(record));
  ZRFactsStore good;
  ASSERT_TRUE(good.Load(path, 0, &seconds, &nanoseconds)) << "the well-made file of the cases below";
  ASSERT_EQ(good.Size(), 1u);

  std::string changed = withHeader(record);
  changed[changed.size() - 3] = 'X';  // "(s)" becomes "(X)": the same length, another sum
  const struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"a text changed in place", changed},
      {"an envelope longer than the file", withHeader("20261214000000000000001 10 1765000010 12 7 100000000 3 1\n(e)(s)F\n")},
      {"texts shorter than their lengths say", withHeader("20261214000000000000001 10 1765000010 12 7 3 3 4\n(e)(s)F\n")},
      {"texts longer than their lengths say", withHeader("20261214000000000000001 10 1765000010 12 7 2 3 1\n(e)(s)F\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zr::test::WriteFile(path, c.file);
    ZRFactsStore store;
    EXPECT_FALSE(store.Load(path, 0, &seconds, &nanoseconds));
    EXPECT_EQ(store.Size(), 0u);
  }
}

// A message dated before 1970 has a negative time: its facts, and every
// other fact of the file, read back as they were written.
TEST(ZRFactsStore, FactsOfAMessageDatedBefore1970ReadBack) {
  std::string dir = zr::test::MakeTempDir("factsold");
  ZRFactsStore store;
  ZRFactsStore::Record old = Numbers({19600101000000ull, 1}, 1 | 2 | 4, 120);
  old.mtime = -315619200;  // 1 January 1960
  store.Put(old, {Envelope(1), "(s)", "F"});
  store.Put(Numbers({20261214000000ull, 2}, 1 | 2 | 4, 130), {Envelope(2), "(s)", "F"});
  ZRFactsStore::Buffer text;
  store.Serialize(1765000001, 1, 1 | 2, 0, &text);
  std::string path = dir + "/.zrfacts";
  zr::test::WriteFile(path, std::string(text.View()));
  ZRFactsStore loaded;
  int64_t seconds = 0, nanoseconds = 0;
  ASSERT_TRUE(loaded.Load(path, 0, &seconds, &nanoseconds));
  const ZRFactsStore::Record* r = loaded.Find({19600101000000ull, 1});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mtime, -315619200);
  EXPECT_EQ(loaded.TextsOf(*r).envelope, Envelope(1));
  EXPECT_TRUE(loaded.Find({20261214000000ull, 2}));
}

}  // namespace

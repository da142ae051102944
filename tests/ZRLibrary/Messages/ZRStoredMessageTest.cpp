// A stored message as the protocols send it: bare LFs counted and sent as
// CR LF wherever a piece is cut, small files read whole and large ones in
// place, sizes and ranges in the octets sent; a first read that learns the
// header's facts together and a gathering that learns only what is not
// kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZRFolderState.h"
#include "ZRStoredMessage.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"
#include "ZRWireText.h"

namespace {

TEST(ZRWireText, BareLineFeedsBecomeCrLfWhereverAPieceIsCut) {
  struct Case {
    std::string stored, wire;
  } cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\n\nb\n\r\n", "a\r\n\r\nb\r\n\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"lone\rCR\n", "lone\rCR\r\n"},
      {"\r\r\n", "\r\r\n"},
      {"no end", "no end"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZRWireText(c.stored), c.wire) << c.stored;
    EXPECT_EQ(c.stored.size() + ZRBareLineFeeds(c.stored), c.wire.size()) << c.stored;
    // Cut at every place: a CR LF split in two is one line end.
    for (size_t cut = 0; cut <= c.stored.size(); ++cut) {
      std::string first = c.stored.substr(0, cut), second = c.stored.substr(cut);
      std::string out;
      ZRAppendWireText(out, first);
      ZRAppendWireText(out, second, !first.empty() && first.back() == '\r');
      EXPECT_EQ(out, c.wire) << c.stored << " cut at " << cut;
    }
  }
}

class ZRStoredMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = zr::test::MakeTempDir("stored"); }
  std::string Put(const std::string& name, const std::string& text) {
    zr::test::WriteFile(folder + "/" + name, text);
    return folder + "/" + name;
  }
  std::string Sent(ZRStoredMessage& m, int64_t start, int64_t end) {
    std::string out;
    EXPECT_TRUE(m.Pieces(start, end, [&out](std::string_view piece) {
      EXPECT_LE(piece.size(), ZRStoredMessage::kPiece);
      out.append(piece);
      return true;
    }));
    return out;
  }
  std::string folder;
};

TEST_F(ZRStoredMessageTest, SmallAndLargeFilesAreSentInTheirWireForm) {
  std::string header = "From: a@example.org\nSubject: s\r\n\n";
  std::string smallBody = "line\nline\r\n";
  std::string largeBody;
  while (largeBody.size() < ZRStoredMessage::kWholeRead + 100000) largeBody += "a line of the body\n";
  struct Case {
    const char* name;
    std::string stored;
    bool knowWire;  // the caller tells the wire size (kept facts)
  } cases[] = {
      {"small.in", header + smallBody, false},
      {"crlf.in", ZRWireText(header + smallBody), false},
      {"large.in", header + largeBody, false},
      {"large-known.in", header + largeBody, true},
      {"large-crlf.in", ZRWireText(header + largeBody), false},
      {"large-crlf-known.in", ZRWireText(header + largeBody), true},
  };
  for (const Case& c : cases) {
    std::string wire = ZRWireText(c.stored);
    ZRStoredMessage m;
    ASSERT_TRUE(m.Open(Put(c.name, c.stored))) << c.name;
    if (c.knowWire) m.KnowWireSize(int64_t(wire.size()));
    EXPECT_EQ(m.FileSize(), int64_t(c.stored.size())) << c.name;
    EXPECT_EQ(m.WireSize(), int64_t(wire.size())) << c.name;
    EXPECT_EQ(m.Header(), ZRWireText(header)) << c.name;
    EXPECT_EQ(Sent(m, 0, m.WireSize()), wire) << c.name;
    // A range from the middle, cut where a stored LF became CR LF.
    int64_t from = int64_t(wire.size()) / 3, to = int64_t(wire.size()) * 2 / 3;
    EXPECT_EQ(Sent(m, from, to), wire.substr(size_t(from), size_t(to - from))) << c.name;
    EXPECT_EQ(m.Whole(), wire) << c.name;
  }
}

TEST_F(ZRStoredMessageTest, AFileThatShrankStillFillsTheAnnouncedSize) {
  std::string text(ZRStoredMessage::kWholeRead + 5000, 'x');
  ZRStoredMessage m;
  ASSERT_TRUE(m.Open(Put("shrinks.in", text)));
  int64_t announced = m.FileSize();
  m.KnowWireSize(announced);
  ASSERT_EQ(truncate((folder + "/shrinks.in").c_str(), 100), 0);
  std::string sent = Sent(m, 0, announced);
  EXPECT_EQ(int64_t(sent.size()), announced);
  EXPECT_EQ(sent.substr(0, 100), std::string(100, 'x'));
  EXPECT_FALSE(m.Open(folder + "/missing.in"));
}

TEST_F(ZRStoredMessageTest, OneReadLearnsTheHeadersFactsTogether) {
  using F = ZRFolderState::Facts;
  std::string path = Put("20261214000000000000001.in", "From: a@example.org\nSubject: hello\n\nbody\n");
  ZRStoredMessage m;
  ASSERT_TRUE(m.Open(path));
  F facts;
  ZRLearnFacts(m, F::kEnvelope, &facts);
  // Asked for the envelope, the read also gave the kept fields, the size,
  // the time and (the file being read whole) the wire size.
  EXPECT_EQ(facts.known, unsigned(F::kEnvelope | F::kFields | F::kSize | F::kTime | F::kWire));
  EXPECT_NE(facts.envelope.find("\"hello\""), std::string::npos);
  EXPECT_EQ(facts.fields, "From: a@example.org\r\nSubject: hello\r\n\r\n");
  EXPECT_EQ(facts.size, 41);
  EXPECT_EQ(facts.wire, 45);
}

TEST_F(ZRStoredMessageTest, GatheringLearnsWhatIsNotKeptAndLeavesOutWhatIsGone) {
  using F = ZRFolderState::Facts;
  std::vector<ZRMailStore::Item> messages(100);
  for (int i = 0; i < 100; ++i) {
    char name[64];
    snprintf(name, sizeof name, "20261214000000%09d.in", i + 1);
    if (i != 40) Put(name, "Subject: m" + std::to_string(i + 1) + "\n\nbody\n");
    ASSERT_TRUE(ZRMailStore::Item::FromName(name, &messages[size_t(i)]));
  }
  ZRFolderState::Hold hold(folder);
  ZRFolderState::FactsList facts;
  ZRGatherFacts(folder, messages, F::kWire | F::kEnvelope, &facts);
  ASSERT_EQ(facts.items.size(), 100u);
  for (size_t i = 0; i < 100; ++i) {
    const ZRFolderState::FactsView& f = facts.items[i];
    if (i == 40) {
      EXPECT_FALSE(f.known);  // no file
      continue;
    }
    ASSERT_TRUE(f.known) << i;
    EXPECT_EQ(f.wire, int64_t(f.size) + 3) << i;
    EXPECT_NE(f.envelope.find("\"m" + std::to_string(i + 1) + "\""), std::string::npos) << i;
  }
  // Kept now: gathered again, the same facts come back from where they
  // are kept, nothing learnt again.
  ZRFolderState::FactsList again;
  ZRGatherFacts(folder, messages, F::kWire | F::kEnvelope, &again);
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(again.items[i].known, facts.items[i].known) << i;
    EXPECT_EQ(again.items[i].envelope, facts.items[i].envelope) << i;
  }
  EXPECT_EQ(again.keep.size(), 1u);  // the folder's kept facts alone
}

}  // namespace

// Running compiled rules on message files: the tree walk (first return
// ends the rule, no short-circuit, right to left, right grouping, the
// reach of '!'), the header and body tests on what was loaded, the file
// built-ins and their bounds, the attachment tests, the keyword built-ins
// on lists in memory, and the forwards and replies in a temporary spool.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ZRDeniedKeywords.h"
#include "ZREvent.h"
#include "ZRFriendKeywords.h"
#include "ZRGlobalSmtp.h"
#include "ZRRtlEdit.h"
#include "ZRRuleKeywordList.h"
#include "ZRRuleTestSupport.h"
#include "ZRSys.h"
#include "ZRTableRegistry.h"

namespace {

// Any stat failure counts as absence, not only a missing file, and since stat follows links, a
// link whose target is gone reads as absent too.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Gives each test its own temporary folder and points the process-wide ZRGlobalSmtp settings at
// it. The settings are not put back afterwards, so a test relies on SetUp writing them again, and
// a test that changes one affects only what runs before the next SetUp.
class ZRRuleExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Folder = zr::test::MakeTempDir("run");
    // The mail root is only named here, not created. The move and copy tests depend on that: a
    // target folder that exists afterwards was made by the built-in, and a refused target must
    // leave the root absent.
    m_Root = m_Folder + "/Pop3Mail";
    ZRGlobalSmtp::GetInstance()->m_Pop3Directory = m_Root;
    ZRGlobalSmtp::GetInstance()->m_RefusedAttachmentTypes = "pif";
  }

  // A message file in the spool-like folder.
  std::string Message(const std::string& text, const std::string& name = "20240101120000000000042.in") {
    // With the default name each call writes to the same path, so the table-driven tests replace
    // the message row by row, and an earlier path does not keep its earlier text.
    std::string path = m_Folder + "/" + name;
    zr::test::WriteFile(path, text);
    return path;
  }

  // Compiles the rule (failing the test when it does not compile).
  void Compile(ZRRuleProgram& program, const std::string& rule) {
    // A gtest ASSERT can only leave a function that returns void, so the program comes in by
    // reference instead of being returned. The ASSERT ends this helper and not its caller: Run
    // goes on to Execute, which answers false for a program that did not compile.
    ASSERT_TRUE(program.Compile(zr::test::RuleFile(rule).c_str())) << rule << ": " << program.GetStatus();
  }

  // Uses a fresh program and a fresh context for each call, so nothing read from the message in
  // one run can reach the next one. Only what a rule did to files, tables or the log carries over.
  bool Run(const std::string& rule, const std::string& path, int32_t loadSize = 32768) {
    ZRRuleProgram program;
    Compile(program, rule);
    ZRRuleContext context;
    context.address = "bob@example.org";
    context.loadSize = loadSize;
    bool result = program.Execute(path.c_str(), &context);
    // The message a run works on must not stay reachable through the context once Execute has
    // returned.
    EXPECT_EQ(context.message, nullptr);
    return result;
  }

  // "return true" when the condition holds, else false.
  bool Holds(const std::string& condition, const std::string& path, int32_t loadSize = 32768) {
    // The condition goes between the parentheses of the if just as it is given, with none of its
    // own added. A leading '!' therefore takes in all that follows it: "!A || B" is tested as !(A
    // || B). A built-in with side effects is run once, and its own result is what comes back.
    return Run("bool R(){if (" + condition + ") {return true;} return false;}", path, loadSize);
  }

  std::string m_Folder;
  std::string m_Root;
};

// Has no MIME headers, so it also serves as the message without an attachment. The move and copy
// tests compare files with it byte for byte.
const char* kHello = "From: Alice <alice@example.org>\r\nSubject: hello\r\nTo: bob@example.org\r\n\r\nBody text\r\n";

// Each row is a whole rule, so a wrong result points at one property of the walk. In the row with
// (!True()) || True(), the parentheses end the reach of '!': F || T is true, while without them
// !(T || T) would be false. In the row with a missing right operand, the empty side counts as
// false, so T && F gives false.
TEST_F(ZRRuleExecute, TheFirstReturnThatRunsEndsTheRule) {
  std::string m = Message(kHello);
  struct Row {
    const char* rule;
    bool result;
  } rows[] = {
      {"bool R(){return true; return false;}", true},
      {"bool R(){NoOperation(); True(); WriteLog(\"x\");}", false},  // only calls: false
      {"bool R(){if (True()) {if (True()) {return true;}} return false;}", true},
      {"bool R(){if (False()) {return true;} else if (False()) {return true;} else {return false;} return true;}", false},
      {"bool R(){if (False()) {return false;} else if (True()) {NoOperation();} return true;}", true},
      // Without a block the if guards nothing: the return after it always runs.
      {"bool R(){if (False()) return false; return true;}", false},
      {"bool R(){if () {return true;} return false;}", false},       // an empty condition is false
      {"bool R(){if (False() && False() || True()) {return true;} return false;}", false},  // F && (F || T)
      {"bool R(){if ((False() && False()) || True()) {return true;} return false;}", true},
      {"bool R(){if (!True() && False()) {return true;} return false;}", true},   // !(T && F)
      {"bool R(){if (!True() && True()) {return true;} return false;}", false},   // !(T && T)
      {"bool R(){if ((!True()) || True()) {return true;} return false;}", true},
      {"bool R(){if (True() && ) {return true;} return false;}", false},
  };
  for (const Row& row : rows) EXPECT_EQ(Run(row.rule, m), row.result) << row.rule;
}

TEST_F(ZRRuleExecute, EveryCallRunsRightToLeft) {
  std::string m = Message(kHello);
  // The mark is taken before the run so that Since returns only what was logged after it; the
  // daily log may already hold text from other tests.
  zr::test::DailyLogMark before;
  EXPECT_TRUE(Run("bool R(){if (WriteLog(\"A\") || WriteLog(\"B\")) {return true;} return false;}", m));
  std::string log = before.Since();
  size_t a = log.find("RPG: A"), b = log.find("RPG: B");
  // Both finds must succeed before the positions are compared. npos is the largest size_t, so a
  // missing A would make "b < a" hold for the wrong reason.
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(b, std::string::npos) << log;
  // B stands earlier in the log, so the right operand ran first, and A is there as well, so the
  // left one was still run after it.
  EXPECT_LT(b, a);
  // No short-circuit: a false left operand of && still has its right side run.
  before = zr::test::DailyLogMark();
  EXPECT_FALSE(Run("bool R(){if (False() && WriteLog(\"C\")) {return true;} return false;}", m));
  EXPECT_TRUE(zr::test::Contains(before.Since(), "RPG: C"));
}

// One program and one context go through all the refused calls and then through a good one, which
// shows that a refusal leaves both usable.
TEST_F(ZRRuleExecute, NotCompiledNoPathOrNoContextIsFalse) {
  std::string m = Message(kHello);
  ZRRuleProgram program;
  ZRRuleContext context;
  EXPECT_FALSE(program.Execute(m.c_str(), &context));
  Compile(program, "bool R(){return true;}");
  EXPECT_FALSE(program.Execute(nullptr, &context));
  EXPECT_FALSE(program.Execute(m.c_str(), nullptr));
  EXPECT_TRUE(program.Execute(m.c_str(), &context));
  // After a run the program still knows the path it was given, but no longer holds the message
  // itself.
  EXPECT_STREQ(program.GetMessagePath(), m.c_str());
  EXPECT_EQ(program.GetMessage(), nullptr);
}

// The rows pin down where the header ends and how a value is compared. The first empty line closes
// the header, whether lines end in CRLF or LF, and a message without an empty line is all header.
// Case is ignored in field names and values, extra blanks before the value are skipped, and Equals
// wants the whole value: "hello world" is not "hello". The wildcard match also covers the full
// value, so "*@example.*" needs its last '*' to take in "org>".
TEST_F(ZRRuleExecute, HeaderTestsSeeTheHeaderOnly) {
  struct Row {
    const char* condition;
    std::string message;
    bool result;
  } rows[] = {
      {"HeaderFieldEquals(\"Subject: \",\"hello\")", "Subject: hello\r\n\r\nx\r\n", true},
      {"HeaderFieldEquals(\"Subject: \",\"hello\")", "Subject: HELLO\r\n\r\nx\r\n", true},
      {"HeaderFieldEquals(\"Subject: \",\"hello\")", "Subject:    hello\r\n\r\nx\r\n", true},
      {"HeaderFieldEquals(\"Subject: \",\"hello\")", "subject: hello\r\n\r\nx\r\n", true},
      {"HeaderFieldEquals(\"Subject: \",\"hello\")", "Subject: hello world\r\n\r\nx\r\n", false},
      {"HeaderFieldEquals(\"Subject: \",\"hello\")", "From: a@b.c\r\n\r\nSubject: hello\r\n", false},
      {"HeaderFieldEquals(\"Subject: \",\"hello\")", "From: a@b.c\r\nSubject: hello", true},  // no body
      {"HeaderFieldContains(\"Subject: \",\"LL\")", "Subject: hello world\r\n\r\nx\r\n", true},
      {"HeaderFieldContains(\"Subject: \",\"hello world!\")", "Subject: hello world\r\n\r\nx\r\n", false},
      {"HeaderFieldContains(\"X-Spam: \",\"yes\")", "Subject: yes\r\n\r\nX-Spam: yes\r\n", false},
      {"HeaderFieldMatches(\"Subject: \",\"h*o w*d\")", "Subject: Hello World\r\n\r\nx\r\n", true},
      {"HeaderFieldMatches(\"From: \",\"*@example.*\")", "From: Bob <bob@example.org>\r\n\r\nx\r\n", true},
      {"HeaderFieldMatches(\"From: \",\"*@example.net\")", "From: Bob <bob@example.org>\r\n\r\nx\r\n", false},
      {"BodyContains(\"WORLD\")", "Subject: a\r\n\r\nhello world\r\n", true},
      {"BodyContains(\"Subject\")", "Subject: a\r\n\r\nhello world\r\n", false},
      {"HeaderFieldEquals(\"Subject: \",\"a\")", "Subject: a\n\nLF only\n", true},
      {"BodyContains(\"LF only\")", "Subject: a\n\nLF only\n", true},
  };
  for (const Row& row : rows) {
    // The message text is printed beside the condition because several rows share one condition
    // and differ only in the message.
    EXPECT_EQ(Holds(row.condition, Message(row.message)), row.result) << row.condition << " on " << row.message;
  }
}

TEST_F(ZRRuleExecute, BodyContainsSeesOnlyTheLoadedBytes) {
  // The header is 16 bytes long, so "early" starts at byte 517 and "late" at byte 2024 of the
  // file. A load size of 1024 covers the first word only, while 4096 covers the whole file of 2031
  // bytes.
  std::string header = "Subject: big\r\n\r\n";
  std::string body = std::string(500, 'a') + " early " + std::string(1500, 'b') + " late \r\n";
  std::string m = Message(header + body);
  EXPECT_TRUE(Holds("BodyContains(\"early\")", m, 1024));
  EXPECT_FALSE(Holds("BodyContains(\"late\")", m, 1024));
  EXPECT_TRUE(Holds("BodyContains(\"late\")", m, 4096));
}

TEST_F(ZRRuleExecute, AMissingFileGivesEmptyTests) {
  std::string absent = m_Folder + "/absent.in";
  // The three tests are joined with || so that a single true among them would fail the
  // expectation.
  EXPECT_FALSE(Holds("HeaderFieldContains(\"Subject: \",\"\") || BodyContains(\"\") || HasAttachment()", absent));
  // A false result alone could also mean that the rule was never run. The negated test comes out
  // true, so the rule does run on an absent file and it is the test inside it that yields false.
  EXPECT_TRUE(Holds("!HeaderFieldContains(\"Subject: \",\"\")", absent));
}

TEST_F(ZRRuleExecute, MoveThenASecondRunOnTheMovedPath) {
  std::string m = Message(kHello);
  // The file keeps its own name below the folder named in the rule. Neither the root nor "spam"
  // exists yet, so the move has to create both.
  std::string target = m_Root + "/spam/20240101120000000000042.in";
  EXPECT_TRUE(Run("bool R(){if (MoveMessage(\"spam\")) {return true;} return false;}", m));
  EXPECT_FALSE(Exists(m));
  // The whole content is compared, because the move must carry the message over unchanged.
  EXPECT_EQ(zr::test::ReadFile(target), kHello);
  // The file is gone: the move and every test yield false.
  const char* tests[] = {"MoveMessage(\"spam\")", "HeaderFieldEquals(\"Subject: \",\"hello\")",
                         "HeaderFieldContains(\"From: \",\"alice\")", "BodyContains(\"Body\")", "CopyMessage(\"x\")",
                         "DeleteMessage()", "HasAttachment()"};
  // Each test here is a new run on the old path, so none of them can be answered from text that
  // the first run had loaded.
  for (const char* test : tests) EXPECT_FALSE(Holds(test, m)) << test;
}

TEST_F(ZRRuleExecute, MoveNeverReplacesAndCopyKeepsTheSource) {
  std::string m = Message(kHello);
  ASSERT_TRUE(zr::sys::MakeDirs(m_Root + "/spam"));
  // Occupies the exact path the move would use, with different content, so that a replacement
  // would show in the comparison below.
  zr::test::WriteFile(m_Root + "/spam/20240101120000000000042.in", "other");
  EXPECT_FALSE(Holds("MoveMessage(\"spam\")", m));
  EXPECT_EQ(zr::test::ReadFile(m_Root + "/spam/20240101120000000000042.in"), "other");
  // A refused move must also leave the message in place; otherwise it would be in neither folder.
  EXPECT_TRUE(Exists(m));

  // The C++ literal leaves two backslashes in the rule text, and the copy still lands in
  // copies/sub. Both levels are created on the way.
  EXPECT_TRUE(Holds("CopyMessage(\"copies\\\\sub\")", m));  // '\' reads as '/'
  EXPECT_EQ(zr::test::ReadFile(m_Root + "/copies/sub/20240101120000000000042.in"), kHello);
  EXPECT_TRUE(Exists(m));
  EXPECT_FALSE(Holds("CopyMessage(\"copies/sub\")", m));  // already there: not replaced

  // Delete comes last because it uses up the message. The second call finds nothing to remove and
  // reports false.
  EXPECT_TRUE(Holds("DeleteMessage()", m));
  EXPECT_FALSE(Exists(m));
  EXPECT_FALSE(Holds("DeleteMessage()", m));
}

TEST_F(ZRRuleExecute, TargetsThatDoNotFitOrLeaveTheRootAreRefused) {
  std::string m = Message(kHello);
  // The folder and file paths are bounded; a longer one is refused whole,
  // never cut into another folder's name.
  std::string name(300 - m_Root.size(), 'f');
  EXPECT_FALSE(Holds("MoveMessage(\"" + name + "\")", m));
  EXPECT_FALSE(Holds("CopyMessage(\"" + name + "\")", m));
  // The refusal has to come before any folder is created, so not even the mail root may appear.
  EXPECT_FALSE(Exists(m_Root));
  // A folder that fits while the file name does not.
  std::string folder(280 - m_Root.size(), 'g');
  EXPECT_FALSE(Holds("MoveMessage(\"" + folder + "\")", m));
  EXPECT_FALSE(Holds("MoveMessage(\"../out\")", m));
  // Steps into "a", back to the root and then above it, which would end in m_Folder/out, the same
  // place as "../out". Looking only at the start of the target would miss this one.
  EXPECT_FALSE(Holds("CopyMessage(\"a/../../out\")", m));
  EXPECT_FALSE(Exists(m_Folder + "/out"));
  EXPECT_TRUE(Exists(m));
  // A link someone left in the mail tree is never gone through, and an
  // absolute path is no folder of the tree.
  std::string outside = zr::test::MakeTempDir("outside");
  ASSERT_TRUE(zr::sys::MakeDirs(m_Root + "/alice"));
  // The link sits inside the tree but leads to a folder outside it, so the text of the path looks
  // like an ordinary subfolder.
  ASSERT_EQ(symlink(outside.c_str(), (m_Root + "/alice/lnk").c_str()), 0);
  // Covers the link itself, a folder that would have to be created behind it, an absolute path,
  // and names that begin with a dot. "..hidden" does not climb anywhere, yet it is refused like
  // ".zrstore".
  for (const char* target : {"alice/lnk", "alice/lnk/deeper", "/tmp", "..hidden", "alice/.zrstore"}) {
    EXPECT_FALSE(Holds(std::string("CopyMessage(\"") + target + "\")", m)) << target;
    EXPECT_FALSE(Holds(std::string("MoveMessage(\"") + target + "\")", m)) << target;
  }
  // Looks behind the link for the message under its own file name, taken from m after the last
  // '/'. A false result from the built-in would not by itself show that nothing was written there.
  EXPECT_FALSE(Exists(outside + "/" + m.substr(m.rfind('/') + 1)));
  EXPECT_FALSE(Exists(outside + "/deeper"));
  // An absolute target must be refused outright, not quietly taken as a folder of that name below
  // the root.
  EXPECT_FALSE(Exists(m_Root + "/tmp"));
  EXPECT_TRUE(Exists(m));
  // This goes last because the move succeeds and takes the message away, and the checks above need
  // it in place.
  EXPECT_TRUE(Holds("MoveMessage(\"a..b/c..\")", m));  // dots inside names are fine
}

// Compiles, prints, runs and frees each rule on a thread with a service
// thread's 1 MiB stack.
void* CompileAndRunAll(void* arg) {
  // The argument holds the rules first and the message path second. The function returns the job
  // pointer when all rules passed and null at the first failure, since a gtest ASSERT cannot be
  // used in a function that returns a value.
  auto* job = static_cast<std::pair<std::vector<std::string>, std::string>*>(arg);
  for (const std::string& rule : job->first) {
    // Declared inside the loop, so each rule tree is also destroyed on this small stack before the
    // next one is compiled.
    ZRRuleProgram program;
    if (!program.Compile(zr::test::RuleFile(rule).c_str())) return nullptr;
    // Printing is a walk over the tree of its own, so it has to cope with the same depth as
    // running does.
    if (program.GetPrintText().empty()) return nullptr;
    ZRRuleContext context;
    if (!program.Execute(job->second.c_str(), &context)) return nullptr;
  }
  return job;
}

TEST_F(ZRRuleExecute, RulesAtTheNestingBoundRunOnAServiceThreadStack) {
  // The return has no block and so runs whatever the condition gives. This rule is about getting
  // through 250 nested groups, not about their value.
  std::string groups = "bool R(){if (" + std::string(250, '(') + "True()" + std::string(250, ')') + ") return true;}";
  std::string ifs = "bool R(){";
  // Each turn adds a condition that comes out false, !(T && T), so the run always takes the else
  // branch and goes one block deeper. The return true sits behind all 120 of them.
  for (int i = 0; i < 120; ++i) ifs += "if (!(True() && True())) {} else {";
  // Adds 100 groups at the deepest block, so block depth and group depth add up. Of the closing
  // braces, 120 end the else blocks and the last one ends the rule.
  ifs += "if (" + std::string(100, '(') + "True()" + std::string(100, ')') + ") {return true;}" +
         std::string(120, '}') + "}";
  // Operators group to the right, so a flat chain also becomes a deep tree: F || (F || (... ||
  // T)). With 251 False() calls before the True() there are 251 nested ||, and the rule is true
  // only if the innermost value makes its way to the top.
  std::string chain = "bool R(){if (False()";
  for (int i = 0; i < 250; ++i) chain += " || False()";
  chain += " || True()) {return true;}}";
  // The thread gets a pointer to this local pair, which therefore has to live until pthread_join
  // has returned.
  std::pair<std::vector<std::string>, std::string> job{{groups, ifs, chain}, Message(kHello)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, CompileAndRunAll, &job), 0);
  void* result = nullptr;
  pthread_join(thread, &result);
  pthread_attr_destroy(&attr);
  // The thread hands back the address it was given only after all three rules compiled, printed
  // and returned true; null stands for any failure.
  EXPECT_EQ(result, &job);
}

// --- attachments ---------------------------------------------------------------------

std::string Multipart(const std::string& parts) {
  // Builds a message with a nameless text part first, then the given parts, then the closing
  // delimiter. Each given part must bring its own "--==b1==" line and end with a line break, or
  // the next delimiter would not start a line. The boundary is declared on a folded header line,
  // so the header must be unfolded for any part to be found.
  return "From: a@b.c\r\nSubject: files\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n"
         "\tboundary=\"==b1==\"\r\n\r\nThis is a multi-part message.\r\n\r\n--==b1==\r\n"
         "Content-Type: text/plain\r\n\r\nSee the file.\r\n" + parts + "--==b1==--\r\n";
}

// Takes the part's header lines without a final line break, since the empty line that ends them is
// added here.
std::string Part(const std::string& header) { return "--==b1==\r\n" + header + "\r\n\r\nQUFBQQ==\r\n"; }

TEST_F(ZRRuleExecute, Attachments) {
  // Mixes "; " and "," between the types so that both separators have to work. Each of the three
  // types is needed by a row below, and the list from SetUp has only "pif".
  ZRGlobalSmtp::GetInstance()->m_RefusedAttachmentTypes = "exe; pif,scr";
  struct Row {
    const char* what;
    std::string message;
    // The two answers are kept apart because a part can be an attachment without a refused type,
    // such as an image or a part with no name at all. The type is judged on the decoded name: in
    // evil%2Escr the %2E is a dot, which gives evil.scr, and run.PIF matches "pif" without regard
    // to case. A boundary that no Content-Type declares is just body text.
    bool attachment, dangerous;
  } rows[] = {
      {"plain text", kHello, false, false},
      {"a .pif attachment",
       Multipart(Part("Content-Type: application/octet-stream; name=\"a.pif\"\r\n"
                      "Content-Disposition: attachment; filename=\"run.PIF\"")),
       true, true},
      {"an inline image", Multipart(Part("Content-Type: image/png; name=\"logo.png\"\r\n"
                                         "Content-Disposition: inline; filename=logo.png")),
       true, false},
      {"attachment without a name", Multipart(Part("Content-Disposition: attachment")), true, false},
      {"folded parameter", Multipart(Part("Content-Type: application/x-msdownload;\r\n name=\"setup.exe\"")), true,
       true},
      {"RFC 2231 name", Multipart(Part("Content-Disposition: attachment; filename*=utf-8''evil%2Escr")), true, true},
      {"encoded word", Multipart(Part("Content-Disposition: attachment; filename=\"=?utf-8?B?ZXZpbC5waWY=?=\"")),
       true, true},
      {"a single-part file", "From: a@b.c\r\nContent-Type: application/octet-stream; name=\"x.pif\"\r\n\r\nAAAA\r\n",
       true, true},
      {"a boundary nobody declared",
       "From: a@b.c\r\n\r\n--x\r\nContent-Disposition: attachment; filename=\"a.pif\"\r\n\r\n", false, false},
      {"nested multipart",
       Multipart("--==b1==\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n--inner\r\n"
                 "Content-Type: text/plain\r\n\r\nx\r\n--inner\r\nContent-Type: text/html; name=\"page.scr\"\r\n\r\n"
                 "<p>\r\n--inner--\r\n"),
       true, true},
  };
  for (const Row& row : rows) {
    std::string m = Message(row.message);
    EXPECT_EQ(Holds("HasAttachment()", m), row.attachment) << row.what;
    EXPECT_EQ(Holds("HasDangerousAttachment()", m), row.dangerous) << row.what;
  }
}

TEST_F(ZRRuleExecute, AnAttachmentPastTheLoadSizeIsNotSeen) {
  // The filler part has 2000 bytes, so the attachment begins beyond the first 1024 bytes of the
  // file but well within 8192.
  std::string text = Multipart(std::string("--==b1==\r\nContent-Type: text/plain\r\n\r\n") + std::string(2000, 'x') +
                               "\r\n" + Part("Content-Disposition: attachment; filename=\"late.pif\""));
  std::string m = Message(text);
  // With || a false result means that both tests missed the part; with && below, a true result
  // means that both found it.
  EXPECT_FALSE(Holds("HasAttachment() || HasDangerousAttachment()", m, 1024));
  EXPECT_TRUE(Holds("HasAttachment() && HasDangerousAttachment()", m, 8192));
}

// --- keyword lists --------------------------------------------------------------------

// A keyword list in memory: its '*' patterns are sought in the text, as the
// keyword tables seek theirs; every addition is taken.
class KeywordsInMemory : public ZRRuleKeywordList {
 public:
  explicit KeywordsInMemory(std::vector<std::string> initial) : keywords(std::move(initial)) {}
  bool Check(const char* text) override {
    // The text is searched for the pattern and not the other way round, so the order of the two
    // arguments matters.
    for (const std::string& k : keywords)
      if (ZRStrstrW(text, k.c_str())) return true;
    return false;
  }
  bool Add(const char* keyword) override {
    // Nothing is checked or merged here, so the vector shows exactly what the built-ins passed in
    // and in what order. Any filtering a test sees was done before this call.
    keywords.push_back(keyword);
    return true;
  }
  std::vector<std::string> keywords;
};

class ZRRuleKeywordBuiltins : public ZRRuleExecute {
 protected:
  void SetUp() override {
    ZRRuleExecute::SetUp();
    // Registers the address of a fixture member in a process-wide slot, in place of the list the
    // built-ins would otherwise ask.
    ZRRuleSetKeywords(ZRRuleKeywordKind::kFriends, &friends);
    ZRRuleSetKeywords(ZRRuleKeywordKind::kSpammers, &spammers);
  }
  void TearDown() override {
    // Must happen before the fixture is destroyed, or the slot would point at a list that no
    // longer exists. The table tests install no list of their own and need the slot empty.
    ZRRuleSetKeywords(ZRRuleKeywordKind::kFriends, nullptr);
    ZRRuleSetKeywords(ZRRuleKeywordKind::kSpammers, nullptr);
  }
  KeywordsInMemory friends{{"*@friends.example"}};
  KeywordsInMemory spammers{{"*@spam.example"}};
};

TEST_F(ZRRuleKeywordBuiltins, ChecksReadFromAndReplyTo) {
  // The four messages separate the sources from each other: a friend in Reply-To alone, a friend
  // in From alone, a Reply-To line that is only body text, and a spammer in From with a friend in
  // Reply-To.
  const std::string replyToOnly = "From: Stranger <x@else.example>\r\nReply-To: <pal@friends.example>\r\n\r\nhi\r\n";
  const std::string fromOnly = "From: pal@friends.example\r\nSubject: hi\r\n\r\nhi\r\n";
  const std::string inBody = "From: x@else.example\r\n\r\nReply-To: pal@friends.example\r\n";
  const std::string spam = "From: Offer <deal@spam.example>\r\nReply-To: pal@friends.example\r\n\r\nhi\r\n";
  struct Row {
    const char* condition;
    const std::string& message;
    bool result;
  } rows[] = {
      {"CheckSenderInFriends()", replyToOnly, true},  // through Reply-To alone
      {"CheckFromInFriends()", replyToOnly, false},
      {"CheckReplyToInFriends()", replyToOnly, true},
      {"CheckSenderInFriends()", fromOnly, true},
      {"CheckReplyToInFriends()", fromOnly, false},
      {"CheckSenderInFriends()", inBody, false},  // the body is no header
      {"CheckSenderInSpammers()", replyToOnly, false},
      {"CheckFromInSpammers()", spam, true},
      {"CheckReplyToInSpammers()", spam, false},
      {"CheckSenderInSpammers()", spam, true},
  };
  // The Sender checks are true when either header matches. For the last message the spammer check
  // is true for From, false for Reply-To and therefore true for the sender.
  for (const Row& row : rows) EXPECT_EQ(Holds(row.condition, Message(row.message)), row.result) << row.condition;
}

TEST_F(ZRRuleKeywordBuiltins, AddsStoreOnlyBareAddresses) {
  struct Row {
    const char* call;
    const char* header;
    bool result;
    // What each list must hold after the call, in order. An address that was refused leaves both
    // empty.
    std::vector<std::string> friendsAdded, spammersAdded;
  } rows[] = {
      {"AddFromToFriends()", "From: Alice <alice@example.org>", true, {"alice@example.org"}, {}},
      {"AddFromToFriends()", "From: *", false, {}, {}},  // would make every sender a friend
      {"AddFromToFriends()", "From: a", false, {}, {}},
      {"AddFromToFriends()", "From: ", false, {}, {}},
      {"AddFromToFriends()", "From: <>", false, {}, {}},
      {"AddFromToFriends()", "From: *@example.org", false, {}, {}},
      {"AddFromToFriends()", "From: a@b@c.org", false, {}, {}},
      {"AddFromToFriends()", "From: a@.org", false, {}, {}},
      {"AddFromToFriends()", "Subject: no sender", false, {}, {}},
      {"AddReplyToToFriends()", "From: a@x.org\r\nReply-To: \"B\" <b@y.org>", true, {"b@y.org"}, {}},
      {"AddsenderToFriends()", "From: a@x.org\r\nReply-To: *", true, {"a@x.org"}, {}},
      {"AddsenderToFriends()", "From: a@x.org\r\nReply-To: b@y.org", true, {"a@x.org", "b@y.org"}, {}},
      {"AddFromToSpammers()", "From: Deal <deal@offers.example>", true, {}, {"deal@offers.example"}},
      {"AddReplyToToSpammers()", "From: a@x.org", false, {}, {}},
      {"AddSenderToSpammers()", "From: *\r\nReply-To: b@y.org", true, {}, {"b@y.org"}},
  };
  for (const Row& row : rows) {
    // Drops the fixture's pattern and what the row before added, so the comparisons below see this
    // row's additions alone.
    friends.keywords.clear();
    spammers.keywords.clear();
    std::string m = Message(std::string(row.header) + "\r\nSubject: x\r\n\r\nbody\r\n");
    EXPECT_EQ(Holds(row.call, m), row.result) << row.call << " " << row.header;
    // Both lists are compared in each row, so an address that went to the wrong one is noticed as
    // well.
    EXPECT_EQ(friends.keywords, row.friendsAdded) << row.call << " " << row.header;
    EXPECT_EQ(spammers.keywords, row.spammersAdded) << row.call << " " << row.header;
  }
}

// --- the keyword tables ------------------------------------------------------------

// The built-ins on the program's own friend and denied keyword tables, read
// from files of the test's own.
class ZRRuleKeywordTables : public ZRRuleExecute {
 protected:
  void SetUp() override {
    ZRRuleExecute::SetUp();
    m_Friends = m_Folder + "/FriendKeywords.txt";
    m_Denied = m_Folder + "/DeniedKeywords.txt";
    // The first row, starting with '!', names the columns, and each field ends with '|'. The
    // denied table has a second column that sets how a keyword is matched: "W" is used here for a
    // pattern, "N" for plain text whose case counts.
    zr::test::WriteFile(m_Friends, "! Friends|\r\n*@friends.example|\r\n");
    zr::test::WriteFile(m_Denied, "! Spam Keywords|Match|\r\n*@spam.example|W|\r\nCasino|N|\r\n");
    // Loading also ties the table to this path: additions made by the rules are later looked for
    // in these files, and Load reads from them again without being given a name.
    ASSERT_TRUE(Friends().LoadFromFile(&m_Context, m_Friends.c_str(), "test"));
    ASSERT_TRUE(Denied().LoadFromFile(&m_Context, m_Denied.c_str(), "test"));
  }
  // The tables come from the registry and not from the fixture, so they outlive a test. The loads
  // in SetUp are what give each test its known rows.
  static ZRFriendKeywords& Friends() { return ZRTableRegistry::Get<ZRFriendKeywords>(); }
  static ZRDeniedKeywords& Denied() { return ZRTableRegistry::Get<ZRDeniedKeywords>(); }

  ZRGenericHandlerContext m_Context;
  std::string m_Friends, m_Denied;
};

TEST_F(ZRRuleKeywordTables, ChecksReadTheTableFiles) {
  const std::string replyToOnly = "From: Stranger <x@else.example>\r\nReply-To: <pal@friends.example>\r\n\r\nhi\r\n";
  const std::string spam = "From: Offer <deal@SPAM.example>\r\nSubject: x\r\n\r\nhi\r\n";
  // "Casino" is the display name in From and "casino" part of the address in Reply-To, so one
  // message shows both outcomes of the case-sensitive keyword.
  const std::string exactCase = "From: Casino <win@else.example>\r\nReply-To: casino@else.example\r\n\r\nhi\r\n";
  struct Row {
    const char* condition;
    const std::string& message;
    bool result;
  } rows[] = {
      {"CheckSenderInFriends()", replyToOnly, true},  // through Reply-To alone
      {"CheckFromInFriends()", replyToOnly, false},
      {"CheckSenderInSpammers()", replyToOnly, false},
      {"CheckFromInSpammers()", spam, true},  // a pattern ignores case
      {"CheckFromInSpammers()", exactCase, true},
      {"CheckReplyToInSpammers()", exactCase, false},  // "N": the case counts
  };
  for (const Row& row : rows) EXPECT_EQ(Holds(row.condition, Message(row.message)), row.result) << row.condition;
}

TEST_F(ZRRuleKeywordTables, AnAddedSenderIsSavedAndSurvivesAReload) {
  const std::string message = Message("From: Alice <alice@example.org>\r\nReply-To: deal@offers.example\r\n\r\nhi\r\n");
  // Makes sure the sender is not listed yet; otherwise the checks after the addition would prove
  // nothing.
  ASSERT_FALSE(Holds("CheckFromInFriends()", message));
  EXPECT_TRUE(Holds("AddFromToFriends()", message));
  EXPECT_TRUE(Holds("AddReplyToToSpammers()", message));
  // In the files at once, beside the rows that were there.
  const std::string friends = zr::test::ReadFile(m_Friends);
  EXPECT_NE(friends.find("*@friends.example"), std::string::npos) << friends;
  EXPECT_NE(friends.find("alice@example.org"), std::string::npos) << friends;
  EXPECT_NE(zr::test::ReadFile(m_Denied).find("deal@offers.example"), std::string::npos);

  // Read back from the files: the additions are still there and still match.
  Friends().InitRows(&m_Context, 0);
  Denied().InitRows(&m_Context, 0);
  ASSERT_FALSE(Holds("CheckFromInFriends()", message));
  ASSERT_TRUE(Friends().Load(&m_Context));
  ASSERT_TRUE(Denied().Load(&m_Context));
  // The pattern row from SetUp and the added address; the heading row is not counted.
  EXPECT_EQ(Friends().GetCount(), 2);
  EXPECT_TRUE(Holds("CheckFromInFriends()", message));
  EXPECT_TRUE(Holds("CheckReplyToInSpammers()", message));

  // A sender already listed is taken as present, never stored twice.
  EXPECT_TRUE(Holds("AddsenderToFriends()", Message("From: ALICE@example.org\r\n\r\nhi\r\n")));
  EXPECT_EQ(Friends().GetCount(), 2);
  // A raw pattern never reaches the table.
  EXPECT_FALSE(Holds("AddFromToFriends()", Message("From: *\r\n\r\nhi\r\n")));
  EXPECT_EQ(Friends().GetCount(), 2);
}

// --- forwards and replies --------------------------------------------------------------

std::vector<std::string> Names(const std::string& folder) {
  // Names starting with a dot are skipped, which also removes "." and "..". A folder that cannot
  // be opened gives an empty list, just like an empty one, and the order is whatever readdir
  // returns.
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// A temporary spool with its templates; the test holds the dispatcher's
// event to see it set.
class ZRRuleMail : public ZRRuleExecute {
 protected:
  void SetUp() override {
    // Must run first, since it creates m_Folder, under which all the spool paths below are placed.
    ZRRuleExecute::SetUp();
    smtp = ZRGlobalSmtp::GetInstance();
    smtp->m_IncomingDirectory = m_Folder + "/Incoming";
    smtp->m_ReceivedDirectory = m_Folder + "/Received";
    smtp->m_TemplateDirectory = m_Folder + "/Template";
    smtp->m_CountFilename = m_Folder + "/Count.dat";
    for (const std::string* d : {&smtp->m_IncomingDirectory, &smtp->m_ReceivedDirectory, &smtp->m_TemplateDirectory})
      ASSERT_TRUE(zr::sys::MakeDirs(*d));
    smtp->m_PostmasterName = "POSTMASTER";
    smtp->m_LocalDomain = "example.org";
    // With this off, the forward test expects a comma between the recipients in the To line, even
    // though the rule's argument separates them with ';'.
    smtp->m_UseSemiColonAsSeparator = 0;
    smtp->m_HideSoftwareTitle = 1;
    smtp->m_CheckEmailCondition = 1;
    // ForwardTo has no template argument and takes this one from the settings, while
    // ReplyWithTemplate names its template in the rule.
    smtp->m_MailTransferTemplate = "mailtransfer.template";
    // The templates use bare LF, but the queued mail is expected with CRLF throughout, so the line
    // ends are converted on the way. In the forward, <messagefile/> is replaced by the received
    // message.
    zr::test::WriteFile(smtp->m_TemplateDirectory + "/mailtransfer.template",
                        "From: <from/>\nTo: <email/>\nSubject: Fwd: <subject/>\n\n<messagefile/>");
    zr::test::WriteFile(smtp->m_TemplateDirectory + "/reply.template",
                        "From: <from/>\nTo: <email/>\nSubject: Re: <subject/>\n\nAway until Monday.\n");
    // The event is opened by name, so the signal raised while a rule runs arrives at this object
    // too.
    ASSERT_TRUE(dispatcher.OpenCreate("ZRSmtp - Dispatcher Event", false, false));
  }
  // The queued files, N.in then N.rcpt; fails the test unless Received
  // holds exactly one pair and Incoming nothing.
  std::pair<std::string, std::string> QueuedPair() {
    // The names come in no fixed order, so the two files are told apart by their endings.
    std::vector<std::string> names = Names(smtp->m_ReceivedDirectory);
    EXPECT_EQ(names.size(), 2u);
    EXPECT_TRUE(Names(smtp->m_IncomingDirectory).empty());
    std::pair<std::string, std::string> pair;
    for (const std::string& n : names) {
      std::string text = zr::test::ReadFile(smtp->m_ReceivedDirectory + "/" + n);
      // The length test comes first because n.size() - 3 is unsigned and would wrap round for a
      // shorter name. It also demands something in front of the ending.
      if (n.size() > 3 && n.compare(n.size() - 3, 3, ".in") == 0) pair.first = text;
      if (n.size() > 5 && n.compare(n.size() - 5, 5, ".rcpt") == 0) pair.second = text;
    }
    return pair;
  }

  bool NothingQueued() {
    // Checks the event as well as the folders: a wake-up with nothing queued would be wrong too.
    return Names(smtp->m_ReceivedDirectory).empty() && Names(smtp->m_IncomingDirectory).empty() && !dispatcher.IsSet();
  }

  // Points at the shared settings object, which the fixture does not own.
  ZRGlobalSmtp* smtp = nullptr;
  ZREvent dispatcher;
};

const char* kFromAlice =
    "Return-Path: <alice@example.org>\r\nFrom: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: hello\r\n"
    "\r\nBody text\r\n";

TEST_F(ZRRuleMail, ForwardToQueuesThePairAndWakesTheDispatcher) {
  std::string m = Message(kFromAlice);
  EXPECT_TRUE(Run("bool R(){if (ForwardTo(\"carol@example.net;Dave <dave@example.net>\")) {return true;} "
                  "return false;}",
                  m));
  // Waits for the signal with a limit, so a missing wake-up fails the test instead of hanging it.
  EXPECT_TRUE(dispatcher.Lock("test", __LINE__, 5000));
  auto [in, rcpt] = QueuedPair();
  // The system sender, then each recipient of the argument.
  EXPECT_EQ(rcpt, "<POSTMASTER@example.org\r\n>carol@example.net\r\n>dave@example.net\r\n");
  // The local recipient is the sender; the received message is inserted whole.
  EXPECT_EQ(in,
            "From: bob@example.org\r\nTo: carol@example.net,Dave <dave@example.net>\r\nSubject: Fwd: hello\r\n"
            "X-Ova-Automatic: yes\r\n\r\n" + std::string(kFromAlice));
  EXPECT_TRUE(Exists(m));  // a forward leaves the message where it was
}

TEST_F(ZRRuleMail, ReplyWithTemplateAnswersTheSender) {
  // Return-Path, From and Reply-To hold three different addresses, so the recipient in the queue
  // shows which of them was used.
  std::string m = Message("Return-Path: <alice@example.org>\r\nFrom: Someone <victim@example.net>\r\n"
                          "Reply-To: Lists <list@example.org>\r\nSubject: hello\r\n\r\nBody\r\n");
  EXPECT_TRUE(Holds("ReplyWithTemplate(\"reply.template\")", m));
  EXPECT_TRUE(dispatcher.Lock("test", __LINE__, 5000));
  auto [in, rcpt] = QueuedPair();
  // RFC 3834: to the envelope sender, whatever the header says, from the
  // null sender.
  EXPECT_EQ(rcpt, "<\r\n>alice@example.org\r\n");
  EXPECT_EQ(in,
            "From: bob@example.org\r\nTo: alice@example.org\r\nSubject: Re: hello\r\n"
            "Auto-Submitted: auto-replied\r\nX-Ova-Automatic: yes\r\n\r\nAway until Monday.\r\n");
  // Once per sender in the period.
  for (const std::string& n : Names(smtp->m_ReceivedDirectory)) unlink((smtp->m_ReceivedDirectory + "/" + n).c_str());
  dispatcher.Reset("test", __LINE__);
  EXPECT_FALSE(Holds("ReplyWithTemplate(\"reply.template\")", m));
  EXPECT_TRUE(NothingQueued());
}

// Most rows are mail that a program sent, where an answer or a forward could start a loop: the own
// marker field, list and bulk headers, Auto-Submitted, a null sender, a daemon. The rest cannot be
// carried out, such as an absent template or a forward without a recipient. The marker counts in
// any case, as does the postmaster's address, set as "POSTMASTER" and written in lower case in the
// message.
TEST_F(ZRRuleMail, NothingIsSentWhenItMustNotOrCannotBe) {
  struct Row {
    const char* what;
    std::string message;
    const char* call;
  } rows[] = {
      {"an automatic mail", "From: a@x.org\r\nX-Ova-Automatic: yes\r\nSubject: auto\r\n\r\nx\r\n",
       "ReplyWithTemplate(\"reply.template\")"},
      {"an automatic mail, forwarded", "From: a@x.org\r\nx-ova-automatic: YES\r\n\r\nx\r\n", "ForwardTo(\"c@y.org\")"},
      {"a missing template", kFromAlice, "ReplyWithTemplate(\"absent.template\")"},
      {"a template outside its folder", kFromAlice, "ReplyWithTemplate(\"../Received/x\")"},
      {"a forward to nobody", kFromAlice, "ForwardTo(\"\")"},
      {"a reply to the postmaster", "Return-Path: <postmaster@example.org>\r\nFrom: postmaster@example.org\r\n\r\nx\r\n",
       "ReplyWithTemplate(\"reply.template\")"},
      {"a list's message", "Return-Path: <l@x.org>\r\nList-Id: <talk.x.org>\r\n\r\nx\r\n",
       "ReplyWithTemplate(\"reply.template\")"},
      {"bulk mail, forwarded", "Return-Path: <b@x.org>\r\nPrecedence: bulk\r\n\r\nx\r\n", "ForwardTo(\"c@y.org\")"},
      {"an answer already", "Return-Path: <r@x.org>\r\nAuto-Submitted: auto-replied\r\n\r\nx\r\n",
       "ReplyWithTemplate(\"reply.template\")"},
      {"a null sender", "Return-Path: <>\r\nFrom: a@x.org\r\n\r\nx\r\n", "ReplyWithTemplate(\"reply.template\")"},
      {"a daemon", "Return-Path: <MAILER-DAEMON@x.org>\r\n\r\nx\r\n", "ReplyWithTemplate(\"reply.template\")"},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(Holds(row.call, Message(row.message))) << row.what;
    // The false result is not enough by itself: half a pair left in the spool or a needless
    // wake-up must also be ruled out, after each row.
    EXPECT_TRUE(NothingQueued()) << row.what;
  }
  // A message that is gone gets no answer either.
  EXPECT_FALSE(Holds("ReplyWithTemplate(\"reply.template\")", m_Folder + "/absent.in"));
  EXPECT_TRUE(NothingQueued());
}

}  // namespace

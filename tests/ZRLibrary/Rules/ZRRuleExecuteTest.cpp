// Running compiled rules on message files: the tree walk (first return
// ends the rule, no short-circuit, right to left, right grouping, the
// reach of '!'), the header and body tests on what was loaded, the file
// built-ins and their bounds, and the attachment tests.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ZRGlobalSmtp.h"
#include "ZRSys.h"
#include "ZRRuleTestSupport.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class ZRRuleExecute : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Folder = zr::test::MakeTempDir("run");
    m_Root = m_Folder + "/Pop3Mail";
    ZRGlobalSmtp::GetInstance()->m_Pop3Directory = m_Root;
    ZRGlobalSmtp::GetInstance()->m_RefusedAttachmentTypes = "pif";
  }

  // A message file in the spool-like folder.
  std::string Message(const std::string& text, const std::string& name = "20240101120000000000042.in") {
    std::string path = m_Folder + "/" + name;
    zr::test::WriteFile(path, text);
    return path;
  }

  // Compiles the rule (failing the test when it does not compile).
  void Compile(ZRRuleProgram& program, const std::string& rule) {
    ASSERT_TRUE(program.Compile(zr::test::RuleFile(rule).c_str())) << rule << ": " << program.GetStatus();
  }

  bool Run(const std::string& rule, const std::string& path, int32_t loadSize = 32768) {
    ZRRuleProgram program;
    Compile(program, rule);
    ZRRuleContext context;
    context.address = "bob@example.org";
    context.loadSize = loadSize;
    bool result = program.Execute(path.c_str(), &context);
    EXPECT_EQ(context.message, nullptr);
    return result;
  }

  // "return true" when the condition holds, else false.
  bool Holds(const std::string& condition, const std::string& path, int32_t loadSize = 32768) {
    return Run("bool R(){if (" + condition + ") {return true;} return false;}", path, loadSize);
  }

  std::string m_Folder;
  std::string m_Root;
};

const char* kHello = "From: Alice <alice@example.org>\r\nSubject: hello\r\nTo: bob@example.org\r\n\r\nBody text\r\n";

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
  size_t before = zr::test::DailyLog().size();
  EXPECT_TRUE(Run("bool R(){if (WriteLog(\"A\") || WriteLog(\"B\")) {return true;} return false;}", m));
  std::string log = zr::test::LogSince(before);
  size_t a = log.find("RPG: A"), b = log.find("RPG: B");
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(b, std::string::npos) << log;
  EXPECT_LT(b, a);
  // No short-circuit: a false left operand of && still has its right side run.
  before = zr::test::DailyLog().size();
  EXPECT_FALSE(Run("bool R(){if (False() && WriteLog(\"C\")) {return true;} return false;}", m));
  EXPECT_TRUE(zr::test::Contains(zr::test::LogSince(before), "RPG: C"));
}

TEST_F(ZRRuleExecute, NotCompiledNoPathOrNoContextIsFalse) {
  std::string m = Message(kHello);
  ZRRuleProgram program;
  ZRRuleContext context;
  EXPECT_FALSE(program.Execute(m.c_str(), &context));
  Compile(program, "bool R(){return true;}");
  EXPECT_FALSE(program.Execute(nullptr, &context));
  EXPECT_FALSE(program.Execute(m.c_str(), nullptr));
  EXPECT_TRUE(program.Execute(m.c_str(), &context));
  EXPECT_STREQ(program.GetMessagePath(), m.c_str());
  EXPECT_EQ(program.GetMessage(), nullptr);
}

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
    EXPECT_EQ(Holds(row.condition, Message(row.message)), row.result) << row.condition << " on " << row.message;
  }
}

TEST_F(ZRRuleExecute, BodyContainsSeesOnlyTheLoadedBytes) {
  std::string header = "Subject: big\r\n\r\n";
  std::string body = std::string(500, 'a') + " early " + std::string(1500, 'b') + " late \r\n";
  std::string m = Message(header + body);
  EXPECT_TRUE(Holds("BodyContains(\"early\")", m, 1024));
  EXPECT_FALSE(Holds("BodyContains(\"late\")", m, 1024));
  EXPECT_TRUE(Holds("BodyContains(\"late\")", m, 4096));
}

TEST_F(ZRRuleExecute, AMissingFileGivesEmptyTests) {
  std::string absent = m_Folder + "/absent.in";
  EXPECT_FALSE(Holds("HeaderFieldContains(\"Subject: \",\"\") || BodyContains(\"\") || HasAttachment()", absent));
  EXPECT_TRUE(Holds("!HeaderFieldContains(\"Subject: \",\"\")", absent));
}

TEST_F(ZRRuleExecute, MoveThenASecondRunOnTheMovedPath) {
  std::string m = Message(kHello);
  std::string target = m_Root + "/spam/20240101120000000000042.in";
  EXPECT_TRUE(Run("bool R(){if (MoveMessage(\"spam\")) {return true;} return false;}", m));
  EXPECT_FALSE(Exists(m));
  EXPECT_EQ(zr::test::ReadFile(target), kHello);
  // The file is gone: the move and every test yield false.
  const char* tests[] = {"MoveMessage(\"spam\")", "HeaderFieldEquals(\"Subject: \",\"hello\")",
                         "HeaderFieldContains(\"From: \",\"alice\")", "BodyContains(\"Body\")", "CopyMessage(\"x\")",
                         "DeleteMessage()", "HasAttachment()"};
  for (const char* test : tests) EXPECT_FALSE(Holds(test, m)) << test;
}

TEST_F(ZRRuleExecute, MoveNeverReplacesAndCopyKeepsTheSource) {
  std::string m = Message(kHello);
  ASSERT_TRUE(zr::sys::MakeDirs(m_Root + "/spam"));
  zr::test::WriteFile(m_Root + "/spam/20240101120000000000042.in", "other");
  EXPECT_FALSE(Holds("MoveMessage(\"spam\")", m));
  EXPECT_EQ(zr::test::ReadFile(m_Root + "/spam/20240101120000000000042.in"), "other");
  EXPECT_TRUE(Exists(m));

  EXPECT_TRUE(Holds("CopyMessage(\"copies\\\\sub\")", m));  // '\' reads as '/'
  EXPECT_EQ(zr::test::ReadFile(m_Root + "/copies/sub/20240101120000000000042.in"), kHello);
  EXPECT_TRUE(Exists(m));
  EXPECT_FALSE(Holds("CopyMessage(\"copies/sub\")", m));  // already there: not replaced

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
  EXPECT_FALSE(Exists(m_Root));
  // A folder that fits while the file name does not.
  std::string folder(280 - m_Root.size(), 'g');
  EXPECT_FALSE(Holds("MoveMessage(\"" + folder + "\")", m));
  EXPECT_FALSE(Holds("MoveMessage(\"../out\")", m));
  EXPECT_FALSE(Holds("CopyMessage(\"a/../../out\")", m));
  EXPECT_FALSE(Exists(m_Folder + "/out"));
  EXPECT_TRUE(Exists(m));
  EXPECT_TRUE(Holds("MoveMessage(\"a..b/..c\")", m));  // dots inside names are fine
}

// Compiles, prints, runs and frees each rule on a thread with a service
// thread's 1 MiB stack.
void* CompileAndRunAll(void* arg) {
  auto* job = static_cast<std::pair<std::vector<std::string>, std::string>*>(arg);
  for (const std::string& rule : job->first) {
    ZRRuleProgram program;
    if (!program.Compile(zr::test::RuleFile(rule).c_str())) return nullptr;
    if (program.GetPrintText().empty()) return nullptr;
    ZRRuleContext context;
    if (!program.Execute(job->second.c_str(), &context)) return nullptr;
  }
  return job;
}

TEST_F(ZRRuleExecute, RulesAtTheNestingBoundRunOnAServiceThreadStack) {
  std::string groups = "bool R(){if (" + std::string(250, '(') + "True()" + std::string(250, ')') + ") return true;}";
  std::string ifs = "bool R(){";
  for (int i = 0; i < 120; ++i) ifs += "if (!(True() && True())) {} else {";
  ifs += "if (" + std::string(100, '(') + "True()" + std::string(100, ')') + ") {return true;}" +
         std::string(120, '}') + "}";
  std::string chain = "bool R(){if (False()";
  for (int i = 0; i < 250; ++i) chain += " || False()";
  chain += " || True()) {return true;}}";
  std::pair<std::vector<std::string>, std::string> job{{groups, ifs, chain}, Message(kHello)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, CompileAndRunAll, &job), 0);
  void* result = nullptr;
  pthread_join(thread, &result);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(result, &job);
}

// --- attachments ---------------------------------------------------------------------

std::string Multipart(const std::string& parts) {
  return "From: a@b.c\r\nSubject: files\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n"
         "\tboundary=\"==b1==\"\r\n\r\nThis is a multi-part message.\r\n\r\n--==b1==\r\n"
         "Content-Type: text/plain\r\n\r\nSee the file.\r\n" + parts + "--==b1==--\r\n";
}

std::string Part(const std::string& header) { return "--==b1==\r\n" + header + "\r\n\r\nQUFBQQ==\r\n"; }

TEST_F(ZRRuleExecute, Attachments) {
  ZRGlobalSmtp::GetInstance()->m_RefusedAttachmentTypes = "exe; pif,scr";
  struct Row {
    const char* what;
    std::string message;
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
  std::string text = Multipart(std::string("--==b1==\r\nContent-Type: text/plain\r\n\r\n") + std::string(2000, 'x') +
                               "\r\n" + Part("Content-Disposition: attachment; filename=\"late.pif\""));
  std::string m = Message(text);
  EXPECT_FALSE(Holds("HasAttachment() || HasDangerousAttachment()", m, 1024));
  EXPECT_TRUE(Holds("HasAttachment() && HasDangerousAttachment()", m, 8192));
}

}  // namespace

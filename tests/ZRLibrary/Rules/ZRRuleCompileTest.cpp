// The rule compiler: every numbered message from a table of bad rules, the
// edge cases around arguments, blanks, if and else, the end of the source
// and nesting; the log lines of the first message; the canonical print
// and its fixpoint; the ZRRuleCompile command.
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "ZRRuleSyntaxMessages.h"
#include "ZRRuleTestSupport.h"
#include "ZRTestSupport.h"

namespace {

// source is a std::string rather than a C string because one rule holds a NUL byte in the middle;
// what is only the label shown when a case fails.
struct Case {
  const char* what;
  std::string source;
  int number;  // 0: compiles
};

// An argument of exactly n characters, for the two sides of the length limit: 510 compiles, 511
// gives 1140.
std::string Arg(size_t n) { return std::string(n, 'x'); }

// The rows serve two tests: TableOfRules compiles each and compares the outcome, and
// TheTableRaisesEveryNumber checks that no message number lacks a row. A new message therefore
// needs a row here as well. Limits come in pairs, such as five arguments that compile and six that
// give 1150. The row with a NUL passes its length, 30, since the constructor would otherwise stop
// at the NUL: 22 bytes of rule, the NUL and 7 of garbage.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"smallest rule", "bool R(){return true;}\r\n", 0},
      {"closing brace is the last byte", "bool R(){return true;}", 0},
      {"blanks before the name's '(' and after it", "bool R(){WriteLog ( \"a\");}", 0},
      {"blank after '(' before the first argument", "bool R(){WriteLog( \"a\");}", 0},
      {"blanks around ',' before it", "bool R(){HeaderFieldEquals(\"Subject: \" ,\"a\" );}", 0},
      {"510-character argument", "bool R(){WriteLog(\"" + Arg(510) + "\");}", 0},
      {"five arguments", "bool R(){WriteLog(\"1\",\"2\",\"3\",\"4\",\"5\");}", 0},
      {"if without '{': the next statement is the block's", "bool R(){if (True()) return true; }", 0},
      {"else after an if without '{'", "bool R(){if (True()) else {return true;}}", 0},
      {"keyword followed by a digit", "bool R(){return true1();}", 1100},
      {"empty condition and empty group", "bool R(){if () {} if (()) {} if (True() && ) {}}", 0},
      {"';' anywhere", "bool R(){;;return false;;}", 0},
      {"blanks and line ends after the rule", "bool R(){return true;}\r\n\r\n \t\n", 0},

      {"Bool", "Bool R(){return true;}", 100},
      {"1-byte file", "b", 100},
      {"2-byte file", "bo", 100},
      {"boolR", "boolR(){}", 100},
      {"no '(' after the name", "bool R{return true;}", 200},
      {"no ')'", "bool R(x){}", 210},
      {"no '{'", "bool R() return true;", 220},
      {"a second rule after the first", "bool R(){WriteLog(\"first\");} bool S(){return true;", 230},
      {"a '}' too many", "bool R(){return true;}}\r\n", 230},
      {"text after a NUL after the rule", std::string("bool R(){return true;}\0garbage", 30), 230},
      {"if block ends with the source", "bool R(){if (True()) {", 310},
      {"a file cut inside an if block", "bool R(){if (True()) {return true;", 310},
      {"a file cut inside an else block", "bool R(){if (True()) {} else {WriteLog(\"a\");", 440},
      {"a file cut after a statement of the rule's block", "bool R(){return true;", 440},
      {"a file cut inside a condition", "bool R(){if (True()", 440},
      {"a file cut inside an else-if block", "bool R(){if (True()) {} else if (True()) {return true;", 420},
      {"argument not quoted", "bool R(){WriteLog(a);}", 320},
      {"blank after ',' in a statement", "bool R(){HeaderFieldEquals(\"Subject: \", \"a\");}", 0},
      {"blanks and a line end after ','", "bool R(){WriteLog(\"a\" ,\r\n\t \"b\");}", 0},
      {"',' with no argument after it", "bool R(){WriteLog(\"a\", );}", 320},
      {"'x' after an argument", "bool R(){WriteLog(\"a\"x);}", 320},
      {"no '(' after if", "bool R(){if True() {}}", 400},
      {"else-if block ends with the source", "bool R(){if (True()) {} else if (True()) {", 420},
      {"else without '{'", "bool R(){if (True()) {} else return true;}", 430},
      {"if and else without '{'", "bool R(){if (True()) else return true;}", 430},
      {"else block ends with the source", "bool R(){if (True()) {} else {", 440},
      {"no '(' after else if", "bool R(){if (True()) {} else if True() {}}", 500},
      {"second else-if ends with the source", "bool R(){if (True()) {} else if (True()) {} else if (True()) {", 520},
      {"else of an else-if without '{'", "bool R(){if (True()) {} else if (True()) {} else return true;}", 530},
      {"else block of an else-if ends with the source", "bool R(){if (True()) {} else if (True()) {} else {", 540},
      {"return maybe", "bool R(){return maybe;}", 600},
      {"return truex", "bool R(){return truex;}", 600},
      {"'!' after a call", "bool R(){if (True() ! False()) {}}", 710},
      {"source ends after '!'", "bool R(){if (!", 730},
      {"two groups", "bool R(){if ((True()) (False())) {}}", 740},
      {"group after a call", "bool R(){if (True() (False())) {}}", 750},
      {"source ends after '('", "bool R(){if ((", 760},
      {"'||' first", "bool R(){if (|| True()) {}}", 770},
      {"source ends after '||'", "bool R(){if (True() ||", 790},
      {"'&&' first", "bool R(){if (&& True()) {}}", 800},
      {"source ends after '&&'", "bool R(){if (True() &&", 820},
      {"two calls", "bool R(){if (True() False()) {}}", 830},
      {"call after a not operand's group", "bool R(){if ((True()) False()) {}}", 830},
      {"argument not quoted in a condition", "bool R(){if (WriteLog(a)) {}}", 850},
      {"blank after ',' in a condition", "bool R(){if (HeaderFieldContains(\"Subject: \", \"x\")) {}}", 0},
      {"source ends after the if's '('", "bool R(){if (", 900},
      {"source ends after the else-if's '('", "bool R(){if (True()) {} else if (", 1000},
      {"stray character", "bool R(){return true; # }", 1100},
      {"single '|'", "bool R(){if (| True()) {}}", 1100},
      {"a file cut after a statement and its line end", "bool R(){return true;\r\n", 440},
      {"an if block cut after its line end", "bool R(){if (True()) {\r\n  return true;\r\n", 310},
      {"Return is a call", "bool R(){Return true;}", 1110},
      {"unknown call inside an if condition", "bool R(){if (Foo()) {return true;}}", 1110},
      {"wrong case", "bool R(){writelog(\"a\");}", 1110},
      {"no '(' after a built-in", "bool R(){True;}", 1120},
      {"closing quote missing", "bool R(){WriteLog(\"abc);}", 1130},
      {"511-character argument", "bool R(){WriteLog(\"" + Arg(511) + "\");}", 1140},
      {"six arguments", "bool R(){WriteLog(\"1\",\"2\",\"3\",\"4\",\"5\",\"6\");}", 1150},
      {"1,000 nested '('", "bool R(){if (" + std::string(1000, '(') + "True()" + std::string(1000, ')') + ") {}}", 760},
      {"1,000 nested '!'", "bool R(){if (" + std::string(1000, '!') + "True()) {}}", 730},
  };
  return cases;
}

TEST(ZRRuleCompile, TableOfRules) {
  for (const Case& c : Cases()) {
    ZRRuleProgram program;
    bool ok = program.Compile(zr::test::RuleFile(c.source).c_str());
    if (c.number == 0) {
      EXPECT_TRUE(ok) << c.what << ": " << program.GetStatus();
      EXPECT_STREQ(program.GetStatus(), "Successfully Compiled") << c.what;
      EXPECT_STREQ(program.GetSyntaxLine(), "Successfully Compiled") << c.what;
      EXPECT_TRUE(program.IsCompiled()) << c.what;
    } else {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_FALSE(program.IsCompiled()) << c.what;
      // The expected text is looked up by number in the message table, so this proves which
      // message was raised, not how it is worded. One mistake can make several steps fail in turn,
      // and the status has to be that of the first.
      EXPECT_STREQ(program.GetStatus(), ZRRuleSyntaxMessageText(c.number)) << c.what;
    }
  }
}

TEST(ZRRuleCompile, TheTableRaisesEveryNumber) {
  // A set, so a number shared by several rows counts once. It also holds 0 from the rows that
  // compile, which does no harm because only numbers in the message table are looked up.
  std::set<int> raised;
  for (const Case& c : Cases()) raised.insert(c.number);
  size_t count = 0;
  const ZRRuleSyntaxMessage* messages = ZRRuleSyntaxMessages(&count);
  // The fixed 35 catches a message that is added or dropped, even if the cases still cover all
  // that are left.
  EXPECT_EQ(count, 35u);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(raised.count(messages[i].number), 1u) << messages[i].text;
}

TEST(ZRRuleCompile, RuleNameAndDeepNestingWithinTheBound) {
  ZRRuleProgram program;
  // The blanks before and after the name are not part of it; the underscore and the digit are.
  ASSERT_TRUE(program.Compile(zr::test::RuleFile("bool  My_Rule2 (){return false;}").c_str()));
  EXPECT_STREQ(program.GetRuleName(), "My_Rule2");

  // 200 nested groups and 200 nested ifs compile, print and free.
  std::string deep = "bool R(){if (" + std::string(200, '(') + "True()" + std::string(200, ')') + ") {";
  for (int i = 0; i < 200; ++i) deep += "if (True()) {";
  deep += "return true;" + std::string(201, '}') + "}";
  ZRRuleProgram nested;
  ASSERT_TRUE(nested.Compile(zr::test::RuleFile(deep).c_str())) << nested.GetStatus();
  EXPECT_NE(nested.GetPrintText().find("( ( ( True () ) ) )"), std::string::npos);

  // 1,000 nested ifs fail with the number of the step at the bound (the
  // condition of the innermost if there); a long else-if chain too.
  std::string ifs = "bool R(){";
  for (int i = 0; i < 1000; ++i) ifs += "if (True()) {";
  ZRRuleProgram tooDeep;
  // The 1001 closing braces match the 1,000 ifs and the rule, so the text is well formed and only
  // its depth can make it fail.
  EXPECT_FALSE(tooDeep.Compile(zr::test::RuleFile(ifs + "return true;" + std::string(1001, '}')).c_str()));
  EXPECT_STREQ(tooDeep.GetStatus(), "0900 - 'if' Expression");
  std::string chain = "bool R(){if (True()) {}";
  // On the page these branches stand side by side, but each further else-if adds to the depth, so
  // a chain of 1,000 passes the bound as nested ifs do. The empty blocks keep everything else
  // valid.
  for (int i = 0; i < 1000; ++i) chain += " else if (True()) {}";
  ZRRuleProgram longChain;
  EXPECT_FALSE(longChain.Compile(zr::test::RuleFile(chain + "}").c_str()));
  EXPECT_STREQ(longChain.GetStatus(), "1000 - 'else if' Expression");
}

TEST(ZRRuleCompile, LongStatementListsAndConditionChains) {
  std::string rule = "bool R(){";
  // Statements that follow one another do not add to the depth, so 100,000 of them compile where
  // 1,000 nested ifs do not.
  for (int i = 0; i < 100000; ++i) rule += "NoOperation();";
  ZRRuleProgram program;
  EXPECT_TRUE(program.Compile(zr::test::RuleFile(rule + "}").c_str()));
  // Each "&&" nests one level: within the bound it compiles, past it it fails.
  auto chain = [](int n) {
    std::string r = "bool R(){if (True()";
    for (int i = 0; i < n; ++i) r += " && True()";
    return r + ") {}}";
  };
  ZRRuleProgram shortChain, longChain;
  EXPECT_TRUE(shortChain.Compile(zr::test::RuleFile(chain(200)).c_str()));
  EXPECT_FALSE(longChain.Compile(zr::test::RuleFile(chain(1000)).c_str()));
  // 820 is also the number for a source that ends after '&&': what fails is the step that reads
  // the operand to its right.
  EXPECT_STREQ(longChain.GetStatus(), "0820 - Expression '&&'");
}

TEST(ZRRuleCompile, NothingToCompileGivesNoStatusNoLogAndAReason) {
  zr::test::DailyLogMark before;
  std::string dir = zr::test::MakeTempDir("none");
  std::string empty = zr::test::RuleFile("");
  // Opening a FIFO for reading normally blocks until a writer comes, so Compile has to notice the
  // kind of file without such an open, or this test would hang.
  ASSERT_EQ(mkfifo((dir + "/fifo.rules").c_str(), 0600), 0);  // no writer: never waited on
  const struct {
    std::string path;
    std::string failure;
  } cases[] = {
      {dir + "/absent.rules", "cannot read " + dir + "/absent.rules: No such file or directory"},
      {dir, "cannot read " + dir + ": is a folder"},
      {dir + "/fifo.rules", "cannot read " + dir + "/fifo.rules: is not a regular file"},
      {empty, empty + " is empty"},
      {zr::test::RuleFile("bool (){return true;}"), "the rule has no name after 'bool'"},
  };
  for (const auto& c : cases) {
    ZRRuleProgram program;
    EXPECT_FALSE(program.Compile(c.path.c_str())) << c.path;
    // The empty status separates these cases from a numbered syntax error: a caller finds the
    // reason in GetFailure, not in GetStatus.
    EXPECT_STREQ(program.GetStatus(), "") << c.path;
    EXPECT_FALSE(program.IsCompiled()) << c.path;
    EXPECT_EQ(program.GetFailure(), c.failure);
  }
  ZRRuleProgram none;
  EXPECT_FALSE(none.Compile(nullptr));
  EXPECT_EQ(before.Since().find("RPG:"), std::string::npos);
}

TEST(ZRRuleCompile, FirstMessageAndItsSyntaxLineGoToTheDailyLog) {
  zr::test::DailyLogMark before;
  ZRRuleProgram program;
  // 1110 inside the condition, then the if's and block's steps fail too:
  // only the first message counts.
  EXPECT_FALSE(program.Compile(zr::test::RuleFile("bool R(){\r\n  WriteLog(\"a\");\r\n  if (Foo()) {}}").c_str()));
  std::string log = before.Since();
  EXPECT_EQ(zr::test::Count(log, "RPG: "), 2u) << "the error and its line, nothing else: " << log;
  EXPECT_TRUE(zr::test::Contains(log, "RPG: Syntax Error <1110 - Function name is unknown at line 3, column 7>"))
      << log;
  // The rest of the source from where the failing condition began; the
  // line ends are written as '?' in the log.
  EXPECT_TRUE(zr::test::Contains(log, "RPG: Syntax Line 'Foo()) {}}'")) << log;
  EXPECT_STREQ(program.GetSyntaxLine(), "Foo()) {}}");

  // The place: the condition's first token, on the file's third line.
  EXPECT_EQ(program.GetErrorLine(), 3);
  EXPECT_EQ(program.GetErrorColumn(), 7);
  EXPECT_EQ(program.GetErrorText(), "1110 - Function name is unknown at line 3, column 7");

  // A statement that fails without a message of its own: the line starts
  // at the statement.
  ZRRuleProgram statement;
  // The unquoted b is what is wrong, yet the syntax line begins at WriteLog, so it shows the whole
  // statement. The blank before the statement is not included.
  EXPECT_FALSE(statement.Compile(zr::test::RuleFile("bool R(){ WriteLog(\"a\", b); }").c_str()));
  EXPECT_STREQ(statement.GetSyntaxLine(), "WriteLog(\"a\", b); }");
  ZRRuleProgram fine;
  ASSERT_TRUE(fine.Compile(zr::test::RuleFile("bool R(){return true;}").c_str()));
  EXPECT_EQ(fine.GetErrorLine(), 0);
  EXPECT_EQ(fine.GetErrorText(), "Successfully Compiled");
}

// --- canonical print --------------------------------------------------------------

TEST(ZRRuleCompile, PrintWritesTheCanonicalText) {
  ZRRuleProgram program;
  // One rule with much that the printer normalises: missing blanks, a group, '!', an else-if chain
  // and an if without braces. Empty arguments at the end are dropped, so MoveMessage("spam","","")
  // prints with one argument and DeleteMessage("") with none. The if without braces is printed
  // with an empty block, and NoOperation follows as a statement of its own.
  ASSERT_TRUE(program.Compile(zr::test::RuleFile(
      "bool Rule(){if(HeaderFieldEquals(\"Subject: \",\"hello\")&&!BodyContains(\"x\")||(True())){WriteLog( \"a\");"
      "return true;}else if(False()){MoveMessage(\"spam\",\"\",\"\");}else{DeleteMessage(\"\");}"
      "if (True()) NoOperation(); return false;}").c_str()));
  // The last block of an if chain closes with "};" while a block followed by an else closes with a
  // plain '}'. Compile accepts the extra ';', which the fixpoint test depends on.
  EXPECT_EQ(program.GetPrintText(),
            "bool Rule ( )\r\n"
            "{\r\n"
            "    if (HeaderFieldEquals (\"Subject: \",\"hello\") &&  ! BodyContains (\"x\") || ( True () ))\r\n"
            "    {\r\n"
            "        WriteLog (\"a\");\r\n"
            "        return true;\r\n"
            "    }\r\n"
            "    else if (False ())\r\n"
            "    {\r\n"
            "        MoveMessage (\"spam\");\r\n"
            "    }\r\n"
            "    else\r\n"
            "    {\r\n"
            "        DeleteMessage ();\r\n"
            "    };\r\n"
            "    if (True ())\r\n"
            "    {\r\n"
            "    };\r\n"
            "    NoOperation ();\r\n"
            "    return false;\r\n"
            "}\r\n");
  ZRRuleProgram args;
  // Only the empty arguments after the last filled one go. The first stays, because without it "b"
  // would become the first argument.
  ASSERT_TRUE(args.Compile(zr::test::RuleFile("bool R(){WriteLog(\"\",\"b\",\"\");}").c_str()));
  EXPECT_NE(args.GetPrintText().find("    WriteLog (\"\",\"b\");\r\n"), std::string::npos);
}

TEST(ZRRuleCompile, PrintCompilePrintIsAFixpoint) {
  // Between them the rules use nested and chained ifs, groups, '!', empty conditions and operands,
  // an empty argument between two filled ones, and a line break inside an argument, which has to
  // survive being printed and compiled again.
  const char* rules[] = {
      "bool A(){return true;}",
      "bool B(){if (True()) {if (False()) {return false;} else if (True()) {return true;} else {NoOperation();}}}",
      "bool C(){if (((True()))) return true;}",
      "bool D(){if (!True() && False() || !(True() || False())) {WriteLog(\"x\");}}",
      "bool E(){if (HasAttachment() || HasDangerousAttachment()) {MoveMessage(\"quarantine\"); return true;}}",
      "bool F(){if (HeaderFieldEquals(\"Subject: \",\"hello\") && HeaderFieldContains(\"To: \",\"bob\") && "
      "HeaderFieldMatches(\"From: \",\"*@example.*\")) {CopyMessage(\"copies\");}}",
      "bool G(){if (CheckFromInFriends() || CheckReplyToInFriends() || CheckSenderInFriends()) {return true;} "
      "AddFromToFriends(); AddReplyToToFriends(); AddsenderToFriends(); return false;}",
      "bool H(){if (CheckFromInSpammers() || CheckReplyToInSpammers() || CheckSenderInSpammers()) "
      "{AddFromToSpammers(); AddReplyToToSpammers(); AddSenderToSpammers(); DeleteMessage(); return true;}}",
      "bool I(){if (BodyContains(\"unsubscribe\")) {ForwardTo(\"a@b.c;d@e.f\");} else "
      "{ReplyWithTemplate(\"reply.template\");}}",
      "bool J(){if () {} if (()) {} if (!) {} if (True() && ) {} if (( ) && True()) {}}",
      "bool K(){if (True()) {} else if (False()) {} else if (True()) {WriteLog(\"a\",\"\",\"c\");} else {}}",
      "bool L(){if (((True() && (False() || !True())) || NoOperation())) {return false;}\r\n"
      "WriteLog(\"line\r\nbreak\"); return true;}",
  };
  for (const char* rule : rules) {
    ZRRuleProgram first;
    ASSERT_TRUE(first.Compile(zr::test::RuleFile(rule).c_str())) << rule << ": " << first.GetStatus();
    // The print is compared with the print of its own recompiled text, not with the source: the
    // rules may be laid out differently at first, but once canonical the text must not change
    // again.
    std::string printed = first.GetPrintText();
    ZRRuleProgram second;
    ASSERT_TRUE(second.Compile(zr::test::RuleFile(printed).c_str())) << printed << ": " << second.GetStatus();
    EXPECT_EQ(second.GetPrintText(), printed) << rule;
  }
}

// --- the command ----------------------------------------------------------------------

std::string RunCompile(const std::string& rules, int* rc, std::string* errors) {
  std::string folder = zr::test::MakeTempDir("out");
  std::string command = std::string(ZR_BUILD_DIR) + "/bin/ZRRuleCompile";
  *rc = zr::test::Run({"/bin/sh", "-c", "\"$0\" \"$1\" > \"$2\" 2> \"$3\"", command, rules, folder + "/out",
                       folder + "/err"});
  *errors = zr::test::ReadFile(folder + "/err");
  return zr::test::ReadFile(folder + "/out");
}

TEST(ZRRuleCompile, CommandPrintsTheStatusAndTheCanonicalTextOrWhyNot) {
  int rc = -1;
  std::string errors;
  std::string text = RunCompile(zr::test::RuleFile("bool R(){if (True()) {return true;}}\n"), &rc, &errors);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text,
            "Successfully Compiled\r\nbool R ( )\r\n{\r\n    if (True ())\r\n    {\r\n        return true;\r\n"
            "    };\r\n}\r\n");
  EXPECT_EQ(errors, "");
  const struct {
    std::string rules;
    std::string reason;
  } failures[] = {
      {zr::test::RuleFile("bool R(){Return true;}"), "1110 - Function name is unknown at line 1, column 10"},
      {zr::test::RuleFile("bool R(){WriteLog(\"first\");}\r\n  bool S(){return true;"),
       "0230 - Text after the rule's closing '}' at line 2, column 3"},
      {zr::test::RuleFile("bool R(){if (True()) {return true;"), ""},
      {zr::test::RuleFile(""), ""},
      {zr::test::MakeTempDir("none") + "/absent.rules", ""},
  };
  for (const auto& f : failures) {
    text = RunCompile(f.rules, &rc, &errors);
    EXPECT_EQ(rc, 1) << f.rules;
    // Standard output stays empty on failure, so a caller who sends it to a file does not get an
    // error message in place of a rule.
    EXPECT_EQ(text, "") << f.rules;
    std::string reason = f.reason;
    if (reason.empty()) {
      ZRRuleProgram program;
      program.Compile(f.rules.c_str());
      // A syntax error leaves a status, and GetErrorText adds the place to it; a file that is
      // empty or absent leaves the status empty, and then GetFailure has the reason.
      reason = *program.GetStatus() ? program.GetErrorText() : program.GetFailure();
    }
    EXPECT_EQ(errors, reason + "\r\n") << f.rules;
  }
  text = RunCompile("", &rc, &errors);
  EXPECT_EQ(rc, 1) << "the usage";
}

}  // namespace

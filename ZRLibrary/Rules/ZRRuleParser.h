// ZRRuleParser: the grammar of the message-rule language, as a recursive
// descent over the rule's source text that builds the program's tree.
//
//   rule      = "bool" name "(" ")" "{" block
//   block     = { ";" | "return" ("true" | "false") | if | call } "}"
//   if        = "if" "(" condition [ "{" block ] [ "else" ( if | "{" block ) ]
//   condition = node, ending at the ")" that closes it
//   node      = [ "!" node | "(" node | call ] [ ( "&&" | "||" ) node ] ...
//   call      = name "(" [ text { "," text } ] ")"    text = '"' up to the next '"'
//
// Blanks (blank, tab, CR, LF) may stand before every token, between a
// function name and its '(' and after that '(', but not between a ',' and
// the next argument. Keywords are exact case and may not be followed by a
// letter or '_'. Each step that fails raises its numbered message (only the
// first message of a compile counts); a step that fails without a message
// of its own leaves the number to the step around it. Nesting of condition
// nodes, ifs and else-ifs is bounded (kMaxDepth): a deeper rule fails with
// the number of the step around the limit, so a crafted rule cannot exhaust
// the stack of the thread that compiles or runs it. A block the source ends
// in (a file cut short) fails: an if's with 0310, an else-if's with 0420 or
// 0520, an else's with 0440 or 0540, the rule's own block with 0440; no
// brace is ever taken as closed. The rule's closing '}' ends the source:
// anything after it but blanks (a second rule, a rule cut short, stray
// text, a NUL byte) fails with 0230 at its place, so a file compiles
// whole or not at all.
//
// One parser compiles one source once; it writes the program's rule name,
// status and syntax line. Characters are classified as unsigned.
#pragma once

#include <cstddef>
#include <memory>

class ZRRuleProgram;
class ZRRuleBlock;
class ZRRuleBooleanExpression;
class ZRRuleStatementIf;
class ZRRuleStatementFunction;
class ZRRuleStatementReturn;

class ZRRuleParser {
 public:
  static constexpr int kMaxDepth = 256;
  // An argument has at most kMaxArgument characters; a name is cut at 511.
  static constexpr int kMaxArgument = 510;
  static constexpr int kNameCapacity = 512;

  // source: NUL-terminated, owned by the program and kept as long; length:
  // its bytes (a NUL inside ends the rule's text early), else up to the NUL.
  ZRRuleParser(ZRRuleProgram& program, const char* source, size_t length = size_t(-1))
      : m_Program(program), m_pSource(source), m_pEnd(length == size_t(-1) ? nullptr : source + length),
        m_p(source) {}

  // Parses the whole rule into the program's block; false on a syntax error.
  bool Parse();

 private:
  struct IfMessages {
    int open, condition, elseIf, elseOpen, elseBlock;
  };
  static const IfMessages kIf;
  static const IfMessages kElseIf;

  bool ParseProgram();
  bool ParseBlock(ZRRuleBlock& block);
  std::unique_ptr<ZRRuleStatementReturn> ParseReturn(const char* start);
  bool ParseIf(ZRRuleStatementIf& statement, const IfMessages& messages, const char* start);
  bool ParseNode(ZRRuleBooleanExpression& node);
  std::unique_ptr<ZRRuleStatementFunction> ParseCall(const char* stepStart);

  // A step that began at start failed: without a message of its own, or
  // with the numbered one. Both return false.
  bool Failed(const char* start);
  bool Fail(int number, const char* start);
  void SkipBlanks();
  bool AtEnd() const { return *m_p == '\0'; }

  ZRRuleProgram& m_Program;
  const char* m_pSource;
  const char* m_pEnd;  // null: the source ends at its NUL
  const char* m_p;
  // Where the innermost failing step began: the syntax line starts there.
  const char* m_pFailStart = nullptr;
  int m_iDepth = 0;
};

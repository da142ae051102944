// ZRRuleProgram: a compiled message rule, and its compiler.
//
// The administrator gives the SMTP service one message rule: a function of
// no parameters returning a truth value, in a small C-like language, kept
// in the rules file. Compile reads the whole file and builds the rule's
// tree (ZRRuleParser holds the grammar); Print writes the tree's canonical
// text; Execute runs the rule on one delivered message (ZRRuleContext).
//
// Compile results: true with the status "Successfully Compiled"; false with
// the status holding the first numbered syntax message (ZRRuleSyntaxMessages),
// which is also written to the daily log with the syntax line (the rest of
// the source from where the failing step began) and where that is in the
// file (line and column, from 1; the column counts bytes, the step's
// leading blanks skipped); a file that ends inside a block (cut short) is
// such a failure. False with an empty status and no
// log line when the file cannot be read (missing, not a regular file: a
// FIFO is never waited on), is empty, or the rule has no name; GetFailure
// then says which, for a console.
// Only a compiled program runs: Execute of any other yields false.
//
// Ownership: the program owns the tree, the source text (statements point
// into it) and its texts. Thread-safety: Compile once, then Execute from one
// thread at a time (it keeps the current message); Print only reads.
#pragma once

#include <memory>
#include <string>

#include "ZRMem.h"
#include "ZRRuleBasic.h"
#include "ZRRuleBlock.h"
#include "ZRRuleContext.h"
#include "ZRString.h"

class ZRRuleProgram : public ZRRuleBasic {
 public:
  static constexpr const char* kSuccess = "Successfully Compiled";

  ZRRuleProgram();
  ~ZRRuleProgram() override;

  // Reads and compiles the rules file; see the results above. A new compile
  // drops the previous tree.
  bool Compile(const char* path);
  // The same as Compile (the check of the compile command and the editor).
  bool Check(const char* path);
  // Compiles text as the rules file named name would be: an editor asks it
  // before it saves, so a file that does not compile is never written.
  bool CompileText(const std::string& text, const char* name);
  // True when name is one of the built-in functions (exact case).
  static bool IsFunctionName(const char* name);
  // Keeps the first message of a compile as the status and logs it with
  // the syntax line; later messages change nothing.
  void SetSyntaxError(const char* message);

  // Writes the canonical text of the rule to standard output.
  void Print() const;
  // Appends the canonical text ("bool Name ( )", the block, "}"), CR LF
  // line ends.
  void Print(std::string& out, int level) const override;
  std::string GetPrintText() const;

  // Runs the rule on the message file at path: its first context->loadSize
  // bytes are loaded, the header and body seen by the built-ins. Yields the
  // value of the first return statement that runs, false when none runs,
  // when the program is not compiled, or without a path or context.
  bool Execute(const char* path, ZRRuleContext* context);
  // Runs the program block.
  bool Execute(bool& done, ZRRuleContext* context) override;

  bool IsCompiled() const { return m_bCompiled; }
  const char* GetStatus() const { return Text(m_Status); }
  const char* GetSyntaxLine() const { return Text(m_SyntaxLine); }
  // Where the syntax message points (0 and 0 when there is none).
  int GetErrorLine() const { return m_iErrorLine; }
  int GetErrorColumn() const { return m_iErrorColumn; }
  // The syntax message with its place, for a console: "<status> at line L,
  // column C" (the status alone when there is no place).
  std::string GetErrorText() const;
  const char* GetRuleName() const { return Text(m_RuleName); }
  const char* GetRulesFile() const { return Text(m_RulesFile); }
  // Why the last compile failed without a syntax message ("" otherwise).
  const std::string& GetFailure() const { return m_Failure; }
  // The message being run on, while Execute runs.
  const char* GetMessagePath() const { return Text(m_MessagePath); }
  const ZRMessage* GetMessage() const { return m_pMessage; }

 private:
  friend class ZRRuleParser;
  static const char* Text(const ZRString& s) { return s.Get() ? s.Get() : ""; }

  std::unique_ptr<ZRRuleBlock> m_pBlock;
  ZRString m_MessagePath;
  ZRMessage* m_pMessage = nullptr;
  ZRString m_RulesFile;
  ZRString m_RuleName;
  std::string m_Failure;
  ZRString m_SyntaxLine;
  ZRString m_Status;
  ZRMem m_Source;
  int m_iErrorLine = 0;
  int m_iErrorColumn = 0;
  bool m_bCompiled = false;
};

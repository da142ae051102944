// ZRRuleBasic: the root of the nodes of a compiled message rule.
//
// A compiled rule is a tree: the program, blocks, statement lists,
// statements (return, call, if, else if, else) and condition nodes. Every
// node prints its canonical text and runs on one message; the tree is built
// only by the rule compiler (ZRRuleProgram::Compile) and owned from the
// program down, each node owning the nodes below it.
//
// Printing appends to a text (the program writes it to standard output);
// level is the block depth, four blanks of indentation each. Execute takes
// the done mark, which only a return statement sets (it ends the whole
// rule), and the caller's context; it yields the node's truth value.
//
// Thread-safety: a tree is run by one thread at a time; printing only reads.
#pragma once

#include <string>

#include "ZRObject.h"

struct ZRRuleContext;

class ZRRuleBasic : public ZRObject {
 public:
  ZRRuleBasic() = default;
  ~ZRRuleBasic() override;
  ZRRuleBasic(const ZRRuleBasic&) = delete;
  ZRRuleBasic& operator=(const ZRRuleBasic&) = delete;

  // "Unknown" for a node that has no text of its own.
  virtual void Print(std::string& out, int level) const;
  // False for a node that does nothing.
  virtual bool Execute(bool& done, ZRRuleContext* context);

 protected:
  static void Indent(std::string& out, int level);
};

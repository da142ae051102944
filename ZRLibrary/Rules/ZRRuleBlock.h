// ZRRuleBlock: the statements between a '{' and its '}'.
//
// Printing writes each statement on its own line, indented by the block's
// level and followed by ";". Running walks the statements in order and
// stops at the first one after which the done mark is set (a return
// statement, possibly in a nested block), yielding that statement's value;
// a block that runs to its end yields false.
#pragma once

#include "ZRRuleBasic.h"
#include "ZRRuleStatementList.h"

class ZRRuleBlock : public ZRRuleBasic {
 public:
  ZRRuleBlock() = default;
  ~ZRRuleBlock() override;

  void Print(std::string& out, int level) const override;
  bool Execute(bool& done, ZRRuleContext* context) override;

  // The first node of the statement list (empty in a new block).
  ZRRuleStatementList* GetList() { return &m_List; }
  const ZRRuleStatementList* GetList() const { return &m_List; }

 private:
  ZRRuleStatementList m_List;
};

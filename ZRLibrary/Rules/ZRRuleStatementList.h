// ZRRuleStatementList: one node of the statement list of a block.
//
// A node holds one statement (or none) and the next node; the list of a
// block always ends with a node whose statement is null. A node owns its
// statement and the rest of the list. The list is freed node by node, not
// by recursion, so a rule of any length cannot exhaust the stack.
#pragma once

#include <memory>

#include "ZRRuleBasic.h"
#include "ZRRuleStatement.h"

class ZRRuleStatementList : public ZRRuleBasic {
 public:
  ZRRuleStatementList() = default;
  ~ZRRuleStatementList() override;

  // Puts the statement into this node and appends an empty node after it,
  // which is returned.
  ZRRuleStatementList* Append(std::unique_ptr<ZRRuleStatement> statement);

  ZRRuleStatement* GetStatement() const { return m_pStatement.get(); }
  ZRRuleStatementList* GetNext() const { return m_pNext.get(); }

 private:
  std::unique_ptr<ZRRuleStatement> m_pStatement;
  std::unique_ptr<ZRRuleStatementList> m_pNext;
};

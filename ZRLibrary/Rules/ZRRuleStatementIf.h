// ZRRuleStatementIf: "if (condition) { block }" with an optional chain of
// else-if statements and a final else.
//
// Running evaluates the condition; when true the block runs and gives the
// value, else the else-if runs when there is one, else the else when there
// is one, else the value is false (a statement's value counts only through
// the done mark). The statement owns its condition, block, else-if and else.
#pragma once

#include <memory>

#include "ZRRuleBlock.h"
#include "ZRRuleBooleanExpression.h"
#include "ZRRuleStatement.h"

class ZRRuleStatementElseIf;
class ZRRuleStatementElse;

class ZRRuleStatementIf : public ZRRuleStatement {
 public:
  explicit ZRRuleStatementIf(const char* source = nullptr);
  ~ZRRuleStatementIf() override;

  void Print(std::string& out, int level) const override;
  bool Execute(bool& done, ZRRuleContext* context) override;

  ZRRuleBooleanExpression& GetCondition() { return m_Condition; }
  ZRRuleBlock& GetBlock() { return m_Block; }
  void SetElseIf(std::unique_ptr<ZRRuleStatementElseIf> elseIf);
  void SetElse(std::unique_ptr<ZRRuleStatementElse> otherwise);

 protected:
  // What the statement's text begins with: "if (" or "else if (".
  virtual const char* Opening() const { return "if ("; }

 private:
  ZRRuleBooleanExpression m_Condition;
  ZRRuleBlock m_Block;
  std::unique_ptr<ZRRuleStatementElseIf> m_pElseIf;
  std::unique_ptr<ZRRuleStatementElse> m_pElse;
};

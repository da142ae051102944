// ZRRuleStatementReturn: "return true" or "return false". Running it sets
// the done mark, which ends the whole rule with its value.
#pragma once

#include "ZRRuleStatement.h"

class ZRRuleStatementReturn : public ZRRuleStatement {
 public:
  ZRRuleStatementReturn(const char* source, bool value) : ZRRuleStatement(source), m_bValue(value) {}
  ~ZRRuleStatementReturn() override;

  void Print(std::string& out, int level) const override;
  bool Execute(bool& done, ZRRuleContext* context) override;

  bool GetValue() const { return m_bValue; }

 private:
  bool m_bValue;
};

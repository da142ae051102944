// ZRRuleStatementElse: "else { block }" at the end of an if statement's
// chain; running it runs its block.
#pragma once

#include "ZRRuleBlock.h"
#include "ZRRuleStatement.h"

class ZRRuleStatementElse : public ZRRuleStatement {
 public:
  explicit ZRRuleStatementElse(const char* source = nullptr) : ZRRuleStatement(source) {}
  ~ZRRuleStatementElse() override;

  void Print(std::string& out, int level) const override;
  bool Execute(bool& done, ZRRuleContext* context) override;

  ZRRuleBlock& GetBlock() { return m_Block; }

 private:
  ZRRuleBlock m_Block;
};

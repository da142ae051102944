// ZRRuleStatementElseIf: "else if (condition) { block }", a link of an
// if statement's chain. It is an if statement in all but its text.
#pragma once

#include "ZRRuleStatementIf.h"

class ZRRuleStatementElseIf : public ZRRuleStatementIf {
 public:
  explicit ZRRuleStatementElseIf(const char* source = nullptr) : ZRRuleStatementIf(source) {}
  ~ZRRuleStatementElseIf() override;

 protected:
  const char* Opening() const override { return "else if ("; }
};

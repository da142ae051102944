// ZRRuleStatement: the base of the statements of a rule block (return,
// call, if, else if, else). It keeps where in the rule's source text the
// statement began; the text belongs to the program and lives as long.
#pragma once

#include "ZRRuleBasic.h"

class ZRRuleStatement : public ZRRuleBasic {
 public:
  explicit ZRRuleStatement(const char* source = nullptr) : m_pSource(source) {}
  ~ZRRuleStatement() override;

  // "Unknown" and a line end, false: a statement of no known kind.
  void Print(std::string& out, int level) const override;
  bool Execute(bool& done, ZRRuleContext* context) override;

  const char* GetSource() const { return m_pSource; }

 private:
  const char* m_pSource;
};

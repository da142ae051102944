// ZRRuleBooleanExpression: one node of an if condition.
//
// A node has at most one of: a not mark with its not operand (everything
// after the '!' up to the end of its group or condition), a call, or a
// group (a parenthesised condition). A node with a call or a group may
// also have either an and operand or an or operand: the whole rest of the
// condition at its level. So the operators have equal precedence and group
// to the right: A && B || C is A && (B || C), and ! A && B is !(A && B).
// A node with none of them (an empty condition, "()", an operator directly
// before ')') is false.
//
// Running evaluates the and or or operand first, then the node's own group,
// not operand or call: every call runs, those of one level from right to
// left, with no short-circuit. Nesting is bounded by the compiler.
//
// Printing writes the group as "( group )", the not mark as " ! ", then the
// not operand, the call, " && " with the and operand, " || " with the or
// operand. The node owns its operands and call.
#pragma once

#include <memory>

#include "ZRRuleBasic.h"
#include "ZRRuleStatementFunction.h"

class ZRRuleBooleanExpression : public ZRRuleBasic {
 public:
  explicit ZRRuleBooleanExpression(const char* source = nullptr) : m_pSource(source) {}
  ~ZRRuleBooleanExpression() override;

  void Print(std::string& out, int level) const override;
  bool Execute(bool& done, ZRRuleContext* context) override;

  // Each setter hands over the operand and returns it.
  ZRRuleBooleanExpression* SetNot(std::unique_ptr<ZRRuleBooleanExpression> operand);
  ZRRuleBooleanExpression* SetGroup(std::unique_ptr<ZRRuleBooleanExpression> group);
  ZRRuleBooleanExpression* SetAnd(std::unique_ptr<ZRRuleBooleanExpression> operand);
  ZRRuleBooleanExpression* SetOr(std::unique_ptr<ZRRuleBooleanExpression> operand);
  void SetCall(std::unique_ptr<ZRRuleStatementFunction> call);
  void SetSource(const char* source) { m_pSource = source; }

  bool HasNot() const { return m_bNot; }
  bool HasCall() const { return m_pCall != nullptr; }
  bool HasGroup() const { return m_pGroup != nullptr; }
  bool HasNotOperand() const { return m_pNot != nullptr; }
  const char* GetSource() const { return m_pSource; }

 private:
  bool m_bNot = false;
  std::unique_ptr<ZRRuleBooleanExpression> m_pNot;
  std::unique_ptr<ZRRuleStatementFunction> m_pCall;
  std::unique_ptr<ZRRuleBooleanExpression> m_pOr;
  std::unique_ptr<ZRRuleBooleanExpression> m_pAnd;
  std::unique_ptr<ZRRuleBooleanExpression> m_pGroup;
  const char* m_pSource;
};

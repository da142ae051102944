/*
 * Builds, prints and runs a condition as a tree of nodes, each walking its operands recursively.
 * The operand setters take ownership and return a plain pointer to the stored node, so the tree
 * can be extended downwards from it; that pointer lives only as long as its parent keeps the
 * operand.
 */
#include "ZRRuleBooleanExpression.h"

#include <utility>

ZRRuleBooleanExpression::~ZRRuleBooleanExpression() = default;

ZRRuleBooleanExpression* ZRRuleBooleanExpression::SetNot(std::unique_ptr<ZRRuleBooleanExpression> operand) {
  m_bNot = true;
  m_pNot = std::move(operand);
  return m_pNot.get();
}

ZRRuleBooleanExpression* ZRRuleBooleanExpression::SetGroup(std::unique_ptr<ZRRuleBooleanExpression> group) {
  m_pGroup = std::move(group);
  return m_pGroup.get();
}

ZRRuleBooleanExpression* ZRRuleBooleanExpression::SetAnd(std::unique_ptr<ZRRuleBooleanExpression> operand) {
  m_pAnd = std::move(operand);
  return m_pAnd.get();
}

ZRRuleBooleanExpression* ZRRuleBooleanExpression::SetOr(std::unique_ptr<ZRRuleBooleanExpression> operand) {
  m_pOr = std::move(operand);
  return m_pOr.get();
}

void ZRRuleBooleanExpression::SetCall(std::unique_ptr<ZRRuleStatementFunction> call) { m_pCall = std::move(call); }

void ZRRuleBooleanExpression::Print(std::string& out, int level) const {
  if (m_pGroup) {
    out += "( ";
    m_pGroup->Print(out, level);
    out += " )";
  }
  if (m_bNot) out += " ! ";
  if (m_pNot) m_pNot->Print(out, level);
  if (m_pCall) m_pCall->Print(out, level);
  if (m_pAnd) {
    out += " && ";
    m_pAnd->Print(out, level);
  }
  if (m_pOr) {
    out += " || ";
    m_pOr->Print(out, level);
  }
}

bool ZRRuleBooleanExpression::Execute(bool& done, ZRRuleContext* context) {
  // The rest of the condition at this level first: calls run right to left.
  bool rest = false;
  if (m_pOr) {
    rest = m_pOr->Execute(done, context);
  } else if (m_pAnd) {
    rest = m_pAnd->Execute(done, context);
  }
  bool own = false;
  if (m_pGroup) {
    own = m_pGroup->Execute(done, context);
  } else if (m_pNot) {
    own = m_pNot->Execute(done, context);
  } else if (m_pCall) {
    own = m_pCall->ExecuteSelf(done, context);
  }
  // Tested before and/or, because the not operand already holds the rest of its level: for ! A &&
  // B with A true and B false, own is false and the result true.
  if (m_bNot) return !own;
  // For A && B || C with A and B false and C true, rest is true but own is false, so the result is
  // false.
  if (m_pAnd) return own && rest;
  if (m_pOr) return own || rest;
  return own;
}

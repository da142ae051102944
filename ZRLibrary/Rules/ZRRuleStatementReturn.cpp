#include "ZRRuleStatementReturn.h"

ZRRuleStatementReturn::~ZRRuleStatementReturn() = default;

void ZRRuleStatementReturn::Print(std::string& out, int) const { out += m_bValue ? "return true" : "return false"; }

bool ZRRuleStatementReturn::Execute(bool& done, ZRRuleContext*) {
  done = true;
  return m_bValue;
}

#include "ZRRuleStatementElse.h"

ZRRuleStatementElse::~ZRRuleStatementElse() = default;

void ZRRuleStatementElse::Print(std::string& out, int level) const {
  out += "else\r\n";
  Indent(out, level);
  out += "{\r\n";
  m_Block.Print(out, level + 1);
  Indent(out, level);
  out += "}";
}

bool ZRRuleStatementElse::Execute(bool& done, ZRRuleContext* context) { return m_Block.Execute(done, context); }

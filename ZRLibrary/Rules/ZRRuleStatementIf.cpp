#include "ZRRuleStatementIf.h"

#include <utility>

#include "ZRRuleStatementElse.h"
#include "ZRRuleStatementElseIf.h"

ZRRuleStatementIf::ZRRuleStatementIf(const char* source) : ZRRuleStatement(source) {}

ZRRuleStatementIf::~ZRRuleStatementIf() = default;

void ZRRuleStatementIf::SetElseIf(std::unique_ptr<ZRRuleStatementElseIf> elseIf) { m_pElseIf = std::move(elseIf); }

void ZRRuleStatementIf::SetElse(std::unique_ptr<ZRRuleStatementElse> otherwise) { m_pElse = std::move(otherwise); }

void ZRRuleStatementIf::Print(std::string& out, int level) const {
  out += Opening();
  m_Condition.Print(out, level);
  out += ")\r\n";
  Indent(out, level);
  out += "{\r\n";
  m_Block.Print(out, level + 1);
  Indent(out, level);
  out += "}";
  const ZRRuleStatement* next = m_pElseIf ? static_cast<const ZRRuleStatement*>(m_pElseIf.get()) : m_pElse.get();
  if (!next) return;
  out += "\r\n";
  Indent(out, level);
  next->Print(out, level);
}

bool ZRRuleStatementIf::Execute(bool& done, ZRRuleContext* context) {
  if (m_Condition.Execute(done, context)) return m_Block.Execute(done, context);
  if (m_pElseIf) return m_pElseIf->Execute(done, context);
  if (m_pElse) return m_pElse->Execute(done, context);
  return false;
}

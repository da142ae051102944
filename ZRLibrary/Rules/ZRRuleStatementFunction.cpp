#include "ZRRuleStatementFunction.h"

#include <cstring>

#include "ZRRuleBuiltins.h"

ZRRuleStatementFunction::~ZRRuleStatementFunction() = default;

void ZRRuleStatementFunction::SetArgument(int index, const char* text, size_t length) {
  if (index >= 0 && index < kMaxArguments) m_Arguments[index].Set(text, length);
}

const char* ZRRuleStatementFunction::GetName() const { return m_Name.Get() ? m_Name.Get() : ""; }

const char* ZRRuleStatementFunction::GetArgument(int index) const {
  if (index < 0 || index >= kMaxArguments || !m_Arguments[index].Get()) return "";
  return m_Arguments[index].Get();
}

void ZRRuleStatementFunction::Print(std::string& out, int) const {
  int last = -1;
  for (int i = 0; i < kMaxArguments; ++i) {
    if (*GetArgument(i)) last = i;
  }
  out += GetName();
  if (last < 0) {
    out += " ()";
    return;
  }
  out += " (";
  for (int i = 0; i <= last; ++i) {
    if (i) out += ',';
    out += '"';
    out += GetArgument(i);
    out += '"';
  }
  out += ')';
}

bool ZRRuleStatementFunction::Execute(bool& done, ZRRuleContext* context) { return ExecuteSelf(done, context); }

bool ZRRuleStatementFunction::ExecuteSelf(bool& done, ZRRuleContext* context) {
  return ExecuteFunction(done, GetName(), context);
}

bool ZRRuleStatementFunction::ExecuteFunction(bool&, const char* name, ZRRuleContext* context) {
  if (!context || !name) return false;
  size_t count = 0;
  const ZRRuleBuiltin* builtins = ZRRuleBuiltins(&count);
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(builtins[i].name, name) == 0) return builtins[i].run(*this, *context);
  }
  return false;
}

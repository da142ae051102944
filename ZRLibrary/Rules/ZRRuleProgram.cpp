#include "ZRRuleProgram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ZRFile.h"
#include "ZRLibTrace.h"
#include "ZRRuleBuiltins.h"
#include "ZRRuleParser.h"

ZRRuleProgram::ZRRuleProgram() : m_pBlock(std::make_unique<ZRRuleBlock>()) {}

ZRRuleProgram::~ZRRuleProgram() = default;

bool ZRRuleProgram::Compile(const char* path) {
  m_SyntaxLine.Set("");
  m_Status.Set("");
  m_RuleName.Set("");
  m_bCompiled = false;
  m_pBlock = std::make_unique<ZRRuleBlock>();
  if (!path) return false;
  m_RulesFile.Set(path);
  ZRFile file;
  if (!file.FileOpen(path, "rb", false)) return false;
  int64_t size = file.GetSize();
  if (size < 1) return false;
  // The whole file is the source; a NUL in it ends the source early.
  if (!m_Source.Allocate(size_t(size))) return false;
  size_t got = fread(m_Source.GetData(), 1, size_t(size), file.GetStream());
  m_Source.GetData()[got] = '\0';
  file.FileClose();

  ZRRuleParser parser(*this, m_Source.GetData());
  if (!parser.Parse()) return false;
  m_bCompiled = true;
  m_Status.Set(kSuccess);
  m_SyntaxLine.Set(kSuccess);
  return true;
}

bool ZRRuleProgram::Check(const char* path) { return Compile(path); }

bool ZRRuleProgram::IsFunctionName(const char* name) {
  if (!name) return false;
  size_t count = 0;
  const ZRRuleBuiltin* builtins = ZRRuleBuiltins(&count);
  for (size_t i = 0; i < count; ++i) {
    if (strcmp(builtins[i].name, name) == 0) return true;
  }
  return false;
}

void ZRRuleProgram::SetSyntaxError(const char* message) {
  if (*GetStatus() || !message) return;
  m_Status.Set(message);
  WriteLogDll(__FILE__, __LINE__, "ZRRuleProgram::SetSyntaxError", "RPG: Syntax Error <%s>", message);
  WriteLogDll(__FILE__, __LINE__, "ZRRuleProgram::SetSyntaxError", "RPG: Syntax Line '%s'", GetSyntaxLine());
}

void ZRRuleProgram::Print(std::string& out, int) const {
  out += "bool ";
  out += GetRuleName();
  out += " ( )\r\n{\r\n";
  m_pBlock->Print(out, 1);
  out += "}\r\n";
}

std::string ZRRuleProgram::GetPrintText() const {
  std::string out;
  Print(out, 0);
  return out;
}

void ZRRuleProgram::Print() const {
  std::string out = GetPrintText();
  fwrite(out.data(), 1, out.size(), stdout);
  fflush(stdout);
}

bool ZRRuleProgram::Execute(bool& done, ZRRuleContext* context) { return m_pBlock->Execute(done, context); }

bool ZRRuleProgram::Execute(const char* path, ZRRuleContext* context) {
  m_pMessage = nullptr;
  m_MessagePath.Set("");
  if (!path) return false;
  m_MessagePath.Set(path);
  if (!m_bCompiled || !context) return false;
  ZRMessage message;
  message.LoadPartial(path, size_t(std::max<int32_t>(context->loadSize, 0)));
  m_pMessage = &message;
  context->message = &message;
  context->messagePath = GetMessagePath();
  bool done = false;
  bool result = Execute(done, context);
  context->message = nullptr;
  context->messagePath = nullptr;
  m_pMessage = nullptr;
  return result;
}

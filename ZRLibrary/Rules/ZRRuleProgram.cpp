#include "ZRRuleProgram.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZRFile.h"
#include "ZRFileSys.h"
#include "ZRLibTrace.h"
#include "ZRRuleBuiltins.h"
#include "ZRRuleParser.h"

ZRRuleProgram::ZRRuleProgram() : m_pBlock(std::make_unique<ZRRuleBlock>()) {}

ZRRuleProgram::~ZRRuleProgram() = default;

bool ZRRuleProgram::Compile(const char* path) {
  m_SyntaxLine.Set("");
  m_Status.Set("");
  m_RuleName.Set("");
  m_Failure.clear();
  m_iErrorLine = 0;
  m_iErrorColumn = 0;
  m_bCompiled = false;
  m_pBlock = std::make_unique<ZRRuleBlock>();
  if (!path) {
    m_Failure = "no rules file";
    return false;
  }
  m_RulesFile.Set(path);
  // Only a regular file is read: a FIFO named by a setting never holds up
  // the program that compiles.
  std::string text;
  if (!zr::sys::ReadRegularFile(path, text, true)) {
    m_Failure = std::string("cannot read ") + path + ": " + zr::sys::OpenRegularFileError(errno);
    return false;
  }
  return CompileText(text, path);
}

bool ZRRuleProgram::CompileText(const std::string& text, const char* name) {
  m_SyntaxLine.Set("");
  m_Status.Set("");
  m_RuleName.Set("");
  m_Failure.clear();
  m_iErrorLine = 0;
  m_iErrorColumn = 0;
  m_bCompiled = false;
  m_pBlock = std::make_unique<ZRRuleBlock>();
  m_RulesFile.Set(name ? name : "");
  if (text.empty()) {
    m_Failure = std::string(name ? name : "the rule") + " is empty";
    return false;
  }
  // The whole file is the source; a NUL in it ends the source early.
  if (!m_Source.Allocate(text.size())) {
    m_Failure = "out of memory";
    return false;
  }
  std::memcpy(m_Source.GetData(), text.data(), text.size());
  m_Source.GetData()[text.size()] = '\0';

  ZRRuleParser parser(*this, m_Source.GetData(), text.size());
  if (!parser.Parse()) {
    if (!*GetStatus()) m_Failure = "the rule has no name after 'bool'";
    return false;
  }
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
  // Two lines, as log watchers know them; the place rides in the first.
  WriteLogDll(__FILE__, __LINE__, "ZRRuleProgram::SetSyntaxError", "RPG: Syntax Error <%s>", GetErrorText().c_str());
  WriteLogDll(__FILE__, __LINE__, "ZRRuleProgram::SetSyntaxError", "RPG: Syntax Line '%s'", GetSyntaxLine());
}

std::string ZRRuleProgram::GetErrorText() const {
  std::string text = GetStatus();
  if (m_iErrorLine <= 0) return text;
  return text + " at line " + std::to_string(m_iErrorLine) + ", column " + std::to_string(m_iErrorColumn);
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

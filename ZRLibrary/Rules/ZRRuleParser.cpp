#include "ZRRuleParser.h"

#include <cstring>
#include <utility>

#include "ZRRtlEdit.h"
#include "ZRRtlText.h"
#include "ZRRuleBooleanExpression.h"
#include "ZRRuleProgram.h"
#include "ZRRuleStatementElse.h"
#include "ZRRuleStatementElseIf.h"
#include "ZRRuleStatementFunction.h"
#include "ZRRuleStatementIf.h"
#include "ZRRuleStatementReturn.h"
#include "ZRRuleSyntaxMessages.h"

namespace {

bool IsNameStart(char c) { return ZRIsAlpha(static_cast<unsigned char>(c)); }

bool IsKeyword(const char* p, const char* keyword) { return ZRCompareSyntaxKeyword(p, keyword); }

// Counts one level of nesting for as long as the step runs.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : m_Depth(++depth), m_Counter(depth) {}
  ~DepthGuard() { --m_Counter; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool TooDeep() const { return m_Depth > ZRRuleParser::kMaxDepth; }

 private:
  int m_Depth;
  int& m_Counter;
};

}  // namespace

const ZRRuleParser::IfMessages ZRRuleParser::kIf = {400, 900, 420, 430, 440};
const ZRRuleParser::IfMessages ZRRuleParser::kElseIf = {500, 1000, 520, 530, 540};

void ZRRuleParser::SkipBlanks() { m_p = ZRSkipSpacesConst(m_p); }

bool ZRRuleParser::Failed(const char* start) {
  if (!m_pFailStart) m_pFailStart = start;
  return false;
}

bool ZRRuleParser::Fail(int number, const char* start) {
  Failed(start);
  if (!*m_Program.GetStatus()) {
    m_Program.m_SyntaxLine.Set(m_pFailStart);
    // The place of the step's first token: its line and its byte in it.
    const char* at = ZRSkipSpacesConst(m_pFailStart);
    int line = 1;
    const char* lineStart = m_pSource;
    for (const char* c = m_pSource; c < at; ++c) {
      if (*c != '\n') continue;
      ++line;
      lineStart = c + 1;
    }
    m_Program.m_iErrorLine = line;
    m_Program.m_iErrorColumn = int(at - lineStart) + 1;
    m_Program.SetSyntaxError(ZRRuleSyntaxMessageText(number));
  }
  return false;
}

bool ZRRuleParser::Parse() {
  const char* start = m_p;
  SkipBlanks();
  if (!IsKeyword(m_p, "bool")) return Fail(100, start);
  m_p += 4;
  if (!ParseProgram()) return Failed(start);
  // Nothing but blanks may follow the rule's closing '}': text there would
  // be read by nobody (a second rule, the rest of an unfinished one).
  const char* end = m_pEnd ? m_pEnd : m_p + strlen(m_p);
  for (; m_p < end; ++m_p) {
    if (*m_p != ' ' && *m_p != '\t' && *m_p != '\r' && *m_p != '\n') return Fail(230, m_p);
  }
  return true;
}

bool ZRRuleParser::ParseProgram() {
  const char* start = m_p;
  SkipBlanks();
  if (!IsNameStart(*m_p)) return Failed(start);  // no rule name: no message
  char name[kNameCapacity];
  ZRCopyAlphanumeric(m_p, name, sizeof name);
  m_p += strlen(name);
  m_Program.m_RuleName.Set(name);
  SkipBlanks();
  if (*m_p != '(') return Fail(200, start);
  ++m_p;
  SkipBlanks();
  if (*m_p != ')') return Fail(210, start);
  ++m_p;
  SkipBlanks();
  if (*m_p != '{') return Fail(220, start);
  ++m_p;
  return ParseBlock(*m_Program.m_pBlock) || Fail(440, start);
}

bool ZRRuleParser::ParseBlock(ZRRuleBlock& block) {
  const char* blockStart = m_p;
  ZRRuleStatementList* node = block.GetList();
  for (;;) {
    // A block ends at its '}': one the source ends in was cut short, and
    // the step around it names the failure.
    SkipBlanks();
    if (AtEnd()) return Failed(blockStart);
    const char* start = m_p;
    if (*m_p == '}') {
      ++m_p;
      return true;
    }
    if (*m_p == ';') {
      ++m_p;
      continue;
    }
    std::unique_ptr<ZRRuleStatement> statement;
    if (IsKeyword(m_p, "return")) {
      statement = ParseReturn(start);
      if (!statement) return Failed(start);
    } else if (IsKeyword(m_p, "if")) {
      auto ifStatement = std::make_unique<ZRRuleStatementIf>(start);
      if (!ParseIf(*ifStatement, kIf, start)) return Fail(310, start);
      statement = std::move(ifStatement);
    } else {
      statement = ParseCall(start);
      if (!statement) return Fail(320, start);
    }
    node = node->Append(std::move(statement));
  }
}

std::unique_ptr<ZRRuleStatementReturn> ZRRuleParser::ParseReturn(const char* start) {
  m_p += 6;
  SkipBlanks();
  if (IsKeyword(m_p, "true")) {
    m_p += 4;
    return std::make_unique<ZRRuleStatementReturn>(start, true);
  }
  if (IsKeyword(m_p, "false")) {
    m_p += 5;
    return std::make_unique<ZRRuleStatementReturn>(start, false);
  }
  Fail(600, start);
  return nullptr;
}

bool ZRRuleParser::ParseIf(ZRRuleStatementIf& statement, const IfMessages& messages, const char* start) {
  DepthGuard depth(m_iDepth);
  if (depth.TooDeep()) return Failed(start);
  m_p += 2;  // "if"
  SkipBlanks();
  if (*m_p != '(') return Fail(messages.open, start);
  ++m_p;
  if (!ParseNode(statement.GetCondition())) return Fail(messages.condition, start);
  // Without a '{' the if keeps an empty block and what follows belongs to
  // the enclosing block; an else still belongs to this if.
  const char* next = ZRSkipSpacesConst(m_p);
  if (*next == '{') {
    m_p = next + 1;
    if (!ParseBlock(statement.GetBlock())) return Failed(start);
    next = ZRSkipSpacesConst(m_p);
  }
  if (!IsKeyword(next, "else")) return true;
  const char* elseStart = next;
  m_p = ZRSkipSpacesConst(next + 4);
  if (IsKeyword(m_p, "if")) {
    auto elseIf = std::make_unique<ZRRuleStatementElseIf>(elseStart);
    bool ok = ParseIf(*elseIf, kElseIf, m_p);
    statement.SetElseIf(std::move(elseIf));
    return ok || Fail(messages.elseIf, start);
  }
  if (*m_p != '{') return Fail(messages.elseOpen, start);
  ++m_p;
  auto otherwise = std::make_unique<ZRRuleStatementElse>(elseStart);
  bool ok = ParseBlock(otherwise->GetBlock());
  statement.SetElse(std::move(otherwise));
  return ok || Fail(messages.elseBlock, start);
}

bool ZRRuleParser::ParseNode(ZRRuleBooleanExpression& node) {
  const char* start = m_p;
  node.SetSource(start);
  DepthGuard depth(m_iDepth);
  if (depth.TooDeep()) return Failed(start);
  for (;;) {
    SkipBlanks();
    // The source may end after a call or a group; at the start of a node
    // it may not.
    if (AtEnd()) return node.HasCall() || node.HasGroup() || Failed(start);
    const char c = *m_p;
    if (c == '!') {
      ++m_p;
      if (node.HasCall() || node.HasGroup()) return Fail(710, start);
      ZRRuleBooleanExpression* operand = node.SetNot(std::make_unique<ZRRuleBooleanExpression>());
      return ParseNode(*operand) || Fail(730, start);
    }
    if (c == '(') {
      if (node.HasGroup()) return Fail(740, start);
      if (node.HasCall()) return Fail(750, start);
      ++m_p;
      ZRRuleBooleanExpression* group = node.SetGroup(std::make_unique<ZRRuleBooleanExpression>());
      if (!ParseNode(*group)) return Fail(760, start);
      continue;
    }
    if (c == ')') {
      ++m_p;
      return true;
    }
    const bool isOr = c == '|' && m_p[1] == '|';
    const bool isAnd = c == '&' && m_p[1] == '&';
    if (isOr || isAnd) {
      if (!node.HasCall() && !node.HasGroup() && !node.HasNotOperand()) return Fail(isOr ? 770 : 800, start);
      m_p += 2;
      auto operand = std::make_unique<ZRRuleBooleanExpression>();
      ZRRuleBooleanExpression* rest = isOr ? node.SetOr(std::move(operand)) : node.SetAnd(std::move(operand));
      return ParseNode(*rest) || Fail(isOr ? 790 : 820, start);
    }
    if (node.HasCall() || node.HasGroup() || node.HasNotOperand()) return Fail(830, start);
    std::unique_ptr<ZRRuleStatementFunction> call = ParseCall(start);
    if (!call) return Fail(850, start);
    node.SetCall(std::move(call));
  }
}

std::unique_ptr<ZRRuleStatementFunction> ZRRuleParser::ParseCall(const char* stepStart) {
  SkipBlanks();
  const char* callStart = m_p;
  if (!IsNameStart(*m_p)) {
    Fail(1100, stepStart);
    return nullptr;
  }
  char name[kNameCapacity];
  ZRCopyAlphanumeric(m_p, name, sizeof name);
  m_p += strlen(name);
  if (!ZRRuleProgram::IsFunctionName(name)) {
    Fail(1110, stepStart);
    return nullptr;
  }
  SkipBlanks();
  if (*m_p != '(') {
    Fail(1120, stepStart);
    return nullptr;
  }
  ++m_p;
  SkipBlanks();
  auto call = std::make_unique<ZRRuleStatementFunction>(callStart);
  call->SetName(name);
  if (*m_p == ')') {
    ++m_p;
    return call;
  }
  for (int count = 0;; ++count) {
    if (count > 0) SkipBlanks();  // blanks after ',' as before it
    if (*m_p != '"') return nullptr;
    const char* open = m_p;
    const char* close = strchr(open + 1, '"');
    if (!close) {
      Fail(1130, stepStart);
      return nullptr;
    }
    if (close - open - 1 > kMaxArgument) {
      Fail(1140, stepStart);
      return nullptr;
    }
    if (count == ZRRuleStatementFunction::kMaxArguments) {
      Fail(1150, stepStart);
      return nullptr;
    }
    call->SetArgument(count, open + 1, size_t(close - open - 1));
    m_p = close + 1;
    SkipBlanks();
    if (*m_p == ',') {
      ++m_p;
      continue;
    }
    if (*m_p != ')') return nullptr;
    ++m_p;
    return call;
  }
}

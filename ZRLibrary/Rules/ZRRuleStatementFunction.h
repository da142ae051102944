// ZRRuleStatementFunction: a call of a built-in function, as a statement of
// a block or as an operand of a condition.
//
// It holds the function's name and up to five text arguments (an argument
// not given is empty). The name is one of the built-ins when the compiler
// made the call; running a call of any other name yields false. As a
// statement its value is dropped (the done mark stays clear); in a
// condition it is the operand's value.
//
// Printing: "Name ()" without arguments, else "Name (" and the arguments up
// to the last non-empty one, each in double quotes, separated by ",", and
// ")".
#pragma once

#include "ZRRuleStatement.h"
#include "ZRString.h"

class ZRRuleStatementFunction : public ZRRuleStatement {
 public:
  static constexpr int kMaxArguments = 5;

  explicit ZRRuleStatementFunction(const char* source = nullptr) : ZRRuleStatement(source) {}
  ~ZRRuleStatementFunction() override;

  void Print(std::string& out, int level) const override;
  // ExecuteSelf.
  bool Execute(bool& done, ZRRuleContext* context) override;

  // Runs the built-in of that name (exact case) with this call's
  // arguments; false without a context or for a name that is no built-in.
  virtual bool ExecuteFunction(bool& done, const char* name, ZRRuleContext* context);
  // ExecuteFunction with the call's own name.
  virtual bool ExecuteSelf(bool& done, ZRRuleContext* context);

  void SetName(const char* name) { m_Name.Set(name); }
  void SetArgument(int index, const char* text, size_t length);
  const char* GetName() const;
  // The argument's text; empty when not given or out of range.
  const char* GetArgument(int index) const;

 private:
  ZRString m_Name;
  ZRString m_Arguments[kMaxArguments];
};

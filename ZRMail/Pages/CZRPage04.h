// CZRPage04: the "Rules Settings" tab (template 132): the message rule's
// source (the SMTP setting "Rules Filename") in an editor (1003) with Save
// (1004) and Compile (1002), the compiler's status (1030) and the text
// where it stopped (1031).
//
// The file is read when the page is first shown and written back with the
// line ends it had (CR LF or LF), byte for byte what the editor holds, never
// a final line end the file did not have. A file that is not UTF-8 is
// read and written as Latin-1, so the bytes the page shows as accented
// letters go back as they were; a character Latin-1 cannot hold refuses
// the save with a box that says so. Save writes through a temporary
// file renamed over the rule file (which keeps its mode); a failure shows
// one box and leaves the page modified. Compile first asks 153 "Save the
// Modified File ?" when the text changed (Yes saves), then checks the file
// on disk with a new rule program kept by the SMTP settings object, and
// shows its status and syntax line ("Successfully Compiled" in both after a
// clean check). The sheet's Apply on a changed page asks 153 too: Yes
// saves, No leaves the file as it is (the page then counts as applied).
// The status shows the compiler's message with its place (line, column).
//
// Another program may write the rule file while the page shows it: a save
// over a file that changed since the page read (or last wrote) it asks
// first whether to write over it (No by default); No writes nothing and
// leaves the page modified.
//
// GUI thread only.
#pragma once

#include <memory>
#include <string>

#include "CZRPropertyPage.h"
#include "ZRFileSys.h"

class QLineEdit;
class QPlainTextEdit;
class ZRRuleProgram;

class CZRPage04 : public CZRPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 132;
  static constexpr int kSaveQuestion = 153;

  CZRPage04();
  ~CZRPage04() override;

  void LoadValuesOnPage() override;
  bool ApplyChangeOnPage() override;
  // true when nothing was to save or the file was written.
  bool OnSave();
  void OnCompile();

  QPlainTextEdit* RuleText() const { return m_pText; }
  QLineEdit* Status() const { return m_pStatus; }
  QPlainTextEdit* SyntaxLine() const { return m_pSyntax; }
  // The rule file this page edits.
  static std::string RulesFile();

 private:
  QPlainTextEdit* m_pText;
  QLineEdit* m_pStatus;
  QPlainTextEdit* m_pSyntax;
  std::string m_LineEnd = "\r\n";
  // The file was not UTF-8: shown and written as Latin-1.
  bool m_Latin1 = false;
  // The file as the page last read or wrote it (a missing file: none).
  zr::sys::FileVersion m_Known;
  ZRRuleProgram* m_pProgram = nullptr;  // what this page put into the settings object
};

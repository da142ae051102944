// CZRPage09: the "Base 64 Decoding Tool" tab (template 138): the input box
// (1050), whose lines the buttons Base64 (1054), Text (1059), MD5 (1055),
// CRAM (1056) and Plain (1060) turn into results appended to the output box
// (1051, read-only, fixed-pitch, the end kept in view); the line count
// (1053); Clear for the output (1057) and the input (1058). The work is
// ZREncodingTool's; the page stores nothing. Both boxes hold at most 32767
// characters. GUI thread only.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "CZRPropertyPage.h"

class CZREdit;
class QPlainTextEdit;

class CZRPage09 : public CZRPropertyPage {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 138;
  static constexpr int kMaxCharacters = 32767;

  CZRPage09();

  void LoadValuesOnPage() override;
  bool ApplyChangeOnPage() override;

  QPlainTextEdit* Input() const { return m_pInput; }
  QPlainTextEdit* Output() const { return m_pOutput; }
  CZREdit* LineCount() const { return m_pCount; }
  // The input's lines as the suite's text.
  std::vector<std::string> InputLines() const;
  // Appends a result ("\r\n" line ends) at the end of the output.
  void Append(const std::string& text);

 private:
  void OnInputChange();

  QPlainTextEdit* m_pInput;
  QPlainTextEdit* m_pOutput;
  CZREdit* m_pCount;
};

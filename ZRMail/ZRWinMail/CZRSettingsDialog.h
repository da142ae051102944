// CZRSettingsDialog: edits one settings keyword by its type (dialog 255,
// "Settings Dialog"). The owner gives the file, keyword, value, type, help
// and the values and ranges before DoModal and reads GetValue after OK.
//
// The value edit (1103) shows the stored text by type: "password"
// deciphered (hidden echo; OK enciphers what is typed), "int", "unsigned",
// "long", "ulong", "float" and "double" as numbers, "delta" as a duration
// "DDDD hh:mm:ss", "time" (seconds since 1970) as a local date and time,
// anything else as it is. The value is kept in the stored form (seconds
// for "delta" and "time"). "Default" (3) shows the value the dialog opened
// with again. "File..." (1104, types "filename" and "pathname") and
// "Directory..." (1105, type "directory") open the choosers of ZRGuiSeams
// at the current value; neither changes the process's working folder.
// GUI thread only.
#pragma once

#include <string>

#include "CZRDialog.h"

class CZREdit;
class QPushButton;

class CZRSettingsDialog : public CZRDialog {
  Q_OBJECT

 public:
  static constexpr int kTemplate = 255;
  enum Control { kKeyword = 1051, kValue = 1103, kHelp = 1107, kValues = 1106, kFile = 1104, kDirectory = 1105,
                 kDefault = 3 };

  explicit CZRSettingsDialog(QWidget* parent = nullptr);

  void SetFile(const std::string& file) { m_File = file; }
  void SetKeyword(const std::string& keyword) { m_Keyword = keyword; }
  void SetValue(const std::string& value) { m_Value = value; }
  void SetType(const std::string& type) { m_Type = type; }
  void SetHelp(const std::string& help) { m_Help = help; }
  void SetValues(const std::string& values) { m_Values = values; }
  const std::string& GetValue() const { return m_Value; }

  // Fills the controls from the texts given (the dialog's initialisation).
  void OnInitDialog();
  // 1 for OK, 2 for Cancel.
  int DoModal();
  // OK: the value from the edit, enciphered for a password.
  void accept() override;

 private:
  void ShowValue(const std::string& value);
  void ReadEdit();
  void OnFile();
  void OnDirectory();

  std::string m_File, m_Keyword, m_Type, m_Value, m_Help, m_Values, m_Opening;
  CZREdit* m_pKeyword;
  CZREdit* m_pValue;
  CZREdit* m_pHelp;
  CZREdit* m_pValuesEdit;
  QPushButton* m_pFile;
  QPushButton* m_pDirectory;
  bool m_bShowing = false;
};

// CZREdit: the skinned edit, which also converts its text to and from the
// value kinds of the configuration tables' columns.
//
// Value kinds (low 16 bits of a column type): 16 int, 32 unsigned int, 64
// long, 128 unsigned long, 256 float, 512 double, 0x2000 point in time,
// 0x4000 duration in seconds, 0x8000 time of day; anything else is text.
// Durations show as "DDDD hh:mm:ss", points in time as "DD/MM/YYYY
// hh:mm:ss", times of day as "hh:mm:ss" (the run-time library's
// converters); the Get...Text operations give the seconds as a decimal text
// (a duration text that is no duration, ZRIsDeltaText: as typed, so the
// value's check says it is no number).
//
// With "Colored" and "Colored Ctl Edit" on it shows Dark text on the
// TextBkColor picture; a read-only edit takes the colours of a label (the
// Grade0 picture, with "Colored Ctl Static"), so it looks read-only. GUI
// thread only. An edit takes text of any length (no silent cut at the
// line edit's default maximum).
#pragma once

#include <QLineEdit>
#include <cstdint>
#include <string>

class CZREdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit CZREdit(QWidget* parent = nullptr);

  int GetKind() const { return m_iKind; }
  void SetKind(int kind) { m_iKind = kind; }

  void SetIntValue(int value);
  void SetValue(int value) { SetIntValue(value); }
  void SetDeltaValue(int64_t seconds);
  void SetText(const char* text);
  int64_t GetDeltaValue();
  void GetDateText(std::string& out);
  void GetDeltaText(std::string& out);
  void GetTimeText(std::string& out);
  void GetValueText(std::string& out);
  // The value text into the buffer (zeroed first): at most capacity-2
  // characters, nothing when the capacity is 1 or less; returns the length.
  int GetValue(char* buffer, int capacity);
  // The platform's default GUI font.
  virtual void SetDefaultFont();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ApplySkin();
  std::string Text() const;
  int m_iKind = 1;
};

// ZRWinMailTranslator: the console's French texts, as a translator that the
// language commands install and remove (menu 128's French variant; every
// other text has no French form and stays English).
//
// Texts are looked up by their English form in the context "ZRWinMail";
// an English text without a French one is left as it is. GUI thread only.
#pragma once

#include <QTranslator>

class ZRWinMailTranslator : public QTranslator {
  Q_OBJECT

 public:
  static constexpr const char* kContext = "ZRWinMail";

  explicit ZRWinMailTranslator(QObject* parent = nullptr);
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override { return false; }

  // The French text of an English one ("" when there is none).
  static QString French(const char* english);
};

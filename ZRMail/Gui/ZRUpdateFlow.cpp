// The questions after an update check (see ZRUpdateFlow.h).
#include "ZRUpdateFlow.h"

#include "CZRDownloadDialog.h"
#include "CZRMessageBox.h"
#include "ZRGuiText.h"

namespace {

// Turns the result of an update check into one box and, on Yes, the download window. Answer deals
// with the failed outcomes first and returns early, so the code after them can rely on a parsed
// file. Version and checksum then decide the headline, whether a question is asked at all and
// which button it prefers.
constexpr const char* kDirectly = "Try to download it directly from web site";

}  // namespace

bool ZRUpdateFlow::Answer(const ZRUpdateCheck::Result& result, QWidget* parent) {
  using Outcome = ZRUpdateCheck::Outcome;
  if (result.outcome == Outcome::NoSession) {
    CZRMessageBox::Error(151, parent);
    return false;
  }
  if (result.outcome == Outcome::NotLocated) {
    CZRMessageBox::Error(
        QString::fromLatin1(result.beta ? "Beta Update file Cannot be Located\r\n" : "Update file Cannot be Located\r\n") +
            QLatin1String(kDirectly),
        parent);
    return false;
  }
  bool newer = CompareVersions(result.file.version, kZRProductVersion) > 0;
  QString headline = newer ? QString::fromLatin1(result.beta ? "A New Beta Version (" : "A New Version (") +
                                 ZRQ(result.file.version) + QStringLiteral(") exists\r\n")
                           : QStringLiteral("Your Installed Version seems to be the last Released Version\r\n");
  if (result.file.sha256.empty()) {
    CZRMessageBox::Notice(headline + QLatin1String(kDirectly), parent);
    return false;
  }
  QString question = headline + (newer ? QStringLiteral("Do You want to download it ?")
                                       : QStringLiteral("Do you want to download the file anyway ?"));
  int answer = CZRMessageBox(question, CZRMessageBox::kYesNo, newer ? CZRMessageBox::kIdYes : CZRMessageBox::kIdNo,
                             parent)
                   .DoModal();
  // Whatever DoModal returns besides Yes starts no download.
  if (answer != CZRMessageBox::kIdYes) return false;
  // The checksum goes to the download window together with the announced size; a null window means
  // that nothing was started.
  return CZRDownloadDialog::Open(result.package, result.file.size, ZRQ(result.file.sha256), parent) != nullptr;
}

// A person's Write or Apply of a table (see ZRTableWrite.h).
#include "ZRTableWrite.h"

#include "CZRMessageBox.h"
#include "ZRGenericHandler.h"
#include "ZRGuiText.h"

ZRTableSave ZRSaveEditedTable(ZRGenericHandler& table) {
  ZRGenericHandlerContext context;
  bool changed = false;
  if (table.SaveUnlessChanged(&context, &changed)) {
    ZRSignalTableChange(table);
    return ZRTableSave::Written;
  }
  return changed ? ZRTableSave::Changed : ZRTableSave::Failed;
}

void ZRSignalTableChange(ZRGenericHandler& table) {
  table.SignalProgramChange("ZRSmtpServer", __FILE__, __LINE__);
  table.SignalProgramChange("ZRPop3Server", __FILE__, __LINE__);
}

bool ZRAskLoadChangedFile(const std::string& file, QWidget* owner) {
  QString text = QStringLiteral(
                     "The File \"%1\" Was Changed by Another Program Since It Was Loaded and Was Not Written.\r\n"
                     "Do You Want to Load It Again ? (The Changes Made Here Are Dropped)")
                     .arg(ZRQ(file));
  return CZRMessageBox(text, CZRMessageBox::kYesNo, CZRMessageBox::kIdNo, owner).DoModal() == CZRMessageBox::kIdYes;
}

void ZRShowWriteFailure(const std::string& file, const QString& where, QWidget* owner) {
  CZRMessageBox::Error(QStringLiteral("Cannot Write \"%1\": Changes Are Kept %2").arg(ZRQ(file), where), owner);
}

ZRTableWriteResult ZRWriteEditedTable(ZRGenericHandler& table, const QString& where, QWidget* owner) {
  switch (ZRSaveEditedTable(table)) {
    case ZRTableSave::Written:
      return ZRTableWriteResult::Written;
    case ZRTableSave::Changed: {
      if (!ZRAskLoadChangedFile(table.GetFilePath(), owner)) return ZRTableWriteResult::Kept;
      ZRGenericHandlerContext context;
      table.Load(&context);
      return ZRTableWriteResult::Reloaded;
    }
    case ZRTableSave::Failed:
      break;
  }
  ZRShowWriteFailure(table.GetFilePath(), where, owner);
  return ZRTableWriteResult::Failed;
}

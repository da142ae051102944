// A person's Write or Apply of a table (see ZRTableWrite.h).
#include "ZRTableWrite.h"

#include "CZRMessageBox.h"
#include "ZRDataClient.h"
#include "ZRGenericHandler.h"
#include "ZRGuiText.h"

ZRTableSave ZRSaveEditedTable(ZRGenericHandler& table) {
  ZRGenericHandlerContext context;
  bool changed = false, takenBack = false;
  if (table.SaveUnlessChanged(&context, &changed, &takenBack)) {
    ZRSignalTableChange(table);
    return ZRTableSave::Written;
  }
  if (takenBack) return ZRTableSave::TakenBack;
  return changed ? ZRTableSave::Changed : ZRTableSave::Failed;
}

ZRTableSave ZRSaveEditedTablesTogether(const std::vector<ZRGenericHandler*>& tables, std::string* failedFile) {
  failedFile->clear();
  // None is written while another program changed one of the files.
  for (ZRGenericHandler* table : tables) {
    if (table->IsModified() && table->FileChangedSinceLoad()) {
      *failedFile = table->GetFilePath();
      return ZRTableSave::Changed;
    }
  }
  std::vector<ZRGenericHandler*> written;
  ZRTableSave outcome = ZRTableSave::Written;
  for (ZRGenericHandler* table : tables) {
    if (!table->IsModified()) continue;
    ZRGenericHandlerContext context;
    bool changed = false, takenBack = false;
    if (table->SaveUnlessChanged(&context, &changed, &takenBack)) {
      written.push_back(table);
      continue;
    }
    *failedFile = table->GetFilePath();
    outcome = takenBack ? ZRTableSave::TakenBack : changed ? ZRTableSave::Changed : ZRTableSave::Failed;
    break;
  }
  if (outcome != ZRTableSave::Written) {
    // The files written before the one that failed are put back as they
    // were: the write is whole or nothing, and every table keeps its rows
    // for the next try.
    for (auto it = written.rbegin(); it != written.rend(); ++it) (*it)->TakeBackSave();
    return outcome;
  }
  for (ZRGenericHandler* table : written) ZRSignalTableChange(*table);
  return outcome;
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

void ZRShowTakenBack(const std::string& file, QWidget* owner) {
  CZRMessageBox::Error(QStringLiteral("Cannot Write \"%1\": The Data Server Took Back the Changes Made Here, and the "
                                      "List Shows the Table as It Holds It")
                           .arg(ZRQ(file)),
                       owner);
}

void ZRShowUnanswered(const std::string& file, const QString& where, QWidget* owner) {
  CZRMessageBox::Error(QStringLiteral("The Data Server OvaData Did Not Answer: \"%1\" Was Not Written, Changes Are "
                                      "Kept %2")
                           .arg(ZRQ(file), where),
                       owner);
}

ZRTableWriteResult ZRWriteEditedTable(ZRGenericHandler& table, const QString& where, QWidget* owner) {
  uint64_t unanswered = ZRDataClient::ThreadBreaks();
  switch (ZRSaveEditedTable(table)) {
    case ZRTableSave::Written:
      return ZRTableWriteResult::Written;
    case ZRTableSave::TakenBack:
      ZRShowTakenBack(table.GetFilePath(), owner);
      return ZRTableWriteResult::TakenBack;
    case ZRTableSave::Changed: {
      if (!ZRAskLoadChangedFile(table.GetFilePath(), owner)) return ZRTableWriteResult::Kept;
      ZRGenericHandlerContext context;
      table.Load(&context);
      return ZRTableWriteResult::Reloaded;
    }
    case ZRTableSave::Failed:
      break;
  }
  if (ZRDataClient::ThreadBreaks() != unanswered)
    ZRShowUnanswered(table.GetFilePath(), where, owner);
  else
    ZRShowWriteFailure(table.GetFilePath(), where, owner);
  return ZRTableWriteResult::Failed;
}

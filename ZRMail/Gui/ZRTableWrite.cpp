// A person's Write or Apply of a table (see ZRTableWrite.h).
#include "ZRTableWrite.h"

#include <QStringList>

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

ZRTableSave ZRSaveEditedTablesTogether(const std::vector<ZRGenericHandler*>& tables, std::string* failedFile,
                                       std::vector<std::string>* notPutBack) {
  failedFile->clear();
  std::vector<std::string> unrestored;
  if (!notPutBack) notPutBack = &unrestored;
  notPutBack->clear();
  if (!tables.empty() && tables.front()->RunsRemotely()) {
    // One call: the data server writes all the files or none, and takes
    // back this program's changes in all of them when it writes none.
    ZRGenericHandlerContext context;
    bool takenBack = false;
    if (ZRGenericHandler::SaveTogether(tables, &context, failedFile, notPutBack, &takenBack))
      return ZRTableSave::Written;
    if (failedFile->empty()) *failedFile = tables.front()->GetFilePath();
    return takenBack ? ZRTableSave::TakenBack : ZRTableSave::Failed;
  }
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
    // for the next try. One that cannot be put back holds the changes,
    // and the person is told so.
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      if ((*it)->TakeBackSave()) continue;
      notPutBack->push_back((*it)->GetFilePath());
      ZRSignalTableChange(**it);
    }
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

QString ZRDeleteUnansweredText(const QString& what) {
  return QStringLiteral("The Data Server OvaData Did Not Answer the Delete of \"%1\": Load to See What It Holds")
      .arg(what);
}

void ZRShowDeleteUnanswered(const QString& what, QWidget* owner) {
  CZRMessageBox::Error(ZRDeleteUnansweredText(what), owner);
}

void ZRShowTakenBack(const std::string& file, QWidget* owner) {
  CZRMessageBox::Error(QStringLiteral("Cannot Write \"%1\": The Data Server Took Back the Changes Made Here, and the "
                                      "List Shows the Table as It Holds It")
                           .arg(ZRQ(file)),
                       owner);
}

void ZRShowUnanswered(const std::string& file, const QString& where, QWidget* owner) {
  // A server that was only slow may still write the file after the bound.
  CZRMessageBox::Error(QStringLiteral("The Data Server OvaData Did Not Answer the Save of \"%1\": Changes Are Kept %2 "
                                      "(Load the Table to See What It Holds)")
                           .arg(ZRQ(file), where),
                       owner);
}

void ZRShowTogetherFailure(const std::string& file, const std::vector<std::string>& notPutBack, bool takenBack,
                           bool unanswered, const QString& where, QWidget* owner) {
  QString text;
  if (unanswered) {
    // Whether the server wrote anything before the bound is not known here.
    text = QStringLiteral("The Data Server OvaData Did Not Answer the Save of \"%1\": Load the Tables to See What It "
                          "Holds")
               .arg(ZRQ(file));
  } else {
    text = QStringLiteral("Cannot Write \"%1\": ").arg(ZRQ(file));
    if (notPutBack.empty()) {
      text += QStringLiteral("No File Was Changed");
    } else {
      QStringList names;
      for (const std::string& kept : notPutBack) names << QStringLiteral("\"%1\"").arg(ZRQ(kept));
      text += QStringLiteral("%1 Could Not Be Put Back and Hold the Changes Made Here; No Other File Was Changed")
                  .arg(names.join(QStringLiteral(", ")));
    }
    if (takenBack)
      text += QStringLiteral(", the Data Server Took Back the Changes Made Here, and the Tree Shows the Tables as It "
                             "Holds Them");
    else
      text += QStringLiteral(", Changes Are Kept %1").arg(where);
  }
  CZRMessageBox::Error(text, owner);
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

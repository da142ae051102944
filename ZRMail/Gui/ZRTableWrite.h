// ZRTableWrite: a person's explicit Write or Apply of a configuration table
// in a desktop program (the tool's table and users pages, the console's
// table and users views).
//
// A desktop program loads its tables at start and keeps them for hours;
// meanwhile the services, administration by mail and the web editor save
// the same files. So an explicit save never overwrites a file that changed
// since the program loaded (or last wrote) it: it is refused, the table
// and its view stay modified, and the person is asked whether to Load the
// file again (dropping the changes made here) or keep them. A save that
// fails keeps everything as it was and says once which file could not be
// written. A save that works tells both services (the change events of
// "ZRSmtpServer" and "ZRPop3Server"). A table in the data server keeps no
// changes after a failed save: the server took back this program's, so
// the view shows the table as the server holds it and the box says so
// (TakenBack), never that the changes were kept.
//
// GUI thread only (the boxes are CZRMessageBox, so tests answer them).
#pragma once

#include <QString>
#include <string>
#include <vector>

class QWidget;
class ZRGenericHandler;

enum class ZRTableSave { Written, Changed, Failed, TakenBack };
enum class ZRTableWriteResult { Written, Reloaded, Kept, Failed, TakenBack };

// SaveUnlessChanged; after a save both services are told.
ZRTableSave ZRSaveEditedTable(ZRGenericHandler& table);
// A write of several tables that is whole or nothing (the users tree's
// three tables): none while another program changed one of the files
// (Changed); then each modified table in turn, and when one fails, those
// written before it are taken back (ZRGenericHandler::TakeBackSave), so no
// file holds a part of the change. In the data server one call writes
// them all or none (ZRGenericHandler::SaveTogether); when none, the server
// took this program's changes back in all (TakenBack). failedFile names
// the file refused or not written; notPutBack each file written that
// could not be put back (it holds the changes, and both services are
// told). Both services are told only after all are written.
ZRTableSave ZRSaveEditedTablesTogether(const std::vector<ZRGenericHandler*>& tables, std::string* failedFile,
                                       std::vector<std::string>* notPutBack = nullptr);
// Tells both services that the table's file changed.
void ZRSignalTableChange(ZRGenericHandler& table);
// "The File ... Was Changed by Another Program ...": Yes (true) to load it again.
bool ZRAskLoadChangedFile(const std::string& file, QWidget* owner);
// One notice that the file could not be written and the changes are kept
// where the person made them (where: "on the Page", "in the View").
void ZRShowWriteFailure(const std::string& file, const QString& where, QWidget* owner);
// One notice that the data server did not answer the save (within its
// bound): the changes are kept, and whether the file was written is not
// known (Load shows what the server holds).
void ZRShowUnanswered(const std::string& file, const QString& where, QWidget* owner);
// The text and the notice of a delete the data server did not answer
// (what: the row or node as shown): whether the server took it is not
// known, and the view keeps it.
QString ZRDeleteUnansweredText(const QString& what);
void ZRShowDeleteUnanswered(const QString& what, QWidget* owner);
// One notice that the file could not be written and the data server took
// the changes made here back.
void ZRShowTakenBack(const std::string& file, QWidget* owner);
// One notice of such a write that failed: the file not written, that no
// other file changed or which could not be put back, and that the data
// server took the changes back (takenBack) or that they are kept where
// the person made them; when the data server did not answer, only that
// (what it wrote is not known) and to Load.
void ZRShowTogetherFailure(const std::string& file, const std::vector<std::string>& notPutBack, bool takenBack,
                           bool unanswered, const QString& where, QWidget* owner);
// The whole step for a view or page: Written; Changed -> the question, on
// Yes the table loads its file again (Reloaded), on No Kept; Failed -> the
// notice, or the data server's when it did not answer (Failed); TakenBack -> its notice (TakenBack: the caller shows
// the table again and holds nothing more to write).
ZRTableWriteResult ZRWriteEditedTable(ZRGenericHandler& table, const QString& where, QWidget* owner);

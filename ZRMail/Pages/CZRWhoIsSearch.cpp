// The whois page (see CZRWhoIsSearch.h).
#include "CZRWhoIsSearch.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "CZRButton.h"
#include "CZREdit.h"
#include "CZRWhoisDialog.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGuiText.h"
#include "ZRPlainTables.h"
#include "ZRTableRegistry.h"
#include "ZRWhoisWorker.h"

namespace {

CZREdit* Edit(QWidget* parent, int id) {
  auto* edit = new CZREdit(parent);
  ZRSetControlId(edit, id);
  return edit;
}

// The id must be that of an edit the constructor made, since the control found is used directly.
std::string Text(QWidget* page, int id) { return ZRU8(ZRFindControl<CZREdit>(page, id)->text()); }

}  // namespace

// The edits are kept in no member: each gets a control id here, and the other methods find it by
// that id. The worker is a child of the page and reports back through the three signals connected
// at the end.
CZRWhoIsSearch::CZRWhoIsSearch() : CZRPropertyPage(kTemplate), m_pWorker(new ZRWhoisWorker(this)) {
  auto* layout = new QGridLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("IP Address"), this), 0, 0);
  layout->addWidget(Edit(this, 1071), 0, 1, 1, 3);
  layout->addWidget(new QLabel(QStringLiteral("Server"), this), 1, 0);
  layout->addWidget(Edit(this, 1074), 1, 1, 1, 2);
  CZREdit* port = Edit(this, 1078);
  port->setMaximumWidth(80);
  layout->addWidget(port, 1, 3);
  layout->addWidget(new QLabel(QStringLiteral("Parameters"), this), 2, 0);
  layout->addWidget(Edit(this, 1075), 2, 1);
  layout->addWidget(Edit(this, 1077), 2, 2, 1, 2);
  auto* search = new CZRButton(QStringLiteral("Search"), this);
  ZRSetControlId(search, 1073);
  auto* abort = new CZRButton(QStringLiteral("Abort"), this);
  ZRSetControlId(abort, 1076);
  layout->addWidget(search, 0, 4);
  layout->addWidget(abort, 1, 4);
  m_pAnswer = new QPlainTextEdit(this);
  m_pAnswer->setReadOnly(true);
  m_pAnswer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  ZRSetControlId(m_pAnswer, 1072);
  layout->addWidget(m_pAnswer, 3, 0, 1, 5);
  layout->setRowStretch(3, 1);
  connect(search, &QPushButton::clicked, this, &CZRWhoIsSearch::OnSearch);
  connect(abort, &QPushButton::clicked, this, &CZRWhoIsSearch::OnAbort);
  connect(m_pWorker, &ZRWhoisWorker::addressResolved, this,
          [this](const QString& dotted) { ZRFindControl<CZREdit>(this, 1071)->setText(dotted); });
  connect(m_pWorker, &ZRWhoisWorker::answerLine, this, &CZRWhoIsSearch::OnLine);
  connect(m_pWorker, &ZRWhoisWorker::finished, this, &CZRWhoIsSearch::OnFinished);
}

void CZRWhoIsSearch::LoadValuesOnPage() {
  SetupToolTips();
  for (int id : {1071, 1072, 1074, 1075, 1077, 1073, 1076}) AddToolTip(ZRFindControl<QWidget>(this, id), 110);
  // The servers asked when none is given, as the file holds them now.
  ZRGenericHandlerContext context;
  ZRTableRegistry::Get<ZRInternicServers>().Load(&context);
  MarkPageReady();
}

bool CZRWhoIsSearch::ApplyChangeOnPage() {
  // Only the modified mark is taken back; the result is true in either case, so this page never
  // holds up an apply.
  if (IsPageModified()) SetPageModified(false);
  return true;
}

void CZRWhoIsSearch::OnSearch() {
  // Tested before anything else, so a second call during a search neither empties the answer nor
  // takes back an abort.
  if (m_pWorker->IsRunning()) return;
  m_pAnswer->clear();
  m_bAborted = false;
  ZRWhoisQuery query{Text(this, 1071), Text(this, 1074), Text(this, 1075), Text(this, 1077), Text(this, 1078)};
  // The button goes off and the window opens only once the worker has accepted the query. A
  // refused query leaves Search usable, with the answer box already emptied.
  if (!m_pWorker->Start(query, true)) return;
  ZRFindControl<QWidget>(this, 1073)->setEnabled(false);
  m_pWindow = new CZRWhoisDialog(this);
  // The window deletes itself when closed, be it by the user or by OnFinished. m_pWindow is a
  // QPointer and turns null then, so OnFinished does not touch a deleted window.
  m_pWindow->setAttribute(Qt::WA_DeleteOnClose);
  m_pWindow->show();
}

void CZRWhoIsSearch::OnAbort() {
  // Set before the worker is told, so that a line arriving during or after the call is already
  // dropped by OnLine. Search stays off until OnFinished.
  m_bAborted = true;
  m_pWorker->Abort();
}

void CZRWhoIsSearch::OnLine(const QString& line) {
  if (m_bAborted) return;
  // textCursor() returns a copy: text inserted through it reaches the document, but the box's own
  // cursor moves only with setTextCursor, which the scrolling to the end relies on.
  QTextCursor cursor = m_pAnswer->textCursor();
  cursor.movePosition(QTextCursor::End);
  // The line break goes before a line, not after it, so "a" and "b" give "a\nb" and the box does
  // not end in an empty line.
  if (!m_pAnswer->document()->isEmpty()) cursor.insertText(QStringLiteral("\n"));
  cursor.insertText(line);
  m_pAnswer->setTextCursor(cursor);
  m_pAnswer->ensureCursorVisible();
}

void CZRWhoIsSearch::OnFinished() {
  if (m_pWindow) m_pWindow->close();
  ZRFindControl<QWidget>(this, 1073)->setEnabled(true);
}

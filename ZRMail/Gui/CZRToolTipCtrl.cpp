// The tooltip control (see CZRToolTipCtrl.h).
#include "CZRToolTipCtrl.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

#include "CZRApplication.h"

namespace {

// Breaks the text into lines no wider than width pixels (at blanks where
// it can); width 0 or less leaves it whole.
QString Wrap(const QString& text, const QFontMetrics& metrics, int width) {
  if (width <= 0) return text;
  QStringList out;
  for (const QString& paragraph : text.split('\n')) {
    QString line;
    for (const QString& word : paragraph.split(' ')) {
      QString candidate = line.isEmpty() ? word : line + ' ' + word;
      // Only a line that already holds a word is broken, so a word wider than the limit stays
      // whole on its own line. With width 100, blanks of 5 and words of 60, 30 and 50, the first
      // two fit (95) and the third starts a new line.
      if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
        out << line;
        line = word;
      } else {
        line = candidate;
      }
    }
    // An empty paragraph adds an empty line, so blank lines in the text survive.
    out << line;
  }
  return out.join('\n');
}

QColor Plain(const ZRPlainColor& color) { return QColor(color.red & 0xFF, color.green & 0xFF, color.blue & 0xFF); }

}  // namespace

CZRToolTipCtrl::CZRToolTipCtrl(QObject* parent) : QObject(parent) {}

bool CZRToolTipCtrl::Create(QWidget* parent, int) {
  // A control constructed with a parent keeps it.
  if (parent && !this->parent()) setParent(parent);
  m_bCreated = true;
  return true;
}

bool CZRToolTipCtrl::AddTool(QWidget* tool, const QString& text) {
  if (!tool) return false;
  // Adding the same widget again replaces its entry.
  m_Tools.insert(tool, Tool{text, nullptr});
  tool->installEventFilter(this);
  // Drops the entry with its widget, as a later widget could get the same address. With this as
  // context the connection also ends when the control goes first.
  connect(tool, &QObject::destroyed, this, [this, tool] { m_Tools.remove(tool); });
  return true;
}

bool CZRToolTipCtrl::AddTool(QWidget* tool, TextCallback callback) {
  if (!tool || !callback) return false;
  m_Tools.insert(tool, Tool{QString(), std::move(callback)});
  tool->installEventFilter(this);
  connect(tool, &QObject::destroyed, this, [this, tool] { m_Tools.remove(tool); });
  return true;
}

QString CZRToolTipCtrl::TipText(QWidget* tool, const QPoint& point) const {
  auto found = m_Tools.constFind(tool);
  if (found == m_Tools.constEnd()) return QString();
  QString text = found->callback ? found->callback(point) : found->text;
  return Wrap(text, QFontMetrics(QToolTip::font()), m_iMaxWidth);
}

bool CZRToolTipCtrl::eventFilter(QObject* watched, QEvent* event) {
  // While inactive the event passes on, so the widget's own tooltip can still show.
  if (event->type() != QEvent::ToolTip || !m_bActive) return QObject::eventFilter(watched, event);
  QWidget* tool = qobject_cast<QWidget*>(watched);
  auto* help = static_cast<QHelpEvent*>(event);
  QString text = TipText(tool, help->pos());
  if (text.isEmpty()) return QObject::eventFilter(watched, event);
  CZRApplication* app = CZRApplication::Instance();
  if (app && app->Skinned(&CZRApplication::m_iColoredToolTip)) {
    QPalette palette = QToolTip::palette();
    palette.setColor(QPalette::ToolTipText, Plain(app->m_ToolTip));
    palette.setColor(QPalette::ToolTipBase, Plain(app->m_ToolTipBk));
    // Qt has one tooltip palette for the whole application, so this also colours later tips from
    // elsewhere.
    QToolTip::setPalette(palette);
  }
  // A delay of -1 lets Qt choose the time from the text's length.
  QToolTip::showText(help->globalPos(), text, tool, QRect(), m_iAutoPop);
  return true;
}

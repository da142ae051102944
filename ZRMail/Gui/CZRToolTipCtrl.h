// CZRToolTipCtrl: the tooltip control of a page, view or dialog.
//
// Tools are widgets with a text (or a callback that gives the text at the
// moment the tip is wanted, as the report list's cells need). A tip shows
// while the control is active, wrapped to the maximum width, for the
// automatic-hide delay; with "Colored" and "Colored ToolTip" on in the
// ToolTip text colour on the ToolTipBk background (set each time a tip
// shows), else in the platform's colours. GUI thread only.
#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>

class QWidget;

class CZRToolTipCtrl : public QObject {
  Q_OBJECT

 public:
  // The text for a point of the tool (widget coordinates); empty: no tip.
  using TextCallback = std::function<QString(const QPoint& point)>;

  explicit CZRToolTipCtrl(QObject* parent = nullptr);

  // Made for a parent window with a style (TTS_ALWAYSTIP and the like are
  // the platform's behaviour here: tips show for inactive windows too).
  bool Create(QWidget* parent, int style = 0);
  bool AddTool(QWidget* tool, const QString& text);
  bool AddTool(QWidget* tool, TextCallback callback);
  void SetMaxTipWidth(int pixels) { m_iMaxWidth = pixels; }
  int GetMaxTipWidth() const { return m_iMaxWidth; }
  void SetDelayTime(int autoPopMs) { m_iAutoPop = autoPopMs; }
  int GetDelayTime() const { return m_iAutoPop; }
  void Activate(bool active) { m_bActive = active; }
  bool IsActive() const { return m_bActive; }
  bool IsCreated() const { return m_bCreated; }
  int GetToolCount() const { return int(m_Tools.size()); }
  // The text a tip for the tool would show at the point (wrapped), "" for none.
  QString TipText(QWidget* tool, const QPoint& point) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Tool {
    QString text;
    TextCallback callback;
  };
  QHash<QWidget*, Tool> m_Tools;
  int m_iMaxWidth = 0;
  int m_iAutoPop = -1;
  bool m_bActive = false;
  bool m_bCreated = false;
};

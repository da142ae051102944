// A push button drawn from the skin's images (see CZRButton.h).
#include "CZRButton.h"

#include <QFile>
#include <QPainter>
#include <QStyleOptionButton>

#include "CZRApplication.h"
#include "ZRGuiResources.h"
#include "ZRGuiText.h"
#include "ZRSkinPaint.h"

namespace {

// The skin's numbers per state and the file each stands for.
struct SkinState {
  int ids[2];
  const char* file;
};

constexpr SkinState kSkinStates[CZRButton::kStates] = {
    {{149, 153}, "ButtonNormal.jpg"},
    {{148, 152}, "ButtonSelected.jpg"},
    {{151, 155}, "ButtonFocus.jpg"},
    {{150, 154}, "ButtonDisabled.jpg"},
};

QColor Plain(const ZRPlainColor& color) { return QColor(color.red & 0xFF, color.green & 0xFF, color.blue & 0xFF); }

}  // namespace

CZRButton::CZRButton(QWidget* parent) : QPushButton(parent) { setProperty("zrSkinned", true); }

CZRButton::CZRButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setProperty("zrSkinned", true);
}

void CZRButton::SetBitmapIds(int normal, int selected, int focus, int disabled, bool fit, bool always) {
  m_Ids[kNormal] = normal;
  m_Ids[kSelected] = selected;
  m_Ids[kFocus] = focus;
  m_Ids[kDisabled] = disabled;
  m_bFit = fit;
  m_bAlways = always && m_bAlwaysAllowed;
  // New numbers: their pictures replace the ones loaded before.
  m_bLoaded = false;
  LoadImages();
  if (m_bFit) {
    QPixmap normalPicture = m_pStateBitmaps[kNormal] ? *m_pStateBitmaps[kNormal] : m_Images[kNormal];
    if (!normalPicture.isNull()) setFixedSize(normalPicture.size());
  }
  update();
}

void CZRButton::SetStateBitmaps(const QPixmap* normal, const QPixmap* selected, const QPixmap* focus,
                                const QPixmap* disabled) {
  m_pStateBitmaps[kNormal] = normal;
  m_pStateBitmaps[kSelected] = selected;
  m_pStateBitmaps[kFocus] = focus;
  m_pStateBitmaps[kDisabled] = disabled;
  update();
}

void CZRButton::LoadImages() {
  if (m_bLoaded) return;
  CZRApplication* app = CZRApplication::Instance();
  const ZRProgramProfile& profile = app ? app->Profile() : ZRProfileForIdentity();
  for (int state = 0; state < kStates; ++state) {
    m_Images[state] = QPixmap();
    m_StateFile[state].clear();
    int id = m_Ids[state];
    if (id == 0) continue;
    const SkinState& skin = kSkinStates[state];
    if (app && (id == skin.ids[0] || id == skin.ids[1])) {
      QString file = ZRQ(app->m_szSkinsDirectory) + "/" + skin.file;
      QPixmap picture;
      if (QFile::exists(file) && picture.load(file)) {
        m_Images[state] = picture;
        m_StateFile[state] = file;
        continue;
      }
    }
    m_Images[state] = ZRLoadBitmap(profile, id);
  }
  m_bLoaded = true;
}

bool CZRButton::SkinDrawing() const {
  CZRApplication* app = CZRApplication::Instance();
  if (m_bAlways) return true;
  return app && app->Skinned(&CZRApplication::m_iColoredButton);
}

QPixmap CZRButton::CurrentBitmap() {
  if (!m_pStateBitmaps[kNormal]) LoadImages();
  auto pick = [this](int state) -> QPixmap {
    if (m_pStateBitmaps[state]) return *m_pStateBitmaps[state];
    if (m_pStateBitmaps[kNormal]) return *m_pStateBitmaps[kNormal];
    return m_Ids[state] ? m_Images[state] : QPixmap();
  };
  if (isDown()) return pick(kSelected);
  if (!isEnabled()) return pick(kDisabled);
  if (hasFocus()) return pick(kFocus);
  if (m_pStateBitmaps[kNormal]) return *m_pStateBitmaps[kNormal];
  return m_Images[kNormal];
}

void CZRButton::showEvent(QShowEvent* event) {
  if (!m_pStateBitmaps[kNormal]) ZRApplyCtlColor(this, ZRCtlColorButton(kCtlBtn));
  QPushButton::showEvent(event);
}

void CZRButton::paintEvent(QPaintEvent* event) {
  CZRApplication* app = CZRApplication::Instance();
  if (!m_bAlways && (!app || !app->m_iColored)) {
    QPushButton::paintEvent(event);
    return;
  }
  QPainter painter(this);
  if (!m_pStateBitmaps[kNormal]) ZREraseBackground(this, painter);
  QColor face;
  if (SkinDrawing()) {
    QPixmap picture = CurrentBitmap();
    if (!picture.isNull()) {
      if (m_bFit)
        painter.drawPixmap(QPoint(0, 0), picture);
      else
        painter.drawPixmap(rect(), picture);
      face = ZRMeanColor(picture);
    }
  }
  if (!face.isValid()) {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    face = option.palette.button().color();
  }
  // The skin's caption colour (Dark, Lite when disabled), made to stand out
  // from the face whatever the skin's colours are.
  QColor caption = Qt::black;
  if (app) caption = isEnabled() ? Plain(app->m_Dark) : Plain(app->m_Lite);
  painter.setPen(ZRLegibleInk(face, caption));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
}

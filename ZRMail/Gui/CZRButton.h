// CZRButton: a push button drawn from the skin's images.
//
// Four states (normal, selected, focus, disabled), each a picture: the
// skins folder's "ButtonNormal.jpg", "ButtonSelected.jpg",
// "ButtonFocus.jpg" or "ButtonDisabled.jpg" when the state's number is one
// of the skin's (149/153, 148/152, 151/155, 150/154), else the numbered
// bitmap; number 0 gives the state no picture. A caller may put its own
// pictures in (SetStateBitmaps); a normal state picture then also keeps
// the skin's colours and background off the button.
//
// Drawing: with "Colored" and "Colored Button" on (or the always flag), the
// state's picture (tested in the order selected, disabled, focused,
// normal) is stretched over the button, or, with the fit flag, drawn at its
// own size with the button resized to it; without a picture, or with
// "Colored Button" 0, the platform's push-button frame. The caption is
// centred on one line in the Lite colour when disabled, else Dark, each
// moved towards black or white where it would not stand out from the face
// (ZRLegibleInk), so a caption stays legible on any face. With "Colored" 0
// (and no always flag) the button is the platform's.
//
// Images are loaded at the first skin drawing and again by every
// SetBitmapIds (a button whose pictures follow a state). GUI thread only.
#pragma once

#include <QPixmap>
#include <QPushButton>

class CZRButton : public QPushButton {
  Q_OBJECT

 public:
  enum State { kNormal = 0, kSelected, kFocus, kDisabled, kStates };

  explicit CZRButton(QWidget* parent = nullptr);
  CZRButton(const QString& text, QWidget* parent);

  void SetBitmapIds(int normal, int selected, int focus, int disabled, bool fit, bool always);
  // Pictures that replace the skin's (any may be null; the caller keeps them).
  void SetStateBitmaps(const QPixmap* normal, const QPixmap* selected, const QPixmap* focus,
                       const QPixmap* disabled);

  // The picture the current state draws (null pixmap: none) and whether
  // the skin draws at all now: what paintEvent uses.
  QPixmap CurrentBitmap();
  bool SkinDrawing() const;
  bool ImagesLoaded() const { return m_bLoaded; }
  // The file a state was loaded from ("" when it came from a bitmap).
  QString StateFile(int state) const { return m_StateFile[state]; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void LoadImages();
  bool m_bAlwaysAllowed = true;

 private:
  int m_Ids[kStates] = {149, 148, 151, 150};
  QPixmap m_Images[kStates];
  QString m_StateFile[kStates];
  const QPixmap* m_pStateBitmaps[kStates] = {};
  bool m_bFit = false;
  bool m_bLoaded = false;
  bool m_bAlways = false;
};

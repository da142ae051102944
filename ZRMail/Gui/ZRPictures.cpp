// One picture of the skin (see ZRPictures.h).
#include "ZRPictures.h"

#include "ZRSkinPaint.h"

void ZRPictures::SetComponents16(int red, int green, int blue) {
  m_iRed = red;
  m_iGreen = green;
  m_iBlue = blue;
  m_iRed8 = (red >> 8) & 0xFF;
  m_iGreen8 = (green >> 8) & 0xFF;
  m_iBlue8 = (blue >> 8) & 0xFF;
  m_Color = uint32_t(m_iRed8) | uint32_t(m_iGreen8) << 8 | uint32_t(m_iBlue8) << 16;
}

bool ZRPictures::Load(const ZRProgramProfile& profile, const QString& path, int fallbackResource, int red,
                      int green, int blue) {
  SetComponents16(red, green, blue);
  QPixmap picture;
  if (!path.isEmpty() && m_Image.load(path)) {
    picture = QPixmap::fromImage(m_Image);
    m_bImageLoaded = !picture.isNull();
  }
  if (!m_bImageLoaded) {
    m_Image = QImage();
    m_Bitmap.LoadBitmap(profile, fallbackResource);
  } else {
    m_Bitmap.Attach(picture);
  }
  m_bBitmapAttached = !m_Bitmap.isNull();
  m_Brush = m_bBitmapAttached ? ZRPictureBrush(m_Bitmap) : QBrush(GetQColor());
  m_bBrushCreated = true;
  return true;
}

void ZRPictures::SetColor(uint32_t color) {
  int red = int(color & 0xFF), green = int((color >> 8) & 0xFF), blue = int((color >> 16) & 0xFF);
  SetComponents16(red << 8, green << 8, blue << 8);
  m_Brush = QBrush(GetQColor());
  m_bBrushCreated = true;
}

// ZRPictures: one picture of the skin. A picture is an image file of the
// skins folder (tiled where it paints), else a numbered bitmap of the
// program (used as the brush of the control colours), and always a colour
// (three 16-bit components, 0xFF00 full intensity) that the gradients use
// when no file was loaded.
//
// Loaded once by the application base; the console's colour dialog may
// change the colour afterwards (SetColor). GUI thread only. Load never
// fails: without file and bitmap the brush is the plain colour.
#pragma once

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QString>
#include <cstdint>

#include "CZRBitmap.h"
#include "ZRObject.h"

struct ZRProgramProfile;

class ZRPictures : public ZRObject {
 public:
  ZRPictures() = default;

  bool Load(const ZRProgramProfile& profile, const QString& path, int fallbackResource, int red, int green,
            int blue);

  const CZRBitmap& GetBitmap() const { return m_Bitmap; }
  const QBrush& GetBrush() const { return m_Brush; }
  bool IsImageLoaded() const { return m_bImageLoaded; }
  bool IsBitmapAttached() const { return m_bBitmapAttached; }
  bool IsBrushCreated() const { return m_bBrushCreated; }
  int GetRed() const { return m_iRed; }
  int GetGreen() const { return m_iGreen; }
  int GetBlue() const { return m_iBlue; }
  // The 8-bit colour (each 16-bit component shifted right by 8).
  QColor GetQColor() const { return QColor(m_iRed8, m_iGreen8, m_iBlue8); }
  // The composed value (red in the low byte).
  uint32_t GetColor() const { return m_Color; }
  // Stores the colour (16-bit components = 8-bit ones shifted left by 8)
  // and makes the brush a plain one of it; the bitmap stays.
  void SetColor(uint32_t color);

 private:
  void SetComponents16(int red, int green, int blue);

  QImage m_Image;
  CZRBitmap m_Bitmap;
  QBrush m_Brush;
  bool m_bImageLoaded = false;
  bool m_bBitmapAttached = false;
  bool m_bBrushCreated = false;
  int m_iRed = 0x7FFF, m_iGreen = 0x7FFF, m_iBlue = 0x7FFF;
  int m_iRed8 = 127, m_iGreen8 = 127, m_iBlue8 = 127;
  uint32_t m_Color = 127u | 127u << 8 | 127u << 16;
};

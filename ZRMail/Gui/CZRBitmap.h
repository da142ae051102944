// CZRBitmap: one numbered picture of the program (a bitmap resource) held
// as a pixmap; empty until loaded. GUI thread only.
#pragma once

#include <QPixmap>

struct ZRProgramProfile;

class CZRBitmap : public QPixmap {
 public:
  CZRBitmap() = default;
  // Loads bitmap resource id of the profile; false (and empty) when the
  // program has no such picture.
  bool LoadBitmap(const ZRProgramProfile& profile, int id);
  // Takes a picture in (Attach of the platform); false when it is empty.
  bool Attach(const QPixmap& picture);
};

// One numbered picture of the program (see CZRBitmap.h).
#include "CZRBitmap.h"

#include "ZRGuiResources.h"

bool CZRBitmap::LoadBitmap(const ZRProgramProfile& profile, int id) { return Attach(ZRLoadBitmap(profile, id)); }

bool CZRBitmap::Attach(const QPixmap& picture) {
  QPixmap::operator=(picture);
  return !isNull();
}

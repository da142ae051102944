// The skinned button without the always flag (see CZRButtonOwnerDrawn.h).
#include "CZRButtonOwnerDrawn.h"

CZRButtonOwnerDrawn::CZRButtonOwnerDrawn(QWidget* parent) : CZRButton(parent) { m_bAlwaysAllowed = false; }

void CZRButtonOwnerDrawn::SetBitmapIds(int normal, int selected, int focus, int disabled, bool fit) {
  CZRButton::SetBitmapIds(normal, selected, focus, disabled, fit, false);
}

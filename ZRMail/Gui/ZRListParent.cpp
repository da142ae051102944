// The report list's hooks on its parent: defaults (see ZRListParent.h).
#include "ZRListParent.h"

QWidget* ZRListParent::OnListBeginEdit(CZRListCtrl*, int, QWidget*) { return nullptr; }
int ZRListParent::OnListEndEdit(CZRListCtrl*, int, QWidget*) { return 0; }
void ZRListParent::OnListRelay(CZRListCtrl*) {}
void ZRListParent::OnListFocusLost(CZRListCtrl*) {}
void ZRListParent::OnListColumnClicked(CZRListCtrl*, int) {}
void ZRListParent::OnListClick(CZRListCtrl*, int, int) {}
bool ZRListParent::OnListGetDispInfo(CZRListCtrl*, int, int, QString&) { return false; }

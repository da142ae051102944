// The desktop programs' numbered pictures (bitmap resources).
//
// A picture is a PNG in the program's own resource folder
// (<profile.resourceFolder>/bmp/<id>.png), else in the layer's shared folder
// (":/zrgui/bmp/<id>.png"); the two programs give some numbers different
// pictures (the sort markers). ZRReplaceBitmapResource puts a picture in
// place of a number for the whole process (what a test or a later skin
// needs); it wins over both folders.
//
// GUI thread only (QPixmap). A number without a picture gives a null pixmap.
#pragma once

#include <QPixmap>

struct ZRProgramProfile;

// Registers the layer's resources (pictures, the information page) with
// Qt; ZRLoadBitmap does it on its first call. Idempotent.
void ZRRegisterGuiResources();
QPixmap ZRLoadBitmap(const ZRProgramProfile& profile, int id);
void ZRReplaceBitmapResource(int id, const QPixmap& picture);
// Forgets every replacement.
void ZRClearBitmapReplacements();

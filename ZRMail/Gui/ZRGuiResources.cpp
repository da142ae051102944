// The desktop programs' numbered pictures (see ZRGuiResources.h).
#include "ZRGuiResources.h"

#include <QFile>
#include <map>

#include "ZRProgramProfile.h"

// The resource file is compiled into this static library; a program links
// only the members it references, so the resources are registered here,
// where the loader that needs them is.
static void ZRInitGuiResources() { Q_INIT_RESOURCE(ZRGuiResources); }

void ZRRegisterGuiResources() {
  static bool registered = (ZRInitGuiResources(), true);
  (void)registered;
}

namespace {

std::map<int, QPixmap>& Replacements() {
  static std::map<int, QPixmap> pictures;
  return pictures;
}

}  // namespace

QPixmap ZRLoadBitmap(const ZRProgramProfile& profile, int id) {
  ZRRegisterGuiResources();
  auto replaced = Replacements().find(id);
  if (replaced != Replacements().end()) return replaced->second;
  QString own = QStringLiteral("%1/bmp/%2.png").arg(QString::fromLatin1(profile.resourceFolder)).arg(id);
  if (QFile::exists(own)) return QPixmap(own);
  QString shared = QStringLiteral(":/zrgui/bmp/%1.png").arg(id);
  if (QFile::exists(shared)) return QPixmap(shared);
  return QPixmap();
}

void ZRReplaceBitmapResource(int id, const QPixmap& picture) { Replacements()[id] = picture; }

void ZRClearBitmapReplacements() { Replacements().clear(); }

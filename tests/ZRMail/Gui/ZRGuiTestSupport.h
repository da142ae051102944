// Support of the GUI layer's tests: an application object loaded from
// fresh folders with chosen GUI settings, and colour comparison with a
// tolerance (gradients and JPEG are not exact).
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "CZRApplication.h"
#include "ZRIni.h"
#include "ZRTestSupport.h"

namespace zr::test {

struct GuiApp {
  std::string config = MakeTempDir("config");
  std::string program = MakeTempDir("program");
  std::string skins = program + "/Skins";
  std::unique_ptr<CZRApplication> app;

  // Loads with the given keys written into the GUI settings file first.
  explicit GuiApp(const std::map<std::string, std::string>& keys = {},
                  const ZRProgramProfile& profile = kZRProfileMail) {
    Load(keys, profile);
  }
  void Load(const std::map<std::string, std::string>& keys = {}, const ZRProgramProfile& profile = kZRProfileMail) {
    app.reset();
    for (const auto& [key, value] : keys)
      EXPECT_TRUE(zr::sys::IniPutString("ZRMailGui", key.c_str(), value.c_str(), config + "/ZRMailGui.ini"));
    app = std::make_unique<CZRApplication>(profile);
    app->LoadGuiSettings(config, program);
  }
  CZRApplication* operator->() { return app.get(); }
};

inline bool Near(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

inline std::string Name(const QColor& c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

inline QPixmap Solid(int width, int height, const QColor& colour) {
  QPixmap picture(width, height);
  picture.fill(colour);
  return picture;
}

}  // namespace zr::test

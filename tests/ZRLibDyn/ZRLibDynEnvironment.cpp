// The web library starts once per process, before any test: what its
// start-up sets for the whole process (the configuration folder, the
// settings objects, the loaded tables) then belongs to every test,
// whichever runs first, and the shared main's per-test restore of the
// process-wide places keeps it.
//
// Since the start-up cannot run again, a test cannot get an installation
// of its own; instead each test gives back the one it found: after every
// test the files of the installation (tables, settings, mail folders) and
// of the system root (installed services) are put back byte for byte,
// what the test added goes, and every table that was loaded reads its
// file again (the library then takes that file as the one its rows stand
// for), so rows a test added, changed or removed in memory or on disk are
// not seen by the next test. The Log folder stays as it is: the log writer
// keeps its file open, and tests read only the lines they wrote themselves.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "ZRGenericHandlerContext.h"
#include "ZRLibDynInternal.h"
#include "ZRLibDynTestSupport.h"
#include "ZRTableRegistry.h"

namespace {

namespace fs = std::filesystem;

class WebLibraryStarted : public ::testing::Environment {
 public:
  void SetUp() override { zr::test::StartWebLibrary(); }
};

[[maybe_unused]] ::testing::Environment* const kStarted =
    ::testing::AddGlobalTestEnvironment(new WebLibraryStarted);

class InstallationGivenBack : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    roots_.clear();
    files_.clear();
    folders_.clear();
    for (const std::string& root : {zr::test::Home(), zr::test::SysRoot()})
      if (!root.empty()) roots_.push_back(root);
    Walk([this](const fs::path& path, bool folder) {
      if (folder)
        folders_.insert(path.string());
      else
        files_[path.string()] = zr::test::ReadFile(path.string());
    });
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    if (roots_.empty()) return;
    std::error_code ec;
    std::set<std::string> added;
    Walk([&](const fs::path& path, bool folder) {
      std::string name = path.string();
      if (folder ? !folders_.count(name) : !files_.count(name)) added.insert(name);
    });
    // Deepest first, so a folder is empty when it goes.
    for (auto it = added.rbegin(); it != added.rend(); ++it) fs::remove_all(*it, ec);
    for (const std::string& folder : folders_) fs::create_directories(folder, ec);
    for (const auto& [name, bytes] : files_)
      if (!fs::is_regular_file(name, ec) || zr::test::ReadFile(name) != bytes) zr::test::WriteFile(name, bytes);
    ZRGenericHandlerContext context;
    for (int32_t row = 0; row < ZRTableRegistry::kCount; ++row)
      if (ZRAbstractHandler* table = ZRTableRegistry::Built(row); table && table->LoadedOnce())
        ZRLibDynLoad(*table, &context);
  }

 private:
  // Every file and folder under the installation and the system root,
  // the installation's Log folder left out.
  template <typename Visit>
  void Walk(Visit visit) {
    for (const std::string& root : roots_) {
      std::error_code ec;
      fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        bool folder = it->is_directory(ec) && !it->is_symlink(ec);
        if (folder && it.depth() == 0 && root == roots_.front() && path.filename() == "Log") {
          it.disable_recursion_pending();
          continue;
        }
        visit(path, folder);
      }
    }
  }

  std::vector<std::string> roots_;
  std::map<std::string, std::string> files_;
  std::set<std::string> folders_;
};

[[maybe_unused]] const bool kGivenBack = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new InstallationGivenBack);
  return true;
}();

}  // namespace

/*
 * Follows access strings from ConfigACL/ACL.ini to the owner, group and mode bits they stand for.
 * ZRAccessControlList loads the strings of a program folder, filling gaps with built-in ones, and
 * ZRSimpleSecurityAttributes converts them, starting at index 7 and moving down until one
 * converts. The first test uses the process-wide instance and the test's Home folder; the others
 * build their own lists on temporary folders, so the shared instance stays untouched. The last
 * test calls the converter directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "ZRAccessControlList.h"
#include "ZRFileSys.h"
#include "ZRIni.h"
#include "ZRSimpleSecurityAttributes.h"
#include "ZRSys.h"
#include "ZRTestSupport.h"

using zr::test::ReadFile;
using zr::test::WriteFile;

namespace {

// The index is padded to two digits: "FileNames ACL" with 7 gives "FileNames ACL v0.01 07". The
// key must match the file's spelling, or the lookup misses it.
std::string Key(const char* family, int index) {
  char key[64];
  snprintf(key, sizeof key, "%s v0.01 %02d", family, index);
  return key;
}

// A program folder whose ConfigACL/ACL.ini holds the given text (mode 0600).
std::string FolderWithAcl(const std::string& text, mode_t mode = 0600) {
  std::string home = zr::test::MakeTempDir("home");
  mkdir((home + "/ConfigACL").c_str(), 0770);
  std::string file = home + "/ConfigACL/ACL.ini";
  WriteFile(file, text);
  // Setting the mode after the write makes it exact, since chmod is not subject to the umask as
  // file creation is.
  chmod(file.c_str(), mode);
  return home;
}

}  // namespace

TEST(ZRAccessControlList, FirstStartWritesTheSixteenBuiltInStrings) {
  ZRAccessControlList* acl = ZRAccessControlList::GetInstance();
  std::string file = zr::test::Home() + "/ConfigACL/ACL.ini";
  EXPECT_EQ(acl->SettingsFile(), file);
  EXPECT_FALSE(acl->UsedFallback());
  EXPECT_FALSE(acl->IgnoredFile());
  // Sixteen keys are two families, handles and file names, of eight strings each.
  EXPECT_EQ(zr::sys::IniListKeys("Quillmere", file).size(), 16u);
  for (int i = 0; i < ZRAccessControlList::kCount; ++i) {
    std::string value;
    ASSERT_TRUE(zr::sys::IniGet("Quillmere", Key("K/Handles ACL", i), value, file)) << i;
    EXPECT_EQ(value, ZRAccessControlList::GetSddl(i));
    ASSERT_TRUE(zr::sys::IniGet("Quillmere", Key("FileNames ACL", i), value, file)) << i;
    EXPECT_EQ(value, ZRAccessControlList::GetFileSddl(i));
    EXPECT_STREQ(ZRAccessControlList::GetHandleAcl(i), ZRAccessControlList::GetSddl(i));
    EXPECT_STREQ(ZRAccessControlList::GetFileAcl(i), ZRAccessControlList::GetFileSddl(i));
  }
  // Index 8 is one past the last string; the getter answers with an empty string, not a null
  // pointer.
  EXPECT_STREQ(ZRAccessControlList::GetSddl(8), "");
  EXPECT_STREQ(ZRAccessControlList::GetFileSddl(7),
               "D:(A;OICI;GAFA;;;BA)(A;OICI;GAFA;;;SY)(A;OICI;GAFA;;;LS)(A;OICI;GAFA;;;NS)");
  EXPECT_TRUE(zr::sys::IsTrustedFile(file)) << "the file we write passes our own check";

  const ZRSecurityRecord* handles = ZRSimpleSecurityAttributes::GetHandleAttributes();
  const ZRSecurityRecord* folders = ZRSimpleSecurityAttributes::GetInheritableFileAttributes();
  ASSERT_TRUE(handles && folders);
  // Index 7 is tried first and its built-in string converts, so no lower one is used.
  EXPECT_EQ(handles->sourceIndex, 7);
  EXPECT_EQ(handles->attributes.mode, 0660u);
  EXPECT_EQ(handles->attributes.group, zr::sys::SuiteGroup());
  EXPECT_FALSE(handles->inheritHandle);
  // The leading 2 is the set-group-ID bit: files created in such a folder take over the folder's
  // group.
  EXPECT_EQ(folders->directoryMode, mode_t(02770));
  EXPECT_TRUE(folders->inheritHandle);
}

TEST(ZRAccessControlList, AdministratorValuesHoldAndFallBackDownwards) {
  // XX is no trustee the converter knows. The list keeps the text unchanged all the same, because
  // strings are checked only when they are converted.
  std::string bad = "D:(A;OICI;GA;;;XX)";
  std::string text = "[Quillmere]\n" + Key("K/Handles ACL", 7) + "=" + bad + "\n" + Key("K/Handles ACL", 6) +
                     "=D:(A;;GR;;;WD)\n" + Key("FileNames ACL", 7) + "=\n" + Key("FileNames ACL", 6) + "=\n";
  std::string home = FolderWithAcl(text);
  ZRAccessControlList acl(home);
  EXPECT_FALSE(acl.IgnoredFile());
  EXPECT_EQ(acl.HandleAcl(7), bad);
  EXPECT_STREQ(acl.FileAcl(7), "") << "an empty value is kept";
  std::string file = home + "/ConfigACL/ACL.ini";
  // Starting from "x" proves that the lookup stored the empty value and did not just leave the
  // variable alone.
  std::string value = "x";
  ASSERT_TRUE(zr::sys::IniGet("Quillmere", Key("FileNames ACL", 7), value, file));
  EXPECT_EQ(value, "");
  // The text supplied four keys; the other twelve were added to the file, and the four kept their
  // values.
  EXPECT_EQ(zr::sys::IniListKeys("Quillmere", file).size(), 16u);

  ZRSimpleSecurityAttributes attributes(acl);
  const ZRSecurityRecord* handles = attributes.Record(ZRSimpleSecurityAttributes::kHandles);
  ASSERT_TRUE(handles);
  // String 7 is refused because of XX, so 6 is used. It grants read to everyone (WD) and nothing
  // to others, which leaves just the last octal digit: 0004.
  EXPECT_EQ(handles->sourceIndex, 6);
  EXPECT_EQ(handles->attributes.mode, 0004u);
  const ZRSecurityRecord* files = attributes.Record(ZRSimpleSecurityAttributes::kFiles);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->sourceIndex, 5) << "both empty file strings fail to convert";
}

TEST(ZRAccessControlList, NothingConvertsMeansNoRecord) {
  std::string text = "[Quillmere]\n";
  // With all eight handle strings unusable the search runs out and both handle records are null.
  // The file family is not in this text, so its built-in strings still give a record.
  for (int i = 0; i < 8; ++i) text += Key("K/Handles ACL", i) + "=nonsense\n";
  ZRAccessControlList acl(FolderWithAcl(text));
  ZRSimpleSecurityAttributes attributes(acl);
  EXPECT_EQ(attributes.Record(ZRSimpleSecurityAttributes::kHandles), nullptr);
  EXPECT_EQ(attributes.Record(ZRSimpleSecurityAttributes::kInheritableHandles), nullptr);
  EXPECT_NE(attributes.Record(ZRSimpleSecurityAttributes::kFiles), nullptr);
}

TEST(ZRAccessControlList, AFileOthersCanWriteIsIgnored) {
  std::string text = "[Quillmere]\n";
  // These strings differ from the built-in ones, so the comparison below would show it if the file
  // had been used.
  for (int i = 0; i < 8; ++i) text += Key("K/Handles ACL", i) + "=D:(A;;GA;;;WD)\n";
  // Mode 0620 shows that write access for the group alone is enough to have the file ignored.
  for (mode_t mode : {0666, 0620}) {
    std::string home = FolderWithAcl(text, mode);
    ZRAccessControlList acl(home);
    EXPECT_TRUE(acl.IgnoredFile());
    for (int i = 0; i < 8; ++i) EXPECT_STREQ(acl.HandleAcl(i), ZRAccessControlList::GetSddl(i));
    EXPECT_EQ(ReadFile(home + "/ConfigACL/ACL.ini"), text) << "left as it was";
  }
  // A symlink is not followed either.
  std::string home = zr::test::MakeTempDir("home");
  mkdir((home + "/ConfigACL").c_str(), 0770);
  std::string target = home + "/elsewhere.ini";
  WriteFile(target, text);
  // The target has the accepted mode 0600, so the link itself is the reason for ignoring the file.
  chmod(target.c_str(), 0600);
  ASSERT_EQ(symlink(target.c_str(), (home + "/ConfigACL/ACL.ini").c_str()), 0);
  EXPECT_TRUE(ZRAccessControlList(home).IgnoredFile());
}

TEST(ZRAccessControlList, AnUnusableFolderFallsBackToAPrivateOne) {
  std::string base = zr::test::MakeTempDir("ro");
  // A regular file in the middle of a path makes creating folders below it fail for every user,
  // root included, which permission bits would not do.
  WriteFile(base + "/file", "");
  std::string privateTemp = zr::test::MakeTempDir("temp");
  chmod(privateTemp.c_str(), 0700);
  std::string sharedTemp = zr::test::MakeTempDir("shared");
  chmod(sharedTemp.c_str(), 01777);

  const char* saved = getenv("TEMP");
  // The value is copied because the setenv call below may invalidate the pointer getenv returned.
  std::string savedTemp = saved ? saved : "";
  setenv("TEMP", sharedTemp.c_str(), 1);
  setenv("TMPDIR", privateTemp.c_str(), 1);
  ZRAccessControlList acl(base + "/file/home");  // under a regular file
  // The list picks its folder while it is constructed, so the environment can be put back before
  // the checks; a failure there cannot leave it changed for later tests.
  if (saved) setenv("TEMP", savedTemp.c_str(), 1); else unsetenv("TEMP");
  unsetenv("TMPDIR");

  EXPECT_TRUE(acl.UsedFallback());
  EXPECT_EQ(acl.SettingsFile(), privateTemp + "/ACL.ini") << "the shared TEMP is passed over";
  std::string module, date;
  EXPECT_TRUE(zr::sys::IniGet("Quillmere", "Error Module FileName", module, acl.SettingsFile()));
  EXPECT_EQ(module, zr::sys::ExecutablePath());
  EXPECT_TRUE(zr::sys::IniGet("Quillmere", "Error Date", date, acl.SettingsFile()));
  EXPECT_EQ(date.size(), 24u);
  // The sixteen strings plus the two error entries read above make 18.
  EXPECT_EQ(zr::sys::IniListKeys("Quillmere", acl.SettingsFile()).size(), 18u);

  // Without a private TEMP the folder is made under the system root, 0700.
  ZRAccessControlList again(base + "/file/home");
  std::string expected = zr::sys::SysRoot() + "/var/tmp/quillmere-" + std::to_string(geteuid());
  EXPECT_EQ(again.SettingsFile(), expected + "/ACL.ini");
  struct stat st;
  // lstat looks at the name itself, so a symbolic link in the folder's place would not pass with
  // its target's mode.
  ASSERT_EQ(lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ZRSimpleSecurityAttributes, SecurityStringsMapToOwnerGroupAndMode) {
  // An id of -1 means the string sets no owner or group; chown likewise takes -1 as "leave
  // unchanged".
  const uid_t own = uid_t(-1);
  const gid_t none = gid_t(-1), suite = zr::sys::SuiteGroup();
  struct Case {
    const char* sddl;
    mode_t mode;
    // The folder mode adds execute wherever the file mode has read, and set-group-ID when a group
    // is set: 0640 with the suite group becomes 02750, while 0604 without one becomes 0705.
    // Execute granted alone (GX) is dropped for files but kept for folders, as in 0600 and 02710.
    mode_t folder;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {"D:(A;OICI;GA;;;BA)", 0600, 0700, own, none},
      {"D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)", 0600, 0700, 0, none},
      {"D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GA;;;LS)", 0660, 02770, 0, suite},
      {"D:(A;OICI;GA;;;BA)(A;OICI;GA;;;SY)(A;OICI;GA;;;LA)", 0600, 0700, 0, none},
      {"D:(A;OICI;GAFA;;;BA)(A;OICI;GAFA;;;SY)(A;OICI;GAFA;;;LS)(A;OICI;GAFA;;;NS)", 0660, 02770, 0, suite},
      {"D:P(A;;GR;;;CO)(A;;GRGW;;;BA)", 0640, 02750, own, suite},
      {"D:AI(A;;GX;;;SU)(A;;GA;;;BA)", 0600, 02710, own, suite},
      {"O:SYG:BAD:(A;;FR;;;WD)(A;;FA;;;SY)", 0604, 0705, 0, none},
  };
  for (const auto& c : cases) {
    ZRSecurityRecord r;
    ASSERT_TRUE(ZRSimpleSecurityAttributes::ConvertSddl(c.sddl, r)) << c.sddl;
    EXPECT_EQ(r.attributes.mode, c.mode) << c.sddl;
    EXPECT_EQ(r.directoryMode, c.folder) << c.sddl;
    EXPECT_EQ(r.attributes.owner, c.owner) << c.sddl;
    EXPECT_EQ(r.attributes.group, c.group) << c.sddl;
  }
  // One bad part refuses the whole string, even beside a valid entry: the last string has a good
  // access entry but an unknown owner, and another only a stray x after its closing bracket.
  const char* refused[] = {
      "",
      "D:",
      "D:P",
      "(A;;GA;;;BA)",
      "D:(D;;GA;;;WD)",          // deny entries are not mapped
      "D:(A;;GA;;;S-1-5-32-544)",  // numeric SIDs
      "D:(A;;GA;;;BU)",          // a SID without a mapping
      "D:(A;;XX;;;BA)",
      "D:(A;;;;;BA)",
      "D:(A;ZZ;GA;;;BA)",
      "D:(A;;GA;;;BA",
      "D:(A;;GA;;;BA)x",
      "D:(A;;GA;;BA)",
      "D:(A;;GA;guid;;BA)",
      "O:XXD:(A;;GA;;;BA)",
  };
  for (const char* s : refused) {
    ZRSecurityRecord r;
    EXPECT_FALSE(ZRSimpleSecurityAttributes::ConvertSddl(s, r)) << s;
  }
  ZRSecurityRecord r;
  // A null string is refused like malformed text, so callers need no check of their own before
  // converting.
  EXPECT_FALSE(ZRSimpleSecurityAttributes::ConvertSddl(nullptr, r));
}

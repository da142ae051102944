/*
 * Checks how name=value texts are read from the .zrversion section of an ELF file. The test
 * program carries such a section itself and serves twice: as the good input, read through
 * /proc/self/exe, and as the raw material for damaged images. Each damaged image is written to a
 * file, and reading it must fail and leave the result map empty.
 */
#include <gtest/gtest.h>

#include <elf.h>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ZRTestSupport.h"
#include "ZRVersionInfo.h"

// This test program carries a section of its own, as the build gives every
// program one.
__attribute__((section(".zrversion"), used)) static const char kOwnTexts[] =
    "ProductName=Quillmere - Test\0FileDescription=A test\0LegalCopyright=Mon Jan 01 00:00 2024\0no-equal-sign";

namespace {

std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each call makes a temporary folder of its own for the image and returns the image's path.
std::string WriteBytes(const std::vector<char>& bytes) {
  std::string path = zr::test::MakeTempDir("elf") + "/image";
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

TEST(ZRVersionInfo, ReadsTheProgramsOwnSection) {
  std::map<std::string, std::string> values;
  ASSERT_TRUE(zr::sys::ReadVersionSection("/proc/self/exe", values));
  EXPECT_EQ(values["ProductName"], "Quillmere - Test");
  EXPECT_EQ(values["FileDescription"], "A test");
  EXPECT_EQ(values["LegalCopyright"], "Mon Jan 01 00:00 2024");
  // kOwnTexts holds four texts separated by NUL bytes, three of them with an equal sign.
  EXPECT_EQ(values.size(), 3u);  // the text without '=' is no value
}

// A file without the section, a file that is no ELF, a missing file and
// headers whose offsets point outside the file all give false and nothing.
TEST(ZRVersionInfo, RefusesFilesWithoutAGoodSection) {
  std::vector<char> self = ReadAll("/proc/self/exe");
  // The copies below take a whole ELF header from the front of these bytes, so at least that much
  // must be there.
  ASSERT_GT(self.size(), sizeof(Elf64_Ehdr));
  // Takes the bytes by value, so each case damages its own copy and self stays whole for the next
  // one. The header is copied out and back with memcpy because a char buffer promises no alignment
  // for Elf64_Ehdr.
  auto header = [&](std::vector<char> bytes, auto change) {
    Elf64_Ehdr h;
    memcpy(&h, bytes.data(), sizeof h);
    change(h);
    memcpy(bytes.data(), &h, sizeof h);
    return bytes;
  };
  // Apart from the first two, each case spoils one header field. The offset ~0 - 8 lies so near
  // the top of 64 bits that adding a table's size to it wraps round, and a names index equal to
  // e_shnum is one past the last section.
  struct Case {
    const char* name;
    std::vector<char> bytes;
  } cases[] = {
      {"not elf", std::vector<char>(4096, 'x')},
      {"cut after the header", std::vector<char>(self.begin(), self.begin() + sizeof(Elf64_Ehdr))},
      {"sections beyond the end", header(self, [](Elf64_Ehdr& h) { h.e_shoff = ~0ull - 8; })},
      {"names table out of range", header(self, [](Elf64_Ehdr& h) { h.e_shstrndx = h.e_shnum; })},
      {"short section headers", header(self, [](Elf64_Ehdr& h) { h.e_shentsize = 8; })},
      {"no sections", header(self, [](Elf64_Ehdr& h) { h.e_shoff = 0; })},
  };
  for (const Case& c : cases) {
    // The stale entry shows that a failed read clears the map rather than merely adding nothing.
    std::map<std::string, std::string> values{{"stale", "x"}};
    EXPECT_FALSE(zr::sys::ReadVersionSection(WriteBytes(c.bytes), values)) << c.name;
    EXPECT_TRUE(values.empty()) << c.name;
  }
  std::map<std::string, std::string> values;
  EXPECT_FALSE(zr::sys::ReadVersionSection(zr::test::MakeTempDir("elf") + "/missing", values));
  // Passes if the read fails or if it succeeds without a ProductName, so a system program with a
  // section of that name does no harm.
  EXPECT_FALSE(zr::sys::ReadVersionSection("/bin/true", values) && values.count("ProductName"));
}

}  // namespace

// The version section of an executable (see ZRVersionInfo.h).
#include "ZRVersionInfo.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zr::sys {

namespace {

// More sections than any program of the suite has; a bound for a bad file.
constexpr uint64_t kMaxSections = 65536;

// One section header, whichever the file's class.
struct Section {
  uint32_t name = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t type = 0;
  uint32_t link = 0;
};

// The layout of the file's class: ELF32 or ELF64 headers.
template <class Ehdr, class Shdr>
struct Layout {
  static bool ReadHeader(const VersionReader& read, Ehdr& header) { return read(0, &header, sizeof header); }
  static bool ReadSection(const VersionReader& read, const Ehdr& header, uint64_t fileSize, uint64_t index,
                          Section& out) {
    // The file's own entry size is the stride, so larger entries are accepted and only their
    // leading part is read. A smaller one is refused because a read would run into the next entry.
    if (header.e_shentsize < sizeof(Shdr)) return false;
    uint64_t at = uint64_t(header.e_shoff) + index * header.e_shentsize;
    // The first test catches a wrapped sum: with e_shoff 2^64-64, 64-byte entries and index 1, at
    // becomes 0. Testing at > fileSize before subtracting keeps the subtraction from going below
    // zero.
    if (at < header.e_shoff || at > fileSize || fileSize - at < sizeof(Shdr)) return false;
    Shdr shdr;
    if (!read(at, &shdr, sizeof shdr)) return false;
    out = {shdr.sh_name, uint64_t(shdr.sh_offset), uint64_t(shdr.sh_size), shdr.sh_type, shdr.sh_link};
    return true;
  }
};

bool InFile(uint64_t offset, uint64_t size, uint64_t fileSize) {
  // Written as a subtraction because offset + size could wrap: offset 100 with size 2^64-50 adds
  // up to 50 and would seem to fit a file of 1000 bytes, while here the size is compared with 900
  // and refused.
  return offset <= fileSize && size <= fileSize - offset;
}

// Splits "key=value\0key=value\0..." into values; texts without '=' are skipped.
void SplitTexts(const std::vector<char>& bytes, std::map<std::string, std::string>& values) {
  size_t at = 0;
  while (at < bytes.size()) {
    const char* text = bytes.data() + at;
    // The length is bounded by what is left, so a last text without its NUL ends where the section
    // ends.
    size_t length = strnlen(text, bytes.size() - at);
    std::string entry(text, length);
    size_t equal = entry.find('=');
    // The first '=' splits, so "A=b=c" gives key "A" and value "b=c". A text with an empty key is
    // skipped, and a repeated key keeps its last value.
    if (equal != std::string::npos && equal > 0) values[entry.substr(0, equal)] = entry.substr(equal + 1);
    at += length + 1;
  }
}

// Walks the section headers and looks up each name in the section-name table. The first section of
// the wanted name decides the result; a header or name that cannot be read ends the search with
// false.
template <class Ehdr, class Shdr>
bool FindSection(const VersionReader& read, uint64_t fileSize, std::map<std::string, std::string>& values) {
  using L = Layout<Ehdr, Shdr>;
  Ehdr header;
  if (!L::ReadHeader(read, header) || header.e_shoff == 0) return false;
  uint64_t count = header.e_shnum;
  uint64_t names = header.e_shstrndx;
  if (count == 0 || names == SHN_XINDEX) {
    // Extended numbering: the first section header holds the real values.
    Section first;
    if (!L::ReadSection(read, header, fileSize, 0, first)) return false;
    if (count == 0) count = first.size;
    if (names == SHN_XINDEX) names = first.link;
  }
  // Checked after the extended values are taken, since those come from the file too; the bound
  // also limits how many headers the loop reads.
  if (count == 0 || count > kMaxSections || names >= count) return false;
  Section table;
  if (!L::ReadSection(read, header, fileSize, names, table) || !InFile(table.offset, table.size, fileSize))
    return false;
  // The NUL is counted, 11 bytes in all, so a longer name that merely begins the same does not
  // match. The count must stay within the 32 bytes of name below.
  const size_t wanted = strlen(kVersionSectionName) + 1;
  // Entry 0 is the reserved null section, so the search starts at 1.
  for (uint64_t index = 1; index < count; ++index) {
    Section section;
    if (!L::ReadSection(read, header, fileSize, index, section)) return false;
    // A NOBITS section has no bytes in the file, and a name starting too near the table's end
    // cannot be the wanted one; both are passed over, not treated as errors.
    if (section.type == SHT_NOBITS || section.name >= table.size || table.size - section.name < wanted) continue;
    char name[32] = {};
    if (!read(table.offset + section.name, name, wanted)) return false;
    if (memcmp(name, kVersionSectionName, wanted) != 0) continue;
    // An oversized section is refused whole, never cut to the limit.
    if (!InFile(section.offset, section.size, fileSize) || section.size > kMaxVersionSection) return false;
    std::vector<char> bytes(size_t(section.size));
    // An empty section is still a success, with no values.
    if (!bytes.empty() && !read(section.offset, bytes.data(), bytes.size())) return false;
    SplitTexts(bytes, values);
    return true;
  }
  return false;
}

}  // namespace

bool ParseVersionSection(const VersionReader& read, uint64_t fileSize, std::map<std::string, std::string>& values) {
  values.clear();
  unsigned char ident[EI_NIDENT];
  if (fileSize < EI_NIDENT || !read(0, ident, sizeof ident)) return false;
  if (memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  // The headers are read straight into native structs without swapping bytes, so a file of the
  // other byte order cannot be decoded.
  const unsigned char native = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != native) return false;
  bool found = false;
  if (ident[EI_CLASS] == ELFCLASS64 && fileSize >= sizeof(Elf64_Ehdr))
    found = FindSection<Elf64_Ehdr, Elf64_Shdr>(read, fileSize, values);
  else if (ident[EI_CLASS] == ELFCLASS32 && fileSize >= sizeof(Elf32_Ehdr))
    found = FindSection<Elf32_Ehdr, Elf32_Shdr>(read, fileSize, values);
  if (!found) values.clear();
  return found;
}

bool ReadVersionSection(const std::string& path, std::map<std::string, std::string>& values) {
  values.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool ok = false;
  // The parser's checks rest on st_size, which is a byte length to rely on only for a regular
  // file.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    VersionReader read = [fd](uint64_t offset, void* buffer, size_t size) {
      size_t done = 0;
      // pread may give fewer bytes than asked, so it is repeated until the buffer is full;
      // reaching the end of the file first gives false, as VersionReader requires.
      while (done < size) {
        ssize_t n = pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
      }
      return true;
    };
    ok = ParseVersionSection(read, uint64_t(info.st_size), values);
  }
  close(fd);
  return ok;
}

}  // namespace zr::sys

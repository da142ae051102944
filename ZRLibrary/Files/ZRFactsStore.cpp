// The facts kept of a folder's messages, packed (see ZRFactsStore.h).
#include "ZRFactsStore.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZRGroupFile.h"
#include "ZRLockWaitCheck.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kBlock = size_t(1) << 20;  // text bytes a new block takes at least
// A facts file larger than this is not read (none of ours comes near: a
// message's facts take a few hundred bytes).
constexpr size_t kFileLimit = size_t(1) << 30;
// What a record's texts may hold in all (a block's offsets are 32-bit).
constexpr size_t kTextLimit = size_t(1) << 30;

size_t Rounded(size_t n) { return (n + kPage - 1) / kPage * kPage; }

// The next decimal number at *at (after one blank when not first);
// false when there is none.
// One number of a record's line (after its blank unless first): unsigned
// for counts and lengths, signed for the times and sizes written with a
// sign (a message dated before 1970 has a negative time).
template <typename T>
bool Number(const char*& at, const char* end, bool first, T* value) {
  if (!first) {
    if (at >= end || *at != ' ') return false;
    ++at;
  }
  auto [next, error] = std::from_chars(at, end, *value);
  if (error != std::errc() || next == at) return false;
  at = next;
  return true;
}

bool StemKeyOf(std::string_view stem, ZRFactsStore::Key* key) {
  if (stem.size() != 23) return false;
  uint64_t date = 0, counter = 0;
  for (size_t i = 0; i < stem.size(); ++i) {
    unsigned d = unsigned(static_cast<unsigned char>(stem[i])) - '0';
    if (d > 9) return false;
    if (i < 14) date = date * 10 + d;
    else counter = counter * 10 + d;
  }
  key->date = date;
  key->counter = counter;
  return true;
}

}  // namespace

ZRFactsStore::Buffer::~Buffer() {
  if (data) munmap(data, capacity);
}

ZRFactsStore::Buffer::Buffer(Buffer&& other) noexcept
    : data(other.data), size(other.size), capacity(other.capacity) {
  other.data = nullptr;
  other.size = other.capacity = 0;
}

ZRFactsStore::Buffer& ZRFactsStore::Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    if (data) munmap(data, capacity);
    data = other.data;
    size = other.size;
    capacity = other.capacity;
    other.data = nullptr;
    other.size = other.capacity = 0;
  }
  return *this;
}

bool ZRFactsStore::Buffer::Reserve(size_t n) {
  if (n <= capacity) return true;
  size_t wanted = Rounded(std::max({n, capacity * 2, size_t(16) * kPage}));
  void* mapped = data ? mremap(data, capacity, wanted, MREMAP_MAYMOVE)
                      : mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  data = static_cast<char*>(mapped);
  capacity = wanted;
  return true;
}

uint64_t ZRFactsStore::Checksum(const char* data, size_t n) {
  uint64_t h = 1469598103934665603ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, data + i, 8);
    h = (h ^ word) * 1099511628211ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
  return h;
}

bool ZRFactsStore::Buffer::Append(const void* bytes, size_t n) {
  if (n == 0) return true;  // bytes may be null then
  if (!Reserve(size + n)) return false;
  memcpy(data + size, bytes, n);
  size += n;
  return true;
}

ZRFactsStore::ZRFactsStore() = default;
ZRFactsStore::~ZRFactsStore() = default;

size_t ZRFactsStore::Place(const Key& key) const {
  // Both numbers grow with each message entered, so their sum does: the
  // messages of a bulk FETCH (in UID order) lie in the index one after
  // the other, where the memory's read-ahead finds them.
  return size_t(key.date + key.counter) & (m_Slots - 1);
}

ZRFactsStore::Record* ZRFactsStore::FindSlot(const Key& key, size_t* slot) const {
  if (!m_Slots) {
    *slot = 0;
    return nullptr;
  }
  for (size_t at = Place(key);; at = (at + 1) & (m_Slots - 1)) {
    uint32_t entry = m_Index[at];
    if (!entry) {
      *slot = at;
      return nullptr;
    }
    Record* r = &m_Records[entry - 1];
    if (r->key == key) {
      *slot = at;
      return r;
    }
  }
}

const ZRFactsStore::Record* ZRFactsStore::Find(const Key& key) const {
  size_t slot = 0;
  const Record* r = FindSlot(key, &slot);
  return r && r->known ? r : nullptr;
}

ZRFactsStore::Texts ZRFactsStore::TextsOf(const Record& r) const {
  Texts t;
  if (r.block >= m_Blocks.size()) return t;
  const char* at = m_Blocks[r.block].data + r.offset;
  t.envelope = std::string_view(at, r.envelope);
  t.structure = std::string_view(at + r.envelope, r.structure);
  t.fields = std::string_view(at + r.envelope + r.structure, r.fields);
  return t;
}

bool ZRFactsStore::Grow() {
  // Records first (their array may move: nobody holds one across calls).
  if (!m_RecordBytes.Reserve((m_Count + 1) * sizeof(Record))) return false;
  m_Records = reinterpret_cast<Record*>(m_RecordBytes.data);
  if ((m_Count + 1) * 2 <= m_Slots) return true;
  // The index at least twice the records: short runs of probes.
  size_t slots = m_Slots ? m_Slots * 2 : 1024;
  Buffer index;
  if (!index.Reserve(slots * sizeof(uint32_t))) return false;
  index.size = slots * sizeof(uint32_t);  // mapped memory starts at zero: every slot free
  m_IndexBytes = std::move(index);
  m_Index = reinterpret_cast<uint32_t*>(m_IndexBytes.data);
  m_Slots = slots;
  for (size_t i = 0; i < m_Count; ++i) {
    size_t at = Place(m_Records[i].key);
    while (m_Index[at]) at = (at + 1) & (m_Slots - 1);
    m_Index[at] = uint32_t(i + 1);
  }
  return true;
}

bool ZRFactsStore::AddText(const Texts& t, uint32_t* block, uint32_t* offset) {
  size_t n = t.envelope.size() + t.structure.size() + t.fields.size();
  if (n > kTextLimit) return false;
  // A block never grows once made (its texts stay where they were given
  // out): a text that does not fit the last one opens another.
  if (m_Blocks.empty() || m_Blocks.back().capacity - m_Blocks.back().size < n) {
    Buffer fresh;
    if (!fresh.Reserve(std::max(n, kBlock))) return false;
    m_Blocks.push_back(std::move(fresh));
  }
  Buffer& b = m_Blocks.back();
  *block = uint32_t(m_Blocks.size() - 1);
  *offset = uint32_t(b.size);
  // An empty text may have no data at all: nothing is copied for it.
  for (std::string_view text : {t.envelope, t.structure, t.fields}) {
    if (text.empty()) continue;
    memcpy(b.data + b.size, text.data(), text.size());
    b.size += text.size();
  }
  return true;
}

void ZRFactsStore::Put(const Record& numbers, const Texts& texts) {
  if (!numbers.known) return;
  size_t slot = 0;
  Record* r = FindSlot(numbers.key, &slot);
  if (!r) {
    if (!Grow()) return;
    FindSlot(numbers.key, &slot);  // the index may be new
    m_Records[m_Count] = Record();
    m_Records[m_Count].key = numbers.key;
    m_Index[slot] = uint32_t(m_Count + 1);
    r = &m_Records[m_Count++];
  }
  uint32_t block = 0, offset = 0;
  if (!AddText(texts, &block, &offset)) return;
  if (!r->known) ++m_Live;
  r->size = numbers.size;
  r->mtime = numbers.mtime;
  r->wire = numbers.wire;
  r->known = numbers.known;
  r->block = block;
  r->offset = offset;
  r->envelope = uint32_t(texts.envelope.size());
  r->structure = uint32_t(texts.structure.size());
  r->fields = uint32_t(texts.fields.size());
}

void ZRFactsStore::SetKnown(const Key& key, uint32_t known) {
  size_t slot = 0;
  Record* r = FindSlot(key, &slot);
  if (!r || !r->known) return;
  if (!known) --m_Live;
  r->known = known;
}

void ZRFactsStore::Erase(const Key& key) { SetKnown(key, 0); }

void ZRFactsStore::MarkAll(uint32_t bits) {
  for (size_t i = 0; i < m_Count; ++i)
    if (m_Records[i].known) m_Records[i].known |= bits;
}

size_t ZRFactsStore::Bytes() const {
  size_t n = m_RecordBytes.capacity + m_IndexBytes.capacity;
  for (const Buffer& b : m_Blocks) n += b.capacity;
  return n;
}

void ZRFactsStore::Serialize(int64_t seconds, int64_t nanoseconds, uint32_t required, uint32_t refused,
                             Buffer* out) const {
  out->size = 0;
  Buffer payload;
  char line[224];
  ForEach([&](const Record& r) {
    if ((r.known & required) != required || (r.known & refused)) return;
    int n = snprintf(line, sizeof line, "%014llu%09llu %lld %lld %lld %u %u %u %u\n",
                     static_cast<unsigned long long>(r.key.date), static_cast<unsigned long long>(r.key.counter),
                     static_cast<long long>(r.size), static_cast<long long>(r.mtime), static_cast<long long>(r.wire),
                     r.known, r.envelope, r.structure, r.fields);
    Texts t = TextsOf(r);
    payload.Append(line, size_t(n));
    payload.Append(t.envelope.data(), t.envelope.size());
    payload.Append(t.structure.data(), t.structure.size());
    payload.Append(t.fields.data(), t.fields.size());
    payload.Append("\n", 1);
  });
  int n = snprintf(line, sizeof line, "ZRFACTS 7 %zu %llu %lld %lld\n", payload.size,
                   static_cast<unsigned long long>(Checksum(payload.data, payload.size)),
                   static_cast<long long>(seconds), static_cast<long long>(nanoseconds));
  out->Reserve(size_t(n) + payload.size);
  out->Append(line, size_t(n));
  out->Append(payload.data, payload.size);
}

bool ZRFactsStore::Load(const std::string& path, uint32_t extra, int64_t* seconds, int64_t* nanoseconds,
                        zr::sys::FileVersion* version) {
  *seconds = *nanoseconds = 0;
  int fd = zr::sys::OpenRegularFile(path);
  if (fd < 0) return false;
  // Named as the folder state names it for the lock-wait check.
  zr::sys::SuiteLockScope held("facts file lock");
  // The file's bytes become the store's first block as they are.
  Buffer text;
  struct stat st;
  bool read = false;
  if (zr::sys::FlockSharedWithin(fd, zr::sys::kKeptFileLockWaitMs) && fstat(fd, &st) == 0 && st.st_size > 0 &&
      size_t(st.st_size) <= kFileLimit && text.Reserve(size_t(st.st_size))) {
    size_t done = 0;
    while (done < size_t(st.st_size)) {
      ssize_t got = pread(fd, text.data + done, size_t(st.st_size) - done, off_t(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += size_t(got);
    }
    text.size = done;
    read = done == size_t(st.st_size);
    if (version) {
      version->modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
      version->size = st.st_size;
      version->device = st.st_dev;
      version->inode = st.st_ino;
    }
  }
  close(fd);
  if (!read) return false;
  const char* begin = text.data;
  const char* end = text.data + text.size;
  const char* eol = static_cast<const char*>(memchr(begin, '\n', text.size));
  unsigned long long payload = 0, sum = 0;
  long long s = 0, ns = 0;
  // The header read from a copy of its own line: the bytes after it are
  // no terminator for sscanf.
  char head[256] = {};
  if (!eol || size_t(eol - begin) >= sizeof head) return false;
  memcpy(head, begin, size_t(eol - begin));
  if (sscanf(head, "ZRFACTS 7 %llu %llu %lld %lld", &payload, &sum, &s, &ns) != 4 ||
      payload != uint64_t(end - eol - 1) || Checksum(eol + 1, size_t(payload)) != sum)
    return false;
  // The file's bytes as block 0, each record indexed as it is read.
  m_Blocks.clear();
  m_RecordBytes = Buffer();
  m_IndexBytes = Buffer();
  m_Records = nullptr;
  m_Index = nullptr;
  m_Count = m_Live = m_Slots = 0;
  size_t first = size_t(eol + 1 - begin);
  m_Blocks.push_back(std::move(text));
  begin = m_Blocks[0].data;
  end = begin + m_Blocks[0].size;
  auto fail = [this] {
    m_Blocks.clear();
    m_RecordBytes = Buffer();
    m_IndexBytes = Buffer();
    m_Records = nullptr;
    m_Index = nullptr;
    m_Count = m_Live = m_Slots = 0;
    return false;
  };
  for (const char* at = begin + first; at < end;) {
    const char* lineEnd = static_cast<const char*>(memchr(at, '\n', size_t(end - at)));
    if (!lineEnd) return fail();
    const char* blank = static_cast<const char*>(memchr(at, ' ', size_t(lineEnd - at)));
    if (!blank) return fail();
    Record r;
    bool keyed = StemKeyOf(std::string_view(at, size_t(blank - at)), &r.key);
    at = blank + 1;
    int64_t size = 0, mtime = 0, wire = 0;
    uint64_t known = 0, envelope = 0, structure = 0, fields = 0;
    if (!Number(at, lineEnd, true, &size) || !Number(at, lineEnd, false, &mtime) ||
        !Number(at, lineEnd, false, &wire) || !Number(at, lineEnd, false, &known) ||
        !Number(at, lineEnd, false, &envelope) || !Number(at, lineEnd, false, &structure) ||
        !Number(at, lineEnd, false, &fields) || at != lineEnd)
      return fail();
    at = lineEnd + 1;
    uint64_t texts = envelope + structure + fields;
    if (envelope > kTextLimit || structure > kTextLimit || fields > kTextLimit || texts + 1 > uint64_t(end - at) ||
        at[texts] != '\n')
      return fail();
    if (keyed && known) {
      size_t slot = 0;
      Record* kept = FindSlot(r.key, &slot);
      if (!kept) {
        if (!Grow()) return fail();
        FindSlot(r.key, &slot);
        m_Index[slot] = uint32_t(m_Count + 1);
        kept = &m_Records[m_Count++];
        ++m_Live;
      }
      kept->key = r.key;
      kept->size = int64_t(size);
      kept->mtime = int64_t(mtime);
      kept->wire = int64_t(wire);
      kept->known = uint32_t(known) | extra;
      kept->block = 0;
      kept->offset = uint32_t(at - begin);
      kept->envelope = uint32_t(envelope);
      kept->structure = uint32_t(structure);
      kept->fields = uint32_t(fields);
    }
    at += texts + 1;
  }
  *seconds = s;
  *nanoseconds = ns;
  return true;
}

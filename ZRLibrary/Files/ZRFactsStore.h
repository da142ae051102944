// ZRFactsStore: the facts a folder's state keeps of its messages (what
// FETCH answers from a message file: its size and time, the octets it is
// sent as, ENVELOPE, BODYSTRUCTURE, the header fields message lists ask
// for), packed for a folder of 100,000 messages:
//   - one fixed-size record per message in one array, found by its stem's
//     two numbers through an open-addressed index (no heap object per
//     message);
//   - the texts in large blocks of memory of the store's own, one text of
//     a message after the other; a block read from the facts file serves as
//     it is (the file's bytes are the texts, nothing copied or parsed into
//     pieces);
//   - all of it mapped by the store itself, so the memory goes back to the
//     system the moment the store goes (not to the process's heap).
// Texts are only ever added: a change of a message's facts writes its
// texts again at the end and points its record there, so a text once given
// out stays where it is while the store lives (holders of texts keep the
// store, a shared pointer, while they use them). Erase marks a record dead;
// Compact writes a store of the live ones.
//
// The facts file (Serialize, Load): a line "ZRFACTS 7 <payload bytes>
// <checksum> <seconds> <nanoseconds>" (the folder's change time when it
// was written, 0 0 for none), then per message "<stem> <size> <mtime>
// <wire> <known> <envelope bytes> <structure bytes> <fields bytes>" LF,
// the three texts and LF. A file of another form, a torn one (its checksum)
// or a foreign one loads as none.
//
// Thread-safety: none; the owner locks (the folder state's facts lock).
// Texts given out may be read from any thread while the store lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ZRFileSys.h"

class ZRFactsStore {
 public:
  // A stem by its two numbers: the 14-digit date and the 9-digit counter.
  struct Key {
    uint64_t date = 0;
    uint64_t counter = 0;
    bool operator==(const Key&) const = default;
  };
  // One message's facts; its texts lie in block at offset, one after the
  // other: envelope, body structure, fields.
  struct Record {
    Key key;
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t wire = 0;
    uint32_t known = 0;  // 0: none (a dead record)
    uint32_t block = 0;
    uint32_t offset = 0;
    uint32_t envelope = 0;
    uint32_t structure = 0;
    uint32_t fields = 0;
  };
  // A record's texts.
  struct Texts {
    std::string_view envelope, structure, fields;
  };

  // The checksum of the folder state's files (this store's file and the
  // listing file): word by word, so a large folder's file is checked in a
  // moment.
  static uint64_t Checksum(const char* data, size_t n);

  ZRFactsStore();
  ~ZRFactsStore();
  ZRFactsStore(const ZRFactsStore&) = delete;
  ZRFactsStore& operator=(const ZRFactsStore&) = delete;

  // Live records.
  size_t Size() const { return m_Live; }
  // The record of key, null when none lives.
  const Record* Find(const Key& key) const;
  Texts TextsOf(const Record& record) const;
  // Puts a message's facts: the numbers and texts given replace the
  // record's (the texts are copied into the store).
  void Put(const Record& numbers, const Texts& texts);
  // Changes a live record's known bits in place (no texts written).
  void SetKnown(const Key& key, uint32_t known);
  void Erase(const Key& key);
  // Adds bits to every live record's known bits.
  void MarkAll(uint32_t bits);
  // Visits every live record.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (size_t i = 0; i < m_Count; ++i)
      if (m_Records[i].known) visit(m_Records[i]);
  }
  // A store of the live records that keep says to keep.
  template <class Keep>
  std::unique_ptr<ZRFactsStore> Compacted(Keep keep) const {
    auto out = std::make_unique<ZRFactsStore>();
    ForEach([&](const Record& r) {
      if (keep(r.key)) out->Put(r, TextsOf(r));
    });
    return out;
  }

  // The facts file's text of the live records whose known bits hold all
  // of required (without any of refused), for a folder whose change time
  // was (seconds, nanoseconds) when they were true (0, 0: none). Into out,
  // a buffer mapped like the store's own.
  struct Buffer;
  void Serialize(int64_t seconds, int64_t nanoseconds, uint32_t required, uint32_t refused, Buffer* out) const;
  // Reads the facts file at path (held under a shared flock while read):
  // false when there is none or it does not parse (the store stays
  // empty). *seconds and *nanoseconds receive the change time it names;
  // known gets extra added to every record's known bits.
  // version (optional) receives the file's version as it was read.
  bool Load(const std::string& path, uint32_t extra, int64_t* seconds, int64_t* nanoseconds,
            zr::sys::FileVersion* version = nullptr);

  // Memory that is the system's while mapped: the text blocks, records
  // and index.
  size_t Bytes() const;

  // A buffer of bytes mapped for itself (given back whole when it goes).
  struct Buffer {
    Buffer() = default;
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept;
    Buffer& operator=(Buffer&& other) noexcept;
    char* data = nullptr;
    size_t size = 0;      // bytes in use
    size_t capacity = 0;  // bytes mapped
    // Room for at least n bytes in all (the bytes in use kept).
    bool Reserve(size_t n);
    bool Append(const void* bytes, size_t n);
    std::string_view View() const { return std::string_view(data, size); }
  };

 private:
  Record* FindSlot(const Key& key, size_t* slot) const;
  bool Grow();
  bool AddText(const Texts& texts, uint32_t* block, uint32_t* offset);
  size_t Place(const Key& key) const;

  std::vector<Buffer> m_Blocks;
  Buffer m_RecordBytes;  // m_Count records
  Record* m_Records = nullptr;
  size_t m_Count = 0;
  size_t m_Live = 0;
  Buffer m_IndexBytes;  // m_Slots entries: 0 free, else record number + 1
  uint32_t* m_Index = nullptr;
  size_t m_Slots = 0;
};

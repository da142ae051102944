// ZRSyntax: the parsed items of one IMAP command argument (a FETCH item
// list, SEARCH keys): up to kMaxItems entries of a name, two values and a
// section text, in the order they were added.
//
// Every text is the list's own copy. An add returns the new entry's index,
// or -1 (changing nothing) when an argument is null or the list is full;
// the caller answers an over-long list as it sees fit (BAD). Entries are
// never removed one by one: Free empties the list.
//
// Ownership: the list owns its texts (the private heap the constructor
// takes is accepted for the callers' sake; the texts live in the ordinary
// heap). One command of one session uses a list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ZRObject.h"

class ZRHeap;

class ZRSyntax : public ZRObject {
 public:
  static constexpr int kMaxItems = 64;

  explicit ZRSyntax(ZRHeap* heap = nullptr);
  ~ZRSyntax() override;

  // Forgets every entry (Free frees their texts; Init only resets).
  void Init();
  void Free();

  int AddName(const char* name);
  int AddNameValue1(const char* name, const char* value);
  int AddNameValue2(const char* name, const char* value1, const char* value2);
  int AddNameSection(const char* name, const char* section);

  // Replace one text of an existing entry; -1 for a null text or an index
  // not below the count.
  int SetValue1(int index, const char* text);
  int SetValue2(int index, const char* text);
  int SetSection(int index, const char* text);

  // The entry's text, or null (no such entry, or the text was never set).
  const char* GetName(int index) const;
  const char* GetValue1(int index) const;
  const char* GetValue2(int index) const;
  const char* GetSection(int index) const;
  int32_t GetCount() const { return m_Count; }

 private:
  struct Item {
    std::optional<std::string> name, value1, value2, section;
  };
  int Add(const char* name, const char* value1, const char* value2, const char* section);
  const Item* At(int index) const;
  static const char* Text(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

  [[maybe_unused]] ZRHeap* m_pHeap;
  std::array<Item, kMaxItems> m_Items;
  int32_t m_Count = 0;
};

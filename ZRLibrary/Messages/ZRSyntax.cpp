// The item list of an IMAP command argument (see ZRSyntax.h).
#include "ZRSyntax.h"

ZRSyntax::ZRSyntax(ZRHeap* heap) : m_pHeap(heap) { Init(); }

ZRSyntax::~ZRSyntax() { Free(); }

void ZRSyntax::Init() { m_Count = 0; }

void ZRSyntax::Free() {
  for (Item& item : m_Items) item = Item{};
  Init();
}

int ZRSyntax::Add(const char* name, const char* value1, const char* value2, const char* section) {
  if (!name || m_Count >= kMaxItems) return -1;
  Item& item = m_Items[size_t(m_Count)];
  item = Item{};
  item.name = name;
  if (value1) item.value1 = value1;
  if (value2) item.value2 = value2;
  if (section) item.section = section;
  return m_Count++;
}

int ZRSyntax::AddName(const char* name) { return Add(name, nullptr, nullptr, nullptr); }

int ZRSyntax::AddNameValue1(const char* name, const char* value) {
  if (!value) return -1;
  return Add(name, value, nullptr, nullptr);
}

int ZRSyntax::AddNameValue2(const char* name, const char* value1, const char* value2) {
  if (!value1 || !value2) return -1;
  return Add(name, value1, value2, nullptr);
}

int ZRSyntax::AddNameSection(const char* name, const char* section) {
  if (!section) return -1;
  return Add(name, nullptr, nullptr, section);
}

const ZRSyntax::Item* ZRSyntax::At(int index) const {
  if (index < 0 || index >= m_Count) return nullptr;
  return &m_Items[size_t(index)];
}

int ZRSyntax::SetValue1(int index, const char* text) {
  if (!text || !At(index)) return -1;
  m_Items[size_t(index)].value1 = text;
  return index;
}

int ZRSyntax::SetValue2(int index, const char* text) {
  if (!text || !At(index)) return -1;
  m_Items[size_t(index)].value2 = text;
  return index;
}

int ZRSyntax::SetSection(int index, const char* text) {
  if (!text || !At(index)) return -1;
  m_Items[size_t(index)].section = text;
  return index;
}

const char* ZRSyntax::GetName(int index) const {
  const Item* item = At(index);
  return item ? Text(item->name) : nullptr;
}

const char* ZRSyntax::GetValue1(int index) const {
  const Item* item = At(index);
  return item ? Text(item->value1) : nullptr;
}

const char* ZRSyntax::GetValue2(int index) const {
  const Item* item = At(index);
  return item ? Text(item->value2) : nullptr;
}

const char* ZRSyntax::GetSection(int index) const {
  const Item* item = At(index);
  return item ? Text(item->section) : nullptr;
}

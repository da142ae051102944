// The settings-keyword catalogue (see ZRSettingsCatalogue.h).
#include "ZRSettingsCatalogue.h"

#include <libxml/tree.h>
#include <strings.h>

#include <cstring>

#include <utility>

#include "ZRXml.h"

namespace {

const char* Text(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// The text of an attribute's value (its text children joined).
std::string AttributeValue(const xmlAttr* attribute) {
  std::string value;
  for (const xmlNode* child = attribute->children; child; child = child->next)
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) value += Text(child->content);
  return value;
}

void ReadAttributes(const xmlNode* node, ZRCatalogueEntry& entry) {
  static const std::pair<const char*, std::string ZRCatalogueEntry::*> kAttributes[] = {
      {"config", &ZRCatalogueEntry::config}, {"label", &ZRCatalogueEntry::label},
      {"display", &ZRCatalogueEntry::display}, {"type", &ZRCatalogueEntry::type},
      {"help", &ZRCatalogueEntry::help},       {"values", &ZRCatalogueEntry::values},
  };
  for (const xmlAttr* attribute = node->properties; attribute; attribute = attribute->next) {
    if (attribute->ns) continue;  // only the plain names count
    for (const auto& [name, member] : kAttributes)
      if (strcmp(Text(attribute->name), name) == 0) entry.*member = AttributeValue(attribute);
  }
}

}  // namespace

const std::string& ZRCatalogueEntry::Name() const {
  if (!display.empty()) return display;
  if (!label.empty()) return label;
  return element;
}

ZRCatalogueFile ZRCatalogueEntry::File() const { return ZRSettingsCatalogue::KeywordFor(config); }

ZRCatalogueFile ZRSettingsCatalogue::KeywordFor(const std::string& config) {
  if (strcasecmp(config.c_str(), "ZRSmtpServer") == 0) return ZRCatalogueFile::Smtp;
  if (strcasecmp(config.c_str(), "ZRPop3Server") == 0) return ZRCatalogueFile::Pop3;
  if (strcasecmp(config.c_str(), "ZRMailGUI") == 0) return ZRCatalogueFile::Gui;
  return ZRCatalogueFile::Other;
}

const char* ZRSettingsCatalogue::CanonicalConfigName(ZRCatalogueFile file) {
  switch (file) {
    case ZRCatalogueFile::Smtp:
      return "ZRSmtpServer";
    case ZRCatalogueFile::Pop3:
      return "ZRPop3Server";
    case ZRCatalogueFile::Gui:
      return "ZRMailGui";
    case ZRCatalogueFile::Other:
      break;
  }
  return "";
}

bool ZRSettingsCatalogue::LoadFile(const char* path) {
  m_Entries.clear();
  m_Error.clear();
  ZRXml xml;
  if (!path || !xml.LoadFile(path)) {
    char text[128] = "";
    xml.GetErrorText(text, sizeof text);
    m_Error = text;
    xml.LogError();
    return false;
  }
  return Walk(xml.GetDocument());
}

bool ZRSettingsCatalogue::LoadText(const char* text, size_t length) {
  m_Entries.clear();
  m_Error.clear();
  ZRXml xml;
  if (!text || !xml.LoadText(text, length)) {
    char error[128] = "";
    xml.GetErrorText(error, sizeof error);
    m_Error = error;
    xml.LogError();
    return false;
  }
  return Walk(xml.GetDocument());
}

// Depth first in document order, without recursion: an element is taken
// with its attributes, and its children are walked unless it is hidden;
// every other node (comments, text, processing instructions) is passed by
// with what is below it.
bool ZRSettingsCatalogue::Walk(_xmlDoc* document) {
  xmlNode* root = xmlDocGetRootElement(document);
  if (!root) return true;
  struct Level {
    xmlNode* next;  // the next sibling to look at
    int parent;     // the entry the siblings hang under
    int depth;
  };
  std::vector<Level> stack{{root->children, -1, 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    xmlNode* node = level.next;
    if (!node) {
      stack.pop_back();
      continue;
    }
    level.next = node->next;
    if (node->type != XML_ELEMENT_NODE) continue;
    ZRCatalogueEntry entry;
    entry.parent = level.parent;
    entry.depth = level.depth;
    entry.element = Text(node->name);
    ReadAttributes(node, entry);
    if (entry.type == "hidden") continue;
    int depth = level.depth;
    m_Entries.push_back(std::move(entry));
    if (node->children) stack.push_back({node->children, int(m_Entries.size()) - 1, depth + 1});
  }
  return true;
}

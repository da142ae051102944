// libFuzzer target for the XML wrapper: the input is a document as an HTTP
// client or a mail could send it. Whatever it holds, LoadText ends without
// reaching a file or the network; a loaded document's tree is walked whole,
// and a refused one gives an error text with a non-zero code.
//
// Built and run by the fuzzing build: scripts/fuzz 30 fuzz_xml
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <libxml/tree.h>

#include "ZRXml.h"

namespace {

// Counts the nodes below root without recursion (documents may nest deep);
// an entity reference's children belong to the entity, not to the tree.
size_t Walk(xmlNode* root) {
  size_t count = 0;
  xmlNode* node = root;
  while (node) {
    ++count;
    for (xmlAttr* a = node->properties; a; a = a->next) ++count;
    if (node->children && node->type != XML_ENTITY_REF_NODE) {
      node = node->children;
      continue;
    }
    while (node != root && !node->next) node = node->parent;
    if (node == root) break;
    node = node->next;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRXml xml;
  bool loaded = xml.LoadText(reinterpret_cast<const char*>(data), size);
  char text[128];
  xml.GetErrorText(text, sizeof text);
  if (loaded) {
    if (!xml.GetDocument() || xml.GetErrorCode() != 0) abort();
    xmlNode* root = xmlDocGetRootElement(xml.GetDocument());
    if (root && Walk(root) == 0) abort();
  } else if (xml.GetErrorCode() == 0 || strncmp(text, "Error 0x", 8) != 0) {
    abort();
  }
  return 0;
}

// Administration by mail (see ZRExecuteActionMail.h).
#include "ZRExecuteActionMail.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <libxml/tree.h>
#include <strings.h>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRGlobalSmtp.h"
#include "ZRLibTrace.h"
#include "ZRTableRegistry.h"
#include "ZRWholeFile.h"
#include "ZRXml.h"

#define EAM_LOG(...) WriteLogDll(__FILE__, __LINE__, "ZRExecuteActionMail", __VA_ARGS__)

namespace {

constexpr size_t kLineCapacity = 255;  // lines read up to 255 characters

bool StartsWithI(std::string_view line, const char* prefix) {
  size_t n = strlen(prefix);
  return line.size() >= n && strncasecmp(line.data(), prefix, n) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeQuotedPrintable(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '=') {
      int high = i + 1 < line.size() ? HexValue(line[i + 1]) : -1;
      int low = i + 2 < line.size() ? HexValue(line[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out += char(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += line[i];
  }
  if (!out.empty() && out.back() == '=') out.back() = '\n';
  return out;
}

std::string Attribute(const xmlAttr* attribute) {
  xmlChar* text = xmlNodeListGetString(attribute->doc, attribute->children, 1);
  std::string value = text ? reinterpret_cast<const char*>(text) : "";
  xmlFree(text);
  return value;
}

}  // namespace

std::string ZRExecuteActionMail::GatherXml(std::string_view message, size_t capacity) {
  std::string xml;
  bool xmlPart = false;
  bool quoted = false;
  bool partHeader = true;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find('\n', start);
    size_t stop = end == std::string_view::npos ? message.size() : end;
    // A line longer than a read comes in pieces, each its own line.
    for (size_t piece = start; piece < stop || piece == start; piece += kLineCapacity) {
      std::string_view line = message.substr(piece, std::min(kLineCapacity, stop - piece));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) partHeader = false;
      if (StartsWithI(line, "Content-Type: text/html") || StartsWithI(line, "Content-Type: application/") ||
          StartsWithI(line, "Content-Type: text/plain")) {
        xmlPart = quoted = false;
        partHeader = true;
      } else if (StartsWithI(line, "Content-Type: text/xml;")) {
        xmlPart = true;
        quoted = false;
        partHeader = true;
      }
      if (StartsWithI(line, "------")) {
        xmlPart = quoted = false;
        partHeader = true;
      }
      if (StartsWithI(line, "Content-Transfer-Encoding: quoted-printable")) quoted = partHeader = true;
      std::string text = quoted ? DecodeQuotedPrintable(line) : std::string(line);
      if (xmlPart && !partHeader) {
        size_t room = capacity > xml.size() ? capacity - xml.size() : 0;
        xml.append(text, 0, std::min(room, text.size()));
      }
      if (stop == start) break;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return xml;
}

bool ZRExecuteActionMail::ParseCommand(std::string_view xml, Command* command) {
  if (!command || xml.empty()) return false;
  ZRXml document;
  document.Init();
  if (!document.LoadText(xml.data(), xml.size())) {
    document.LogError();
    return false;
  }
  xmlNode* root = xmlDocGetRootElement(document.GetDocument());
  command->root = root && root->name ? reinterpret_cast<const char*>(root->name) : "";
  if (!root || strcasecmp(command->root.c_str(), "ovaadmin") != 0) {
    EAM_LOG("EAM: Invalid XML Base name %s", command->root.c_str());
    return false;
  }
  for (xmlNode* child = root->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (child->name && strcmp(reinterpret_cast<const char*>(child->name), "add") == 0) {
      command->action = "add";
      command->dataSet.clear();
      for (std::string& value : command->values) value.clear();
    }
    int column = 0;
    for (xmlAttr* attribute = child->properties; attribute; attribute = attribute->next) {
      const char* name = reinterpret_cast<const char*>(attribute->name);
      if (!name) continue;
      if (strcmp(name, "dataset") == 0) {
        command->dataSet = Attribute(attribute);
      } else if (strcmp(name, "number") == 0) {
        long n = strtol(Attribute(attribute).c_str(), nullptr, 10);
        column = n < 0 || n >= kColumns ? 0 : int(n);
      } else if (strcmp(name, "value") == 0) {
        command->values[size_t(column)] = Attribute(attribute);
      }
    }
  }
  return true;
}

bool ZRExecuteActionMail::Apply(const Command& command) {
  int32_t row = ZRTableRegistry::Find(command.dataSet.c_str());
  ZRAbstractHandler* table = row >= 0 ? ZRTableRegistry::Table(row) : ZRAbstractHandler::GetHandler(command.dataSet.c_str());
  if (!table) return false;
  ZRGenericHandlerContext context;
  // The row is asked whole, then added in one step: a mail never
  // overwrites a row (one whose key is there is refused), and a field the
  // table refuses (a key of no key's form, a cell the file cannot keep, a
  // mailbox name, a number) adds nothing; the log says why.
  std::vector<const char*> texts;
  for (int column = 0; column < kColumns && column < table->GetMaxCols(); ++column)
    texts.push_back(column == 0 || !command.values[size_t(column)].empty() ? command.values[size_t(column)].c_str()
                                                                           : nullptr);
  std::string why = table->RowRefusal(&context, texts.data(), texts.size(), 0);
  uint32_t key = why.empty() ? table->Add(&context, texts.data(), texts.size(), true) : 0;
  if (key == 0) {
    if (why.empty()) why = table->RowRefusal(&context, texts.data(), texts.size(), 0);
    if (!why.empty()) EAM_LOG("EAM: Row Refused by %s: %s", table->GetName(), why.c_str());
    return false;
  }
  EAM_LOG("EAM: Row '%s' Added to %s", command.values[0].c_str(), table->GetName());
  if (!table->SaveIfModified(&context, true, __FILE__, __LINE__)) {
    EAM_LOG("EAM: Unable to Save %s", table->GetFilePath().c_str());
    return false;
  }
  return true;
}

void ZRExecuteActionMail::ExecuteAction(const char* path) {
  if (!path) return;
  std::string text;
  if (!zr::sys::ReadWholeFile(path, text)) return;
  int32_t limit = ZRGlobalSmtp::GetInstance()->m_MessageFileSizeUnder;
  std::string xml = GatherXml(text, limit > 0 ? size_t(limit) : 0);
  if (xml.empty()) return;
  Command command;
  if (!ParseCommand(xml, &command)) return;
  Apply(command);
}

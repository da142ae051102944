// ZRSettingsCatalogue: the settings-keyword catalogue "OvaConfigHelper.xml"
// read into a flat list of entries, for the readers that let an
// administrator browse and edit single keywords (the monitor console's
// settings view, the web administration's settings editor).
//
// The file is an XML document (parsed by ZRXml: no network, no external
// DTD or entity, entities never substituted). Below its document element
// every element is one entry and nesting gives the headings. An entry's
// attributes (names exactly, in lower case; missing ones read as empty):
// "config" (the settings file by its name without extension, also its
// section), "label" (the key), "display" (the name shown), "type" (the
// value type; "hidden" hides the entry and everything below it), "help"
// and "values" (free text). The displayed name is display, else label,
// else the element name. Comments and any other node that is not an
// element are skipped with whatever is below them.
//
// Entries come depth first in document order, each with the index of its
// parent entry (-1 at the top) and its depth (0 for the document element's
// children). An entry is a keyword when its config names one of the three
// settings files the suite knows ("ZRSmtpServer", "ZRPop3Server",
// "ZRMailGUI", compared without case) and its label is not empty;
// KeywordFor maps a config name to that file (Other for any other name,
// which a reader may still accept on its own terms). CanonicalConfigName
// gives the spelling of the file and section ("ZRMailGUI" -> "ZRMailGui").
//
// Failures: a file that is missing or not well formed leaves no entries,
// Load answers false and the parser's error is in the daily log
// ("XML: Error: ..."). Bounds: the document is at most ZRXml's 16 MiB and
// libxml2's depth limit; the walk itself does not recurse.
//
// One object per thread; the entries are plain copies that outlive it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class ZRCatalogueFile { Other, Smtp, Pop3, Gui };

struct ZRCatalogueEntry {
  int parent = -1;  // index of the parent entry, -1 at the top
  int depth = 0;
  std::string element;  // the element's name
  std::string config;
  std::string label;
  std::string display;
  std::string type;
  std::string help;
  std::string values;

  // display, else label, else the element's name.
  const std::string& Name() const;
  ZRCatalogueFile File() const;
  // A known settings file and a key.
  bool IsKeyword() const { return File() != ZRCatalogueFile::Other && !label.empty(); }
};

class ZRSettingsCatalogue {
 public:
  bool LoadFile(const char* path);
  bool LoadText(const char* text, size_t length);

  const std::vector<ZRCatalogueEntry>& Entries() const { return m_Entries; }
  // The parser's error of the last load ("Error 0x... on line ..., position ...").
  const std::string& ErrorText() const { return m_Error; }

  // The settings file a config name stands for, without regard to case.
  static ZRCatalogueFile KeywordFor(const std::string& config);
  // "ZRSmtpServer", "ZRPop3Server", "ZRMailGui"; "" for Other.
  static const char* CanonicalConfigName(ZRCatalogueFile file);

 private:
  bool Walk(struct _xmlDoc* document);

  std::vector<ZRCatalogueEntry> m_Entries;
  std::string m_Error;
};

// The table editor's pages: a menu of every configuration table, one
// table's rows with edit and delete links, the edit and new-row forms, and
// the add, modify, delete, save and load steps. Everything is generic over
// the table registry and the columns each table declares.
//
// The pages live in two: the menu page holds a frame named "right", and
// every link and form of a table shows in that frame through the table
// page (kTablePage). Every name, cell, column name and help text is
// escaped; names in links are percent-encoded. Password columns show a
// mask, and a mask posted back leaves the cell as it is. Session columns
// (a running program's web sessions, ZRGenericHandler::IsSessionColumn)
// show a mask and no field: a value posted for them is never written, so a
// Save leaves them as the programs hold them. A save refuses to write over
// a file another program changed since this process read it: the
// administrator loads the table again first. Everything that changes a
// table (delete, add, modify, save, load) is a form posted with the
// session's anti-forgery token (ZRWebResponse::FormToken); links only
// show. An add or modify takes a key (the column the table keeps one row
// of) only in the one form of a key and never one a second row holds
// (ZRTableKey): the table refuses it, the page says why naming the key,
// and nothing of that row is written.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "ZRAbstractHandler.h"
#include "ZRDataClient.h"
#include "ZRGenericHandlerContext.h"
#include "ZRGenericItem.h"
#include "ZRHttpRequest.h"
#include "ZRLibDyn.h"
#include "ZRLibDynInternal.h"
#include "ZRRtlDate.h"
#include "ZRTableCell.h"
#include "ZRTableRegistry.h"
#include "ZRThreadProtocol.h"
#include "ZRWebFormToken.h"
#include "ZRWebResponse.h"

namespace {

using H = ZRGenericHandler;

// The page the frame "right" shows a table in.
constexpr const char kTablePage[] = "admin_datatable.srf";
// What a password cell shows; posted back, it changes nothing.
constexpr const char kMask[] = "********";

std::string Esc(std::string_view text) { return ZRHttpEscapeHtml(text); }
std::string Url(std::string_view text) { return ZRHttpEscapeHtml(ZRHttpEncodeUrl(text)); }

// A table by its data-set name, exactly as written; the last match wins.
ZRAbstractHandler* FindTable(const char* name) {
  ZRAbstractHandler* found = nullptr;
  if (!name) return nullptr;
  int32_t index = 0;
  for (const ZRTableRegistryRow* row = ZRTableRegistry::Rows(); row->dataSetName; ++row, ++index)
    if (strcmp(row->dataSetName, name) == 0) found = ZRTableRegistry::Table(index);
  return found;
}

void OneRowTable(ZRWebResponse* r, const char* text) {
  r->Write("<table>\r\n");
  r->Write(std::string("<tr><th>") + text + "</th></tr>\r\n");
  r->Write("</table>\r\n");
}

// The table of a data-set name, or null with the page's line for none.
ZRAbstractHandler* TableOrNotFound(ZRWebResponse* r, const char* name) {
  ZRAbstractHandler* table = FindTable(name);
  if (!table) OneRowTable(r, "Unable to Find DataSet");
  return table;
}

uint32_t KeyOf(const char* text) {
  if (!text) return 0;
  char* end = nullptr;
  unsigned long key = strtoul(text, &end, 10);
  return end == text || key > UINT32_MAX ? 0 : uint32_t(key);
}

uint32_t TypeOf(ZRAbstractHandler& table, int32_t column) { return table.GetColumnType(column); }

// The cell as the page shows it, before escaping.
std::string CellText(ZRAbstractHandler& table, ZRGenericHandlerContext* context, uint32_t key, int32_t column,
                     const ZRGenericItem& item) {
  uint32_t type = TypeOf(table, column);
  char text[64];
  if (table.IsSessionColumn(column))
    return item.Get(column).empty() || item.Get(column) == "0" ? "" : kMask;
  if (type & H::kTypeCrypted) return item.Get(column).empty() ? "" : kMask;
  if (type & H::kTypeDate) return ZRCnvTimeTToDate(text, sizeof text, table.GetTimeByKey(context, key, column, true));
  if (type & H::kTypeDelta)
    return ZRCnvTimeTToDelta(text, sizeof text, table.GetTimeByKey(context, key, column, true));
  if (type & H::kTypeDayTime)
    return ZRCnvTimeTToTime(text, sizeof text, table.GetTimeByKey(context, key, column, true));
  if (type & H::kTypeInt) return std::to_string(table.GetIntByKey(context, key, column, true));
  if (type & H::kTypeUInt) return std::to_string(table.GetUIntByKey(context, key, column, true));
  if (type & H::kTypeLong) return std::to_string(table.GetLongByKey(context, key, column, true));
  if (type & H::kTypeULong) return std::to_string(table.GetULongByKey(context, key, column, true));
  return item.Get(column);
}

// A posted cell as stored: as posted. The table refuses a cell with a
// line break or '|' (ZRGenericHandler::CellRefusal) rather than store
// another text than the one typed.
std::string Posted(const char* posted) { return posted ? posted : ""; }

std::string PostedKey(const char* posted) { return posted ? posted : ""; }

// Stores a posted text into a cell by the column's type; a posted mask
// keeps a password cell. False when the table refused it.
bool StoreCell(ZRAbstractHandler& table, ZRGenericHandlerContext* context, uint32_t key, int32_t column,
               const char* posted) {
  std::string text = column == table.KeyColumn() ? PostedKey(posted) : Posted(posted);
  uint32_t type = TypeOf(table, column);
  if (type & H::kTypeCrypted) {
    if (text == kMask) return true;
    return table.SetByKey(context, key, column, text.c_str(), true);
  }
  // An empty time field is no time (0), never a day before the epoch.
  if (type & (H::kTypeDate | H::kTypeDelta | H::kTypeDayTime))
    return table.SetTimeByKey(context, key, column, H::TimeOfText(type, text), true);
  return table.SetByKey(context, key, column, text.c_str(), true);
}

// Stores the posted columns of a row in the table's store order (the cells
// that get a text, the key, the cells emptied: the row keeps its own rule at
// every step); a key the table refuses (another row took it since the
// posted row was asked) ends the store (false).
bool StoreColumns(ZRAbstractHandler& table, ZRGenericHandlerContext* context, uint32_t key, int count,
                  const char* const* columns) {
  int32_t limit = std::min<int32_t>(count, table.GetMaxCols());
  std::vector<std::string> texts;
  std::vector<const char*> stored;
  for (int32_t column = 0; column < limit; ++column)
    texts.push_back(column == table.KeyColumn() ? PostedKey(columns ? columns[column] : "")
                                                : Posted(columns ? columns[column] : ""));
  for (int32_t column = 0; column < limit; ++column)
    stored.push_back(table.IsSessionColumn(column) ? nullptr : texts[size_t(column)].c_str());
  for (int32_t column : table.StoreOrder(stored)) {
    bool done = StoreCell(table, context, key, column, stored[size_t(column)]);
    if (!done && column == table.KeyColumn()) return false;
  }
  return true;
}

// The line of a change the table refused for its key: why, naming the
// key, escaped.
void KeyRefused(ZRWebResponse* r, const char* step, const std::string& why) {
  OneRowTable(r, (std::string(step) + ": " + Esc(why) + ", Nothing Changed").c_str());
}

// Why the table refuses the posted row (key: the row changed, 0 for a new
// one), asked of every posted field before anything is written; "" when it
// takes them all.
std::string PostedRefusal(ZRAbstractHandler& table, ZRGenericHandlerContext* context, uint32_t key, int count,
                          const char* const* columns) {
  std::vector<std::string> texts;
  std::vector<const char*> cells;
  int32_t limit = std::min<int32_t>(count, table.GetMaxCols());
  for (int32_t column = 0; column < limit; ++column)
    texts.push_back(table.IsSessionColumn(column) ? std::string() : Posted(columns ? columns[column] : ""));
  for (int32_t column = 0; column < limit; ++column)
    cells.push_back(table.IsSessionColumn(column) ? nullptr : texts[size_t(column)].c_str());
  // A duration that is no duration would be stored as seconds nobody typed.
  for (int32_t column = 0; column < limit; ++column) {
    if (!(TypeOf(table, column) & H::kTypeDelta) || (TypeOf(table, column) & H::kTypeCrypted)) continue;
    const char* why = ZRTableCell::DurationWhy(texts[size_t(column)]);
    const char* name = table.GetColumnName(column);
    if (*why) return ZRTableCell::Refusal(name ? name : "", texts[size_t(column)], why);
  }
  return table.RowRefusal(context, cells.data(), cells.size(), key);
}

std::string TableLink(const char* name, uint32_t key, const char* action) {
  return std::string("<a target=\"right\" href=\"") + kTablePage + "?QVDATASET=" + Url(name) +
         "&amp;QVDATAKEY=" + std::to_string(key) + "&amp;QVDATAACTION=" + action + "\">";
}

void TableHead(ZRWebResponse* r) {
  r->Write("<table border=\"1\" cellspacing=\"1\" ");
  r->Write("id=\"AutoNumber1\" style=\"border-collapse: collapse\">\r\n");
}

std::string HiddenText(const char* field, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + field + "\" value=\"" + Esc(value) + "\" />\r\n";
}

void Hidden(ZRWebResponse* r, const char* field, const std::string& value) { r->Write(HiddenText(field, value)); }

void TokenField(ZRWebResponse* r) { Hidden(r, ZRWebFormToken::kField, r->FormToken()); }

void ButtonCell(ZRWebResponse* r, const char* name, const char* action, const char* label, bool last) {
  r->Write("<th>");
  r->Write(std::string("<form method=\"post\" action=\"") + kTablePage + "\">\r\n");
  Hidden(r, "QVDATASET", name);
  Hidden(r, "QVDATAACTION", action);
  TokenField(r);
  r->Write(std::string("<input type=\"submit\" value=\"") + label + "\" name=\"SEND\" />\r\n");
  r->Write("</form>\r\n");
  r->Write(last ? "</th>" : "</th>\r\n");
}

bool ShowDataValue(ZRAbstractHandler& table, int32_t column, ZRWebResponse* r, ZRGenericHandlerContext* context,
                   const ZRGenericItem& row) {
  r->Write(Esc(CellText(table, context, row.GetKey(), column, row)));
  return true;
}

// Saves the table when its file is still the one this process read (the
// services are told to reload it); false, with the page's line, when
// another program changed the file since.
void SaveTable(ZRAbstractHandler& table, ZRWebResponse* r) {
  ZRGenericHandlerContext context;
  if (!table.LockOrReturn("ZRLibDynTableEditor", __LINE__)) return;
  context.SetLocked(true);
  bool stale = !table.RunsRemotely() && ZRLibDynFileChanged(table);
  bool saved = !stale && ZRLibDynSaveNow(table, &context);
  context.SetLocked(false);
  table.UnLock();
  if (stale) {
    OneRowTable(r, "table changed on disk, press Load");
    return;
  }
  if (!saved && table.IsModified()) OneRowTable(r, "Unable to Save DataSet");
  table.SignalProgramChange("ZRSmtpServer", __FILE__, __LINE__);
  table.SignalProgramChange("ZRPop3Server", __FILE__, __LINE__);
}

void LoadTable(ZRAbstractHandler& table) {
  ZRGenericHandlerContext context;
  if (!table.LockOrReturn("ZRLibDynTableEditor", __LINE__)) return;
  context.SetLocked(true);
  ZRLibDynReload(table, &context);
  context.SetLocked(false);
  table.UnLock();
}

int ShowDataTableList(ZRWebResponse* r, const char* name, const char* action) {
  r->Write("<h2>" + Esc(name) + "</h2>\r\n");
  ZRAbstractHandler* table = TableOrNotFound(r, name);
  if (!table) return 0;
  // Exact case: "Save" and "Load" only list.
  if (strcmp(action, "load") == 0) LoadTable(*table);
  if (strcmp(action, "save") == 0) SaveTable(*table, r);
  // The rows come from the data server while it holds the tables: they are
  // gathered first, and when it did not answer the page says so instead of
  // showing the table without rows.
  uint64_t breaks = ZRDataClient::ThreadBreaks();
  std::string rows;
  ZRGenericHandlerContext context;
  int32_t count = table->GetCount(&context);
  for (int32_t index = 0; index < count; ++index) {
    uint32_t key = table->GetKey(&context, index, true);
    ZRGenericItem row(table, table->GetMaxCols());
    if (key == 0 || !table->GetByKey(&context, key, &row, true)) {
      rows += "<tr><td>Unable to Get Record</td></tr>";
      continue;
    }
    rows += "<tr><td>" + TableLink(name, key, "edit");
    rows += "<img style=\"border:0\" src=\"pap11.gif\" width=\"32\" height=\"32\" alt=\"Edit\" /></a></td><td>";
    rows += std::string("<form method=\"post\" action=\"") + kTablePage + "\" class=\"act\">\r\n";
    rows += HiddenText("QVDATASET", name);
    rows += HiddenText("QVDATAKEY", std::to_string(key));
    rows += HiddenText("QVDATAACTION", "delete");
    rows += HiddenText(ZRWebFormToken::kField, r->FormToken());
    rows += "<input type=\"image\" style=\"border:0\" src=\"basket.gif\" width=\"32\" height=\"32\" "
            "alt=\"Delete\" /></form></td>";
    for (int32_t column = 0; column < table->GetMaxCols(); ++column)
      rows += "<td>" + Esc(CellText(*table, &context, row.GetKey(), column, row)) + "</td>";
    rows += "</tr>\r\n";
  }
  if (ZRDataClient::ThreadBreaks() != breaks) {
    OneRowTable(r, (Esc(ZRThreadProtocol::DataServerSilentText()) + ": the Table Cannot Be Shown Now").c_str());
    return 0;
  }
  TableHead(r);
  r->Write("<tr><th>Edit</th><th>Delete</th>");
  for (int32_t column = 0; column < table->GetMaxCols(); ++column)
    r->Write("<th>" + Esc(table->GetColumnName(column) ? table->GetColumnName(column) : "") + "</th>");
  r->Write("</tr>\r\n");
  r->Write(rows);
  r->Write("</table>\r\n<br /><table>\r\n<tr>");
  ButtonCell(r, name, "new", "Add", false);
  ButtonCell(r, name, "save", "Save", false);
  ButtonCell(r, name, "load", "Load", true);
  r->Write("</tr>\r\n</table>\r\n");
  return 1;
}

// The edit form (with a row key) or the new-row form (key null).
int ShowForm(ZRWebResponse* r, const char* name, const char* keyText) {
  bool editing = keyText != nullptr;
  r->Write("<h2>" + Esc(name) + "</h2>\r\n");
  if (editing) r->Write("<h3>" + Esc(keyText) + "</h3>\r\n");
  ZRAbstractHandler* table = TableOrNotFound(r, name);
  if (!table) return 0;
  r->Write(std::string("<form method=\"post\" action=\"") + kTablePage + "\">\r\n");
  Hidden(r, "QVDATASET", name);
  if (editing) Hidden(r, "QVDATAKEY", keyText);
  Hidden(r, "QVDATAACTION", editing ? "modify" : "add");
  TokenField(r);
  TableHead(r);
  r->Write("<tr><th>Field</th><th>Value</th><th>Help</th></tr>\r\n");
  ZRGenericHandlerContext context;
  ZRGenericItem row(table, table->GetMaxCols());
  if (editing && !table->GetByKey(&context, KeyOf(keyText), &row, true)) {
    r->Write("<tr><td>Unable to Get Record</td></tr>");
  } else {
    for (int32_t column = 0; column < table->GetMaxCols(); ++column) {
      char field[24];
      snprintf(field, sizeof field, "QVCOL%02d", int(column));
      const char* label = table->GetColumnName(column);
      const char* help = table->GetColumnHelp(column);
      r->Write("<tr><td>" + Esc(label ? label : "") + "</td><td>");
      if (table->IsSessionColumn(column)) {
        // Shown masked and not editable: the programs keep it.
        if (editing) ShowDataValue(*table, column, r, &context, row);
        r->Write("\r\n</td>\r\n");
      } else {
        r->Write(std::string("<textarea rows=\"1\" name=\"") + field + "\" cols=\"" +
                 std::to_string(table->GetColumnWidth(column) / 4 + 1) + "\">");
        if (editing) ShowDataValue(*table, column, r, &context, row);
        r->Write("</textarea>\r\n</td>\r\n");
      }
      r->Write("<td><code>" + Esc(help ? help : "") + "</code></td></tr>\r\n");
    }
    r->Write("<tr><td style=\"text-align:center\"><input type=\"reset\" value=\"Reset\" name=\"RESET\" /></td>\r\n");
    r->Write(std::string("<td style=\"text-align:center\"><input type=\"submit\" value=\"") +
             (editing ? "Update" : "Create") + "\" name=\"SEND\" /></td><td>&nbsp;</td></tr>\r\n");
  }
  r->Write("</table>\r\n</form>\r\n");
  return 1;
}

int ModifyData(const char* name, const char* keyText, const char* const* columns, ZRWebResponse* r, int count) {
  ZRAbstractHandler* table = TableOrNotFound(r, name);
  if (!table) return 0;
  ZRGenericHandlerContext context;
  uint32_t key = KeyOf(keyText);
  ZRGenericItem row(table, table->GetMaxCols());
  if (key == 0 || !table->GetByKey(&context, key, &row, true)) {
    OneRowTable(r, "Unable to Find Record For Modification");
    return 0;
  }
  std::string refused = PostedRefusal(*table, &context, key, count, columns);
  if (!refused.empty()) {
    KeyRefused(r, "Unable to Modify Record", refused);
    return 0;
  }
  if (StoreColumns(*table, &context, key, count, columns)) return 1;
  int32_t keyColumn = table->KeyColumn();
  std::string wanted = PostedKey(columns && keyColumn >= 0 && keyColumn < count ? columns[keyColumn] : "");
  std::string why = table->KeyRefusal(&context, wanted.c_str(), key);
  if (!why.empty())
    KeyRefused(r, "Unable to Modify Record", why);
  else
    OneRowTable(r, "Unable to Find Record For Modification");
  return 0;
}

int AddData(const char* name, const char* const* columns, ZRWebResponse* r, int count) {
  ZRAbstractHandler* table = TableOrNotFound(r, name);
  if (!table) return 0;
  ZRGenericHandlerContext context;
  std::string refused = PostedRefusal(*table, &context, 0, count, columns);
  if (!refused.empty()) {
    KeyRefused(r, "Unable to Add Record", refused);
    return 0;
  }
  // The row is added with its text cells in one step (the row's own rule
  // asks them together); the typed cells follow.
  std::vector<std::string> texts;
  std::vector<const char*> cells;
  int32_t limit = std::min<int32_t>(count, table->GetMaxCols());
  for (int32_t column = 0; column < limit; ++column) {
    uint32_t type = TypeOf(*table, column);
    const char* posted = columns ? columns[column] : "";
    bool typed = (type & (H::kTypeDate | H::kTypeDelta | H::kTypeDayTime)) && !(type & H::kTypeCrypted);
    bool kept = table->IsSessionColumn(column) || typed || ((type & H::kTypeCrypted) && Posted(posted) == kMask);
    texts.push_back(kept ? std::string() : column == table->KeyColumn() ? PostedKey(posted) : Posted(posted));
  }
  if (texts.empty()) texts.emplace_back();
  for (const std::string& text : texts) cells.push_back(text.c_str());
  uint32_t key = table->Add(&context, cells.data(), cells.size(), true);
  ZRGenericItem row(table, table->GetMaxCols());
  std::string why = key == 0 ? table->RowRefusal(&context, cells.data(), cells.size(), 0) : std::string();
  if (!why.empty()) {
    KeyRefused(r, "Unable to Add Record", why);
    return 0;
  }
  if (key == 0 || !table->GetByKey(&context, key, &row, true)) {
    OneRowTable(r, "Unable to Add Record");
    return 0;
  }
  StoreColumns(*table, &context, key, count, columns);
  return 1;
}

int DeleteData(ZRWebResponse* r, const char* name, const char* keyText) {
  ZRAbstractHandler* table = TableOrNotFound(r, name);
  if (!table) return 0;
  ZRGenericHandlerContext context;
  uint32_t key = KeyOf(keyText);
  if (key == 0 || !table->Del(&context, key, true)) {
    OneRowTable(r, "Unable to Find Record For Delete");
    return 0;
  }
  return 1;
}

}  // namespace

int ListDataFiles(ZRWebResponse* response) {
  ZRLibDynEnter("ListDataFiles");
  if (!response) return 0;
  for (const ZRTableRegistryRow* row = ZRTableRegistry::Rows(); row->dataSetName; ++row) {
    response->Write("<tr><td style=\"width:100%; text-align:center; vertical-align:top\">");
    response->Write(std::string("<a target=\"right\" href=\"") + kTablePage + "?QVDATASET=" + Url(row->dataSetName) +
                    "\">" + Esc(row->dataSetName) + "</a></td></tr>\r\n");
  }
  return 1;
}

int ShowDataTable(ZRWebResponse* response, const char* dataSet, const char* action, const char* key,
                  int columnCount, const char* const* columns) {
  ZRLibDynEnter("ShowDataTable");
  if (!response) return 0;
  const char* name = dataSet ? dataSet : "";
  const char* act = action ? action : "";
  const char* keyText = key ? key : "";
  if (columnCount < 0) columnCount = 0;
  if (strcasecmp(act, "edit") == 0) return ShowForm(response, name, keyText);
  if (strcasecmp(act, "new") == 0) return ShowForm(response, name, nullptr);
  if (strcasecmp(act, "add") == 0) {
    int result = AddData(name, columns, response, columnCount);
    ShowDataTableList(response, name, act);
    return result;
  }
  if (strcasecmp(act, "modify") == 0) {
    int result = ModifyData(name, keyText, columns, response, columnCount);
    ShowDataTableList(response, name, act);
    return result;
  }
  if (strcasecmp(act, "delete") == 0) {
    int result = DeleteData(response, name, keyText);
    ShowDataTableList(response, name, act);
    return result;
  }
  return ShowDataTableList(response, name, act);
}

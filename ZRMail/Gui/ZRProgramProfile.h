// ZRProgramProfile: what differs between the two desktop programs that are
// built on this GUI layer, the configuration tool (ZRMail) and the monitor
// console (ZRWinMail), held as one constant per program.
//
// The layer is compiled once and linked into both programs; wherever the
// programs give one thing different numbers (the product-name string, the
// splash title and picture, the sort markers of list headers, the messages
// about duplicate names, the tree images) the layer reads the number from
// the profile in force. Numbered strings live in per-program tables of
// {id, text} rows, verbatim as the programs show them (typos included);
// bitmaps in per-program resource folders (ZRGuiResources.h).
//
// The profile in force is the one the application object was made with;
// ZRProfileForIdentity() picks it from the program identity (the console
// for ZRProgramKind::WinMail, else the configuration tool), so code that
// runs before the application object exists agrees with it.
//
// Immutable constants: thread-safe.
#pragma once

#include <QString>
#include <cstddef>

#include "ZRMenuResource.h"
#include "ZRProgramIdentity.h"

struct ZRStringEntry {
  int id;
  const char* text;
};

struct ZRProgramProfile {
  ZRProgramKind kind;
  // The program's name ("ZRMail", "ZRWinMail").
  const char* programName;
  // The program's own resource folder (":/zrmail", ":/zrwinmail"); the
  // layer's shared pictures are under ":/zrgui".
  const char* resourceFolder;
  // Numbered strings.
  int productNameString;   // "Quillmere": caption of message boxes
  int splashTitleString;   // the splash window's title block
  // Pictures of the splash window.
  int splashPicture;
  int splashPicture2;
  // Bitmaps a list header draws for header images 1 and 2.
  int sortMarkerImage1;
  int sortMarkerImage2;
  // Messages about a name that exists already (users, mailboxes, logins).
  int duplicateMessages[3];
  // Images of the users tree for an SSL row and a limited row.
  int treeImageSsl;
  int treeImageLimit;
  // The program's close-request event (held by ZRGlobalPop3).
  const char* stopperEvent;
  // The program's single-instance event.
  const char* runningEvent;
  // The numbered strings, sorted by id.
  const ZRStringEntry* strings;
  size_t stringCount;
  // The menus (LoadMenu of CZRMenuOwnerDraw).
  const ZRMenuResource* menus;
  size_t menuCount;
};

extern const ZRProgramProfile kZRProfileMail;     // configuration tool
extern const ZRProgramProfile kZRProfileWinMail;  // monitor console

// The profile of the running program, by its identity.
const ZRProgramProfile& ZRProfileForIdentity();

// The numbered string of the profile ("" when it has none).
QString ZRLoadString(const ZRProgramProfile& profile, int id);

// ZRNewsGroupRow: what the News Groups table ("News Groups", NewsGroups.txt)
// says about one group: whether it exists, its name as the row spells it
// (the folder's name), its access kind, the read-only mark and its life
// time; and the two access decisions of a session.
//
// A group exists when its name passes ZRNewsStore::IsGroupName and a row
// has that Name without case; the folder is always built from the row's
// spelling, never from what a client typed. The Attribute words are found
// anywhere in the text without case and applied in the order free, public,
// pubro, post, read, local, login, each overriding the earlier ones,
// starting from kind login and read-only: so "read" wins over "post" and
// of several kind words the last of that order wins.
//
//   kind    read when                   post when (and not read-only)
//   free    always                      always
//   public  always                      always
//   pubro   always                      authenticated or allowed client
//   local   authenticated or allowed    authenticated or allowed client
//   login   authenticated               authenticated
//
// Also: the news root of the installation's settings and the store over it.
//
// Thread-safety: the table takes its own lock; the functions hold nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ZRNewsStore.h"

enum class ZRNewsKind { kFree, kPublic, kPubRO, kLocal, kLogin };

struct ZRNewsGroupRow {
  bool exists = false;
  std::string name;  // the row's spelling
  ZRNewsKind kind = ZRNewsKind::kLogin;
  bool readOnly = true;
  int64_t clean = 0;  // seconds, 0 for ever

  // The row of a group name ("exists" false when there is none or the
  // name is not a group name).
  static ZRNewsGroupRow Lookup(std::string_view name);
  // The kind and read-only mark of an Attribute text.
  static void ParseAttribute(std::string_view attribute, ZRNewsKind* kind, bool* readOnly);

  bool CanRead(bool authenticated, bool allowedClient) const;
  bool CanPost(bool authenticated, bool allowedClient) const;
};

// <Mail Directory>/<News Directory> of the mail-access settings ("" when
// the News Directory is not one plain folder name).
std::string ZRNewsRoot();
// The store over ZRNewsRoot with the SMTP setting "Count Filename" and the
// path identity as the server name of its Xref values.
ZRNewsStore ZRNewsStoreOfSettings();
// The name this server gives itself in Path and Xref (RFC 5537 3.2): the
// SMTP setting "Local Host Name" (the machine's name when it is empty).
std::string ZRNewsPathIdentity();

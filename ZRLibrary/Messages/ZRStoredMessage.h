// ZRStoredMessage: one message file of the mailbox store as the access
// protocols send it, and the facts a first read of it learns.
//
// Wire form: the bytes go out as ZRWireText says (each bare LF as CR LF),
// so every offset and size given here (Header, WireSize, the ranges of
// Pieces, what a MIME parser over Whole sees) counts the octets sent, not
// the file's bytes. A file without bare LFs (all the store's own writers
// write CR LF) is its own wire form and is read in place; one with bare LFs
// is read whole and converted in memory once.
//
// Reads: the file is opened once (ZRReadOnlyFile: its size and date come
// with the open). A file up to kWholeRead bytes, as most mail is, is read
// whole in one read at its first use: header, wire size and body from that
// one read. A larger one is read in blocks: its header from the first
// kHeadRead bytes (more when the header is longer), its wire size by one
// pass that counts bare LFs (skipped when the caller knows it, KnowWireSize),
// its ranges as they are sent.
//
// Facts (ZRLearnFacts): whatever reads a message for a fact learns in that
// one read what the read gives: size and time always, the wire size when
// the file was read whole, and ENVELOPE with the kept header fields
// together whenever the header is read, so a later FETCH of either reads
// no file. ZRGatherFacts gives the facts of many messages of a folder at
// once: the kept ones (ZRFolderState) and, for the rest, one read of each
// file, spread over the cores (ZRParallelFor) when there are many.
//
// Ownership: an object owns its open file and what it read; one thread per
// object. Failures: Open is false for a file that cannot be opened (gone,
// renamed meanwhile); a file that shrinks while it is read gives blanks
// for the bytes it no longer has, so an announced size still holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRFolderState.h"
#include "ZRReadOnlyFile.h"

class ZRStoredMessage {
 public:
  static constexpr size_t kWholeRead = 256 * 1024;
  static constexpr size_t kHeadRead = 64 * 1024;
  static constexpr size_t kPiece = 64 * 1024;

  bool Open(const std::string& path);
  const std::string& Path() const { return m_Path; }
  // As the file was at Open.
  int64_t FileSize() const { return m_File.Size(); }
  int64_t WriteTime() const { return m_File.WriteTime(); }

  // The wire size the caller already knows (kept facts): no pass over a
  // large file to count its bare LFs.
  void KnowWireSize(int64_t wire);
  // The octets of the whole message as sent.
  int64_t WireSize();
  // The header through its blank line (or the whole message when it has
  // none), as sent.
  std::string_view Header();
  // The whole message as sent, read into memory (the MIME parser's input).
  std::string_view Whole();
  // Gives sink the octets [start, end) of the message as sent, in pieces
  // of at most kPiece; false as soon as sink returns false.
  bool Pieces(int64_t start, int64_t end, const std::function<bool(std::string_view)>& sink);

 private:
  void ReadWhole();
  // Whether the file is its own wire form (its bare LFs counted once).
  bool Clean();

  zr::sys::ReadOnlyFile m_File;
  std::string m_Path;
  std::string m_Data;  // the whole message as sent, once m_bWhole
  bool m_bWhole = false;
  std::string m_Header;
  bool m_bHeader = false;
  int64_t m_Wire = -1;  // -1: not known yet
};

// What the message tells of the facts wanted (ZRFolderState::Facts bits)
// that facts does not know yet, added to facts (see above).
void ZRLearnFacts(ZRStoredMessage& message, unsigned wanted, ZRFolderState::Facts* facts);

// The facts of messages of folder: list->items[i] for messages[i],
// knowing at least the facts wanted, learnt and kept where they were not
// kept yet; known 0 where the message file could not be read (its caller
// finds it again by its stem, or it is gone). The texts stay good while
// list lives.
void ZRGatherFacts(const std::string& folder, const std::vector<ZRMailStore::Item>& messages, unsigned wanted,
                   ZRFolderState::FactsList* list);

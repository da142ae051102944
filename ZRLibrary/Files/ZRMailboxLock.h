// ZRMailboxLock: a mailbox name held still across the programs of one
// installation while the user-settings tool renames or deletes the mailbox,
// so that no delivery or collection writes under a name that is going, or
// under one its tables knew before the change.
//
// Two kinds of holder, on the same name (compared without case):
//   - a use (Use): what writes into the mailbox's folders under its name:
//     the dispatcher's copies into Mails, the mover's delivery, a
//     collection session's downloads and UID lists. Uses share a name and
//     never wait: a name that a change holds or waits for, or that a change
//     left unfinished (its program gone, its journal still there), is busy,
//     and the use comes back in a later pass.
//   - a change (Change): a rename or a delete. It holds each of its names
//     alone from before its first step to after its last, and waits for the
//     uses there to end (up to a deadline); while it waits, no new use
//     starts, and a use that runs long (a collection session) sees that it
//     is wanted (Use::Wanted) and ends early.
//
// Decisions older than a change: a program decides from its tables which
// mailbox a message or an account belongs to, and may have read them before
// a change ended. The installation counts its changes (Generation); a
// program reads the count before it reads the tables it decides from (and
// has them read again where their files changed) and gives it to each use.
// A use of a name whose last change ended after that count is refused as
// changed: the decision is made again, from the tables as they are now.
//
// Where: one small file per name in <installation>/Config/MailboxNames
// (its last change's count, whether a change is unfinished and the
// journal that says what it was), and the count in ".generation" beside
// them. They live in the installation, beside the journals, not in the run
// folder: a restart empties that folder, and a name whose change a kill cut
// must stay held until the change is taken up (by the next run of the tool
// or the next start of the SMTP service). The holds are open-file locks on
// bytes of the name's file, which the kernel drops when a program ends,
// however it ends; the unfinished mark stays with the file until the
// change that set it is finished or undone (a mark whose journal is gone
// counts for nothing).
//
// A name whose file cannot be opened cannot be changed (the change fails,
// saying so), and its uses go on without the lock: the folder's loss never
// stops mail. Thread-safety: an object belongs to one
// thread; any number of objects in any threads and processes at once.
// Nothing logs; failures are results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ZRMailboxLock {
 public:
  // The folder of the names' files.
  static std::string Folder();
  // The installation's count of ended changes (0 before the first).
  static uint64_t Generation();
  // The file name that stands for a mailbox name (its letters in lower
  // case; a long name by a digest).
  static std::string FileName(std::string_view mailbox);

  class Use {
   public:
    enum class State {
      kHeld,     // the name may be used until Release
      kBusy,     // a change holds or waits for it, or left it unfinished
      kChanged,  // a change of the name ended after the caller's tables were read
    };
    Use() = default;
    // Tries at once; generation: what Generation said before the caller
    // read the tables that named the mailbox.
    Use(std::string_view mailbox, uint64_t generation);
    ~Use();
    Use(Use&& other) noexcept;
    Use& operator=(Use&& other) noexcept;
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    State GetState() const { return m_State; }
    bool Held() const { return m_State == State::kHeld; }
    // A change waits for the name: a long use ends as soon as it can.
    bool Wanted() const;
    void Release();

   private:
    int m_Fd = -1;
    State m_State = State::kBusy;
  };

  // What an open session (POP3, IMAP, web mail) keeps of the mailbox it
  // logged in to: the name and the count read before the row that named
  // it. Each command of the session that reads or writes the mailbox holds
  // the name while it runs (Hold), so a change waits for the command in
  // flight, which finishes on the folders as they were. A name that is not
  // held (a change holds it, waits for it or left it unfinished, or ended
  // after the login) is a mailbox the session has lost: it answers as its
  // protocol does for a mailbox gone from under it and ends, and never
  // writes under the name again (a new login finds the mailbox where the
  // tables say it is now).
  struct Session {
    std::string mailbox;  // "" before a login
    uint64_t generation = 0;
    bool Known() const { return !mailbox.empty(); }
    Use Hold() const { return Known() ? Use(mailbox, generation) : Use(); }
    void Clear() {
      mailbox.clear();
      generation = 0;
    }
  };

  class Change {
   public:
    Change() = default;
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    // Holds each name alone (each once, however spelt), taking them in one
    // order so two changes never wait for each other, until deadlineMs
    // (zr::sys::MonotonicMs time). False with why (naming the name) when a
    // use or another change still held one then, or its file could not be
    // opened; nothing is held then.
    bool Take(const std::vector<std::string>& names, int64_t deadlineMs, std::string* why);
    // The journal of an unfinished change that marks one of the names held
    // ("" when none, or when its journal is gone).
    std::string Unfinished() const;
    // Marks every name held as changing under journal: its uses are busy
    // until Clear, even after this program has ended. False when a mark
    // could not be written.
    [[nodiscard]] bool MarkUnfinished(const std::string& journal);
    // The change ended (done or undone): a new count of the installation
    // becomes each name's last change, so decisions made before it are
    // made again. False when it could not be written.
    [[nodiscard]] bool Ended();
    // Takes the unfinished marks off (after the journal is gone).
    void Clear();
    void Release();

   private:
    std::vector<int> m_Fds;
  };
};

// ZRPop3MailSender: the console's one-message SMTP client ("-mail"):
//
//   ZRPop3 -mail -from a@x -to b@y [-h host] [-p port] -s subject -m file
//
// sends the file (a regular file: a FIFO is never waited on) as the body
// of one message to one recipient: HELO with this host's name ("Local Host
// Name"), MAIL FROM (the sender's "Equivalence" under "Use Mail From
// Equivalence"), RCPT TO, DATA, the
// generated header lines (Message-ID, Reply-To, From, To, Subject, Date,
// Organization, MIME lines, priority and, unless "Hide Software Title",
// the mailer lines), the body, "." and QUIT. Options are matched without
// case; a later one replaces an earlier one; "-h" defaults to
// "localhost" and "-p" to 25; the others are required ("-s" may be
// empty: "Message From <sender>").
//
// Body: the file's lines with their line ends made CR LF; every line that
// begins with "." gets a second one (so "." and ".x" arrive as they
// stand); lines up to 998 characters go whole, longer ones in 998-character
// pieces, each sent as a line. A file named .htm or .html (any case) goes
// as text/html, anything else as text/plain.
//
// Replies: multi-line replies are read whole; a final line that does not
// begin with "2" or "3" is printed and ends the exchange (no QUIT: the
// server sees the connection drop). Console lines end in "\r\n": every
// failure's line (options, file, connection, refusal, read or write) goes
// to err, "Mail Has Been Sent" to out.
//
// Result: 0 when the server took the message ("Mail Has Been Sent"), 1 for
// missing options, a missing file (nothing is sent), a failed connection,
// a refusal, a read or write failure. Settings must have been read (the
// command line's preparation). One thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class ZRSocketConnect;

class ZRPop3MailSender {
 public:
  static constexpr size_t kMaxLine = 998;

  struct Options {
    std::string from, to, host = "localhost", port = "25", subject, file;
    bool haveFrom = false, haveTo = false, haveSubject = false, haveFile = false;
  };

  // argv as the command line gives it (word 0 the program, word 1 "-mail").
  static int SendMailCommand(int argc, char** argv, FILE* out, FILE* err = stderr);

  // The options from word 2 on; false when a required one is missing.
  static bool ParseOptions(int argc, char** argv, Options* options);
  // The header lines (without line ends) before the empty line.
  static std::vector<std::string> HeaderLines(const Options& options);
  // Splits the text of a file into the lines that go on the wire (without
  // line ends, a leading '.' doubled); pending carries an unfinished line
  // between calls, flush ends the file. (Inline, as the parsers of file
  // input are, so their fuzz targets need no program library.)
  static void BodyLines(const std::string& piece, std::string* pending, bool flush,
                        std::vector<std::string>* lines) {
    for (char c : piece) {
      if (c == '\n') {
        if (!pending->empty() && pending->back() == '\r') pending->pop_back();
        Emit(*pending, lines);
        pending->clear();
        continue;
      }
      pending->push_back(c);
      // A CR after 998 characters may still end the line: wait for the next.
      if (pending->size() <= kMaxLine || (pending->size() == kMaxLine + 1 && c == '\r')) continue;
      Emit(pending->substr(0, kMaxLine), lines);
      pending->erase(0, kMaxLine);
    }
    if (flush && !pending->empty()) {
      if (pending->back() == '\r') pending->pop_back();
      Emit(*pending, lines);
      pending->clear();
    }
  }

 private:
  // One wire line: a leading '.' doubled.
  static void Emit(const std::string& text, std::vector<std::string>* lines) {
    lines->push_back(!text.empty() && text[0] == '.' ? "." + text : text);
  }
};

// The MIME part tree against Python's email parser on the same files.
//
// A corpus of about 12 MB of message files (plain text, multipart/
// alternative, base64 attachments, enclosed messages) is written to a
// temporary folder, so it sits in the page cache. ZRMailParser reads each
// file, builds its tree and writes its BODYSTRUCTURE; Python's
// email.parser.BytesParser (policy compat32, its faster one) parses the
// same files and walks their parts. The figures are MB/s of message bytes;
// the summary line gives both and their ratio (the target is 10x).
//
//   build/bench/bench_mime_parse
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZRFile.h"
#include "ZRMailParser.h"

namespace {

// Times ZRMailParser and Python's BytesParser on the same generated message files and prints both
// rates and their ratio. main has TheCorpus write the files first, so generating them falls into
// neither measurement; the text and base64 builders are seeded from the message number, which
// makes the contents the same on every run. Each benchmark leaves its rate in a global, and main
// reads both after the run and then deletes the folder.
struct Corpus {
  std::string folder;
  std::vector<std::string> files;
  size_t bytes = 0;
};

// Adds whole lines only: a line is flushed once it passes 66 characters, so it is 67 to 75 long
// before its CRLF, and the result exceeds bytes by less than one line.
std::string TextLines(size_t bytes, unsigned seed) {
  static const char* words[] = {"mail", "server", "queue", "message", "delivery", "mailbox", "folder",
                                "reply", "the", "of", "and", "to", "a", "in", "is", "for"};
  std::string out, line;
  while (out.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, so the index comes from bit 16
    // upwards; the modulus must match the 16 entries of words.
    line += words[(seed >> 16) % 16];
    line += ' ';
    if (line.size() > 66) {
      out += line + "\r\n";
      line.clear();
    }
  }
  return out;
}

// Each line is 76 characters plus CRLF, and only full lines are written: 120000 bytes become 1539
// lines of 78, or 120042 bytes. As 76 is a multiple of 4, the text decodes without padding.
std::string Base64Lines(size_t bytes, unsigned seed) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  while (out.size() < bytes) {
    for (int i = 0; i < 76; ++i) {
      seed = seed * 1103515245u + 12345u;
      out += abc[(seed >> 16) & 63];
    }
    out += "\r\n";
  }
  return out;
}

// Stops after the Content-Type line; the caller adds the empty line that ends the header. Text
// beyond 511 characters is cut, so a much longer type would lose the final CRLF.
std::string Header(int n, const char* type) {
  char text[512];
  snprintf(text, sizeof text,
           "Return-Path: <sender%d@example.org>\r\nReceived: from mx.example.org ([192.0.2.%d]) by "
           "mail.example.net\r\n\tfor <rcpt@example.net>; Mon, 1 Jan 2024 10:00:00 +0000\r\n"
           "From: \"Sender %d\" <sender%d@example.org>\r\nTo: rcpt@example.net\r\nSubject: message %d\r\n"
           "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <%d@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: %s\r\n",
           n, n % 250, n, n, n, n, type);
  return text;
}

// TextLines already ends in CRLF; the extra one before the dashes belongs to the MIME delimiter,
// so the part keeps its own last line end. boundary must equal the one in the caller's
// Content-Type.
std::string Alternative(int n, const char* boundary) {
  std::string b = boundary;
  return "--" + b + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         TextLines(3000, unsigned(n)) + "\r\n--" + b +
         "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + TextLines(5000, unsigned(n + 1)) +
         "</p></body></html>\r\n--" + b + "--\r\n";
}

// The four shapes take turns and differ widely in size: shape 2 is about 152 KB, the others
// roughly 4, 9 and 30 KB, so base64 makes up most of the corpus.
std::string Message(int n) {
  switch (n % 4) {
    case 0:
      return Header(n, "text/plain; charset=us-ascii") + "\r\n" + TextLines(4000, unsigned(n));
    case 1:
      return Header(n, "multipart/alternative; boundary=\"alt\"") + "\r\n" + Alternative(n, "alt");
    case 2:
      return Header(n, "multipart/mixed; boundary=\"mix\"") + "\r\n--mix\r\nContent-Type: text/plain\r\n\r\n" +
             TextLines(1500, unsigned(n)) +
             "\r\n--mix\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"r.pdf\"\r\n\r\n" +
             Base64Lines(120000, unsigned(n)) +
             "\r\n--mix\r\nContent-Type: image/png; name=\"i.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             Base64Lines(30000, unsigned(n + 7)) + "\r\n--mix--\r\n";
    default:
      // The enclosed message has its own header and a boundary unlike the outer one, so that the
      // two levels cannot be confused; n + 100000 gives it a different Message-ID.
      return Header(n, "multipart/mixed; boundary=\"outer\"") +
             "\r\n--outer\r\nContent-Type: text/plain\r\n\r\nForwarded message below.\r\n"
             "--outer\r\nContent-Type: message/rfc822\r\n\r\n" +
             Header(n + 100000, "multipart/alternative; boundary=\"inner\"") + "\r\n" + Alternative(n, "inner") +
             "\r\n--outer\r\nContent-Type: application/octet-stream; name=\"d.bin\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n" +
             Base64Lines(20000, unsigned(n)) + "\r\n--outer--\r\n";
  }
}

const Corpus& TheCorpus() {
  static Corpus corpus = [] {
    Corpus c;
    c.folder = std::filesystem::temp_directory_path() / ("zrbench.mime." + std::to_string(getpid()));
    std::filesystem::create_directories(c.folder);
    // The limit is 12582912 bytes, tested before each message, so the last file may pass it. Four
    // messages come to about 195 KB, which makes around 260 files.
    for (int n = 0; c.bytes < 12u << 20; ++n) {
      std::string path = c.folder + "/" + std::to_string(n) + ".in";
      std::string data = Message(n);
      FILE* f = fopen(path.c_str(), "wb");
      fwrite(data.data(), 1, data.size(), f);
      fclose(f);
      c.files.push_back(path);
      c.bytes += data.size();
    }
    return c;
  }();
  return corpus;
}

// A rate stays 0 when its benchmark is filtered out or fails, and main then leaves out the ratio.
double g_OursMBs = 0, g_PythonMBs = 0;

void BM_ZRMailParser(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  size_t structure = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const std::string& path : corpus.files) {
      ZRFile file;
      file.FileOpen(path.c_str(), "rb", false);
      // Declared after file and therefore destroyed before it, so the file outlives the parser
      // that reads it.
      ZRMailParser parser;
      parser.Parse(file);
      structure += strlen(parser.BodyStructure());
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(structure);
  state.SetBytesProcessed(int64_t(state.iterations() * corpus.bytes));
  // The library may call this function several times with growing iteration counts; the value of
  // the last call remains.
  g_OursMBs = double(state.iterations() * corpus.bytes) / seconds / 1e6;
}
BENCHMARK(BM_ZRMailParser)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One pass of Python over the corpus; the seconds it took, measured inside
// the interpreter (its start-up does not count). Both ways of feeding
// BytesParser are timed and the faster counts.
const char* kPython = R"(
import sys, time
from email import policy
from email.parser import BytesParser
files = sys.argv[1:]
datas = [open(f, 'rb').read() for f in files]
def walk(msg):
    for part in msg.walk():
        part.get_content_type()
        part.get_payload()
best = None
for feed in ('parse', 'parsebytes'):
    parser = BytesParser(policy=policy.compat32)
    start = time.perf_counter()
    if feed == 'parse':
        for f in files:
            with open(f, 'rb') as fp:
                walk(parser.parse(fp))
    else:
        for f in files:
            with open(f, 'rb') as fp:
                walk(parser.parsebytes(fp.read()))
    took = time.perf_counter() - start
    best = took if best is None else min(best, took)
print(best)
)";

void BM_PythonBytesParser(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  // The .py ending keeps the script out of the *.in pattern below, although it lies in the same
  // folder.
  std::string script = corpus.folder + "/walk.py";
  FILE* f = fopen(script.c_str(), "w");
  fputs(kPython, f);
  fclose(f);
  std::string command = "/usr/bin/python3 " + script + " " + corpus.folder + "/*.in";
  double total = 0;
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    double seconds = 0;
    // The script prints a single number. Without a positive one the benchmark ends here, before
    // g_PythonMBs is set.
    if (!p || fscanf(p, "%lf", &seconds) != 1 || seconds <= 0) {
      if (p) pclose(p);
      state.SkipWithError("python3 failed");
      return;
    }
    pclose(p);
    // Hands the interpreter's own measurement to the library, as UseManualTime requires; total
    // collects the same seconds for the rate in the summary.
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.SetBytesProcessed(int64_t(state.iterations() * corpus.bytes));
  g_PythonMBs = double(state.iterations() * corpus.bytes) / total / 1e6;
}
BENCHMARK(BM_PythonBytesParser)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Corpus& corpus = TheCorpus();
  printf("corpus: %zu files, %.1f MB in %s\n", corpus.files.size(), double(corpus.bytes) / 1e6, corpus.folder.c_str());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_OursMBs > 0 && g_PythonMBs > 0)
    printf("ZRMailParser %.0f MB/s, Python BytesParser (compat32) %.1f MB/s: %.1fx\n", g_OursMBs, g_PythonMBs,
           g_OursMBs / g_PythonMBs);
  std::filesystem::remove_all(corpus.folder);
  return 0;
}

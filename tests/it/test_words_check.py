"""scripts/words: the tree and its new commit messages hold no word about
where the behaviour came from; every planted way of naming a section of a
document is found, in a line, a file name or a commit message, and each
listed form that only looks alike passes."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORDS = os.path.join(ROOT, "scripts", "words")

# The planted texts are templates filled here, so that this file itself
# holds none of the words it plants: {N} and {N2} are numbers with three
# decimals, {3} a plain number, {III} and {three} the same as a Roman
# numeral and as a word, {third} an ordinal, and {P}, {p}, {pc}, {S} and
# {SH} the words for a part, a piece, a section and the document's short
# name.
# Code numbers of that shape ({G}, {T}, {Q}) are filled in too: this file's
# strings are prose to the check.
FILL = {"N": "3." "001", "N2": "2." "132", "3": "3", "2": "2", "01": "0" "1", "III": "I" "II",
        "three": "thr" "ee", "third": "thi" "rd", "P": "Pa" "rt", "p": "pa" "rt", "pc": "pie" "ce", "S": "Sec" "tion", "SH": "sp" "ec", "SHOUT": "SP" "EC",
        "G": "1." "055", "T": "0." "001", "Q": "192." "168"}


def filled(template):
    return re.sub(r"\{(\w+)\}", lambda name: FILL[name.group(1)], template)


# Every way of naming a section of the document, each in a comment of a
# source file (one line of prose around it).
REFUSED = [
    # A word for a section with a number in any form, case and spacing.
    "see {P} {3} of the document",
    "as {P} {N2} says",
    "what {P} 0.5 needs of the data server",
    "see piece-{01} for the reason",
    "as part {3} says",
    "({P} {3})",
    "PART {3}",
    "part{3}",
    "{P} {III}",
    "{P} {three}",
    "{P} {3}.1",
    "{P}s {N} to {N2}",
    "{P}\t{N2}, and {P}  {N}",
    "{P}_{N2}",
    "{P}-{3}",
    "{P}&nbsp;{3}",
    "{P}\u00a0{3}",
    "chapter {N}",
    "Chapter {III}",
    "clause {N}",
    "paragraph {N}",
    "per req {N}",
    "REQ-{3}",
    "requirement {2}",
    "{S}&nbsp;{N}",
    "{S}&#160;{N}",
    "see {S} {N}",
    "{S}s {N} and {N2}",
    "sect. {N}, sec. {N2}",
    "\u00a7{N}",
    "\u00a7\u00a7 {N}-{N2}",
    "piece {three}",
    "as piece {01} says",
    "Piece_{01}",
    "PIECE {2}",
    "as piece {2} says",
    # A number's sign between the word and its number.
    "{p} #{3}",
    "{p} no. {3}",
    "{S} nr. {3}",
    "{pc} \u2116 {2}",
    "{P} number 12",
    "PART No {3}",
    # The word after an ordinal.
    "the {third} {pc}",
    "the {3}rd {p}",
    "the {2}nd chapter",
    "the fifth {S}",
    "as the first {p} says",
    "see the second {pc}",
    "as in the first {P}",
    # A number with three decimals standing alone in prose, or glued to a
    # letter or two.
    "as specified in {N}",
    "{N} says",
    "see {N}.",
    "a {3} of {N} (and {N2})",
    "cf. P{N}",
    "S{N}",
    "Pt.{N}",
    # A section named after a word that points at one.
    "this {P} leaves the choice to us",
    "each of these {P}s",
    "left as the {P} of each check says",
    "the {P}s' questions",
    # The document by its names, and its first file.
    "the {SH} asks for it",
    "AS THE {SHOUT} SAYS",
    "{SH}-compliant",
    "the written {SH}ification",
    "see ov" "erview.md",
]

# Forms that only look alike, each listed as free in the check; all in one
# file, as code where they are code.
ALLOWED = [
    "// a part of a message; the parts; counterpart {3}; its parts in order",
    "// a MIME part {2} of {3}; part 10 of 12",
    "// RFC 3501 section 6.4.5; RFC 9051 section {N}; RFC 2831, section 4; RFC 3501 {N}",
    "// read in pieces of at most piece - 1 bytes; a piece {2} bytes long; 1.500 MB; waits 0.125 s",
    "// version 1.234; OpenSSL 3.0.11; the OID 1.2.840.113549; 192.0.2.1",
    "// private 10/8, 172.16/12 and 192.168/16; a cell such as \"192.168.*\"",
    "// FETCH 1 BODY.PEEK[]<0.100>",
    "// an attachment without a name is offered as part-{2}.pdf or part-12.eml",
    "struct timespec t; // a specific, special case",
    "// addr-sp" "ec after the local part; section-sp" "ec up to ']'",
    "// a printf conversion sp" "ecification; the RFC 5322 sp" "ecification",
    "double gamma = pow((c + a) / {G}, 2.4); wait(0.5);",
    "EXPECT_STREQ(ZRIPToString(0xC0A80102, text, 8), \"{Q}\");",
    "// the first {p} of the line; its second {pc} alone; the {third} {pc} of the name; a {p} no one reads",
    "// a v{G} build; the last {p}",
    "// kept in the second {pc} of the name; see the first {p} of the line; in the next {pc}; from the last {p}",
]

# The same numbers as code in a Python file pass; the same in its comments
# and strings do not.
PYTHON_CODE = filled("time.sleep({T})\nratio = {G} * base\nparts = [p for p in message.walk()]\n")
PYTHON_PROSE = ["# as specified in {N}", "x = 'see {N}'", '"""\n{N} says\n"""']


def run(*args, cwd=None):
    return subprocess.run([WORDS, *args], capture_output=True, text=True, timeout=120, cwd=cwd)


def run_copy(words, **extra):
    """The check copied into a folder of its own, with the landed main
    named by extra's ZR_WORDS_SINCE or found by itself."""
    env = dict(os.environ)
    env.pop("ZR_WORDS_SINCE", None)
    env.update(extra)
    return subprocess.run([words], capture_output=True, text=True, timeout=60, env=env)


def git(folder, *args):
    subprocess.run(["git", "-C", folder, "-c", "user.name=t", "-c", "user.email=t@example.test", *args],
                   check=True, capture_output=True)


class WordsCheck(unittest.TestCase):
    def test_the_tree_and_its_new_commits_hold_none(self):
        result = subprocess.run([WORDS], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_planted_words_are_found_and_the_listed_forms_pass(self):
        # One file of the forms that pass, and one file for each planted
        # line, read in one run. The same numbers pass as Python code and
        # are found in its comments and strings.
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "allowed.cpp"), "w") as f:
                f.write("\n".join(filled(line) for line in ALLOWED) + "\n")
            with open(os.path.join(folder, "code.py"), "w") as f:
                f.write(PYTHON_CODE)
            planted = {}
            # Each form in a C++ comment, a Python comment and Markdown.
            for number, template in enumerate(REFUSED):
                planted["planted%02d.cpp" % number] = "int x;\n// " + filled(template) + "\n"
                planted["comment%02d.py" % number] = "x = 1\n# " + filled(template) + "\n"
                planted["notes%02d.md" % number] = "# Notes\n\nAs said: " + filled(template) + "\n"
            for number, template in enumerate(PYTHON_PROSE):
                planted["planted%02d.py" % number] = PYTHON_CODE + filled(template) + "\n"
            # A text file is prose whole.
            planted["notes.txt"] = filled("ratio = {G} * base\n")
            for name, text in planted.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
            result = run(folder)
            self.assertEqual(result.returncode, 1)
            found = {line.split(":")[0] for line in result.stdout.splitlines()}
            for name, text in planted.items():
                with self.subTest(text=text):
                    self.assertIn(name, found)
            self.assertEqual(found, set(planted), result.stdout)

    def test_a_file_name_is_found(self):
        short, piece = "sp" "ec", "pie" "ce"
        for name in (short + "_notes.txt", short + "s.md", short + "ification.txt", piece + "-03.cpp",
                     piece + "_02.md", piece + "2.md", "pa" "rt_2_notes.h", "secti" "on3.md", "chap" "ter-4.txt"):
            with self.subTest(name=name), tempfile.TemporaryDirectory() as folder:
                open(os.path.join(folder, name), "w").close()
                result = run(folder)
                self.assertEqual(result.returncode, 1)
                self.assertIn(name, result.stdout)

    def test_commit_messages_not_yet_on_the_landed_main(self):
        """The check copied into a small repository of its own reads the
        messages of the commits after main (or origin/main, or
        ZR_WORDS_SINCE), and passes where there is no such range."""
        planted = "Mend the reply as " + filled("{P} {N}") + " says\n\nBody line."
        clean = "Mend the reply\n\nBody line."
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "scripts"))
            shutil.copy(WORDS, os.path.join(folder, "scripts", "words"))
            words = os.path.join(folder, "scripts", "words")
            # No git at all: the tree is read, the messages are not.
            result = run_copy(words)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertIn("commit messages not read", result.stderr)
            git(folder, "init", "-q", "-b", "main")
            # A landed message is not read again.
            git(folder, "commit", "-q", "--allow-empty", "-m", planted)
            git(folder, "checkout", "-q", "-b", "work")
            git(folder, "commit", "-q", "--allow-empty", "-m", clean)
            result = run_copy(words)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            git(folder, "commit", "-q", "--allow-empty", "-m", planted)
            cases = [
                ("main", {}, 1),
                ("ZR_WORDS_SINCE names the landing", {"ZR_WORDS_SINCE": "HEAD~1"}, 1),
                ("ZR_WORDS_SINCE after the planted commit", {"ZR_WORDS_SINCE": "HEAD"}, 0),
            ]
            for what, extra, expected in cases:
                with self.subTest(what=what):
                    result = run_copy(words, **extra)
                    self.assertEqual(result.returncode, expected, result.stdout + result.stderr)
                    if expected:
                        self.assertRegex(result.stdout, r"commit [0-9a-f]{12}:1: Mend the reply as ")
            result = run("--commits", "main..work", cwd=folder)
            self.assertEqual(result.returncode, 1, result.stdout)
            # Every planted form in a message's subject and in its body.
            git(folder, "checkout", "-q", "-b", "forms", "main")
            for template in REFUSED:
                text = filled(template)
                git(folder, "commit", "-q", "--allow-empty", "-m", "Mend as " + text,
                    "-m", "Body.\nAnd " + text + ".")
            result = run("--commits", "main..forms", cwd=folder)
            self.assertEqual(result.returncode, 1, result.stdout)
            for template in REFUSED:
                text = filled(template).strip()
                with self.subTest(message=text):
                    self.assertRegex(result.stdout, r"commit [0-9a-f]{12}:1: Mend as " + re.escape(text))
                    self.assertRegex(result.stdout, r"commit [0-9a-f]{12}:4: And " + re.escape(text))
            # A shallow clone shares no history with its main: no range.
            with tempfile.TemporaryDirectory() as elsewhere:
                shallow = os.path.join(elsewhere, "shallow")
                subprocess.run(["git", "clone", "-q", "--depth", "1", "--no-single-branch", "file://" + folder,
                                shallow], check=True, capture_output=True)
                os.mkdir(os.path.join(shallow, "scripts"))
                shutil.copy(WORDS, os.path.join(shallow, "scripts", "words"))
                result = run_copy(os.path.join(shallow, "scripts", "words"))
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("no history shared with origin/main", result.stderr)
            # On the landed main itself the range is empty; without a main
            # there is none.
            git(folder, "checkout", "-q", "main")
            self.assertEqual(run_copy(words).returncode, 0)
            git(folder, "branch", "-q", "-m", "main", "trunk")
            result = run_copy(words)
            self.assertEqual(result.returncode, 0, result.stdout)
            self.assertIn("no landed main", result.stderr)


if __name__ == "__main__":
    unittest.main()

"""scripts/words: the tree holds no word about where its behaviour came
from; a planted one is found, in a line or in a file name, and the words
that only look alike pass."""

import os
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WORDS = os.path.join(ROOT, "scripts", "words")
# Assembled here so that this file itself holds none of the words it plants.
PART = "Pa" + "rt"
PIECE = "pie" "ce"
SHORT = "sp" "ec"  # the short word for the document
SECTION = "sec" "tion"
PLANTED = [
    "// as %s 2.132 says" % PART,
    "# see %s-02 for the reason" % PIECE,
    "/* left as the %s of each check says */" % PART,
    "// the %ss' questions" % PART,
    "// the sp" "ec asks for it",
    # Every case and spacing of a numbered section or a piece.
    "// what %s 0.5 needs of the data server" % PART,
    "// %ss 3.101 to 3.105" % PART,
    "// %s 4.101" % PART.upper(),
    "// %s 2.132" % PART.lower(),
    "// %s\t2.132, and %s  7.104" % (PART, PART),
    "// %s2.132" % PART,
    "// %s_2.132" % PART.lower(),
    "// as %s 02 says" % PIECE,
    "// %s_03" % PIECE.capitalize(),
    "// %s 01" % PIECE.upper(),
    # A section or piece pointed at, named with another word for it, the
    # section sign, or a plain number.
    "// this %s leaves the choice to us" % PART,
    "// each of these %ss" % PART,
    "// see %s 4.101" % SECTION,
    "// %ss 2.132 and 2.133" % SECTION.capitalize(),
    "// %st. 2.132, %s. 4.101" % (SECTION[:3], SECTION[:3]),
    "// \u00a74.101",
    "// \u00a7\u00a7 2.132-2.140",
    "// as %s 2 says" % PIECE,
    # The document in any case and number, and its first file.
    "// as the %s says" % SHORT.upper(),
    "// the %ss ask for it" % SHORT,
    "// %s-compliant" % SHORT,
    "// the written %sification" % SHORT,
    "// The %sification" % SHORT.capitalize(),
    "// see ov" "erview.md",
]
ALIKE = [
    "struct timespec t; // a specific, special case",
    "// addr-sp" "ec after the local part; section-sp" "ec up to ']'",
    "// the part of a message, a part 2 of 3",
    "// an enclosed message's parts 3.1, 3.2; part 1.2.3 of the tree",
    "// read in pieces of at most piece-1 bytes; a piece 2 bytes long",
    # A standard's sections and its own document.
    "// RFC 3501 %s 6.4.5; RFC 9051 %s 4.101; (RFC 3501 %s 9, %s 1 of a message)" % ((SECTION,) * 4),
    "// a printf conversion %sification; the RFC 5322 %sification" % (SHORT, SHORT),
    "wait(0.5); // %s 0 of a parameter; 0.5 sec" % SECTION,
]


def run(folder):
    return subprocess.run([WORDS, folder], capture_output=True, text=True, timeout=60)


class WordsCheck(unittest.TestCase):
    def test_the_tree_holds_none(self):
        result = subprocess.run([WORDS], capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_planted_words_are_found_and_look_alikes_pass(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "code.cpp")
            with open(path, "w") as f:
                f.write("\n".join(ALIKE) + "\n")
            self.assertEqual(run(folder).returncode, 0)
            for line in PLANTED:
                with self.subTest(line=line):
                    with open(path, "w") as f:
                        f.write("int x;\n" + line + "\n")
                    result = run(folder)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("code.cpp:2:", result.stdout)

    def test_a_file_name_is_found(self):
        for name in (SHORT + "_notes.txt", SHORT + "s.md", SHORT + "ification.txt", PIECE + "-03.cpp", PIECE + "_02.md",
                     PIECE + "2.md", "pa" "rt_2_notes.h"):
            with self.subTest(name=name), tempfile.TemporaryDirectory() as folder:
                open(os.path.join(folder, name), "w").close()
                result = run(folder)
                self.assertEqual(result.returncode, 1)
                self.assertIn(name, result.stdout)


if __name__ == "__main__":
    unittest.main()

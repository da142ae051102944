"""ZRMimeTool over a corpus made here with Python's email package.

Every BODYSTRUCTURE must parse with Mail::IMAPClient::BodyStructure (an IMAP
client's own parser); its part numbers, types, octets and lines must agree
with the tree Python's BytesParser builds of the same file, and every leaf's
BODY[section] bytes must equal Python's raw payload.
"""
import email
import email.policy
import io
import os
import subprocess
import tempfile
import unittest
from email.generator import BytesGenerator
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText
from email.parser import BytesParser

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("ZR_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
TOOL = os.path.join(BUILD, "bin", "ZRMimeTool")
PERL = os.path.join(HERE, "mime_bodystructure.pl")
CRLF = email.policy.compat32.clone(linesep="\r\n")


def flatten(message):
    out = io.BytesIO()
    BytesGenerator(out, policy=CRLF).flatten(message)
    return out.getvalue()


def crlf(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def corpus():
    """(name, bytes) of every message of the corpus."""
    items = []
    plain = MIMEText("Hello,\nthis is plain text.\n")
    plain["Subject"] = "plain"
    items.append(("plain", flatten(plain)))

    items.append(("no-content-type", crlf(b"Subject: none\n\nNo type here.\nSecond line.\n")))

    sender = MIMEText("Body.\n")
    sender["From"] = '"Ann Smith" <ann@example.org>'
    sender["To"] = "Bob <bob@example.org>, carol@example.org"
    items.append(("from", flatten(sender)))

    alternative = MIMEMultipart("alternative")
    alternative.attach(MIMEText("plain version\n"))
    alternative.attach(MIMEText("<p>html version</p>\n", "html"))
    items.append(("alternative", flatten(alternative)))

    attachments = MIMEMultipart()
    attachments.attach(MIMEText("see the files\n"))
    attachments.attach(MIMEApplication(bytes(range(256)) * 40, "pdf", Name="report.pdf"))
    attachments.attach(MIMEImage(b"\x89PNG\r\n\x1a\n" + bytes(300), "png"))
    items.append(("attachments", flatten(attachments)))

    nested = MIMEMultipart()
    inner = MIMEMultipart("alternative")
    inner.attach(MIMEText("inner plain\n"))
    inner.attach(MIMEText("<b>inner html</b>\n", "html"))
    nested.attach(MIMEText("outer text\n"))
    nested.attach(inner)
    nested.attach(MIMEApplication(b"data" * 100, Name="d.bin"))
    items.append(("nested", flatten(nested)))

    enclosed = MIMEMultipart("alternative")
    enclosed["From"] = 'Inner "Q" <inner@example.org>'
    enclosed["Subject"] = "enclosed"
    enclosed.attach(MIMEText("enclosed plain\n"))
    enclosed.attach(MIMEText("<i>enclosed html</i>\n", "html"))
    single = MIMEText("single enclosed body\nline two\n")
    single["Subject"] = "single"
    rfc822 = MIMEMultipart()
    rfc822.attach(MIMEText("forwarded below\n"))
    rfc822.attach(MIMEMessage(enclosed))
    rfc822.attach(MIMEMessage(single))
    rfc822.attach(MIMEText("after the messages\n"))
    items.append(("rfc822", flatten(rfc822)))

    items.append(("folded-name", crlf(
        b"Content-Type: multipart/mixed; boundary=\"fold\"\n\n--fold\n"
        b"Content-Type: application/octet-stream;\n\tname=\"folded-name.bin\"\n"
        b"Content-Transfer-Encoding: base64\n\nAAECAwQF\n--fold--\n")))

    quoted = MIMEMultipart()
    part = MIMEApplication(b"x" * 10)
    part.add_header("Content-Disposition", "attachment", filename='a "quoted" \\name.txt')
    part.set_param("name", 'a "quoted" \\name.txt')
    quoted.attach(part)
    items.append(("quoted-name", flatten(quoted)))

    items.append(("eight-bit-name", crlf(
        b"Content-Type: multipart/mixed; boundary=\"e8\"\n\n--e8\n"
        b"Content-Type: text/plain; charset=utf-8; name=\"caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9.txt\"\n"
        b"Content-Transfer-Encoding: 8bit\n\ncaf\xc3\xa9\n--e8--\n")))

    items.append(("missing-close", crlf(
        b"Content-Type: multipart/mixed; boundary=\"open\"\n\n--open\nContent-Type: text/plain\n\nfirst\n"
        b"--open\nContent-Type: text/plain\n\nlast part runs\nto the end\n")))

    items.append(("nested-missing-close", crlf(
        b"Content-Type: multipart/mixed; boundary=\"A\"\n\n--A\n"
        b"Content-Type: multipart/alternative; boundary=\"B\"\n\n--B\nContent-Type: text/plain\n\ninner\n"
        b"--A\nContent-Type: text/plain\n\nouter\n--A--\n")))

    epilogue = MIMEMultipart()
    epilogue.preamble = "This is a preamble."
    epilogue.attach(MIMEText("part\n"))
    epilogue.epilogue = "This is the epilogue.\nTwo lines.\n"
    items.append(("epilogue", flatten(epilogue)))

    long_lines = MIMEMultipart()
    long_lines.attach(MIMEText(("x" * 2000 + "\n") * 3))
    long_lines.attach(MIMEText("<p>" + "y" * 1990 + "</p>\n", "html"))
    items.append(("long-lines", flatten(long_lines)))
    return items


def run(*args):
    return subprocess.run([TOOL, *args], check=True, capture_output=True).stdout


def perl_parts(structure):
    result = subprocess.run(["perl", PERL], input=structure, capture_output=True)
    if result.returncode != 0:
        raise AssertionError("Mail::IMAPClient cannot parse %r: %s" % (structure, result.stdout + result.stderr))
    parts = {}
    for line in result.stdout.decode("latin-1").splitlines():
        pid, ptype, subtype, size, lines = line.split("\t")
        parts[pid] = (ptype, subtype, size, lines)
    return parts


def raw(part):
    # The payload as it stands in the file (get_payload would decode 8-bit text).
    return part._payload.encode("ascii", "surrogateescape")


def python_tree(message):
    """Part number -> (type, subtype, payload, ends) in RFC 3501 numbering
    (an enclosed multipart also under "<part>.TEXT", as the client names it).

    ends tells what follows the part: "boundary", "eof", or "eof-strip" for
    the last part of a multipart that lost its closing line. Python takes
    the line end before any boundary off the payload, as RFC 2046 does, but
    also takes it off in the "eof-strip" case, where no boundary follows and
    the line end belongs to the part."""
    tree = {}

    def message_parts(msg, prefix, ends):
        if msg.get_content_maintype() == "multipart" and msg.is_multipart():
            tree[prefix + "TEXT"] = ("multipart", msg.get_content_subtype(), None, ends)
            children(msg, prefix, ends)
        else:
            leaf(msg, prefix + "1", ends)

    def children(multipart, prefix, ends):
        payload = multipart.get_payload()
        closed = not any(type(d).__name__ == "CloseBoundaryNotFoundDefect" for d in multipart.defects)
        for i, child in enumerate(payload, 1):
            child_ends = "boundary"
            if i == len(payload) and not closed:
                child_ends = "boundary" if ends == "boundary" else "eof-strip"
            node(child, prefix + str(i), child_ends)

    def node(part, pid, ends):
        if part.get_content_maintype() == "multipart" and part.is_multipart():
            tree[pid] = ("multipart", part.get_content_subtype(), None, ends)
            children(part, pid + ".", ends)
        elif part.get_content_type() == "message/rfc822":
            tree[pid] = ("message", "rfc822", None, ends)
            message_parts(part.get_payload(0), pid + ".", ends)
        else:
            leaf(part, pid, ends)

    def leaf(part, pid, ends):
        tree[pid] = (part.get_content_maintype(), part.get_content_subtype(), raw(part), ends)

    if message.get_content_maintype() == "multipart" and message.is_multipart():
        children(message, "", "eof")
    else:
        node(message, "1", "eof")
    return tree


class MimeCorpusTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zrmime.")

    def write(self, name, data):
        path = os.path.join(self.folder, name + ".in")
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_corpus_agrees_with_python_and_an_imap_client(self):
        for name, data in corpus():
            with self.subTest(message=name):
                path = self.write(name, data)
                client = perl_parts(run("bodystructure", path))
                expected = python_tree(BytesParser(policy=email.policy.compat32).parsebytes(data))
                self.assertEqual(set(client), set(expected))
                for pid, (ptype, subtype, payload, ends) in expected.items():
                    if payload is None:
                        self.assertEqual(client[pid][:2], (ptype, subtype), pid)
                        if ptype == "message":
                            # The enclosed message whole: its header, then its text.
                            whole = run("section", path, pid)
                            header = run("section", path, pid + ".HEADER")
                            self.assertEqual(whole, header + run("section", path, pid + ".TEXT"), pid)
                            self.assertTrue(header.endswith(b"\r\n\r\n"), pid)
                            self.assertEqual(client[pid][2:], (str(len(whole)), str(whole.count(b"\n"))), pid)
                        continue
                    section = run("section", path, pid)
                    if ends == "eof-strip":
                        self.assertIn(section, (payload + b"\r\n", payload + b"\n"), "section %s" % pid)
                        payload = section
                    self.assertEqual(section, payload, "section %s" % pid)
                    self.assertEqual(client[pid][:2], (ptype, subtype), pid)
                    self.assertEqual(client[pid][2], str(len(payload)), pid)
                    if ptype == "text":
                        self.assertEqual(client[pid][3], str(payload.count(b"\n")), pid)

    def test_flattened_enclosed_messages_parse(self):
        for name, data in corpus():
            with self.subTest(message=name):
                path = self.write(name, data)
                perl_parts(run("--embedded-message-seen", "bodystructure", path))

    def test_whole_message_and_headers(self):
        data = dict(corpus())["rfc822"]
        path = self.write("whole", data)
        self.assertEqual(run("section", path, ""), data)
        header, _, body = data.partition(b"\r\n\r\n")
        self.assertEqual(run("section", path, "HEADER"), header + b"\r\n\r\n")
        self.assertEqual(run("section", path, "TEXT"), body)
        missing = subprocess.run([TOOL, "section", path, "9"], capture_output=True)
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stdout, b"")


if __name__ == "__main__":
    unittest.main()

"""The two halves of a test name server: the name a UDP question asks
about, and the answer to it (NXDOMAIN, or one A record)."""

import socket
import struct


def question_name(query):
    """The question's name in lower case; None for a query that does not
    parse."""
    labels, at = [], 12
    try:
        while query[at]:
            labels.append(query[at + 1:at + 1 + query[at]].decode("ascii"))
            at += 1 + query[at]
    except (IndexError, UnicodeDecodeError):
        return None
    return ".".join(labels).lower()


def reply(query, address=None):
    """The answer to query: one A record with address, or NXDOMAIN."""
    end = query.index(b"\0", 12) + 5  # the question, with its type and class
    reply = query[:2] + struct.pack(">HHHHH", 0x8180 if address else 0x8183, 1, 1 if address else 0, 0, 0)
    reply += query[12:end]
    if address:
        reply += struct.pack(">HHHIH", 0xC00C, 1, 1, 0, 4) + socket.inet_aton(address)
    return reply

#!/bin/sh
# A stand-in antivirus command for the tests: "infected" (exit 1) when the
# file holds the test marker.
grep -q EICAR-TEST-MARKER "$1" && exit 1
exit 0

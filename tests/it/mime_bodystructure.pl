#!/usr/bin/perl
# Reads a BODYSTRUCTURE text on standard input and parses it with
# Mail::IMAPClient::BodyStructure, an IMAP client's parser independent of
# ours. Literals are first turned into quoted strings the way
# Mail::IMAPClient reassembles a FETCH answer that carries them.
# Prints one line per part: id, type, subtype, size, lines (tab-separated,
# "-" for a missing value). Exit 1 when the text does not parse.
use strict;
use warnings;
use Mail::IMAPClient::BodyStructure;

binmode STDIN;
binmode STDOUT;
local $/;
my $text = <STDIN>;

my $flat = '';
while (length $text) {
    if ($text =~ s/\A\{(\d+)\}\r\n//) {
        my $data = substr($text, 0, $1, '');
        $data =~ s/"/\\"/g;
        $data =~ s/\(/\\\(/g;
        $data =~ s/\)/\\\)/g;
        $flat .= qq("$data");
    } elsif ($text =~ s/\A("(?:\\.|[^"\\])*")//s) {
        $flat .= $1;
    } else {
        $flat .= substr($text, 0, 1, '');
    }
}

my $bs = Mail::IMAPClient::BodyStructure->new("* 1 FETCH (BODYSTRUCTURE $flat)\r\n");
defined $bs or do { print "PARSE FAILED\n"; exit 1 };

sub field { my ($p, $k) = @_; my $v = $p->{$k}; defined $v && !ref $v ? $v : '-' }

my @parts = exists $bs->{bodystructure} ? $bs->bodystructure : ($bs);
for my $p (@parts) {
    my $id = exists $bs->{bodystructure} ? $p->id : '1';
    print join("\t", $id, lc field($p, 'bodytype'), lc field($p, 'bodysubtype'),
               field($p, 'bodysize'), field($p, 'textlines')), "\n";
}

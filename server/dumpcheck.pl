# Reads the table of contents of a dump in PostgreSQL's custom format (archive 1.14, pg_dump 15)
# and decides what of it restore may hand to pg_restore: run as
#   perl dumpcheck.pl FILE KNOWN
# KNOWN holds a line "table<TAB>NAME<TAB>COPY statement" for each table of this server's schema
# and "sequence<TAB>NAME" for each sequence. Prints the ids of the entries to restore, one a
# line, as pg_restore -L reads them; or says what it refuses on standard error and exits 1.
#
# A dump is a file that travels, so every text pg_restore would send is checked here: a data
# entry carries its own COPY statement (and with none, its data is run as SQL), a sequence
# value is a statement, and the encoding and search-path entries are run at every connection.
# Schema entries are never restored (the target's schema is init's) and so are not looked at.
use strict;
use warnings;

my ($file, $knownFile) = @ARGV;
die "usage: perl dumpcheck.pl FILE KNOWN\n" unless defined $knownFile;

sub refuse { print STDERR "$_[0]\n"; exit 1; }

my (%copy, %sequence);
open(my $k, '<', $knownFile) or refuse("cannot read $knownFile");
while (my $line = <$k>) {
  chomp $line;
  my ($kind, $name, $statement) = split /\t/, $line, 3;
  if ($kind eq 'table') { $copy{$name} = "$statement\n"; }
  elsif ($kind eq 'sequence') { $sequence{$name} = 1; }
}
close $k;

# Only the table of contents is read, from the file's start; the data after it may be large.
open(my $in, '<:raw', $file) or refuse("cannot read it");
my $size = -s $in;
my ($intSize, $offSize);

sub take {
  my ($n) = @_;
  my $part = '';
  refuse("it is cut short in its table of contents") if $n > 0 && (read($in, $part, $n) // 0) != $n;
  return $part;
}
sub byte { return ord(take(1)); }
sub int_ {
  my $negative = byte();
  my $value = 0;
  my @b = unpack('C*', take($intSize));
  $value = $value * 256 + $_ for reverse @b;
  return $negative ? -$value : $value;
}
sub str {
  my $n = int_();
  return undef if $n < 0;
  refuse("it holds a text longer than the file") if $n > $size - tell($in);
  return take($n);
}

refuse("it is not a dump in PostgreSQL's custom format") unless take(5) eq 'PGDMP';
my ($major, $minor, $rev) = (byte(), byte(), byte());
refuse("it is an archive of version $major.$minor, not 1.14 as pg_dump 15 writes")
  unless $major == 1 && $minor == 14;
($intSize, $offSize) = (byte(), byte());
refuse("its integers are of a size pg_dump does not write") unless $intSize >= 4 && $intSize <= 8 && $offSize >= 4 && $offSize <= 8;
refuse("it is not in the custom format") unless byte() == 1;
int_();                     # compression
int_() for 1 .. 7;          # the time it was made
str() for 1 .. 3;           # database name, server and pg_dump versions

my %special = (
  ENCODING   => "SET client_encoding = 'UTF8';\n",
  STDSTRINGS => "SET standard_conforming_strings = 'on';\n",
  SEARCHPATH => "SELECT pg_catalog.set_config('search_path', '', false);\n",
);
my $DATA = 3; # pg_dump's data section
my (%seen, @ids);
my $count = int_();
refuse("its table of contents is damaged") if $count < 0;
for (1 .. $count) {
  my $id = int_();
  my $hadData = int_();
  str(); str();             # table oid, oid
  my $tag = str() // '';
  my $desc = str() // '';
  my $section = int_();
  my $defn = str() // '';
  my $drop = str() // '';
  my $copyStmt = str() // '';
  my $schema = str() // '';
  str(); str();             # tablespace, table access method
  str();                    # owner: no owner statement is ever run
  str();                    # "with oids"
  1 while defined str();    # dependencies
  byte(); take($offSize);   # where its data is

  my $what = "the entry $id ($desc $schema $tag)";
  if (exists $special{$desc}) {
    refuse("it holds statements of its own in $what") unless $defn eq $special{$desc} && $copyStmt eq '' && !$hadData;
  } elsif ($desc eq 'TABLE DATA') {
    refuse("it holds $what, which is not the data of a table of this server")
      unless $schema eq 'public' && exists $copy{$tag};
    refuse("it holds the data of $tag twice") if $seen{"table $tag"}++;
    refuse("it holds statements of its own in $what: its statement is not the COPY of that table and its columns")
      unless $copyStmt eq $copy{$tag} && $defn eq '' && $drop eq '' && $hadData == 1;
    push @ids, $id unless $tag eq 'archeryversion'; # the target's version stays its own
  } elsif ($desc eq 'SEQUENCE SET') {
    refuse("it holds $what, which is not a sequence of this server")
      unless $schema eq 'public' && exists $sequence{$tag};
    refuse("it holds the value of $tag twice") if $seen{"sequence $tag"}++;
    refuse("it holds statements of its own in $what: it does not only set the sequence's value")
      unless $defn =~ /\ASELECT pg_catalog\.setval\('public\.\Q$tag\E', [0-9]{1,19}, (?:true|false)\);\n\z/
             && $copyStmt eq '' && $drop eq '' && !$hadData;
    push @ids, $id;
  } elsif ($hadData || $section == $DATA || $desc =~ /^(BLOB|LARGE OBJECT)/) {
    refuse("it holds $what, which is not the data of a table of this server");
  }
}
print "$_\n" for @ids;

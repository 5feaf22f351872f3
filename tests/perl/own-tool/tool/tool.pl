#!/usr/bin/perl
use strict;
use Tool;
print Tool::greeting(@ARGV), "\n";

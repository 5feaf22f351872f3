package Tool;
use strict;
sub greeting { return join ' ', 'tool:', @_ }
1;

package SystemMediaAdapter::Artwork;

# Reads the cover art that a player names by a local file:// URL. Art URLs come from any program
# on the session bus, so only a regular local file that is a known image format and small enough
# to travel inside one output line is read; anything else yields no artwork.

use strict;
use warnings;

use Fcntl qw(O_RDONLY O_NONBLOCK O_NOCTTY);

# Base64 makes this about 683 KiB, which leaves a JSON line well inside the 1 MiB that the
# reading side accepts.
use constant MAX_BYTES => 512 * 1024;

my @signatures = (
    [ qr/\A\x89PNG\r\n\x1A\n/, 'image/png' ],
    [ qr/\A\xFF\xD8\xFF/, 'image/jpeg' ],
    [ qr/\AGIF8[79]a/, 'image/gif' ],
    [ qr/\ARIFF....WEBP/s, 'image/webp' ],
    [ qr/\ABM/, 'image/bmp' ],
);

# The local path of a file:// URL, or undef for any other URL.
sub path_of_url {
    my ($url) = @_;
    return undef unless defined $url && !ref $url;
    # Paths are bytes: a URL that carries raw non-ASCII characters names their UTF-8 form.
    utf8::encode($url);
    my ($host, $path) = $url =~ m{\Afile://([^/]*)(/.*)\z}s or return undef;
    return undef unless $host eq '' || lc($host) eq 'localhost';
    $path =~ s/%([0-9A-Fa-f]{2})/chr(hex($1))/ge;
    return undef if $path =~ /\0/;
    return $path;
}

# Returns { mime => ..., data => ... } for the image at `url`, or undef.
sub read_url {
    my ($url) = @_;
    my $path = path_of_url($url);
    return undef unless defined $path;

    # O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below then refuses it.
    sysopen(my $fh, $path, O_RDONLY | O_NONBLOCK | O_NOCTTY) or return undef;
    my @stat = stat($fh);
    return undef unless @stat && -f _ && $stat[7] > 0 && $stat[7] <= MAX_BYTES;

    binmode $fh;
    my $data = '';
    while (length($data) <= MAX_BYTES) {
        my $read = sysread($fh, $data, MAX_BYTES + 1 - length($data), length($data));
        return undef unless defined $read;
        last if $read == 0;
    }
    close $fh;
    return undef if length($data) == 0 || length($data) > MAX_BYTES;

    for my $signature (@signatures) {
        return { mime => $signature->[1], data => $data } if $data =~ $signature->[0];
    }
    return undef;
}

1;

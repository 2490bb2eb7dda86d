#!/usr/bin/perl
# Streams what the system is playing as JSON lines on standard output.
#
#   perl SystemMediaAdapter.pl FRAMEWORK stream [--micros] [--debounce=MS]
#
# FRAMEWORK is the SystemMediaAdapter.framework folder, which holds the code that reads the
# now-playing state. Every line is {"type": "data", "diff": false|true, "payload": {...}}: the
# first one, and every one after the player changed or a value disappeared, is a full payload
# (bundleIdentifier, playing, title, and what else is known); the others are diffs that hold only
# the keys whose values changed. With --micros, times are integral microseconds (durationMicros,
# elapsedTimeMicros, timestampEpochMicros); without it, seconds (duration, elapsedTime) and an
# ISO 8601 UTC timestamp. Artwork is Base64 (artworkData) with its MIME type (artworkMimeType).
# --debounce=MS waits until the state has been still for MS milliseconds before writing it. A
# title that is only the name of the playing file is held back for up to a second, waiting for the
# title from the file's tags.
#
# When the last player goes away, a playing state is reported as paused. The adapter runs until
# it gets SIGTERM, SIGINT or SIGHUP, or its standard output is closed, and then exits with 0;
# it exits with 1 when it cannot read the now-playing state and with 2 on bad arguments.

# Stopping is a normal end however early it comes, so the handlers go in first, before a single
# module is loaded: only a signal during the interpreter's own start can find them missing. Until the
# loop exists only $signalled records the signal, and the start checks it once it does.
our ($loop, $signalled);
BEGIN {
    for my $name (qw(TERM INT HUP)) {
        $SIG{$name} = sub {
            $signalled = 1;
            $loop->stop if $loop;
        };
    }
}

use strict;
use warnings;

use IO::Poll qw(POLLERR POLLHUP POLLNVAL POLLOUT);
use JSON::PP ();
use MIME::Base64 ();
use POSIX ();

use constant {
    # Position changes smaller than this between two reports are clock noise, not seeks.
    POSITION_TOLERANCE_MICROS => 250_000,
    # A state that never keeps still is written at the latest this many debounce periods after
    # its first change.
    DEBOUNCE_LIMIT_FACTOR => 10,
    # Players name a track after its file until they have read its tags, a moment later. A title
    # that is only the file's name is held back this long, so that a private file name is not
    # shown (nor an update spent on it) when the tagged title follows; a file without tags shows
    # its name after that.
    FILE_NAME_HOLD_MS => 1000,
};

my @fields = qw(
    bundle_identifier playing title artist album duration elapsed timestamp artwork_mime artwork_data
);

sub usage {
    print STDERR "Usage: $0 FRAMEWORK stream [--micros] [--debounce=MS]\n";
    POSIX::_exit(2);
}

my ($framework, $command, @options) = @ARGV;
usage() unless defined $framework && defined $command && $command eq 'stream';
my ($micros, $debounce_ms) = (0, 0);
for my $option (@options) {
    if ($option eq '--micros') {
        $micros = 1;
    } elsif ($option =~ /\A--debounce=([0-9]{1,6})\z/) {
        $debounce_ms = 0 + $1;
    } else {
        usage();
    }
}

if (!-f "$framework/SystemMediaAdapter.pm") {
    print STDERR "The adapter framework was not found at $framework\n";
    POSIX::_exit(1);
}
unshift @INC, $framework;
if (!eval { require SystemMediaAdapter; 1 }) {
    print STDERR "The adapter framework cannot be loaded: $@";
    POSIX::_exit(1);
}

$SIG{PIPE} = 'IGNORE';
binmode STDOUT;
# A write to a pipe that its reader does not empty would block, and a signal that lands just before
# the write(2) starts would not cut it short: perl runs the handler at its next safe point, after it.
# So writes never block, and the wait for room is capped as the loop's waits are (see write_data).
if (-p STDOUT) {
    my $flags = fcntl(STDOUT, POSIX::F_GETFL(), 0);
    fcntl(STDOUT, POSIX::F_SETFL(), $flags | POSIX::O_NONBLOCK()) if defined $flags;
}

$loop = SystemMediaAdapter::EventLoop->new;
# A signal before this line (or between the loop's making and its assignment) stopped nothing; one
# after it stops the loop, which keeps a stop that comes before it runs. Nothing has been written yet.
POSIX::_exit(0) if $signalled;
my $exit_status = 0;
my $source;

sub finish {
    my ($status) = @_;
    $exit_status = $status;
    $loop->stop;
}

# A pipe whose reader is gone reports POLLERR to its writer, so a closed standard output ends the
# adapter at once rather than at its next line.
if (-p STDOUT) {
    $loop->watch(fileno(STDOUT), 0, sub {
        my ($events) = @_;
        finish(0) if $events & (POLLERR | POLLHUP | POLLNVAL);
    });
}

my $json = JSON::PP->new->utf8->canonical;
my $last;           # what the reader of our output knows, in the field names above
my $gone = 0;       # the player of $last has gone; the next state starts afresh
my ($debounce_timer, $pending_since);
my ($hold_timer, $held_key, $held_until);

my $players = SystemMediaAdapter::Players->new(on_change => \&changed);

sub changed {
    if ($debounce_ms == 0) {
        publish();
        return;
    }
    my $now = SystemMediaAdapter::EventLoop::now_ms();
    $pending_since //= $now;
    my $delay = $debounce_ms;
    my $limit = $pending_since + DEBOUNCE_LIMIT_FACTOR * $debounce_ms - $now;
    $delay = $limit if $limit < $delay;
    $delay = 0 if $delay < 0;
    $loop->cancel($debounce_timer);
    $debounce_timer = $loop->after($delay, sub {
        ($debounce_timer, $pending_since) = (undef, undef);
        publish();
    });
}

# Writes what is waiting, held back or not: the adapter is about to end.
sub flush_pending {
    return unless defined $debounce_timer || defined $hold_timer;
    $loop->cancel($_) for $debounce_timer, $hold_timer;
    ($debounce_timer, $pending_since, $hold_timer) = (undef, undef, undef);
    publish(1);
}

# Whether the state's title is just the name of the file at its URL, with or without the
# extension: what players show until they have read the file's tags.
sub title_is_file_name {
    my ($state) = @_;
    my ($title, $url) = @$state{qw(title url)};
    return 0 unless defined $title && defined $url;
    my ($path) = $url =~ m{\A([^?#]*)};
    # The last segment, read from the end: searched for from the front, the trailing slashes are
    # matched again from every slash before them, so the time grows with the square of their number.
    my $reversed = reverse $path;
    my ($name) = $reversed =~ m{\A/*([^/]*)};
    $name = reverse $name;
    # Escapes stand for the bytes of UTF-8 text.
    utf8::encode($name);
    $name =~ s/%([0-9A-Fa-f]{2})/chr(hex($1))/ge;
    utf8::decode($name);
    return 0 if $name eq '';
    return 1 if $title eq $name;
    (my $stem = $name) =~ s/\.[^.]*\z//s;
    return $stem ne '' && $title eq $stem;
}

# Holds back a state whose title is only its file's name, until the tagged title comes or the
# hold has run out; returns whether the state is held. One hold per start of a file, from the
# first time its name would have been written.
sub held_for_tags {
    my ($state) = @_;
    if (!$state || !title_is_file_name($state)) {
        $loop->cancel($hold_timer);
        ($hold_timer, $held_key, $held_until) = (undef, undef, undef);
        return 0;
    }
    my $key = join("\n", $state->{bundle_identifier}, $state->{url});
    my $now = SystemMediaAdapter::EventLoop::now_ms();
    ($held_key, $held_until) = ($key, $now + FILE_NAME_HOLD_MS) unless defined $held_key && $held_key eq $key;
    $loop->cancel($hold_timer);
    $hold_timer = undef;
    return 0 if $now >= $held_until;
    $hold_timer = $loop->after($held_until - $now, sub {
        $hold_timer = undef;
        publish();
    });
    return 1;
}

sub predicted_position {
    my ($state, $at) = @_;
    my $position = $state->{elapsed};
    $position += $at - $state->{timestamp} if $state->{playing} && $at > $state->{timestamp};
    return $position;
}

sub publish {
    my ($unheld) = @_;
    my $now_playing = $players->now_playing;
    return if !$unheld && held_for_tags($now_playing);
    if (!$now_playing) {
        return if !$last || $gone;
        $gone = 1;
        return unless $last->{playing};
        my %diff = (playing => 0);
        if (defined $last->{elapsed}) {
            my $now = SystemMediaAdapter::Players::epoch_micros();
            @diff{qw(elapsed timestamp)} = (predicted_position($last, $now), $now);
        }
        write_data(1, \%diff);
        $last = { %$last, %diff };
        return;
    }

    my %current = %$now_playing;
    if (defined $current{artwork_data}) {
        $current{artwork_data} = MIME::Base64::encode_base64($current{artwork_data}, '');
    }

    # A diff can only add or change values, so a new player or a value that is gone needs a full
    # payload.
    if (!$last || $gone || $last->{bundle_identifier} ne $current{bundle_identifier}
        || grep { defined $last->{$_} && !defined $current{$_} } @fields) {
        write_data(0, \%current);
        ($last, $gone) = (\%current, 0);
        return;
    }

    my %diff;
    for my $field (@fields) {
        next if $field eq 'elapsed' || $field eq 'timestamp' || !defined $current{$field};
        next if defined $last->{$field} && $last->{$field} eq $current{$field};
        $diff{$field} = $current{$field};
    }
    if (defined $current{elapsed}) {
        my $drift = defined $last->{elapsed}
            ? abs(predicted_position($last, $current{timestamp}) - $current{elapsed}) : undef;
        if (!defined $drift || exists $diff{playing} || $drift > POSITION_TOLERANCE_MICROS) {
            @diff{qw(elapsed timestamp)} = @current{qw(elapsed timestamp)};
        }
    }
    return unless %diff;
    write_data(1, \%diff);
    $last = { %$last, %diff };
}

sub iso_time {
    my ($epoch_micros) = @_;
    my $seconds = POSIX::floor($epoch_micros / 1_000_000);
    my $millis = int(($epoch_micros - $seconds * 1_000_000) / 1000);
    return POSIX::strftime('%Y-%m-%dT%H:%M:%S', gmtime($seconds)) . sprintf('.%03dZ', $millis);
}

sub write_data {
    my ($diff, $state) = @_;
    my %payload;
    $payload{bundleIdentifier} = $state->{bundle_identifier} if defined $state->{bundle_identifier};
    $payload{playing} = $state->{playing} ? JSON::PP::true() : JSON::PP::false() if defined $state->{playing};
    for (['title', 'title'], ['artist', 'artist'], ['album', 'album'], ['artwork_mime', 'artworkMimeType'],
        ['artwork_data', 'artworkData']) {
        my ($field, $key) = @$_;
        $payload{$key} = "$state->{$field}" if defined $state->{$field};
    }
    if ($micros) {
        $payload{durationMicros} = int($state->{duration}) if defined $state->{duration};
        $payload{elapsedTimeMicros} = int($state->{elapsed}) if defined $state->{elapsed};
        $payload{timestampEpochMicros} = int($state->{timestamp}) if defined $state->{timestamp};
    } else {
        $payload{duration} = $state->{duration} / 1_000_000 if defined $state->{duration};
        $payload{elapsedTime} = $state->{elapsed} / 1_000_000 if defined $state->{elapsed};
        $payload{timestamp} = iso_time($state->{timestamp}) if defined $state->{timestamp};
    }
    my $line = $json->encode({
        type => 'data',
        diff => $diff ? JSON::PP::true() : JSON::PP::false(),
        payload => \%payload,
    }) . "\n";

    my $offset = 0;
    while ($offset < length $line) {
        my $written = syswrite(STDOUT, $line, length($line) - $offset, $offset);
        if (defined $written) {
            $offset += $written;
            next;
        }
        if (!$!{EAGAIN} && !$!{EINTR}) {
            finish($!{EPIPE} ? 0 : 1);
            return;
        }
        # A reader that stopped reading must not keep a signalled adapter alive: the rest of the line
        # is not written.
        if ($signalled) {
            finish(0);
            return;
        }
        my @poll = (fileno(STDOUT), POLLOUT);
        IO::Poll::_poll(SystemMediaAdapter::EventLoop::MAX_WAIT_MS(), @poll);
    }
}

$source = SystemMediaAdapter::open_source(
    loop => $loop,
    players => $players,
    on_exit => sub { flush_pending(); finish($_[0]) },
    on_problem => sub { print STDERR "$_[0]\n" },
    on_fatal => sub { print STDERR "$_[0]\n"; finish(1) },
);
if (!eval { $source->start; 1 }) {
    print STDERR $@;
    POSIX::_exit(1);
}

$loop->run;
$source->stop;
$exit_status = 0 if $signalled;
# Nothing is buffered (output goes out with syswrite), and skipping global destruction keeps the
# bus library's finalisers out of the way.
POSIX::_exit($exit_status);

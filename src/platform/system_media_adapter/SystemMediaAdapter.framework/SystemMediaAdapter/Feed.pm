package SystemMediaAdapter::Feed;

# Stands in for the session bus where tests and demos need a player they control: reads JSON
# lines from a file or FIFO, each one an MPRIS event of one player:
#   {"player": "spotify", "status": "Playing", "metadata": {"xesam:title": "..."}, "position": 0}
#   {"player": "spotify", "seeked": 5000000}
#   {"player": "spotify", "quit": true}
#   {"exit": 0}
# "player" is an MPRIS bus name or the part after "org.mpris.MediaPlayer2."; "status",
# "metadata" and "position" may come in any combination and mean what the MPRIS properties
# PlaybackStatus, Metadata and Position mean; positions are microseconds, read when the line is.
# {"exit": N} ends the adapter with status N once pending output is written. After the end of
# the feed the adapter keeps running until it is stopped.

use strict;
use warnings;

use Errno qw(EAGAIN EINTR);
use Fcntl qw(O_RDONLY O_NONBLOCK);
use IO::Poll qw(POLLIN);
use JSON::PP ();

use SystemMediaAdapter::Players;

use constant MAX_LINE_BYTES => 1024 * 1024;

# loop, players, path; on_exit->(status); on_problem->(message) for lines that are ignored.
sub new {
    my ($class, %args) = @_;
    return bless {
        loop => $args{loop},
        players => $args{players},
        path => $args{path},
        on_exit => $args{on_exit},
        on_problem => $args{on_problem} // sub { },
        buffer => '',
        line_number => 0,
        json => JSON::PP->new->utf8,
    }, $class;
}

sub start {
    my ($self) = @_;
    # Non-blocking, so that opening a FIFO does not wait for its writer.
    sysopen(my $fh, $self->{path}, O_RDONLY | O_NONBLOCK) or die "Cannot open the feed $self->{path}: $!\n";
    binmode $fh;
    $self->{fh} = $fh;
    $self->{watch} = $self->{loop}->watch(fileno($fh), POLLIN, sub { $self->_readable });
}

sub stop {
    my ($self) = @_;
    $self->_finish;
}

sub _readable {
    my ($self) = @_;
    my $read = sysread($self->{fh}, my $chunk, 65536);
    if (!defined $read) {
        return if $! == EAGAIN || $! == EINTR;
        $self->{on_problem}->("Cannot read the feed: $!");
        $self->_finish;
        return;
    }
    if ($read == 0) {
        $self->_line($self->{buffer}) if length $self->{buffer};
        $self->{buffer} = '';
        $self->_finish;
        return;
    }
    $self->{buffer} .= $chunk;
    while ($self->{fh} && (my $end = index($self->{buffer}, "\n")) >= 0) {
        my $line = substr($self->{buffer}, 0, $end + 1, '');
        chomp $line;
        $self->_line($line);
    }
    if (length($self->{buffer}) > MAX_LINE_BYTES) {
        $self->{on_problem}->("Ignoring a feed line longer than " . MAX_LINE_BYTES . " bytes");
        $self->{buffer} = '';
        $self->{skip_to_newline} = 1;
    }
}

sub _finish {
    my ($self) = @_;
    $self->{loop}->unwatch(delete $self->{watch}) if $self->{watch};
    close(delete $self->{fh}) if $self->{fh};
}

sub _line {
    my ($self, $line) = @_;
    ++$self->{line_number};
    if (delete $self->{skip_to_newline}) {
        return;
    }
    return if $line =~ /\A\s*\z/;

    my $event = eval { $self->{json}->decode($line) };
    my $problem = !defined $event ? 'is not JSON'
        : ref $event ne 'HASH' ? 'is not an object'
        : _check($event);
    if ($problem) {
        $self->{on_problem}->("Ignoring feed line $self->{line_number}: it $problem");
        return;
    }

    if (exists $event->{exit}) {
        $self->_finish;
        $self->{on_exit}->($event->{exit});
        return;
    }

    my $player = $event->{player};
    $player = SystemMediaAdapter::Players::MPRIS_PREFIX . $player
        unless index($player, SystemMediaAdapter::Players::MPRIS_PREFIX) == 0;
    my $players = $self->{players};
    if ($event->{quit}) {
        $players->remove($player);
        return;
    }
    if (exists $event->{seeked}) {
        $players->seeked($player, $event->{seeked});
    }
    my %properties;
    $properties{PlaybackStatus} = $event->{status} if exists $event->{status};
    $properties{Metadata} = $event->{metadata} if exists $event->{metadata};
    $properties{Position} = $event->{position} if exists $event->{position};
    $players->update($player, \%properties) if %properties || !$players->has_player($player);
}

# Why an event cannot be used, or undef.
sub _check {
    my ($event) = @_;
    my $is_number = \&SystemMediaAdapter::Players::is_number;
    if (exists $event->{exit}) {
        return 'has an exit status that is not 0 to 255'
            unless $is_number->($event->{exit}) && $event->{exit} == int($event->{exit})
            && $event->{exit} >= 0 && $event->{exit} <= 255;
        return undef;
    }
    my $player = $event->{player};
    return 'names no player' unless defined $player && !ref $player && $player =~ /\A[\w.-]+\z/;
    return 'has a status other than Playing, Paused or Stopped'
        if exists $event->{status} && !(defined $event->{status} && !ref $event->{status}
            && $event->{status} =~ /\A(?:Playing|Paused|Stopped)\z/);
    return 'has metadata that is not an object'
        if exists $event->{metadata} && ref $event->{metadata} ne 'HASH';
    for my $key (qw(position seeked)) {
        return "has a $key that is not a number" if exists $event->{$key} && !$is_number->($event->{$key});
    }
    return undef;
}

1;

package SystemMediaAdapter::Players;

# What every known media player is doing, keyed by its MPRIS bus name, and which of them is the
# one now playing. Sources (the D-Bus reader, the test feed) push MPRIS-shaped updates in; the
# stream asks now_playing() for one normalised state.

use strict;
use warnings;

use File::Basename ();
use JSON::PP ();
use Time::HiRes ();
use SystemMediaAdapter::Artwork;

use constant MPRIS_PREFIX => 'org.mpris.MediaPlayer2.';

# MPRIS player names and the bundle identifiers that the same players have on a Mac, so that the
# players catalogue recognises them. The table is a data file of the framework because the program's
# workspace reads it too. A player not listed there is known by its MPRIS name.
use constant TABLE_FILE => 'Resources/mpris_players.json';

my %bundle_identifiers =
    load_bundle_identifiers(File::Basename::dirname(__FILE__) . '/../' . TABLE_FILE);

# Dies with a message when the table cannot be read: the framework is then incomplete.
sub load_bundle_identifiers {
    my ($path) = @_;
    open(my $fh, '<:raw', $path) or die "The player table $path cannot be read: $!\n";
    my $text = do { local $/; <$fh> };
    close $fh;
    my $table = eval { JSON::PP->new->utf8->decode($text) };
    die "The player table $path is not a JSON object of texts\n"
        unless ref $table eq 'HASH' && !grep { !defined || ref } values %$table;
    return map { lc($_) => $table->{$_} } keys %$table;
}

# A plain number, or text that is one.
sub is_number {
    my ($value) = @_;
    return defined $value && !ref $value && $value =~ /\A\s*-?[0-9]+(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?\s*\z/;
}

sub epoch_micros {
    return int(Time::HiRes::time() * 1_000_000);
}

# The player's own name inside an MPRIS bus name: "org.mpris.MediaPlayer2.firefox.instance_1_84"
# is "firefox". Takes the part after the prefix too.
sub player_name {
    my ($bus_name) = @_;
    my $name = index($bus_name, MPRIS_PREFIX) == 0 ? substr($bus_name, length(MPRIS_PREFIX)) : $bus_name;
    $name =~ s/\..*\z//s;
    return $name;
}

sub bundle_identifier {
    my ($bus_name) = @_;
    my $name = player_name($bus_name);
    return $bundle_identifiers{ lc $name } // $name;
}

# `on_change` is called (with no arguments) after every update that may change now_playing().
sub new {
    my ($class, %args) = @_;
    return bless {
        players => {},
        sequence => 0,
        on_change => $args{on_change} // sub { },
        clock => $args{clock} // \&epoch_micros,
    }, $class;
}

sub has_player {
    my ($self, $bus_name) = @_;
    return exists $self->{players}{$bus_name};
}

# Applies MPRIS properties: `PlaybackStatus` (text), `Metadata` (hash of xesam/mpris keys),
# `Position` (microseconds, as read now). Unknown keys are ignored; a new bus name adds a player.
sub update {
    my ($self, $bus_name, $properties) = @_;
    my $player = $self->{players}{$bus_name} //= {
        bundle_identifier => bundle_identifier($bus_name),
        playing => 0,
        metadata => {},
    };
    my $now = $self->{clock}->();

    if (exists $properties->{PlaybackStatus}) {
        my $playing = (($properties->{PlaybackStatus} // '') eq 'Playing') ? 1 : 0;
        if ($playing != $player->{playing}) {
            # Carry the position to this instant, so that the state stays right until the player
            # is asked for its exact position.
            $self->_advance($player, $now);
            $player->{playing} = $playing;
        }
    }
    if (ref $properties->{Metadata} eq 'HASH') {
        $player->{metadata} = normalise_metadata($properties->{Metadata});
        $self->_load_artwork($player);
    }
    if (exists $properties->{Position}) {
        $self->_set_position($player, $properties->{Position}, $now);
    }

    $player->{sequence} = ++$self->{sequence};
    $self->{on_change}->();
}

# A player jumped to `position` (microseconds).
sub seeked {
    my ($self, $bus_name, $position) = @_;
    my $player = $self->{players}{$bus_name} or return;
    $self->_set_position($player, $position, $self->{clock}->());
    $player->{sequence} = ++$self->{sequence};
    $self->{on_change}->();
}

sub remove {
    my ($self, $bus_name) = @_;
    return unless delete $self->{players}{$bus_name};
    $self->{on_change}->();
}

# The state of the player that counts as now playing, or undef when none has a title. A playing
# player wins over a paused or stopped one; among equals, the most recently changed.
sub now_playing {
    my ($self) = @_;
    my ($best, $best_rank);
    for my $player (values %{ $self->{players} }) {
        my $rank = $player->{playing} ? 2 : 1;
        next unless defined $player->{metadata}{title};
        if (!$best || $rank > $best_rank
            || ($rank == $best_rank && $player->{sequence} > $best->{sequence})) {
            ($best, $best_rank) = ($player, $rank);
        }
    }
    return undef unless $best;

    my $metadata = $best->{metadata};
    my %state = (
        bundle_identifier => $best->{bundle_identifier},
        playing => $best->{playing},
        title => $metadata->{title},
    );
    $state{artist} = $metadata->{artist} if defined $metadata->{artist};
    $state{album} = $metadata->{album} if defined $metadata->{album};
    $state{duration} = $metadata->{length} if defined $metadata->{length};
    # Not reported, but it tells whether the title is just the file's name.
    $state{url} = $metadata->{url} if defined $metadata->{url};
    if (defined $best->{position}) {
        $state{elapsed} = $best->{position};
        $state{timestamp} = $best->{position_time};
    }
    if ($best->{artwork}) {
        $state{artwork_mime} = $best->{artwork}{mime};
        $state{artwork_data} = $best->{artwork}{data};
    }
    return \%state;
}

sub normalise_metadata {
    my ($raw) = @_;
    my %metadata;
    my $text = sub {
        my ($value) = @_;
        return undef unless defined $value && !ref $value && $value ne '';
        return "$value";
    };
    $metadata{title} = $text->($raw->{'xesam:title'});
    my $artists = $raw->{'xesam:artist'};
    my @artists = grep { defined } map { $text->($_) } (ref $artists eq 'ARRAY' ? @$artists : ($artists));
    $metadata{artist} = join(', ', @artists) if @artists;
    $metadata{album} = $text->($raw->{'xesam:album'});
    my $length = $raw->{'mpris:length'};
    if (is_number($length)) {
        $length = int($length);
        $metadata{length} = $length if $length > 0;
    }
    $metadata{art_url} = $text->($raw->{'mpris:artUrl'});
    $metadata{url} = $text->($raw->{'xesam:url'});
    delete $metadata{$_} for grep { !defined $metadata{$_} } keys %metadata;
    return \%metadata;
}

sub _set_position {
    my ($self, $player, $position, $now) = @_;
    return unless is_number($position);
    $position = int($position);
    $player->{position} = $position < 0 ? 0 : $position;
    $player->{position_time} = $now;
}

sub _advance {
    my ($self, $player, $now) = @_;
    return unless defined $player->{position};
    if ($player->{playing} && $now > $player->{position_time}) {
        $player->{position} += $now - $player->{position_time};
    }
    $player->{position_time} = $now;
}

sub _load_artwork {
    my ($self, $player) = @_;
    my $url = $player->{metadata}{art_url};
    if (!defined $url) {
        delete $player->{artwork};
        return;
    }
    # Read again with every metadata change: players reuse one file name for each track's art,
    # and some write the file only after announcing it.
    my $artwork = SystemMediaAdapter::Artwork::read_url($url);
    if ($artwork) {
        $player->{artwork} = $artwork;
    } else {
        delete $player->{artwork};
    }
}

1;

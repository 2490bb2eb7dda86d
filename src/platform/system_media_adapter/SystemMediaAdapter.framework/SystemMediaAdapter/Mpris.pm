package SystemMediaAdapter::Mpris;

# Follows the MPRIS media players on the D-Bus session bus. Players are found with ListNames and
# followed through NameOwnerChanged; their state comes from GetAll, PropertiesChanged and Seeked,
# and Position is asked for whenever the playback status or the track changes (MPRIS does not
# signal it). Every call is asynchronous, so a player that does not answer holds nothing up.

use strict;
use warnings;

use Net::DBus::Binding::Bus;
use Net::DBus::Binding::Message;

use SystemMediaAdapter::Players;

use constant {
    BUS_NAME => 'org.freedesktop.DBus',
    BUS_PATH => '/org/freedesktop/DBus',
    LOCAL_INTERFACE => 'org.freedesktop.DBus.Local',
    PROPERTIES => 'org.freedesktop.DBus.Properties',
    MPRIS_PATH => '/org/mpris/MediaPlayer2',
    PLAYER_INTERFACE => 'org.mpris.MediaPlayer2.Player',
    CALL_TIMEOUT_MS => 2000,
};

# loop, players; on_fatal->(message) when the bus is lost.
sub new {
    my ($class, %args) = @_;
    return bless {
        loop => $args{loop},
        players => $args{players},
        on_fatal => $args{on_fatal},
        owners => {},        # bus name => unique name of its owner
        names => {},         # unique name => { bus name => 1 }
        pending => {},
        next_call => 1,
    }, $class;
}

# The session bus to use. Only addresses that connect to a running bus are taken: "autolaunch:"
# and "unixexec:" would start a process of their own that outlives the adapter.
sub session_address {
    my $address = $ENV{DBUS_SESSION_BUS_ADDRESS};
    if (!defined $address || $address eq '') {
        my $runtime = $ENV{XDG_RUNTIME_DIR};
        return undef unless defined $runtime && $runtime ne '' && -S "$runtime/bus";
        $address = "unix:path=$runtime/bus";
    }
    my @usable = grep { $_ ne '' && !/\A(?:autolaunch|unixexec|launchd):/ } split /;/, $address;
    return @usable ? join(';', @usable) : undef;
}

# Dies with a message when there is no session bus to connect to.
sub start {
    my ($self) = @_;
    my $address = session_address()
        // die "No D-Bus session bus: DBUS_SESSION_BUS_ADDRESS names none that can be reached\n";
    my $bus = eval { Net::DBus::Binding::Bus->new(address => $address, private => 1) };
    if (!$bus) {
        my $error = ref $@ && $@->can('message') ? $@->message : "$@";
        $error =~ s/\s+\z//;
        die "Cannot connect to the D-Bus session bus: $error\n";
    }
    $self->{bus} = $bus;
    $self->{loop}->manage_dbus($bus);
    $bus->add_filter(sub { return $self->_filter($_[1]) });

    $bus->add_match("type='signal',sender='" . BUS_NAME . "',interface='" . BUS_NAME
        . "',member='NameOwnerChanged',arg0namespace='org.mpris.MediaPlayer2'");
    $bus->add_match("type='signal',interface='" . PROPERTIES . "',member='PropertiesChanged',path='"
        . MPRIS_PATH . "',arg0='" . PLAYER_INTERFACE . "'");
    $bus->add_match("type='signal',interface='" . PLAYER_INTERFACE . "',member='Seeked',path='"
        . MPRIS_PATH . "'");

    $self->_call(BUS_NAME, BUS_PATH, BUS_NAME, 'ListNames', [], sub {
        my ($names) = @_;
        for my $name (@{ $names // [] }) {
            next unless _is_player_name($name);
            $self->_call(BUS_NAME, BUS_PATH, BUS_NAME, 'GetNameOwner', [$name], sub {
                my ($owner) = @_;
                # NameOwnerChanged may have told us first.
                $self->_owner_changed($name, $owner) unless exists $self->{owners}{$name};
            });
        }
    });
}

sub stop {
    my ($self) = @_;
    my $bus = delete $self->{bus} or return;
    $self->{pending} = {};
    $bus->disconnect;
}

sub _is_player_name {
    my ($name) = @_;
    return index($name, SystemMediaAdapter::Players::MPRIS_PREFIX) == 0
        && length($name) > length(SystemMediaAdapter::Players::MPRIS_PREFIX);
}

sub _owner_changed {
    my ($self, $name, $owner) = @_;
    if (my $old = delete $self->{owners}{$name}) {
        delete $self->{names}{$old}{$name};
        delete $self->{names}{$old} unless %{ $self->{names}{$old} };
        $self->{players}->remove($name);
    }
    return unless defined $owner && $owner ne '';
    $self->{owners}{$name} = $owner;
    $self->{names}{$owner}{$name} = 1;
    $self->_query_all($name);
}

sub _query_all {
    my ($self, $name) = @_;
    my $owner = $self->{owners}{$name};
    $self->_call($owner, MPRIS_PATH, PROPERTIES, 'GetAll', [PLAYER_INTERFACE], sub {
        my ($properties) = @_;
        return unless ($self->{owners}{$name} // '') eq $owner;
        $self->{players}->update($name, ref $properties eq 'HASH' ? _text($properties) : {});
    }, sub {
        # A name without a usable player object is no player.
    });
}

sub _query_position {
    my ($self, $name) = @_;
    my $owner = $self->{owners}{$name} // return;
    $self->_call($owner, MPRIS_PATH, PROPERTIES, 'Get', [PLAYER_INTERFACE, 'Position'], sub {
        my ($position) = @_;
        return unless ($self->{owners}{$name} // '') eq $owner && $self->{players}->has_player($name);
        $self->{players}->update($name, { Position => $position });
    }, sub {
        # Players that cannot tell their position are reported without one.
    });
}

sub _call {
    my ($self, $destination, $path, $interface, $method, $arguments, $on_reply, $on_error) = @_;
    my $bus = $self->{bus};
    my $message = $bus->make_method_call_message($destination, $path, $interface, $method);
    $message->append_args_list(@$arguments) if @$arguments;
    my $id = $self->{next_call}++;
    my $pending = $bus->send_with_reply($message, CALL_TIMEOUT_MS);
    # Kept until the reply comes, so that the call and its notification stay alive.
    $self->{pending}{$id} = $pending;
    $pending->set_notify(sub {
        my $call = delete $self->{pending}{$id} or return;
        my $reply = eval { $call->get_reply };
        if (!$reply || $reply->get_type == Net::DBus::Binding::Message::MESSAGE_TYPE_ERROR()) {
            $on_error->() if $on_error;
            return;
        }
        my @values = eval { $reply->get_args_list };
        $on_reply->(@values) unless $@;
    });
}

# The bus hands over strings as their UTF-8 bytes; the rest of the adapter works on text.
sub _text {
    my ($value) = @_;
    if (ref $value eq 'HASH') {
        return { map { _text($_) => _text($value->{$_}) } keys %$value };
    }
    if (ref $value eq 'ARRAY') {
        return [ map { _text($_) } @$value ];
    }
    if (defined $value && !ref $value && !utf8::is_utf8($value)) {
        my $text = $value;
        return $text if utf8::decode($text);
    }
    return $value;
}

sub _filter {
    my ($self, $message) = @_;
    return 0 unless $message->get_type == Net::DBus::Binding::Message::MESSAGE_TYPE_SIGNAL();
    my $interface = $message->get_interface // '';
    my $member = $message->get_member // '';

    if ($interface eq LOCAL_INTERFACE && $member eq 'Disconnected') {
        $self->{on_fatal}->('The D-Bus session bus connection was lost');
        return 1;
    }
    if ($interface eq BUS_NAME && $member eq 'NameOwnerChanged' && ($message->get_sender // '') eq BUS_NAME) {
        my ($name, undef, $new_owner) = eval { $message->get_args_list };
        $self->_owner_changed($name, $new_owner) if defined $name && _is_player_name($name);
        return 0;
    }
    return 0 unless ($message->get_path // '') eq MPRIS_PATH;
    my $sender = $message->get_sender // return 0;
    my @names = keys %{ $self->{names}{$sender} // {} };
    return 0 unless @names;

    if ($interface eq PROPERTIES && $member eq 'PropertiesChanged') {
        my ($changed_interface, $changed, $invalidated) = eval { $message->get_args_list };
        return 0 unless ($changed_interface // '') eq PLAYER_INTERFACE;
        $changed = ref $changed eq 'HASH' ? _text($changed) : {};
        for my $name (@names) {
            $self->{players}->update($name, $changed) if %$changed;
            if (ref $invalidated eq 'ARRAY' && @$invalidated) {
                $self->_query_all($name);
            } elsif (grep { exists $changed->{$_} } qw(PlaybackStatus Metadata Rate)) {
                $self->_query_position($name);
            }
        }
    } elsif ($interface eq PLAYER_INTERFACE && $member eq 'Seeked') {
        my ($position) = eval { $message->get_args_list };
        for my $name (@names) {
            $self->{players}->seeked($name, $position);
            # Some players announce the seek before it has landed; their answer is exact.
            $self->_query_position($name);
        }
    }
    return 0;
}

1;

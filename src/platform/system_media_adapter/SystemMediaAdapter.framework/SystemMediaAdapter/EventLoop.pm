package SystemMediaAdapter::EventLoop;

# A single-threaded poll(2) loop: file descriptors, one-shot timers on the monotonic clock, and
# the watches and timeouts of a D-Bus connection.
#
# Signal handlers only set flags, and perl runs them at its next safe point rather than when the
# signal lands: a signal that lands after run() has checked `stopped` but before poll(2) has started
# interrupts nothing, and poll(2) waits for as long as it was asked to. So every wait is capped at
# MAX_WAIT_MS, which bounds how long a stop can go unseen. Nothing else waits: callbacks of timers and
# watches, and the bus library's dispatch, only work through what has arrived, and the adapter's
# writes do not block (see SystemMediaAdapter.pl). The bus library's own calls wait for the bus
# daemon alone (connecting and adding matches at the start, flushing what is queued for it), which
# answers at once; a signal that comes meanwhile is handled as soon as the call returns.

use strict;
use warnings;

use IO::Poll qw(POLLIN POLLOUT POLLERR POLLHUP POLLNVAL);
use Time::HiRes qw(clock_gettime CLOCK_MONOTONIC);
use Errno qw(EINTR);

use constant MAX_WAIT_MS => 250;

sub new {
    my ($class) = @_;
    return bless {
        fds => {},         # id => { fd, events, callback }
        timers => {},      # id => { due, callback }
        dbus => [],        # managed connections
        dbus_watches => {},
        dbus_timeouts => {},
        next_id => 1,
        stopped => 0,
    }, $class;
}

sub now_ms {
    return clock_gettime(CLOCK_MONOTONIC) * 1000;
}

# Calls `callback->(revents)` whenever poll(2) reports any of `events` (or an error) on `fd`.
# An `events` of 0 still reports POLLERR and POLLHUP. Returns an id for unwatch().
sub watch {
    my ($self, $fd, $events, $callback) = @_;
    my $id = $self->{next_id}++;
    $self->{fds}{$id} = { fd => $fd, events => $events, callback => $callback };
    return $id;
}

sub unwatch {
    my ($self, $id) = @_;
    delete $self->{fds}{$id} if defined $id;
}

# Runs `callback` once, no earlier than `delay_ms` from now. Returns an id for cancel().
sub after {
    my ($self, $delay_ms, $callback) = @_;
    my $id = $self->{next_id}++;
    $self->{timers}{$id} = { due => now_ms() + $delay_ms, callback => $callback };
    return $id;
}

sub cancel {
    my ($self, $id) = @_;
    delete $self->{timers}{$id} if defined $id;
}

# Ends run() after the current callback; a stop that comes before run() is kept. Safe to call
# from a signal handler.
sub stop {
    my ($self) = @_;
    $self->{stopped} = 1;
}

# Lets this loop drive a Net::DBus::Binding::Connection: its sockets, its call timeouts, and the
# dispatch of queued messages to its filters and pending-call notifications.
sub manage_dbus {
    my ($self, $connection) = @_;
    require Net::DBus::Binding::Watch;
    push @{ $self->{dbus} }, $connection;
    # The bus library hands out a new wrapper for the same watch or timeout on every callback,
    # so each is known by the key stored in its own data slot.
    $connection->set_watch_callbacks(
        sub {
            my (undef, $watch) = @_;
            my $key = $self->{next_id}++;
            $watch->set_data($key);
            $self->{dbus_watches}{$key} = $watch;
        },
        sub { my (undef, $watch) = @_; delete $self->{dbus_watches}{ $watch->get_data }; },
        sub { },    # is_enabled() is asked before every poll
    );
    $connection->set_timeout_callbacks(
        sub {
            my (undef, $timeout) = @_;
            my $key = $self->{next_id}++;
            $timeout->set_data($key);
            $self->{dbus_timeouts}{$key} = { timeout => $timeout, due => now_ms() + $timeout->get_interval };
        },
        sub { my (undef, $timeout) = @_; delete $self->{dbus_timeouts}{ $timeout->get_data }; },
        sub {
            my (undef, $timeout) = @_;
            my $entry = $self->{dbus_timeouts}{ $timeout->get_data } or return;
            $entry->{due} = now_ms() + $timeout->get_interval;
        },
    );
}

sub run {
    my ($self) = @_;
    until ($self->{stopped}) {
        $self->_dispatch_dbus;
        last if $self->{stopped};
        $self->_iterate;
    }
}

sub _dispatch_dbus {
    my ($self) = @_;
    for my $connection (@{ $self->{dbus} }) {
        $connection->dispatch;
        $connection->flush;
    }
}

sub _iterate {
    my ($self) = @_;
    my @poll;
    my @handlers;

    for my $id (sort { $a <=> $b } keys %{ $self->{fds} }) {
        my $entry = $self->{fds}{$id};
        push @poll, $entry->{fd}, $entry->{events};
        push @handlers, [ 'fd', $id ];
    }

    my ($readable, $writable) = (0, 0);
    if (@{ $self->{dbus} }) {
        $readable = Net::DBus::Binding::Watch::READABLE();
        $writable = Net::DBus::Binding::Watch::WRITABLE();
    }
    for my $key (keys %{ $self->{dbus_watches} }) {
        my $watch = $self->{dbus_watches}{$key};
        next unless $watch->is_enabled;
        my $flags = $watch->get_flags;
        my $events = 0;
        $events |= POLLIN if $flags & $readable;
        $events |= POLLOUT if $flags & $writable;
        push @poll, $watch->get_fileno, $events;
        push @handlers, [ 'dbus', $key ];
    }

    my $now = now_ms();
    my $wait = MAX_WAIT_MS;
    for my $timer (values %{ $self->{timers} }) {
        my $left = $timer->{due} - $now;
        $wait = $left if $left < $wait;
    }
    for my $entry (values %{ $self->{dbus_timeouts} }) {
        next unless $entry->{timeout}->is_enabled;
        my $left = $entry->{due} - $now;
        $wait = $left if $left < $wait;
    }
    $wait = 0 if $wait < 0;

    # Round up: waking a little late is harmless, waking early only spins.
    my $count = IO::Poll::_poll(int($wait + 0.999), @poll);
    if ($count < 0) {
        return if $! == EINTR;
        die "poll failed: $!\n";
    }

    if ($count > 0) {
        for my $index (0 .. $#handlers) {
            my $revents = $poll[ 2 * $index + 1 ];
            next unless $revents;
            my ($kind, $key) = @{ $handlers[$index] };
            if ($kind eq 'fd') {
                my $entry = $self->{fds}{$key} or next;
                $entry->{callback}->($revents);
            } else {
                my $watch = $self->{dbus_watches}{$key} or next;
                my $flags = 0;
                $flags |= $readable if $revents & POLLIN;
                $flags |= $writable if $revents & POLLOUT;
                $flags |= Net::DBus::Binding::Watch::ERROR() if $revents & (POLLERR | POLLNVAL);
                $flags |= Net::DBus::Binding::Watch::HANGUP() if $revents & POLLHUP;
                $watch->handle($flags);
            }
            return if $self->{stopped};
        }
    }

    $now = now_ms();
    for my $key (keys %{ $self->{dbus_timeouts} }) {
        my $entry = $self->{dbus_timeouts}{$key} or next;
        next unless $entry->{timeout}->is_enabled && $entry->{due} <= $now;
        $entry->{due} = $now + $entry->{timeout}->get_interval;
        $entry->{timeout}->handle;
    }
    for my $id (sort { $self->{timers}{$a}{due} <=> $self->{timers}{$b}{due} } keys %{ $self->{timers} }) {
        my $timer = $self->{timers}{$id} or next;
        next if $timer->{due} > $now;
        delete $self->{timers}{$id};
        $timer->{callback}->();
        return if $self->{stopped};
    }

    $self->_dispatch_dbus;
}

1;

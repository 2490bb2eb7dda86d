package SystemMediaAdapter;

# The adapter framework: where the now-playing state comes from. On this system that is the MPRIS
# players on the D-Bus session bus, or, when CORVALA_ADAPTER_FEED names a file or FIFO, a feed
# of player events that tests and demos write.

use strict;
use warnings;

use SystemMediaAdapter::EventLoop;
use SystemMediaAdapter::Players;

our $VERSION = '1.0';

use constant FEED_VARIABLE => 'CORVALA_ADAPTER_FEED';

# Returns a source with start() (dies with a message when it cannot) and stop(). Arguments:
# loop, players, on_exit->(status) (a feed asks to end), on_problem->(message) (input that is
# ignored), on_fatal->(message) (the source is gone).
sub open_source {
    my (%args) = @_;
    my $feed = $ENV{ +FEED_VARIABLE };
    if (defined $feed && $feed ne '') {
        require SystemMediaAdapter::Feed;
        return SystemMediaAdapter::Feed->new(%args, path => $feed);
    }
    require SystemMediaAdapter::Mpris;
    return SystemMediaAdapter::Mpris->new(%args);
}

1;

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="hr">
<context>
    <name>Application</name>
    <message>
        <source>Do not show this again</source>
        <comment>checkbox: do not show this popup again</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Automation permission denied</source>
        <comment>popup window title that explains that macOS app automation permission is denied</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;{app_name} is not allowed to automate &quot;{player_name}&quot;.&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Open your system settings and enable automation for &quot;{player_name}&quot; under &quot;Privacy&amp;nbsp;&amp;amp;&amp;nbsp;Security&quot; &gt; &quot;Automation&quot; &gt; &quot;{app_name}&quot;.&lt;/p&gt;</source>
        <comment>explanation for macOS users where to enable app automation</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open settings</source>
        <comment>open the system settings of the device</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <comment>button: general settings, keep this short, ideally a single word</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Donate</source>
        <comment>button</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Support my work with a small donation</source>
        <comment>donate button: hover text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <comment>button: close the application</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle presence per application</source>
        <comment>text above the list of detected media players</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>{media_title} by {media_artist}</source>
        <comment>media title and artist</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Presence disabled</source>
        <comment>checkbox text: presence is currently disabled</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click to enable</source>
        <comment>click the checkbox to enable the presence again</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Presence is enabled</source>
        <comment>checkbox text: the presence is enabled, but not active</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for Discord</source>
        <comment>status text: discord is not detected yet</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for media playback</source>
        <comment>status text: no media is detected on the device</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Presence is active</source>
        <comment>checkbox text: media is shared in the user&apos;s discord activity</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>disabled</source>
        <comment>label next to a disabled media player</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>now active</source>
        <comment>label next to an active media player</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>enabled</source>
        <comment>label next to an enabled media player</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update available</source>
        <comment>new version available popup title</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;A new {app_name} version is available.&lt;/b&gt;&lt;/p&gt;&lt;p&gt;Read the changelog below to see what&apos;s new.&lt;/p&gt;</source>
        <comment>update available changelog popup</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download</source>
        <comment>popup button</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What&apos;s new?</source>
        <comment>new version launched popup title</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New version installed</source>
        <comment>changelog popup: changelog caption after a new version is installed</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Got it</source>
        <comment>button: confirm installation of a new version</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This is only shown when a new version is launched.</source>
        <comment>popup hint</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changelog</source>
        <comment>changelog window title</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>News from the developer</source>
        <comment>News tray menu title: This shows news about the app from the developer</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dismiss</source>
        <comment>News tray menu hint: Dismisses/ignores the news hint and removes it</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There currently are no news from the developer. Check back later or enable news notifications in the settings to get notified as soon as there are any news available.</source>
        <comment>popup: shown when there are no latest news available</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Feel free to join our Discord server! Meet other users, make suggestions and stay up to date. Click here or in the Help menu to join.</source>
        <comment>desktop notification</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you like {app_name}?
You can support the development with a donation. Click here or in the tray menu for more info.</source>
        <comment>desktop notification</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New version available</source>
        <comment>update hint text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click to download version {version}</source>
        <comment>update button</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NewsDialog</name>
    <message>
        <source>News</source>
        <comment>News popup window title: This shows news about the app from the developer</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close anyway</source>
        <comment>Close a dialog anyways</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <comment>Confirm dialog</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Media detection</source>
        <comment>advanced setting group: control how media is detected on the device</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restart the app for these changes to take effect</source>
        <comment>media detection restart hint text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use native system interfaces</source>
        <comment>media detection: option to use native system APIs/interfaces</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use AppleScript automation</source>
        <comment>media detection option</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>AppleScript automation can be more reliable, but only works with Apple Music and Spotify. Using the native system interface works with all media players.</source>
        <comment>media detection explanation: please use the same translations that were used for &quot;Use native system interfaces&quot; and &quot;Use AppleScript automation&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the song title and artist on a single line</source>
        <comment>appearance setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the artist and album on a single line</source>
        <comment>appearance setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Swap the order of the song title and artist</source>
        <comment>appearance setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prefix the artist name with &quot;{prefix}&quot;</source>
        <comment>appearance: whether to prefix the artist name with &quot;by&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prefix the album name with &quot;{prefix}&quot;</source>
        <comment>appearance: whether to prefix the album name with &quot;on&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the album name</source>
        <comment>appearance setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the album name when the artist is missing</source>
        <comment>miscellaneous setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show playback information</source>
        <comment>appearance setting: whether to show a live playback position and the song duration</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do not show any song information</source>
        <comment>appearance setting: whether to hide all song information</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show a paused icon when music is paused</source>
        <comment>appearance setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Freeze the progress bar for paused media</source>
        <comment>appearance: whether to show a progress bar that doesn&apos;t change for paused media</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show for how long media is paused</source>
        <comment>appearance: whether to show a timer in the status that counts how long the media has been paused</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show &quot;{branding_text}&quot; in the presence</source>
        <comment>appearance: whether to show branding in the status</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display the &quot;{listen_to_this_song}&quot; button as &quot;{play_on_player}&quot;</source>
        <comment>setting for the &quot;Listen to this song&quot; button text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Media player logo</source>
        <comment>Placeholder image: The logo of the media player</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Music note</source>
        <comment>Placeholder image: A music note</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Playback state</source>
        <comment>Placeholder image: The playback state of the song shown as a playing or paused icon</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CD</source>
        <comment>Placeholder image: An image of a physical CD (Compact Disc)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>{app_name} logo</source>
        <comment>Placeholder image: The Corvala logo</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Placeholder for missing cover images</source>
        <comment>setting for placeholder images when there is no cover image</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Individual settings</source>
        <comment>individual settings for a media player</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Presence</source>
        <comment>discord appearance setting group</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Activity type</source>
        <comment>which activity type to use, e.g. Listening, Watching or Playing</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>{type} / Listening to …</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>{type} / Watching …</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>{type} / Playing …</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Player name</source>
        <comment>Display text type: Shows the player name after e.g. &quot;Listening to&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Media type</source>
        <comment>Display text type: Shows the media type, e.g. &quot;Music&quot;, after e.g. &quot;Listening to&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display text</source>
        <comment>discord appearance setting group: determines the display text after e.g. &quot;Listening to&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Artist line</source>
        <comment>Display text type: Shows the line that contains the artist after e.g. &quot;Listening to&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Title line</source>
        <comment>Display text type: Shows the line that contains the media title after e.g. &quot;Listening to&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Profile display text</source>
        <comment>discord appearance setting group: determines the display text after e.g. &quot;Listening to&quot; in the user&apos;s profile card, which is separate of the display text under the name of the user</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Song information</source>
        <comment>discord appearance setting group</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Paused media</source>
        <comment>discord appearance setting group</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show paused media in your status</source>
        <comment>appearance setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offline players</source>
        <comment>discord appearance setting group for offline media players only, i.e. players that are not streaming services</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show a playing icon when music is playing</source>
        <comment>appearance setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the logo of the media player</source>
        <comment>appearance setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These settings do not apply to streaming services</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Buttons</source>
        <comment>discord appearance setting group for buttons in the status</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Miscellaneous</source>
        <comment>discord appearance setting group for miscellaneous settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset</source>
        <comment>reset an overridden setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always show &quot;{podcast_activity_name}&quot; when listening to podcasts</source>
        <comment>setting: always share podcasts as &quot;Listening to a Podcast&quot;</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try to filter out advertisements</source>
        <comment>setting: fix players that report advertisements</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Only show podcasts in your status</source>
        <comment>setting for spotify: share podcasts, but not any music</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Never show podcasts</source>
        <comment>setting for spotify: share music, but not any podcasts</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Split the artist and album name</source>
        <comment>apple music reports album and artist in a single field, this setting splits it up</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Display as &quot;{player_name}&quot;</source>
        <comment>allows to display a media player with a different name, e.g. displaying &quot;Spotube&quot; as &quot;Spotify&quot; in the status</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset all</source>
        <comment>resets all player-specific settings from the discord appearance settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove player</source>
        <comment>removes a tab for player-specific settings from the discord appearance settings</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Presence</source>
        <comment>discord settings group</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enable presence</source>
        <comment>discord setting: enable or disable the discord presence</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disable all players by default</source>
        <comment>discord setting: ensures that all players are disabled by default and must be enabled explicitly to appear in the status</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Toggle presence per application</source>
        <comment>discord settings group: overview over all media players and their enabled state</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset to default</source>
        <comment>reset an overridden setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Appearance</source>
        <comment>general setting group for the appearance of the app</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tray icon theme</source>
        <comment>Setting for selecting the theme of the tray icon</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>App theme</source>
        <comment>Setting for selecting the theme of the app</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Updates</source>
        <comment>general setting group for app updates</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify when a new version is available</source>
        <comment>general setting: show a popup when a new version is available</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>See what&apos;s new when launching a new version</source>
        <comment>general setting: show a popup when a new version is launched</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View changelog</source>
        <comment>general settings: opens the changelog popup</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>News</source>
        <comment>general setting group for app news</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify about news from the developer</source>
        <comment>general setting: show a popup when there are news from the developer</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>News pop-ups are only shown at the start of the app and never while you are using it. Leave notifications enabled, so you&apos;re always up-to-date on recent developments.</source>
        <comment>explanation of the settings for app news</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View the latest news</source>
        <comment>general settings: opens a popup with the latest news</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System theme</source>
        <comment>Option to use the system theme for the app theme</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Light</source>
        <comment>Option to use a light app theme</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dark</source>
        <comment>Option to use a dark app theme</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language / {language}</source>
        <comment>language setting: translate to the left of the slash, the right side contains the English version</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System language</source>
        <comment>language setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help with translating</source>
        <comment>opens the translation guide</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Apply</source>
        <comment>apply changes to a setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Album covers</source>
        <comment>services setting group</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload cover images from media players</source>
        <comment>services setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t spam this. Try again in {amount} seconds</source>
        <comment>cover image from media players checkbox: spam cooldown, amount is always &gt; 1, use the plural form</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Always use local cover images</source>
        <comment>album covers setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>External services</source>
        <comment>services setting group</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use the TIDAL API, when listening to TIDAL</source>
        <comment>services setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use the Deezer API, when listening to Deezer</source>
        <comment>services setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use the Spotify API, when listening to Spotify</source>
        <comment>services setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use the Apple Music API, when listening to Apple Music</source>
        <comment>services setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use the iTunes API, when listening to Apple Music</source>
        <comment>services setting</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>For more information on what data is transmitted to these services and how this data is used, please read the &lt;a {attributes}&gt;Privacy Notice&lt;/a&gt;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Music API configuration</source>
        <comment>music API configuration group</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get additional artists</source>
        <comment>music API configuration setting: gets all artists for a song, not just the main one. this is useful when media players  or streaming services only report the main artist (most do)</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get album cover images</source>
        <comment>music API configuration setting: gets album cover images from music APIs</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Get animated album covers (experimental)</source>
        <comment>music API configuration setting: enables animated album covers. this is experimental/beta and can stop working in the future or not work reliably</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Guess the album when it&apos;s missing</source>
        <comment>music API configuration setting: enabling this is useful when the media player does not report the album name, but you are okay with guessing it using one of the music APIs</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send your country code</source>
        <comment>music API configuration setting: this sends the user&apos;s country code, e.g. &apos;US&apos;, to music APIs for localized search results</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sending your country code is required to find certain songs that are only available in specific countries and can improve search results. Your country code is removed from any links before they are shown in your Discord status.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <comment>settings category</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discord</source>
        <comment>settings category</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Services</source>
        <comment>settings category</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Advanced</source>
        <comment>settings category</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Appearance</source>
        <comment>subcategory of the &quot;Discord&quot; settings category</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>News</source>
        <comment>settings category</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>General</source>
        <comment>general tab for the discord appearance settings</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ui</name>
    <message>
        <source>Version {version}</source>
        <comment>application version information</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>License</source>
        <comment>about window: legal term, license to use the software, opens LICENSE.txt</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Privacy Notice</source>
        <comment>about window: legal term, opens the privacy policy</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report an issue</source>
        <comment>about window: opens github issues to report an issue</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you like {app_name}? &lt;a {attributes}&gt;Support development with a donation&lt;/a&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wanna help in other ways? &lt;a {attributes}&gt;Get involved!&lt;/a&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Thanks to everyone who helped translate the app:</source>
        <comment>about window: the names of all translators come after this</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <comment>about the app: you may use {app_name} to refer to the application</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>First launch</source>
        <comment>first launch popup window title</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Click the icon in the tray menu to open the controls.&lt;/b&gt;&lt;/p&gt;&lt;p&gt;{app_name} runs in the background and can always be accessed this way. You can control which media players are shared in your status and what your status looks like.&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Got it!</source>
        <comment>button: first launch confirmation. this should sound excited! the user is using Corvala for the very first time!</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <comment>button: opens the help menu, keep this short, ideally a single word</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are using version {version}</source>
        <comment>help menu info text</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Something is not working</source>
        <comment>help link: opens troubleshooting page</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Submit detected media players</source>
        <comment>help link: opens a github issue with all detected media players</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report a problem on GitHub</source>
        <comment>help link</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Join our Discord server</source>
        <comment>help link</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What&apos;s coming next?</source>
        <comment>help link: opens the project roadmap page</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Star the project on GitHub</source>
        <comment>help link</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Support development with a donation</source>
        <comment>help link</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View the latest news</source>
        <comment>help menu: opens a popup with the latest news</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View changelog</source>
        <comment>help menu: opens the changelog popup</comment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Privacy Notice</source>
        <comment>help link: make sure this uses the proper legal terminology</comment>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>

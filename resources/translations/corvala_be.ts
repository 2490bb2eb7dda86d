<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="be">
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

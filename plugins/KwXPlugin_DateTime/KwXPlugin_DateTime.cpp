// Plug-in KwXPlugin_DateTime.

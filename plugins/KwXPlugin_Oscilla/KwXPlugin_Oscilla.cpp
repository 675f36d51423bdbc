// Plug-in KwXPlugin_Oscilla.

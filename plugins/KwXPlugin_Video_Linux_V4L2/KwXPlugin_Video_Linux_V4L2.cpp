// Plug-in KwXPlugin_Video_Linux_V4L2.

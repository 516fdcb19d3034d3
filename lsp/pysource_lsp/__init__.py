"""The engine as a language server (``./run serve``): ``server`` speaks the
protocol, ``answers`` answers without knowing it."""

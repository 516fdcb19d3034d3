"""The protocol side of the server: protocol (handlers), session (its state), scheduler, workspace, convert, stdio."""
